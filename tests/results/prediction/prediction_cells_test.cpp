/*
 * Checks, on small hand-built tables, the helpers that prepare and walk the cells of a prediction.
 * Cell counts enter a pair list kept either sorted by key, with an end mark of key 0, or direct,
 * indexed by cell number; compaction then removes holes from the sorted form. List counts replace
 * the raw counts, and a cell's weight is read back by splitting its index between the two present
 * lists. The walk tests keep their position in a walk state, in counters inside the factor table
 * and in a reused point vector, so successive calls must share the same three objects.
 */
#include "results/prediction/prediction_cells.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

using PAIRS = std::vector<COUNT_PAIR>;

// The classify-factor table of npred statements over npfac factors.
struct FactorTable {
  // Eight rows by npred + 1 blocks of npfac columns, all starting at zero. Block 0 belongs to the
  // factors themselves and block s to statement s, so with npfac = 3 the entry for s = 1, j = 2
  // sits in column 5. Tests set just the entries they need and rely on the zeros elsewhere.
  FactorTable(i8 npfac, i8 npred)
      : npfac(npfac), PRDFAC(std::vector<i8>(static_cast<std::size_t>(8 * npfac * (npred + 1))), 8, npfac * (npred + 1)) {}
  i8& factor(i8 row, i8 j) { return PRDFAC(row, j); }
  i8& state(i8 row, i8 s, i8 j) { return PRDFAC(row, s * npfac + j); }
  i8 npfac;
  fmatrix<i8> PRDFAC;
};

// ---------------------------------------------------------------------------
// Sorted pairs

std::vector<std::pair<i8, i8>> in_use(const PAIRS& p, i8 length) {
  // Copies the first `length` pairs as they stand, holes included. Callers may pass one more than
  // the list length to bring the end mark into the comparison.
  std::vector<std::pair<i8, i8>> out;
  for (i8 i = 0; i < length; ++i) out.emplace_back(p[static_cast<std::size_t>(i)].key, p[static_cast<std::size_t>(i)].count);
  return out;
}

TEST(SortedPairs, InsertionAppendSpreadAndHoles) {
  PAIRS p(20);
  i8 length = 2, holes = 0;
  i4 status = -1;
  p[0] = {2, 3};
  p[1] = {9, 1};
  // Size 1000 differs from the length, so the list counts as sorted. Key 5 goes between 2 and 9,
  // which moves 9 up one pair and writes a fresh end mark behind it.
  ADD_TO_SORTED_PAIRS(p, length, 5, 4, 1000, holes, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(in_use(p, 4), (std::vector<std::pair<i8, i8>>{{2, 3}, {5, 4}, {9, 1}, {0, 0}}));
  EXPECT_EQ(length, 3);
  EXPECT_EQ(holes, 0);

  p.assign(20, {7, 7});  // old contents beyond the list must not matter
  p[0] = {10, 1};
  p[1] = {20, 2};
  p[2] = {30, 3};
  p[3] = {40, 4};
  p[4] = {0, 0};
  length = 4;
  // A key in front of the whole list spreads it: the 4 old pairs, the new one and 3 holes before
  // 20, 30 and 40 give length 8. The end mark lands at index 8 and must overwrite the old {7, 7}
  // there.
  ADD_TO_SORTED_PAIRS(p, length, 5, 6, 1000, holes, status);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(holes, 3);
  EXPECT_EQ(in_use(p, 9),
            (std::vector<std::pair<i8, i8>>{{5, 6}, {10, 1}, {0, 0}, {20, 2}, {0, 0}, {30, 3}, {0, 0}, {40, 4}, {0, 0}}));
  ADD_TO_SORTED_PAIRS(p, length, 15, 2, 1000, holes, status);  // the hole before 20
  EXPECT_EQ(length, 8);
  EXPECT_EQ(holes, 2);
  EXPECT_EQ(p[2].key, 15);
  EXPECT_EQ(p[2].count, 2);
  ADD_TO_SORTED_PAIRS(p, length, 25, 3, 1000, holes, status);  // the hole before 30
  EXPECT_EQ(holes, 1);
  EXPECT_EQ(p[4].key, 25);
  EXPECT_EQ(p[4].count, 3);
  // A repeated key adds to its count, 3 + 5 = 8, and uses up no hole.
  ADD_TO_SORTED_PAIRS(p, length, 30, 5, 1000, holes, status);  // an existing key
  EXPECT_EQ(p[5].count, 8);
  // Key 12 belongs at index 2, where 15 stands. The pairs at indices 2 to 5 move up one into the
  // hole at index 6, so 40 stays in place and the length need not grow.
  ADD_TO_SORTED_PAIRS(p, length, 12, 9, 1000, holes, status);  // shifts up to the hole after 30
  EXPECT_EQ(holes, 0);
  EXPECT_EQ(in_use(p, 9), (std::vector<std::pair<i8, i8>>{
                              {5, 6}, {10, 1}, {12, 9}, {15, 2}, {20, 2}, {25, 3}, {30, 8}, {40, 4}, {0, 0}}));

  // A direct table (length = size) adds to the key field of pair `key`.
  PAIRS d{{4, 9}, {0, 9}, {1, 9}};
  i8 dl = 3;
  ADD_TO_SORTED_PAIRS(d, dl, 2, 5, 3, holes, status);
  EXPECT_EQ(d[1].key, 5);
  EXPECT_EQ(d[1].count, 9);
  EXPECT_EQ(dl, 3);
}

TEST(SortedPairs, NoWriteBeyondTheStore) {
  struct Case {
    const char* what;
    PAIRS pairs;
    i8 length;
    i8 key;
    i8 size;
  };
  // Case 1 needs index 2 for the new pair and index 3 for the end mark, but the store ends at
  // index 2. Case 2 would spread to 1, 2, hole, 4, hole, 6 and an end mark, 7 pairs in a store of
  // 5. Case 3 has length equal to size, so key 3 would address a third pair of two.
  const Case cases[] = {
      {"append needs room for the end mark", {{1, 1}, {3, 1}, {0, 0}}, 2, 5, 100},
      {"spread needs room for the tail", {{2, 1}, {4, 1}, {6, 1}, {0, 0}, {0, 0}}, 3, 1, 100},
      {"direct key beyond the store", {{0, 0}, {0, 0}}, 2, 3, 2},
  };
  for (const Case& c : cases) {
    PAIRS p = c.pairs;
    i8 length = c.length, holes = 0;
    i4 status = 0;
    ADD_TO_SORTED_PAIRS(p, length, c.key, 1, c.size, holes, status);
    EXPECT_EQ(status, 1) << c.what;
    EXPECT_EQ(length, c.length) << c.what;
    // The refusal has to come before the first move, since a shift abandoned halfway would leave
    // changed pairs even with the length untouched.
    for (std::size_t i = 0; i < p.size(); ++i) {
      EXPECT_EQ(p[i].key, c.pairs[i].key) << c.what;
      EXPECT_EQ(p[i].count, c.pairs[i].count) << c.what;
    }
  }
}

TEST(SortedPairs, RandomAdditionsThenCompactionMatchAMap) {
  std::mt19937_64 rng(42);
  for (int round = 0; round < 20; ++round) {
    PAIRS p(4000);
    i8 length = 0, holes = 0;
    std::map<i8, i8> expected;
    // 400 draws from 300 possible keys guarantee repeated keys, so insertion and adding to an
    // existing count are both exercised. The count c is at least 1.
    std::uniform_int_distribution<i8> key(1, 300), inc(1, 9);
    for (int k = 0; k < 400; ++k) {
      const i8 kk = key(rng), c = inc(rng);
      i4 status = 0;
      ADD_TO_SORTED_PAIRS(p, length, kk, c, 1'000'000, holes, status);
      ASSERT_EQ(status, 0);
      expected[kk] += c;
      // Holes also have key 0, so the first zero key need not be the end. The mark is looked up at
      // `length`, which counts holes as well as used pairs.
      ASSERT_EQ(p[static_cast<std::size_t>(length)].key, 0) << "end mark";
    }
    // Without holes the list is already dense and its length is the number of distinct keys, so
    // compaction is called only when there is something to remove.
    if (holes > 0) {
      ERROR_HANDLER eh;
      W7KPRDT(eh, p, length, holes);
      ASSERT_FALSE(eh.terminate);
    }
    ASSERT_EQ(length, static_cast<i8>(expected.size()));
    i8 i = 0;
    for (const auto& [k, c] : expected) {
      EXPECT_EQ(p[static_cast<std::size_t>(i)].key, k);
      EXPECT_EQ(p[static_cast<std::size_t>(i)].count, c);
      ++i;
    }
  }
}

TEST(SortedPairs, CompactionChecksItsBookkeeping) {
  const PAIRS list{{5, 1}, {10, 2}, {0, 0}, {20, 1}, {0, 0}, {30, 4}, {0, 0}};
  PAIRS p = list;
  i8 length = 6;
  ERROR_HANDLER eh;
  W7KPRDT(eh, p, length, 2);
  EXPECT_FALSE(eh.terminate);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(in_use(p, 4), (std::vector<std::pair<i8, i8>>{{5, 1}, {10, 2}, {20, 1}, {30, 4}}));

  p = list;
  length = 6;
  ERROR_HANDLER bad;
  // Length 6 with 1 hole would mean 5 used pairs, but the list holds 4. The mismatch is reported
  // as an internal error and the length stays at 6.
  W7KPRDT(bad, p, length, 1);
  EXPECT_TRUE(bad.terminate);
  ASSERT_EQ(bad.n_messages, 1);
  EXPECT_EQ(bad.message(1).message, "unexpected values: 6 1 5 6");
  EXPECT_EQ(bad.message(1).etype, ETYPE_INTERNAL);
  EXPECT_EQ(bad.message(1).routine, "W7KPRDT");
  EXPECT_EQ(length, 6);
}

// ---------------------------------------------------------------------------
// Weight reordering

TEST(WeightReorder, TableOrderFromTheGivenOrder) {
  ERROR_HANDLER eh;
  std::vector<wp> w{0, 1, 2, 3, 4, 5};  // given in the order (B, A)
  std::vector<i8> digits(2);
  // The order {2, 1} says dimension 2 is slowest in the given list, while the sizes {2, 3} are by
  // dimension. Table cell (A, B) = (0, 1) is at position 0 * 3 + 1 = 1 and takes the given weight
  // at 1 * 2 + 0 = 2.
  W7KPRDTR(eh, 2, std::vector<i8>{2, 1}, std::vector<i8>{2, 3}, digits, w);
  EXPECT_EQ(w, (std::vector<wp>{0, 2, 4, 1, 3, 5}));

  std::vector<wp> one{3, 1, 4, 1, 5};
  std::vector<i8> d1(1);
  W7KPRDTR(eh, 1, std::vector<i8>{1}, std::vector<i8>{5}, d1, one);
  EXPECT_EQ(one, (std::vector<wp>{3, 1, 4, 1, 5}));
  EXPECT_FALSE(eh.terminate);

  // Random sizes and orders against the index formula.
  std::mt19937_64 rng(7);
  for (int round = 0; round < 30; ++round) {
    const i8 k = std::uniform_int_distribution<i8>(1, 4)(rng);
    std::vector<i8> n(static_cast<std::size_t>(k)), perm(static_cast<std::size_t>(k));
    i8 N = 1;
    for (i8 d = 0; d < k; ++d) {
      n[static_cast<std::size_t>(d)] = std::uniform_int_distribution<i8>(1, 4)(rng);
      N *= n[static_cast<std::size_t>(d)];
      perm[static_cast<std::size_t>(d)] = d + 1;
    }
    std::shuffle(perm.begin(), perm.end(), rng);
    std::vector<wp> given(static_cast<std::size_t>(N));
    // Distinct weights make any misplaced one visible; equal weights could hide a wrong
    // permutation.
    for (i8 j = 0; j < N; ++j) given[static_cast<std::size_t>(j)] = static_cast<wp>(j) + 0.5;
    std::vector<wp> w2 = given;
    std::vector<i8> dg(static_cast<std::size_t>(k));
    W7KPRDTR(eh, k, perm, n, dg, w2);
    // Every table cell (digits by dimension) takes the given weight whose
    // position counts the digits in the given order, last fastest.
    std::vector<i8> cellv(static_cast<std::size_t>(k), 0);
    for (i8 E = 0; E < N; ++E) {
      // Peels off the digits of the table position from the last dimension back, because the last
      // dimension varies fastest in the table.
      i8 rest = E;
      for (i8 d = k - 1; d >= 0; --d) {
        cellv[static_cast<std::size_t>(d)] = rest % n[static_cast<std::size_t>(d)];
        rest /= n[static_cast<std::size_t>(d)];
      }
      // Builds the given position by taking the dimensions in the order of `perm`, multiplying by
      // each size before adding its digit. With perm {2, 1}, sizes {2, 3} and digits (0, 1) it
      // goes 0, 1, then 1 * 2 + 0 = 2.
      i8 j = 0;
      for (i8 i = 0; i < k; ++i) {
        const i8 d = perm[static_cast<std::size_t>(i)] - 1;
        j = j * n[static_cast<std::size_t>(d)] + cellv[static_cast<std::size_t>(d)];
      }
      ASSERT_EQ(w2[static_cast<std::size_t>(E)], given[static_cast<std::size_t>(j)]) << "round " << round;
    }
  }
}

TEST(WeightReorder, RefusedWorkCopyLeavesTheWeights) {
  ERROR_HANDLER eh;
  EHT_INITIALISE(eh);
  std::vector<wp> w{0, 1, 2, 3, 4, 5};
  std::vector<i8> digits(2);
  // Armed just before the call so that its work copy is the request refused, and disarmed right
  // after so the setting cannot leak into later tests. The weights must still be in the given
  // order, since nothing may be moved before the copy exists.
  inject_allocation_failure(1);
  W7KPRDTR(eh, 2, std::vector<i8>{2, 1}, std::vector<i8>{2, 3}, digits, w);
  inject_allocation_failure(0);
  EXPECT_TRUE(eh.terminate);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  EXPECT_EQ(eh.message(1).iv, 6);
  EXPECT_EQ(w, (std::vector<wp>{0, 1, 2, 3, 4, 5}));
}

// ---------------------------------------------------------------------------
// Cells, list counts and weights

TEST(PresentCells, SplitIndexByList) {
  i8 a = -1, b = -1;
  // With no records both indices are 0 whatever the cell number; the -1 start values prove they
  // were written.
  SPLIT_CELL_INDEX({}, 0, 7, a, b);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  // Records P (2 levels, list 1), X (4 levels, not present here), Q (3
  // levels, list 2), R (5 levels, list 1); cell of levels (p, x, q, r).
  const std::vector<PRESENT_FACTOR> rec{
      {.levels = 2, .mark = -1}, {.levels = 4, .mark = 0}, {.levels = 3, .mark = -101}, {.levels = 5, .mark = -2}};
  for (i8 p = 0; p < 2; ++p)
    for (i8 x = 0; x < 4; ++x)
      for (i8 q = 0; q < 3; ++q)
        for (i8 r = 0; r < 5; ++r) {
          // Cell numbers start at 1 and the split indices at 0. For (p, x, q, r) = (1, 2, 1, 3)
          // the cell is ((6 * 3 + 1) * 5 + 3) + 1 = 99, which splits into a = 1 * 5 + 3 = 8 and b
          // = 1. The level of X, with mark 0, drops out of both.
          const i8 cell = 1 + ((p * 4 + x) * 3 + q) * 5 + r;
          SPLIT_CELL_INDEX(rec, 4, cell, a, b);
          ASSERT_EQ(a, p * 5 + r);
          ASSERT_EQ(b, q);
        }
}

TEST(PresentCells, ListCountsAndEqualWeights) {
  // A (classified, 2 levels) and B (3 levels) form the first present list;
  // occupied cells (A1,B1), (A1,B2), (A2,B3) are cells 1, 2 and 6.
  FactorTable sp(2, 1);
  sp.state(1, 1, 1) = 1;
  const std::vector<PRESENT_FACTOR> rec{{.levels = 2, .column = 1, .mark = -1}, {.levels = 3, .column = 2, .mark = -2}};
  const PAIRS one{{1, 0}};
  // Filled with 99 to show that the counts do not depend on what the work array held before.
  std::vector<i8> counters(20, 99);

  // Sorted form (length 3 below the size 6): counts in the count field.
  PAIRS sorted{{1, 5}, {2, 1}, {6, 2}, {0, 0}};
  // The record counts 5, 1, 2 are replaced by the number of occupied cells sharing the classified
  // level of A. A1 has two such cells and A2 one, giving 2, 2, 1.
  L_PRESENT_LIST_COUNTS(sorted, counters, 6, 3, -1, rec, 2, sp.PRDFAC, 1, 2);
  EXPECT_EQ(in_use(sorted, 3), (std::vector<std::pair<i8, i8>>{{1, 2}, {2, 2}, {6, 1}}));
  // Direct form: counts in the key field, pair 1 marked -111.
  PAIRS direct{{5, 0}, {1, 0}, {0, 0}, {0, 0}, {0, 0}, {2, 0}};
  // The same counts in the key fields, with empty cells left at 0. The weight lookup is given no
  // table size, so the mark in pair 1 is what tells this form from the sorted one.
  L_PRESENT_LIST_COUNTS(direct, counters, 6, 6, -1, rec, 2, sp.PRDFAC, 1, 2);
  EXPECT_EQ(in_use(direct, 6), (std::vector<std::pair<i8, i8>>{{2, -111}, {2, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 0}}));

  const std::tuple<i8, wp> cells[] = {{1, 0.5}, {2, 0.5}, {6, 1.0}};
  for (const auto& [cell, weight] : cells) {
    i8 i1 = 0, i2 = 0;
    SPLIT_CELL_INDEX(rec, 2, cell, i1, i2);
    for (const PAIRS* t : {&sorted, &direct}) {
      wp w = -1.0;
      // The weight is 1 over the product of the two list counts. Table `one` contributes 1, so the
      // cells of A1 weigh 1/2 each and the single cell of A2 weighs 1: the weights sum to 1 within
      // each level of A.
      PREDICT_CELL_WEIGHT(w, *t, t == &sorted ? 3 : 6, i1, one, 1, i2);
      EXPECT_DOUBLE_EQ(w, weight) << "cell " << cell;
    }
  }
  // Empty cells, and a count of 0 in table B, weigh nothing.
  wp w = -1.0;
  // Index 3 is cell 4, which the sorted list does not contain.
  PREDICT_CELL_WEIGHT(w, sorted, 3, 3, one, 1, 0);
  EXPECT_EQ(w, 0.0);
  // The first table gives 2 here and the second 0, so the result must be 0 and not a division by
  // zero.
  PREDICT_CELL_WEIGHT(w, direct, 6, 0, PAIRS{{0, DIRECT_TABLE_MARK}, {3, 0}}, 2, 0);
  EXPECT_EQ(w, 0.0);
  // Index 1 of the second table holds 3, so the weight is 1 / (2 * 3).
  PREDICT_CELL_WEIGHT(w, direct, 6, 0, PAIRS{{2, DIRECT_TABLE_MARK}, {3, 0}}, 2, 1);
  EXPECT_DOUBLE_EQ(w, 1.0 / 6.0);
}

// ---------------------------------------------------------------------------
// The cell walk

struct Visit {
  std::vector<wp> point;
  i8 cell;
  i4 end;
  bool operator==(const Visit&) const = default;
};

// The walk state is taken by value, so the caller's start state survives, but the counters in `sp`
// are changed. A table therefore serves for one fresh walk unless it ended with its counters
// wrapped.
std::vector<Visit> walk_all(PREDICT_CELL_WALK walk, FactorTable& sp, const std::vector<wp>& pvals, i8 slots,
                            const std::vector<PRESENT_FACTOR>& rec, std::size_t limit = 100) {
  std::vector<Visit> out;
  // One point is reused for the whole walk: a slot whose factor did not move must keep its value,
  // and a slot never written would show as -1.
  std::vector<wp> point(static_cast<std::size_t>(slots), -1.0);
  do {
    PREDICT_NEXT_CELL_SET(walk, pvals, sp.PRDFAC, sp.npfac, point, rec, static_cast<i8>(rec.size()));
    EXPECT_EQ(walk.error, 0);
    // Recorded before the end test, because the last cell arrives together with end flag -1. The
    // limit stops a walk that never ends.
    out.push_back({point, walk.cell, walk.end_flag});
  } while (walk.end_flag != -1 && out.size() < limit);
  return out;
}

TEST(CellWalk, ClassifyOdometerWithoutPresentFactors) {
  // Factor 1: 3 values 10, 20, 30 (slot 0); factor 2: 2 values 7, 8 (slot 1).
  FactorTable sp(2, 1);
  sp.factor(2, 1) = 0;
  sp.factor(2, 2) = 1;
  const std::vector<wp> pvals{10, 20, 30, 7, 8};
  // Row 1 classifies the factor, row 2 is the position of its first value in `pvals`, counted from
  // 1, row 3 is the number of values and row 8 gives the walk order. Factor 2 starts at 4, so its
  // first value is pvals[3] = 7.
  sp.state(1, 1, 1) = 1, sp.state(2, 1, 1) = 1, sp.state(3, 1, 1) = 3;
  sp.state(1, 1, 2) = 1, sp.state(2, 1, 2) = 4, sp.state(3, 1, 2) = 2;
  sp.state(8, 1, 1) = 1, sp.state(8, 1, 2) = 2;
  std::vector<Visit> expected;
  for (i8 a = 0; a < 3; ++a)
    for (i8 b = 0; b < 2; ++b)
      expected.push_back({{pvals[static_cast<std::size_t>(a)], pvals[static_cast<std::size_t>(3 + b)]},
                          1 + a * 2 + b,
                          a == 2 && b == 1 ? -1 : 0});
  EXPECT_EQ(walk_all({.s = 1}, sp, pvals, 2, {}), expected);
}

TEST(CellWalk, ParallelSelectorCarriesItsListAlong) {
  // Factor 1 (3 values, first of the parallel list), factor 2 (3 values,
  // parallel member), factor 3 (2 values); walk order 1, 2, 3.
  FactorTable sp(3, 1);
  const std::vector<wp> pvals{1, 2, 3, 11, 12, 13, 5, 6};
  const i8 start[] = {1, 4, 7}, count[] = {3, 3, 2};
  for (i8 j = 1; j <= 3; ++j) {
    sp.factor(2, j) = j - 1;
    sp.state(1, 1, j) = 1;
    sp.state(2, 1, j) = start[j - 1];
    sp.state(3, 1, j) = count[j - 1];
    sp.state(8, 1, j) = j;
  }
  // Row 7 holds 1 for the selector and -1 for the member that follows it. The member adds no cells
  // of its own, so there are 3 * 2 = 6 and not 18; the third visit is {2, 12, 5} as cell 3.
  sp.state(7, 1, 1) = 1;
  sp.state(7, 1, 2) = -1;
  std::vector<Visit> expected;
  for (i8 a = 0; a < 3; ++a)
    for (i8 c = 0; c < 2; ++c)
      expected.push_back({{pvals[static_cast<std::size_t>(a)], pvals[static_cast<std::size_t>(3 + a)],
                           pvals[static_cast<std::size_t>(6 + c)]},
                          1 + a * 2 + c,
                          a == 2 && c == 1 ? -1 : 0});
  EXPECT_EQ(walk_all({.s = 1, .parallel = 1}, sp, pvals, 3, {}), expected);
}

TEST(CellWalk, AllParallelModeNumbersEveryCell) {
  // Two factors of 3 values moving together: cells 1, 2, 3 (the last one is
  // not numbered 0 when the counters wrap).
  FactorTable sp(2, 1);
  const std::vector<wp> pvals{1, 2, 3, 4, 5, 6};
  for (i8 j = 1; j <= 2; ++j) {
    sp.factor(2, j) = j - 1;
    sp.state(1, 1, j) = 1;
    sp.state(2, 1, j) = 1 + 3 * (j - 1);
    sp.state(3, 1, j) = 3;
  }
  const std::vector<Visit> expected{{{1, 4}, 1, 0}, {{2, 5}, 2, 0}, {{3, 6}, 3, -1}};
  EXPECT_EQ(walk_all({.s = 1, .parallel = -1}, sp, pvals, 2, {}), expected);
}

TEST(CellWalk, TwoPresentTablesAroundTheOdometer) {
  // P: first present list, classified with values 1, 2, 3 (slot 0); Q: second
  // present list, 2 levels (slot 1); R: classified, values 5, 6 (slot 2).
  // Table 1 (direct, P): cells 1 and 3 occupied; table 2 (sorted, Q): cells 1, 2.
  FactorTable sp(3, 1);
  const std::vector<wp> pvals{1, 2, 3, 5, 6};
  for (i8 j = 1; j <= 3; ++j) sp.factor(2, j) = j - 1;
  // Row 7 is -99 for a factor of the first present list and -98 for one of the second.
  sp.state(1, 1, 1) = 1, sp.state(2, 1, 1) = 1, sp.state(3, 1, 1) = 3, sp.state(7, 1, 1) = -99;
  sp.state(7, 1, 2) = -98;
  sp.state(1, 1, 3) = 1, sp.state(2, 1, 3) = 4, sp.state(3, 1, 3) = 2;
  sp.state(8, 1, 1) = 1, sp.state(8, 1, 2) = 2, sp.state(8, 1, 3) = 3;
  const std::vector<PRESENT_FACTOR> rec{{.levels = 3, .column = 1, .mark = -1, .place = 1},
                                        {.levels = 2, .column = 2, .mark = -101, .place = 1}};
  // The direct table keeps its counts in the key fields, so the 0 in pair 2 makes the walk skip P
  // level 2.
  const PAIRS t1{{4, DIRECT_TABLE_MARK}, {0, 0}, {2, 0}};
  const PAIRS t2{{1, 3}, {2, 1}, {0, 0}};
  PREDICT_CELL_WALK walk{.s = 1, .N1 = 3, .N2 = 1, .N3 = 2, .table1 = t1, .length1 = 3, .table2 = t2, .length2 = 2};
  // P is slowest and R fastest, 2 * 2 * 2 = 8 visits. Q is not classified, so its two levels
  // repeat the same cell numbers: P = 1 gives 1, 2, 1, 2 and P = 3 gives 5, 6, 5, 6. Cells 3 and 4
  // belong to the skipped level and keep their numbers unused.
  std::vector<Visit> expected;
  for (const i8 p : {1, 3})
    for (i8 q = 1; q <= 2; ++q)
      for (i8 r = 0; r < 2; ++r)
        expected.push_back({{static_cast<wp>(p), static_cast<wp>(q), pvals[static_cast<std::size_t>(3 + r)]},
                            (p - 1) * 2 + r + 1,
                            p == 3 && q == 2 && r == 1 ? -1 : 0});
  EXPECT_EQ(walk_all(walk, sp, pvals, 3, rec), expected);
}

TEST(CellWalk, ClassifiedFactorWithoutValuesIsAnError) {
  FactorTable sp(1, 1);
  sp.state(1, 1, 1) = 1;
  sp.state(8, 1, 1) = 1;  // row 3 (values) stays 0
  PREDICT_CELL_WALK walk{.s = 1};
  std::vector<wp> point(1);
  // Called directly because `walk_all` expects error 0. The value list is empty too, so the
  // missing count has to be noticed before a value is read.
  PREDICT_NEXT_CELL_SET(walk, std::vector<wp>{}, sp.PRDFAC, 1, point, {}, 0);
  EXPECT_EQ(walk.error, 1);
}

}  // namespace
}  // namespace miv
