// Advice on the pages behind large work tables.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/alloc/reallocate.hpp"

namespace miv {

// Asks the system to back the whole 2 MB pages within [data, data + bytes)
// by huge pages, so that a large table read at random costs fewer
// address-translation misses.  Given before the memory is first touched; it
// changes no contents and does nothing where the system offers no such pages.
inline void advise_huge_pages(const void* data, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{1} << 21;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const std::uintptr_t last = (begin + bytes) & ~(HUGE_PAGE - 1);
  if (data != nullptr && last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

// Gives v room for at least n elements, its new storage advised onto huge
// pages before anything is written to it: a large table filled once then
// costs a few faults of whole huge pages instead of one fault per small
// page.  The elements are kept.  false (v unchanged) when the memory is
// refused or cannot be had, as try_gated_growth.
template <class T>
bool try_reserve_on_huge_pages(std::vector<T>& v, std::size_t n) {
  if (n <= v.capacity()) return true;
  if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) return false;
  return try_gated_growth((n - v.size()) * sizeof(T), [&] {
    std::vector<T> fresh;
    fresh.reserve(n);
    advise_huge_pages(fresh.data(), n * sizeof(T));
    fresh.insert(fresh.end(), v.begin(), v.end());
    v.swap(fresh);
  });
}

// try_allocate_elements (count value-initialised elements) on storage
// advised onto huge pages.
template <class T>
bool try_allocate_on_huge_pages(std::vector<T>& v, i8 count) {
  const auto n = static_cast<std::size_t>(count < 0 ? 0 : count);
  std::vector<T> fresh;
  if (!try_reserve_on_huge_pages(fresh, n)) return false;
  fresh.resize(n);
  v.swap(fresh);
  return true;
}

}  // namespace miv
