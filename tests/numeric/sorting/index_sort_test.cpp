#include "numeric/sorting/index_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

// idx is a permutation of 1..n that orders the keys.
template <class Key, class Less>
void expect_ordered(const std::vector<Key>& key, const std::vector<i8>& idx, Less less) {
  std::vector<i8> seen(idx);
  std::sort(seen.begin(), seen.end());
  std::vector<i8> all(key.size());
  std::iota(all.begin(), all.end(), 1);
  ASSERT_EQ(seen, all);
  for (std::size_t i = 1; i < idx.size(); ++i) {
    ASSERT_FALSE(less(key[static_cast<std::size_t>(idx[i] - 1)], key[static_cast<std::size_t>(idx[i - 1] - 1)]))
        << "places " << i << " and " << i + 1;
  }
}

TEST(IndexSortInteger, CountsOfZeroOrLessLeaveTheIndexAlone) {
  const std::vector<i8> key = {3, 1};
  for (const i8 n : {0, -4}) {
    std::vector<i8> idx = {7, 7};
    INDEX_SORT_INTEGER(n, key, idx);
    EXPECT_EQ(idx, (std::vector<i8>{7, 7}));
  }
  std::vector<i8> idx = {7, 7};
  INDEX_SORT_INTEGER(1, key, idx);
  EXPECT_EQ(idx[0], 1);
  EXPECT_EQ(idx[1], 7);
}

TEST(IndexSortInteger, EqualKeysKeepTheirOrderBelowTen) {
  const std::vector<i8> key(9, 5);
  std::vector<i8> idx(9, 0);
  INDEX_SORT_INTEGER(9, key, idx);
  EXPECT_EQ(idx, (std::vector<i8>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // A small list with ties: the ties stay in input order.
  const std::vector<i8> k2 = {2, 1, 2, 1, 0};
  std::vector<i8> i2(5);
  INDEX_SORT_INTEGER(5, k2, i2);
  EXPECT_EQ(i2, (std::vector<i8>{5, 2, 4, 1, 3}));
}

TEST(IndexSortInteger, SortedReversedEqualAndRandomKeys) {
  std::mt19937_64 rng(11);
  for (const std::size_t n : {10u, 11u, 1000u, 20000u}) {
    std::vector<std::vector<i8>> shapes(5, std::vector<i8>(n));
    for (std::size_t i = 0; i < n; ++i) {
      shapes[0][i] = static_cast<i8>(i);
      shapes[1][i] = static_cast<i8>(n - i);
      shapes[2][i] = -3;
      shapes[3][i] = static_cast<i8>(rng() % 7) - 3;  // many ties
      shapes[4][i] = static_cast<i8>(rng());
    }
    for (const auto& key : shapes) {
      SCOPED_TRACE(n);
      std::vector<i8> idx(n);
      INDEX_SORT_INTEGER(static_cast<i8>(n), key, idx);
      expect_ordered(key, idx, std::less<i8>());
    }
  }
}

TEST(IndexSortText, ByteOrderWithBlankPadding) {
  const std::vector<std::string> key = {"b", "a", "B"};
  std::vector<i8> idx(3);
  INDEX_SORT_TEXT(3, key, idx, 1);
  EXPECT_EQ(idx, (std::vector<i8>{3, 2, 1}));
  // Trailing blanks do not count; only the first L characters do.
  const std::vector<std::string> k2 = {"ab  ", "a", "ab", "aa"};
  std::vector<i8> i2(4);
  INDEX_SORT_TEXT(4, k2, i2, 4);
  EXPECT_EQ(i2, (std::vector<i8>{2, 4, 1, 3}));
  const std::vector<std::string> k3 = {"zb", "za", "a"};
  std::vector<i8> i3(3);
  INDEX_SORT_TEXT(3, k3, i3, 1);  // "z" and "z" tie
  EXPECT_EQ(i3, (std::vector<i8>{3, 1, 2}));
}

TEST(IndexSortText, LongKeysAreOrderedByTheirWholeText) {
  // Keys of 70 characters that agree in their first 60.
  const std::string prefix(60, 'k');
  std::vector<std::string> key;
  for (const char* tail : {"jj", "aa", "zz", "bb", "yy", "cc", "xx", "dd", "ww", "ee", "vv", "ff", "a"}) {
    key.push_back(prefix + std::string(tail) + std::string(10 - std::string(tail).size(), ' '));
  }
  for (const std::size_t n : {std::size_t{5}, key.size()}) {  // insertion alone, and with partitioning
    std::vector<std::string> k(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(n));
    std::vector<i8> idx(n);
    INDEX_SORT_TEXT(static_cast<i8>(n), k, idx, 70);
    expect_ordered(k, idx, std::less<std::string>());
  }
}

TEST(IndexSortText, RandomLabelsMatchAnIndependentSort) {
  std::mt19937 rng(5);
  std::vector<std::string> key(3000);
  for (auto& s : key) {
    s.assign(8, ' ');
    const std::size_t len = 1 + rng() % 8;
    for (std::size_t i = 0; i < len; ++i) s[i] = static_cast<char>('A' + rng() % 4);
  }
  std::vector<i8> idx(key.size());
  INDEX_SORT_TEXT(static_cast<i8>(key.size()), key, idx, 8);
  std::vector<std::string> expected(key);
  std::sort(expected.begin(), expected.end());
  for (std::size_t i = 0; i < key.size(); ++i) {
    ASSERT_EQ(key[static_cast<std::size_t>(idx[i] - 1)], expected[i]) << i;
  }
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

TEST(IndexSortReal2, SmallCountsAndLargeShapes) {
  {
    std::vector<i8> idx = {-4, -4};
    INDEX_SORT_REAL_2(0, std::vector<wp>{}, idx);
    EXPECT_EQ(idx, (std::vector<i8>{-4, -4}));
    INDEX_SORT_REAL_2(1, std::vector<wp>{3.5}, idx);
    EXPECT_EQ(idx[0], 1);
  }
  constexpr std::size_t n = 100000;
  std::mt19937_64 rng(18112);
  std::uniform_int_distribution<int> few(0, 40);
  std::vector<std::vector<wp>> shapes(5, std::vector<wp>(n));
  for (std::size_t i = 0; i < n; ++i) {
    shapes[0][i] = 0.25 * few(rng);                                    // many ties
    shapes[1][i] = static_cast<wp>(i) * 1e-3;                          // ascending
    shapes[2][i] = -static_cast<wp>(i);                                // reversed
    shapes[3][i] = static_cast<wp>(std::min(i, n - 1 - i));            // organ pipe
    shapes[4][i] = std::ldexp(static_cast<wp>(rng() >> 11), -53) - 0.5;  // random
  }
  for (std::size_t s = 0; s < shapes.size(); ++s) {
    SCOPED_TRACE(s);
    const auto& key = shapes[s];
    std::vector<i8> idx(n, 0);
    INDEX_SORT_REAL_2(static_cast<i8>(n), key, idx);
    expect_ordered(key, idx, std::less<wp>());
    if (s == 1) {
      for (std::size_t k = 0; k < n; ++k) ASSERT_EQ(idx[k], static_cast<i8>(k + 1));
    }
  }
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

// Key shapes of the quicksorts: random with many ties, all equal, ascending,
// descending, random over a wide range.
std::vector<std::vector<i8>> integer_key_shapes(std::size_t n, std::mt19937_64& rng) {
  std::vector<std::vector<i8>> shapes(5, std::vector<i8>(n));
  for (std::size_t i = 0; i < n; ++i) {
    shapes[0][i] = static_cast<i8>(rng() % 5) - 2;
    shapes[1][i] = 4;
    shapes[2][i] = static_cast<i8>(i / 3);
    shapes[3][i] = static_cast<i8>(n - i);
    shapes[4][i] = static_cast<i8>(rng() >> 1) - (i8{1} << 62);
  }
  return shapes;
}

// The records' pairs for MYQUICKSORT: the key first, a second member that
// must not take part.
std::vector<i8> pairs_of(const std::vector<i8>& key) {
  std::vector<i8> pairs;
  for (std::size_t i = 0; i < key.size(); ++i) {
    pairs.push_back(key[i]);
    pairs.push_back(-static_cast<i8>(i));
  }
  return pairs;
}

// idx holds the same record numbers as `before` and their keys ascend as
// std::sort orders them.
void expect_sorted_permutation(const std::vector<i8>& key, const std::vector<i8>& before, const std::vector<i8>& idx) {
  std::vector<i8> a(before), b(idx);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  ASSERT_EQ(a, b);
  std::vector<i8> expected;
  for (const i8 r : before) expected.push_back(key[static_cast<std::size_t>(r - 1)]);
  std::sort(expected.begin(), expected.end());
  for (std::size_t i = 0; i < idx.size(); ++i) ASSERT_EQ(key[static_cast<std::size_t>(idx[i] - 1)], expected[i]) << i;
}

TEST(Myquicksort, ShapesAndSizesAgainstStdSort) {
  std::mt19937_64 rng(145);
  for (const std::size_t n : {0u, 1u, 2u, 7u, 8u, 9u, 31u, 500u, 4099u}) {
    const auto shapes = integer_key_shapes(n, rng);
    for (std::size_t s = 0; s < shapes.size(); ++s) {
      SCOPED_TRACE(testing::Message() << "n " << n << " shape " << s);
      const auto pairs = pairs_of(shapes[s]);
      // The caller's permutation, in order and shuffled.
      std::vector<i8> start(n);
      std::iota(start.begin(), start.end(), 1);
      for (const bool shuffle : {false, true}) {
        if (shuffle) std::shuffle(start.begin(), start.end(), rng);
        std::vector<i8> idx(start);
        ERROR_HANDLER eh;
        MYQUICKSORT(eh, pairs, idx, static_cast<i8>(n));
        ASSERT_FALSE(eh.terminate);
        EXPECT_EQ(eh.n_messages, 0);
        expect_sorted_permutation(shapes[s], start, idx);
      }
    }
  }
}

TEST(Myquicksort, SevenEntriesAreSortedByInsertionAloneEightArePartitioned) {
  // Ties in a run finished by insertion keep the caller's order; the record
  // numbers come in a shuffled order so that this is not the natural order.
  const std::vector<i8> key = {3, 1, 3, 2, 1, 3, 1, 2};
  const auto pairs = pairs_of(key);
  std::vector<i8> start = {8, 3, 6, 1, 5, 2, 7, 4};
  for (const std::size_t n : {7u, 8u}) {
    SCOPED_TRACE(n);
    std::vector<i8> first(start.begin(), start.begin() + static_cast<std::ptrdiff_t>(n));
    std::vector<i8> idx(first);
    ERROR_HANDLER eh;
    MYQUICKSORT(eh, pairs, idx, static_cast<i8>(n));
    expect_sorted_permutation(key, first, idx);
    if (n == 7) {
      std::vector<i8> stable(first);
      std::stable_sort(stable.begin(), stable.end(), [&](i8 a, i8 b) {
        return key[static_cast<std::size_t>(a - 1)] < key[static_cast<std::size_t>(b - 1)];
      });
      EXPECT_EQ(idx, stable);
    }
  }
}

TEST(Myquicksort, StackAllocationFailureLeavesTheIndexUntouched) {
  const std::vector<i8> key = {5, 4, 3, 2, 1, 0, -1, -2, -3, -4};
  const auto pairs = pairs_of(key);
  std::vector<i8> idx = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // A first call sets the handler up, so that only the sort's own request is
  // counted.
  ERROR_HANDLER eh;
  MYQUICKSORT(eh, pairs, idx, 0);
  inject_allocation_failure(1);
  MYQUICKSORT(eh, pairs, idx, 10);
  inject_allocation_failure(0);
  EXPECT_TRUE(eh.terminate);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "Memory allocation failure, failed to allocate memory of size 500");
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  EXPECT_EQ(idx, (std::vector<i8>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// A 4-row table whose row k holds the keys; the other rows run the other
// way, so that reading a wrong row or stride gives a wrong order.
std::vector<wp> table_with_row(const std::vector<wp>& key, i8 k, i8 lda) {
  std::vector<wp> a(key.size() * static_cast<std::size_t>(lda));
  for (std::size_t i = 0; i < key.size(); ++i) {
    for (i8 row = 1; row <= lda; ++row) {
      a[i * static_cast<std::size_t>(lda) + static_cast<std::size_t>(row - 1)] =
          row == k ? key[i] : -static_cast<wp>(i) * row;
    }
  }
  return a;
}

TEST(IndexSortRealColumn, ShapesAndSizesOfRowFourAgainstStdSort) {
  std::mt19937_64 rng(4);
  for (const std::size_t n : {0u, 1u, 2u, 9u, 10u, 11u, 64u, 1000u, 3001u}) {
    const auto ints = integer_key_shapes(n, rng);
    for (std::size_t s = 0; s < ints.size(); ++s) {
      SCOPED_TRACE(testing::Message() << "n " << n << " shape " << s);
      std::vector<wp> key(n);
      for (std::size_t i = 0; i < n; ++i) key[i] = 0.5 * static_cast<wp>(ints[s][i]);
      for (const auto& [k, lda] : {std::pair<i8, i8>{4, 4}, {1, 4}, {1, 1}}) {
        const auto a = table_with_row(key, k, lda);
        std::vector<i8> idx(n + 1, -7);  // one slot more, which must stay
        INDEX_SORT_REAL_COLUMN(static_cast<i8>(n), k, lda, a, idx);
        EXPECT_EQ(idx[n], -7);
        idx.pop_back();
        std::vector<wp> got, expected(key);
        for (const i8 i : idx) got.push_back(key[static_cast<std::size_t>(i - 1)]);
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(got, expected);
        std::vector<i8> perm(idx);
        std::sort(perm.begin(), perm.end());
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(perm[i], static_cast<i8>(i + 1));
      }
    }
  }
}

TEST(IndexSortRealColumn, NineEntriesKeepTiesInOrderTenAreOrdered) {
  const std::vector<wp> key = {2.0, 1.0, 2.0, 0.5, 1.0, 2.0, 0.5, 1.0, 0.5, 0.25};
  for (const std::size_t n : {9u, 10u}) {
    SCOPED_TRACE(n);
    const std::vector<wp> k(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(n));
    const auto a = table_with_row(k, 4, 4);
    std::vector<i8> idx(n);
    INDEX_SORT_REAL_COLUMN(static_cast<i8>(n), 4, 4, a, idx);
    std::vector<i8> stable(n);
    std::iota(stable.begin(), stable.end(), 1);
    std::stable_sort(stable.begin(), stable.end(),
                     [&](i8 x, i8 y) { return k[static_cast<std::size_t>(x - 1)] < k[static_cast<std::size_t>(y - 1)]; });
    if (n == 9) {
      EXPECT_EQ(idx, stable);
    } else {
      expect_ordered(k, idx, std::less<wp>());
    }
  }
}

TEST(IndexSortRealColumn, KeysThatAreNotNumbersLeaveAPermutation) {
  // NaN among the keys, as the pivot, at the ends and everywhere.  The order
  // is not defined, but idx must be a permutation and the scans must stay in
  // the table (the sanitizer build reads the table and idx at their exact
  // sizes).
  const wp nan = std::numeric_limits<wp>::quiet_NaN();
  std::mt19937_64 rng(9);
  for (const std::size_t n : {10u, 11u, 40u, 2000u}) {
    for (int pattern = 0; pattern < 5; ++pattern) {
      SCOPED_TRACE(testing::Message() << "n " << n << " pattern " << pattern);
      std::vector<wp> key(n);
      for (std::size_t i = 0; i < n; ++i) key[i] = static_cast<wp>(rng() % 50);
      if (pattern == 0) key[(n - 1) / 2] = nan;
      if (pattern == 1) key.front() = key.back() = nan;
      if (pattern == 2) {
        for (std::size_t i = 0; i < n; i += 3) key[i] = nan;
      }
      if (pattern == 3) std::fill(key.begin(), key.end(), nan);
      if (pattern == 4) {
        for (std::size_t i = 0; i < n; ++i) key[i] = (i % 2 == 0) ? nan : -static_cast<wp>(i);
      }
      const auto a = table_with_row(key, 4, 4);
      std::vector<i8> idx(n);
      INDEX_SORT_REAL_COLUMN(static_cast<i8>(n), 4, 4, a, idx);
      std::vector<i8> perm(idx);
      std::sort(perm.begin(), perm.end());
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(perm[i], static_cast<i8>(i + 1));
    }
  }
}

}  // namespace
}  // namespace miv
