// Advice on the pages behind large work tables.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/alloc/reallocate.hpp"

namespace miv {

// The size of a huge page, and a size or address rounded up to whole ones.
inline constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{1} << 21;
constexpr std::uintptr_t round_up_to_huge_pages(std::uintptr_t x) noexcept {
  return (x + HUGE_PAGE_BYTES - 1) & ~std::uintptr_t{HUGE_PAGE_BYTES - 1};
}

// Asks the system to back the whole 2 MB pages within [data, data + bytes)
// by huge pages, so that a large table read at random costs fewer
// address-translation misses.  Given before the memory is first touched; it
// changes no contents and does nothing where the system offers no such pages.
inline void advise_huge_pages(const void* data, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = round_up_to_huge_pages(begin);
  const std::uintptr_t last = (begin + bytes) & ~std::uintptr_t{HUGE_PAGE_BYTES - 1};
  if (data != nullptr && last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

// Gives the whole 2 MB pages within [data, data + bytes) back to the system
// while their block stays allocated: a stretch of a large table whose values
// are dead until they are written again then holds no memory meanwhile.  The
// stretch reads as zeros when next touched (its pages are mapped afresh, as
// huge pages where the block was advised so).
inline void release_huge_pages(void* data, std::size_t bytes) noexcept {
#ifdef MADV_DONTNEED
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = round_up_to_huge_pages(begin);
  const std::uintptr_t last = (begin + bytes) & ~std::uintptr_t{HUGE_PAGE_BYTES - 1};
  if (data != nullptr && last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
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
// the storage advised onto huge pages as fresh_elements_advised.  The advice
// covers whole huge pages only, so the megabyte or so before the storage's
// end, where it falls inside a huge page, takes small pages, each dearer at
// its first touch than the whole huge page.  With `whole_last_page` (default
// false) a large block is taken with room for a huge page more than count
// elements, so that the huge page holding the last element lies within the
// advised range; the room is never touched (it costs address space, not
// memory), and the gate is asked for the elements alone.
template <class T>
bool try_allocate_on_huge_pages(std::vector<T>& v, i8 count, bool whole_last_page = false) {
  const auto n = static_cast<std::size_t>(count < 0 ? 0 : count);
  const std::size_t room =
      whole_last_page && n * sizeof(T) >= HUGE_PAGE_ADVICE_FROM ? HUGE_PAGE_BYTES / sizeof(T) : 0;
  if (n > std::numeric_limits<std::size_t>::max() / sizeof(T) - room) return false;
  if (room == 0) return try_gated_growth(n * sizeof(T), [&] { fresh_elements_advised(v, n); });
  return try_gated_growth(n * sizeof(T), [&] {
    std::vector<T> fresh;
    fresh.reserve(n + room);
    advise_huge_pages(fresh.data(), (n + room) * sizeof(T));
    fresh.resize(n);
    v.swap(fresh);
  });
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
  void allocate(std::size_t n, std::size_t whole_pages_from = HUGE_PAGE_BYTES) {
    release();
    if (n == 0) return;
    if (n > (SIZE_MAX - HUGE_PAGE_BYTES) / sizeof(T)) throw std::bad_alloc();
    std::size_t bytes = n * sizeof(T);
    if (bytes >= std::min(whole_pages_from, HUGE_PAGE_BYTES)) {
      bytes = round_up_to_huge_pages(bytes);
      data_ = static_cast<T*>(::operator new(bytes, std::align_val_t{HUGE_PAGE_BYTES}));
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
        ::operator delete(data_, std::align_val_t{HUGE_PAGE_BYTES});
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
  T* data_ = nullptr;
  std::size_t size_ = 0;
  bool aligned_ = false;
};

// What the storage of a HUGE_PAGE_ALLOCATOR holds when it is obtained.
//   ordinary: the ordinary allocation's (operator new's) contents; elements
//             are constructed as by any allocator.
//   zero:     fresh zero memory from the system (calloc below 2 MB, a fresh
//             mapping from 2 MB on), and a value-initialised element is not
//             written at all: the system supplies its zeros when its page is
//             first touched.  For trivial elements only, and sound only while
//             every element the vector value-initialises lies in storage just
//             obtained (a vector shrunk and grown back within its capacity
//             would see the old elements again).
enum class HUGE_PAGE_FILL { ordinary, zero };

// The allocator of a vector whose storage is a large table filled at once:
// from 2 MB on the storage is taken in whole 2 MB pages, aligned to them and
// advised as HUGE_PAGE_ARRAY's, so that its first filling costs a few page
// mappings instead of one per 4 KB (a plain block of that size is rarely
// aligned, leaving megabytes of small pages at its ends).  Smaller requests
// go to the ordinary allocation (calloc with FILL zero).  Stateless: all
// instances of one FILL are equal.
template <class T, HUGE_PAGE_FILL FILL = HUGE_PAGE_FILL::ordinary>
struct HUGE_PAGE_ALLOCATOR {
  static_assert(FILL == HUGE_PAGE_FILL::ordinary ||
                (std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>));
  using value_type = T;
  template <class U>
  struct rebind {
    using other = HUGE_PAGE_ALLOCATOR<U, FILL>;
  };

  HUGE_PAGE_ALLOCATOR() noexcept = default;
  template <class U>
  HUGE_PAGE_ALLOCATOR(const HUGE_PAGE_ALLOCATOR<U, FILL>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > (SIZE_MAX - 2 * HUGE_PAGE_BYTES) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    if constexpr (FILL == HUGE_PAGE_FILL::zero) {
      if (bytes < HUGE_PAGE_BYTES) {
        void* p = std::calloc(n == 0 ? 1 : n, sizeof(T));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
      }
      // A whole-page block cut from a mapping one page longer.
      const std::size_t whole = round_up_to_huge_pages(bytes);
      void* raw = ::mmap(nullptr, whole + HUGE_PAGE_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (raw == MAP_FAILED) throw std::bad_alloc();
      const auto begin = reinterpret_cast<std::uintptr_t>(raw);
      const std::uintptr_t first = round_up_to_huge_pages(begin);
      if (first > begin) ::munmap(raw, first - begin);
      const std::uintptr_t end = begin + whole + HUGE_PAGE_BYTES;
      if (end > first + whole) ::munmap(reinterpret_cast<void*>(first + whole), end - (first + whole));
      advise_huge_pages(reinterpret_cast<void*>(first), whole);
      return reinterpret_cast<T*>(first);
    } else {
      if (bytes < HUGE_PAGE_BYTES) return static_cast<T*>(::operator new(bytes));
      const std::size_t whole = round_up_to_huge_pages(bytes);
      void* p = ::operator new(whole, std::align_val_t{HUGE_PAGE_BYTES});
      advise_huge_pages(p, whole);
      return static_cast<T*>(p);
    }
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if constexpr (FILL == HUGE_PAGE_FILL::zero) {
      if (bytes < HUGE_PAGE_BYTES)
        std::free(p);
      else
        ::munmap(p, round_up_to_huge_pages(bytes));
    } else {
      if (bytes < HUGE_PAGE_BYTES)
        ::operator delete(p);
      else
        ::operator delete(p, std::align_val_t{HUGE_PAGE_BYTES});
    }
  }
  // With FILL zero a value-initialised element is left as the storage holds
  // it (zero); every other construction is the ordinary one.  (FILL ordinary
  // has no construct of its own: the vector constructs as usual.)
  template <class U, class... Args>
    requires(FILL == HUGE_PAGE_FILL::zero)
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) > 0) ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  friend bool operator==(const HUGE_PAGE_ALLOCATOR&, const HUGE_PAGE_ALLOCATOR&) noexcept { return true; }
};

}  // namespace miv
