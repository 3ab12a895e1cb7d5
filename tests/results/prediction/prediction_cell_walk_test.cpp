#include "results/prediction/prediction_cell_walk.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace miv {
namespace {

using PAIRS = std::vector<COUNT_PAIR>;

fmatrix<i8> factor_table(i8 nf, i8 statements) {
  return fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(8 * nf * (statements + 1))), 8, nf * (statements + 1));
}

TEST(NonemptyCell, DirectTableSkipsEmptyCells) {
  const PAIRS t{{5, DIRECT_TABLE_MARK}, {0, 0}, {0, 0}, {3, 0}};
  const fmatrix<i8> f = factor_table(1, 1);
  std::vector<wp> point(2, -1.0);
  i8 acc = 1, stride = 1;
  i8 p = 1;
  NEXT_NONEMPTY_CELL(point, t, p, 4, {}, 0, f, 1, acc, stride, {}, false);
  EXPECT_EQ(p, 4);
  p = 4;
  NEXT_NONEMPTY_CELL(point, t, p, 4, {}, 0, f, 1, acc, stride, {}, false);
  EXPECT_EQ(p, 5);
  // A table of one cell only moves the position.
  p = 0;
  NEXT_NONEMPTY_CELL(point, t, p, 1, {}, 0, f, 1, acc, stride, {}, false);
  EXPECT_EQ(p, 1);
  EXPECT_EQ(point, (std::vector<wp>{-1.0, -1.0}));
}

TEST(NonemptyCell, DecodesLevelsByStrideAndAdvancesTheIndex) {
  // Factor 1 (data key 2, stride 3, classified with values 1, 2, 3 at
  // position 1), factor 2 (data key 0, stride 1, not classified), factor 3 of
  // the other list (data key 1).  Cell 8 = levels 3 and 2.
  fmatrix<i8> f = factor_table(3, 1);
  f(2, 1) = 2, f(2, 2) = 0, f(2, 3) = 1;
  f(1, 3 + 1) = 1, f(2, 3 + 1) = 1, f(3, 3 + 1) = 3;
  const std::vector<wp> values{1, 2, 3};
  const std::vector<PRESENT_FACTOR> entries{{.column = 1, .mark = -1, .place = 3},
                                            {.column = 2, .mark = -2, .place = 1},
                                            {.column = 3, .mark = -101, .place = 1}};
  const PAIRS sorted{{8, 1}, {9, 1}, {0, 0}};
  std::vector<wp> point(3, -1.0);
  i8 p = 0, acc = 1, stride = 6;
  NEXT_NONEMPTY_CELL(point, sorted, p, 2, entries, 3, f, 3, acc, stride, values, false);
  EXPECT_EQ(p, 1);
  EXPECT_EQ(point, (std::vector<wp>{2.0, -1.0, 3.0}));
  EXPECT_EQ(stride, 2);
  EXPECT_EQ(acc, 1 + 2 * 2);  // level 3 is value position 2, stride 6 / 3

  // The second list's selector decodes only the entries below -100.
  std::vector<wp> second(3, -1.0);
  p = 0;
  NEXT_NONEMPTY_CELL(second, PAIRS{{1, 1}, {2, 1}}, p, 2, entries, 3, f, 3, acc, stride, values, true);
  EXPECT_EQ(second, (std::vector<wp>{-1.0, 1.0, -1.0}));
}

TEST(NonemptyCell, ValuePositionRule) {
  // F: the largest j <= C, j < E with level <= values(o + j).
  struct Case {
    std::vector<wp> values;
    i8 level;
    i8 F;
  };
  const Case cases[] = {
      {{1, 2, 3, 4}, 1, 0}, {{1, 2, 3, 4}, 3, 2}, {{1, 2, 3, 4}, 4, 3}, {{2, 4, 5}, 4, 2}, {{2, 4, 5}, 5, 2},
      {{7, 8}, 1, 0},       {{3, 4}, 6, 0},
  };
  for (const Case& c : cases) {
    fmatrix<i8> f = factor_table(1, 1);
    const i8 E = static_cast<i8>(c.values.size());
    f(1, 2) = 1, f(2, 2) = 1, f(3, 2) = E;
    const std::vector<PRESENT_FACTOR> entries{{.column = 1, .mark = -1, .place = 1}};
    std::vector<wp> point(1);
    i8 p = 0, acc = 0, stride = E;
    NEXT_NONEMPTY_CELL(point, PAIRS{{c.level, 1}, {c.level + 1, 1}}, p, 2, entries, 1, f, 1, acc, stride, c.values,
                       false);
    EXPECT_EQ(acc, c.F) << "level " << c.level;
  }
}

TEST(LookupSortedPairs, ThePartsTableAndALinearSearch) {
  const PAIRS t{{2, 4}, {7, 1}, {9, 2}};
  const std::pair<i8, i8> cases[] = {{7, 1}, {2, 4}, {9, 2}, {1, 0}, {8, 0}, {10, 0}};
  for (const auto& [key, want] : cases) {
    i8 got = -1;
    LOOKUP_SORTED_PAIRS(got, t, 3, key);
    EXPECT_EQ(got, want) << "key " << key;
  }
  std::mt19937_64 rng(5);
  for (i8 n = 1; n <= 50; ++n) {
    std::set<i8> keys;
    while (static_cast<i8>(keys.size()) < n) keys.insert(std::uniform_int_distribution<i8>(1, 3 * n + 5)(rng));
    PAIRS pairs;
    for (const i8 k : keys) pairs.push_back({k, 100 + k});
    for (i8 key = 0; key <= 3 * n + 6; ++key) {
      i8 want = 0;
      for (const COUNT_PAIR& q : pairs)
        if (q.key == key) want = q.count;
      i8 got = -1;
      LOOKUP_SORTED_PAIRS(got, pairs, n, key);
      ASSERT_EQ(got, want) << "n " << n << " key " << key;
    }
  }
}

// Two walked factors: factor 1 with `l1` levels (values 1, 2, ... at
// position 1, data key 0) and factor 2 with `l2` (values 11, 12, ..., data
// key 1), both numbering the cells; walk order 1, 2.
fmatrix<i8> two_factors(i8 l1, i8 l2, std::vector<wp>& values) {
  fmatrix<i8> f = factor_table(2, 1);
  values.clear();
  for (i8 i = 1; i <= l1; ++i) values.push_back(static_cast<wp>(i));
  for (i8 i = 1; i <= l2; ++i) values.push_back(static_cast<wp>(10 + i));
  f(2, 1) = 0, f(2, 2) = 1;
  f(1, 3) = 1, f(2, 3) = 1, f(3, 3) = l1, f(8, 3) = 1;
  f(1, 4) = 1, f(2, 4) = 1 + l1, f(3, 4) = l2, f(8, 4) = 2;
  return f;
}

// Every row of a walk from its start until done comes back -1 (at most 20),
// with the done flags and whether any call set the zero-count flag.
struct CodeWalk {
  std::vector<std::vector<wp>> rows;
  std::vector<i4> done;
  bool zero = false;
};
CodeWalk walk_codes(fmatrix<i8>& f, const std::vector<wp>& values, i8 b, i8 m, i8 nf) {
  CodeWalk out;
  i4 d = 0, zero = -1;
  std::vector<wp> row(static_cast<std::size_t>(m + 1), 9.0);
  while (d != -1 && out.rows.size() < 20) {
    NEXT_CELL_LEVEL_CODES(1, d, values, f, b, m, row, nf, zero);
    out.zero = out.zero || zero != 0;
    out.rows.push_back(row);
    out.done.push_back(d);
  }
  return out;
}

TEST(CellLevelCodes, OdometerInWalkOrder) {
  std::vector<wp> values;
  fmatrix<i8> f = two_factors(2, 3, values);
  const CodeWalk w = walk_codes(f, values, 1, 2, 2);
  EXPECT_FALSE(w.zero);
  std::vector<std::vector<wp>> expected;
  for (i8 a = 1; a <= 2; ++a)
    for (i8 b = 1; b <= 3; ++b) expected.push_back({static_cast<wp>(a), static_cast<wp>(10 + b), 0.0});
  EXPECT_EQ(w.rows, expected);
  EXPECT_EQ(w.done, (std::vector<i4>{0, 0, 0, 0, 0, -1}));
  EXPECT_EQ(f(6, 3), 0);  // every counter wrapped
  EXPECT_EQ(f(6, 4), 0);

  // A numbering factor without levels sets the zero-count flag.
  fmatrix<i8> g = two_factors(2, 0, values);
  EXPECT_TRUE(walk_codes(g, values, 1, 1, 2).zero);
}

TEST(CellLevelCodes, AllFactorsTogether) {
  std::vector<wp> values;
  fmatrix<i8> f = two_factors(3, 3, values);
  const CodeWalk w = walk_codes(f, values, -1, 1, 2);
  EXPECT_EQ(w.rows, (std::vector<std::vector<wp>>{{1, 11}, {2, 12}, {3, 13}}));
  EXPECT_EQ(w.done, (std::vector<i4>{0, 0, -1}));
}

TEST(CellLevelCodes, AssociatedFactorsFollowTheAssociatingFactor) {
  // Factor 3 (data key 2) is associated with factor 1: it takes its values
  // at factor 1's counter and is kept out of the ordered walk.
  fmatrix<i8> f = factor_table(3, 1);
  const std::vector<wp> values{1, 2, 11, 12, 13, 21, 22};
  f(2, 1) = 0, f(2, 2) = 1, f(2, 3) = 2;
  f(1, 4) = 1, f(2, 4) = 1, f(3, 4) = 2, f(8, 4) = 1;
  f(1, 5) = 1, f(2, 5) = 3, f(3, 5) = 3, f(8, 5) = 2;
  f(2, 6) = 6, f(3, 6) = 2, f(7, 6) = -1, f(8, 6) = 3;
  EXPECT_EQ(walk_codes(f, values, 1, 2, 3).rows, (std::vector<std::vector<wp>>{
                      {1, 11, 21}, {1, 12, 21}, {1, 13, 21}, {2, 11, 22}, {2, 12, 22}, {2, 13, 22}}));
}

}  // namespace
}  // namespace miv
