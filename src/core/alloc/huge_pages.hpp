// Advice on the pages behind large work tables.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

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

}  // namespace miv
