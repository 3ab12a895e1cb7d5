#include "core/alloc/huge_pages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

constexpr std::size_t HUGE = std::size_t{1} << 21;

bool on_whole_page(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % HUGE == 0; }

// A vector on the huge-page allocator grown one element at a time from a few
// bytes to 3 MB: every reallocation (small to small, small to whole pages,
// whole pages to whole pages) keeps the elements, and storage from 2 MB on
// starts on a page boundary.
TEST(HugePageAllocator, GrowthKeepsElementsAndAlignsLargeStorage) {
  std::vector<std::int64_t, HUGE_PAGE_ALLOCATOR<std::int64_t>> v;
  const std::int64_t n = 3 * static_cast<std::int64_t>(HUGE) / 16;  // 3 MB of 8-byte elements
  bool seen_large = false;
  for (std::int64_t i = 0; i < n; ++i) {
    v.push_back(i * 7 - 3);
    if (v.capacity() * sizeof(std::int64_t) >= HUGE) {
      ASSERT_TRUE(on_whole_page(v.data())) << "capacity " << v.capacity();
      seen_large = true;
    }
  }
  EXPECT_TRUE(seen_large);
  for (std::int64_t i = 0; i < n; ++i) ASSERT_EQ(v[static_cast<std::size_t>(i)], i * 7 - 3) << i;

  // Value-initialised and shrunk back below 2 MB (ordinary storage again).
  std::vector<double, HUGE_PAGE_ALLOCATOR<double>> z(HUGE / 8 + 1);
  EXPECT_TRUE(on_whole_page(z.data()));
  EXPECT_EQ(std::count(z.begin(), z.end(), 0.0), static_cast<std::ptrdiff_t>(z.size()));
  for (std::size_t i = 0; i < 10; ++i) z[i] = static_cast<double>(i) + 0.5;
  z.resize(10);
  z.shrink_to_fit();
  ASSERT_EQ(z.size(), 10u);
  EXPECT_LT(z.capacity() * sizeof(double), HUGE);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(z[i], static_cast<double>(i) + 0.5) << i;
}

// With the zero fill the storage comes from the system already zero and a
// value-initialised element is not written: storage that held other values
// before (freed, then asked for again at the same size) must still read
// zero, small and whole-page blocks alike; elements constructed from a value
// are written as usual, and growth keeps them.
TEST(HugePageAllocator, ZeroFillGivesZerosWhereOtherValuesLived) {
  using ZERO = HUGE_PAGE_ALLOCATOR<std::int64_t, HUGE_PAGE_FILL::zero>;
  for (const std::size_t n : {std::size_t{100}, HUGE / 8 + 1, 3 * HUGE / 8}) {
    for (int round = 0; round < 3; ++round) {
      std::vector<std::int64_t, ZERO> v(n);
      if (n * 8 >= HUGE) {
        EXPECT_TRUE(on_whole_page(v.data())) << n;
      }
      EXPECT_EQ(std::count(v.begin(), v.end(), 0), static_cast<std::ptrdiff_t>(n)) << n << " round " << round;
      std::fill(v.begin(), v.end(), std::int64_t{-7});
    }
  }
  std::vector<std::int64_t, ZERO> w(10, 5);
  w.resize(HUGE / 8 + 10);
  EXPECT_EQ(std::count(w.begin(), w.begin() + 10, 5), 10);
  EXPECT_EQ(std::count(w.begin() + 10, w.end(), 0), static_cast<std::ptrdiff_t>(w.size() - 10));
  EXPECT_TRUE(on_whole_page(w.data()));
}

// The whole-last-page form leaves room for one huge page more behind a
// large block (so that the page holding its last element can be advised),
// none behind a small one; either way the vector holds count zeros, and the
// gate is asked for the elements alone: a limit of exactly their bytes lets
// the request through, one byte less refuses it and leaves the vector as it
// was.
TEST(TryAllocateOnHugePages, WholeLastPageTakesRoomForOneHugePageMore) {
  struct Case {
    const char* what;
    i8 count;
    bool given;  // whether the option is passed at all
    bool whole_last_page;
    std::size_t room;  // elements of capacity beyond count
  };
  constexpr i8 large = 5 * static_cast<i8>(HUGE) / 16 + 3;  // 2.5 MB of doubles and a bit
  const Case cases[] = {
      {"large, option absent", large, false, false, 0},
      {"large, option false", large, true, false, 0},
      {"large, whole last page", large, true, true, HUGE / 8},
      {"small, whole last page", 1000, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto take = [&](std::vector<double>& v) {
      return c.given ? try_allocate_on_huge_pages(v, c.count, c.whole_last_page) : try_allocate_on_huge_pages(v, c.count);
    };
    std::vector<double> v(3, 1.5);
    limit_allocation_size(static_cast<std::size_t>(c.count) * 8 - 1);
    EXPECT_FALSE(take(v));
    EXPECT_EQ(v, std::vector<double>(3, 1.5));
    limit_allocation_size(static_cast<std::size_t>(c.count) * 8);
    ASSERT_TRUE(take(v));
    limit_allocation_size(0);
    ASSERT_EQ(v.size(), static_cast<std::size_t>(c.count));
    EXPECT_EQ(v.capacity(), v.size() + c.room);
    EXPECT_EQ(std::count(v.begin(), v.end(), 0.0), static_cast<std::ptrdiff_t>(v.size()));
  }
}

TEST(HugePageArray, MoveHandsOverTheBlockAndSmallBlocksMayTakeAWholePage) {
  HUGE_PAGE_ARRAY<double> a;
  a.allocate(1000);
  double* data = a.data();
  std::iota(data, data + 1000, 1.0);
  HUGE_PAGE_ARRAY<double> b(std::move(a));
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(a.size(), 0u);
  ASSERT_EQ(b.data(), data);
  EXPECT_EQ(b.size(), 1000u);
  HUGE_PAGE_ARRAY<double> c;
  c.allocate(5);
  c = std::move(b);
  ASSERT_EQ(c.data(), data);
  EXPECT_EQ(c.data()[999], 1000.0);

  // 1.5 MB: on a whole page once the bound is 1 MB.
  HUGE_PAGE_ARRAY<std::byte> d;
  d.allocate(3 * HUGE / 4, HUGE / 2);
  EXPECT_TRUE(on_whole_page(d.data()));
  EXPECT_EQ(d.size(), 3 * HUGE / 4);
}

// An array on another allocator adopts a copy of ordinary elements.
TEST(HugePageAllocator, ArrayFromOrdinaryElements) {
  const fvector<int, HUGE_PAGE_ALLOCATOR<int>> f(std::vector<int>{4, 5, 6}, 0);
  EXPECT_TRUE(f.allocated());
  EXPECT_EQ(f.lbound(), 0);
  EXPECT_EQ(f.ubound(), 2);
  EXPECT_EQ(f(0), 4);
  EXPECT_EQ(f(2), 6);
}

}  // namespace
}  // namespace miv
