// The one place where the engine's growable arrays ask for memory.  A request
// goes through allocation_permitted() before the container grows, so that a
// test can make the n-th request fail and check that the caller records the
// failure and keeps its data intact.
#pragma once

#include <cstddef>
#include <cstdint>

namespace miv {

// True when a request of the given number of bytes may go ahead.  Requests that
// cannot be represented (above the address space) are refused.
bool allocation_permitted(std::size_t bytes) noexcept;

// Test hook: the n-th request from now on fails (n = 1 fails the next one);
// 0 switches injection off.
void inject_allocation_failure(std::int64_t nth) noexcept;

// Test hook: the requests still to pass before the injected failure; 0 once
// it has happened (or when injection is off).
std::int64_t allocation_failure_countdown() noexcept;

// Test hook: every request above this many bytes fails; 0 switches it off.
void limit_allocation_size(std::size_t bytes) noexcept;

}  // namespace miv
