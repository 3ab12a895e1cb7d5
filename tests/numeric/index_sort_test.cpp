/*
 * Checks index sorts over integer, text and real keys, which leave the keys in place and write
 * 1-based positions into idx. Small inputs are compared with an exact index, which also pins down
 * the order of ties. Larger ones are checked for being a permutation in key order, or against
 * std::sort, so ties may fall either way there.
 */
#include "numeric/index_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace miv {
namespace {

// idx is a permutation of 1..n that orders the keys.
template <class Key, class Less>
void expect_ordered(const std::vector<Key>& key, const std::vector<i8>& idx, Less less) {
  std::vector<i8> seen(idx);
  std::sort(seen.begin(), seen.end());
  std::vector<i8> all(key.size());
  std::iota(all.begin(), all.end(), 1);
  // This has to pass before the loop, which uses idx[i] - 1 as a subscript; a repeated or
  // out-of-range entry stops here. A failed ASSERT returns from this helper only, so the calling
  // test carries on.
  ASSERT_EQ(seen, all);
  for (std::size_t i = 1; i < idx.size(); ++i) {
    // Asking only that a later key is not less than the one before lets equal keys stand in either
    // order.
    ASSERT_FALSE(less(key[static_cast<std::size_t>(idx[i] - 1)], key[static_cast<std::size_t>(idx[i - 1] - 1)]))
        << "places " << i << " and " << i + 1;
  }
}

TEST(IndexSortInteger, CountsOfZeroOrLessLeaveTheIndexAlone) {
  const std::vector<i8> key = {3, 1};
  for (const i8 n : {0, -4}) {
    // The 7s are markers: a write for a count of zero or less would replace one, and with n = 1
    // the second must survive.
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
  // Key 0 is at position 5, the 1s at 2 and 4, and the 2s at 1 and 3.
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
      // The cast comes before the subtraction; in unsigned arithmetic 0 - 3 would wrap instead of
      // giving -3.
      shapes[3][i] = static_cast<i8>(rng() % 7) - 3;  // many ties
      // Keys of either sign and very large size, for which a comparison by subtraction could
      // overflow.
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
  // In byte order 'B' (66) comes before 'a' (97), so upper case sorts first.
  EXPECT_EQ(idx, (std::vector<i8>{3, 2, 1}));
  // Trailing blanks do not count; only the first L characters do.
  const std::vector<std::string> k2 = {"ab  ", "a", "ab", "aa"};
  std::vector<i8> i2(4);
  INDEX_SORT_TEXT(4, k2, i2, 4);
  // "ab  " and "ab" tie under blank padding and keep input order, 1 before 3, after "a" and "aa".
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
    // Blanks bring each key to exactly 70 characters, 60 + 2 + 8 or 60 + 1 + 9. With equal
    // lengths, plain string comparison in the check agrees with blank-padded order.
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
    // Lengths 1 to 8 over four letters make duplicates certain among 3000 keys, as only four
    // one-letter labels exist.
    const std::size_t len = 1 + rng() % 8;
    for (std::size_t i = 0; i < len; ++i) s[i] = static_cast<char>('A' + rng() % 4);
  }
  std::vector<i8> idx(key.size());
  INDEX_SORT_TEXT(static_cast<i8>(key.size()), key, idx, 8);
  std::vector<std::string> expected(key);
  std::sort(expected.begin(), expected.end());
  for (std::size_t i = 0; i < key.size(); ++i) {
    // Compares the texts rather than the positions, because equal labels may be indexed in either
    // order.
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
    // Rises from 0 to 49999 and falls back to 0, so each value occurs exactly twice.
    shapes[3][i] = static_cast<wp>(std::min(i, n - 1 - i));            // organ pipe
    // The top 53 bits scaled by 2^-53 give an exact double in [0, 1), shifted here to [-0.5, 0.5).
    shapes[4][i] = std::ldexp(static_cast<wp>(rng() >> 11), -53) - 0.5;  // random
  }
  for (std::size_t s = 0; s < shapes.size(); ++s) {
    SCOPED_TRACE(s);
    const auto& key = shapes[s];
    std::vector<i8> idx(n, 0);
    INDEX_SORT_REAL_2(static_cast<i8>(n), key, idx);
    expect_ordered(key, idx, std::less<wp>());
    // The ascending keys are all distinct, so the identity is the only correct index.
    if (s == 1) {
      for (std::size_t k = 0; k < n; ++k) ASSERT_EQ(idx[k], static_cast<i8>(k + 1));
    }
  }
}

}  // namespace
}  // namespace miv
