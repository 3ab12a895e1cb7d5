// Advice on the pages behind large work tables.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>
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

// try_allocate_elements (count value-initialised elements in fresh storage),
// the storage advised onto huge pages as fresh_elements_advised.
template <class T>
bool try_allocate_on_huge_pages(std::vector<T>& v, i8 count) {
  const auto n = static_cast<std::size_t>(count < 0 ? 0 : count);
  if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) return false;
  return try_gated_growth(n * sizeof(T), [&] { fresh_elements_advised(v, n); });
}

// A work array of trivial elements, left uninitialised, released with the
// object.  From 2 MB on it is taken in whole 2 MB pages, aligned to them and
// advised as above: where every small page is mapped at its first touch at a
// high price (as under some virtual machines), a large table written once
// then costs a few mappings instead of one per 4 KB.  `allocate` throws
// std::bad_alloc as operator new does; callers go through try_gated_growth.
template <class T>
class HUGE_PAGE_ARRAY {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  HUGE_PAGE_ARRAY() = default;
  HUGE_PAGE_ARRAY(const HUGE_PAGE_ARRAY&) = delete;
  HUGE_PAGE_ARRAY& operator=(const HUGE_PAGE_ARRAY&) = delete;
  // Moving hands the block over: the elements stay where they are.
  HUGE_PAGE_ARRAY(HUGE_PAGE_ARRAY&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        aligned_(std::exchange(other.aligned_, false)) {}
  HUGE_PAGE_ARRAY& operator=(HUGE_PAGE_ARRAY&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      aligned_ = std::exchange(other.aligned_, false);
    }
    return *this;
  }
  ~HUGE_PAGE_ARRAY() { release(); }

  // n elements.  Blocks from `whole_pages_from` bytes on (2 MB by default,
  // never more) are taken in whole 2 MB pages: a caller that fills a block of
  // a megabyte or so once may lower the bound, one mapping of a whole page
  // then replacing hundreds of small ones at the price of the unused rest.
  void allocate(std::size_t n, std::size_t whole_pages_from = HUGE_PAGE) {
    release();
    if (n == 0) return;
    if (n > (SIZE_MAX - HUGE_PAGE) / sizeof(T)) throw std::bad_alloc();
    std::size_t bytes = n * sizeof(T);
    if (bytes >= std::min(whole_pages_from, HUGE_PAGE)) {
      bytes = (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
      data_ = static_cast<T*>(::operator new(bytes, std::align_val_t{HUGE_PAGE}));
      aligned_ = true;
      advise_huge_pages(data_, bytes);
    } else {
      data_ = static_cast<T*>(::operator new(bytes));
    }
    size_ = n;
  }
  void release() noexcept {
    if (data_ != nullptr) {
      if (aligned_)
        ::operator delete(data_, std::align_val_t{HUGE_PAGE});
      else
        ::operator delete(data_);
    }
    data_ = nullptr;
    size_ = 0;
    aligned_ = false;
  }
  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }

 private:
  static constexpr std::size_t HUGE_PAGE = std::size_t{1} << 21;
  T* data_ = nullptr;
  std::size_t size_ = 0;
  bool aligned_ = false;
};

// The allocator of a vector whose storage is a large table filled at once:
// from 2 MB on the storage is taken in whole 2 MB pages, aligned to them and
// advised as HUGE_PAGE_ARRAY's, so that its first filling costs a few page
// mappings instead of one per 4 KB (a plain block of that size is rarely
// aligned, leaving megabytes of small pages at its ends).  Smaller requests
// go to the ordinary allocation.  Stateless: all instances are equal.
template <class T>
struct HUGE_PAGE_ALLOCATOR {
  using value_type = T;

  HUGE_PAGE_ALLOCATOR() noexcept = default;
  template <class U>
  HUGE_PAGE_ALLOCATOR(const HUGE_PAGE_ALLOCATOR<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > (SIZE_MAX - HUGE_PAGE) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < HUGE_PAGE) return static_cast<T*>(::operator new(bytes));
    const std::size_t whole = round_up(bytes);
    void* p = ::operator new(whole, std::align_val_t{HUGE_PAGE});
    advise_huge_pages(p, whole);
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < HUGE_PAGE)
      ::operator delete(p);
    else
      ::operator delete(p, std::align_val_t{HUGE_PAGE});
  }

  friend bool operator==(const HUGE_PAGE_ALLOCATOR&, const HUGE_PAGE_ALLOCATOR&) noexcept { return true; }

 private:
  static constexpr std::size_t HUGE_PAGE = std::size_t{1} << 21;
  static std::size_t round_up(std::size_t bytes) noexcept { return (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1); }
};

}  // namespace miv
