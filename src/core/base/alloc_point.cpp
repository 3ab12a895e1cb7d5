/*
 * Gates memory requests by a representable maximum, an optional size limit and a one-shot failure
 * countdown, the last two kept in process-wide atomics.
 */
#include "core/base/alloc_point.hpp"

#include <atomic>
#include <limits>

namespace miv {
namespace {
std::atomic<std::int64_t> g_fail_countdown{0};
std::atomic<std::size_t> g_size_limit{0};
}  // namespace

bool allocation_permitted(std::size_t bytes) noexcept {
  if (bytes > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max())) return false;
  const std::size_t limit = g_size_limit.load(std::memory_order_relaxed);
  // A request refused for its size returns here and does not use up the countdown.
  if (limit != 0 && bytes > limit) return false;
  std::int64_t c = g_fail_countdown.load(std::memory_order_relaxed);
  if (c <= 0) return true;
  // With nth = 3 two requests pass and the third, which reads 1, fails. Racing callers can push
  // the count below zero, which counts as off.
  c = g_fail_countdown.fetch_sub(1, std::memory_order_relaxed);
  return c != 1;
}

void inject_allocation_failure(std::int64_t nth) noexcept {
  g_fail_countdown.store(nth < 0 ? 0 : nth, std::memory_order_relaxed);
}

std::int64_t allocation_failure_countdown() noexcept {
  const std::int64_t c = g_fail_countdown.load(std::memory_order_relaxed);
  return c < 0 ? 0 : c;
}

void limit_allocation_size(std::size_t bytes) noexcept {
  g_size_limit.store(bytes, std::memory_order_relaxed);
}

}  // namespace miv
