// Advice on the pages behind large work tables.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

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

// Blocks from this size on are advised onto huge pages when first obtained:
// on virtual machines the first touch of each small page of fresh memory is
// dearer than the work done on it, so a large work array filled once costs
// more in page faults than in its own loops.
inline constexpr std::size_t HUGE_PAGE_ADVICE_FROM = std::size_t{4} << 20;

// v replaced by n value-initialised elements in fresh storage, advised onto
// huge pages before the elements are written when the block is large.  Throws
// as the vector's own allocation does (the caller gates it).
template <class T>
void fresh_elements_advised(std::vector<T>& v, std::size_t n) {
  std::vector<T> fresh;
  if (n * sizeof(T) >= HUGE_PAGE_ADVICE_FROM) {
    fresh.reserve(n);
    advise_huge_pages(fresh.data(), n * sizeof(T));
  }
  fresh.resize(n);
  v.swap(fresh);
}

// Room for n elements in v (its elements kept), new storage advised onto huge
// pages before it is written when the block is large.
template <class T>
void reserve_advised(std::vector<T>& v, std::size_t n) {
  if (n <= v.capacity()) return;
  if (n * sizeof(T) < HUGE_PAGE_ADVICE_FROM) {
    v.reserve(n);
    return;
  }
  std::vector<T> fresh;
  fresh.reserve(n);
  advise_huge_pages(fresh.data(), n * sizeof(T));
  fresh.insert(fresh.end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
  v.swap(fresh);
}

}  // namespace miv
