/*
 * Exercises the sparse design row held in a work object: additions go in through the L_ADD
 * functions, and row_of reads the entries back as (equation, value) pairs for comparison. The row
 * stays sorted by equation with one entry per equation, so a repeated equation adds to its value.
 * Expected results come from hand-worked rows, a sorted vector or a map. Each work object keeps
 * its row between calls, so later expectations build on earlier additions.
 */
#include "results/prediction/prediction_design_work.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace miv {
namespace {

using ENTRIES = std::vector<std::pair<i8, wp>>;

ENTRIES row_of(const PREDICTION_DESIGN_WORK& w) {
  ENTRIES out;
  for (i8 i = 0; i < w.row_length; ++i)
    out.emplace_back(w.row_equation[static_cast<std::size_t>(i)], w.row_value[static_cast<std::size_t>(i)]);
  return out;
}

PREDICTION_DESIGN_WORK fresh(i8 neq) {
  PREDICTION_DESIGN_WORK w;
  ERROR_HANDLER eh;
  PDW_ALLOCATE(eh, w, neq);
  return w;
}

TEST(DesignRow, AccumulationCases) {
  PREDICTION_DESIGN_WORK w = fresh(50);
  ERROR_HANDLER eh;
  // The offset is added to the index of each addition, so index 3 lands on equation 13.
  w.row_offset = 10;
  L_ADD_TO_DESIGN_ROW(eh, w, 2.0, 3);
  EXPECT_EQ(row_of(w), (ENTRIES{{13, 2.0}}));
  L_ADD_TO_DESIGN_ROW(eh, w, 1.0, 3);
  EXPECT_EQ(row_of(w), (ENTRIES{{13, 3.0}}));
  L_ADD_TO_DESIGN_ROW(eh, w, 1.0, 1);
  EXPECT_EQ(row_of(w), (ENTRIES{{11, 1.0}, {13, 3.0}}));
  L_ADD_TO_DESIGN_ROW(eh, w, 4.0, 2);  // between the two
  L_ADD_TO_DESIGN_ROW(eh, w, 1.0, 1);  // on the first
  EXPECT_EQ(row_of(w), (ENTRIES{{11, 2.0}, {12, 4.0}, {13, 3.0}}));

  PREDICTION_DESIGN_WORK c = fresh(50);
  c.row_offset = 20;
  L_ADD_CONSTANT_TO_DESIGN_ROW(eh, c, 0.5, 3);
  EXPECT_EQ(row_of(c), (ENTRIES{{21, 0.5}, {22, 0.5}, {23, 0.5}}));

  PREDICTION_DESIGN_WORK v = fresh(50);
  v.row_offset = 5;
  // Zero elements leave no entry: only element 2 is stored, at equation 5 + 2 = 7.
  L_ADD_VECTOR_TO_DESIGN_ROW(eh, v, std::vector<wp>{0.0, 4.0, 0.0}, 3);
  EXPECT_EQ(row_of(v), (ENTRIES{{7, 4.0}}));
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(DesignRow, FindPositions) {
  PREDICTION_DESIGN_WORK w = fresh(20);
  ERROR_HANDLER eh;
  for (const i8 e : {2, 5, 9}) L_ADD_TO_DESIGN_ROW(eh, w, 1.0, e);
  // With equations 2, 5 and 9 stored, 6 gives 3, the place where it would go, but 12 also gives 3,
  // not 4. A returned position therefore does not prove that the equation is present.
  const std::pair<i8, i8> cases[] = {{5, 2}, {6, 3}, {1, 1}, {12, 3}, {2, 1}, {9, 3}, {3, 2}};
  for (const auto& [k, p] : cases) EXPECT_EQ(L_FIND_IN_DESIGN_ROW(w, k), p) << "equation " << k;

  // Longer rows against the rule: the position of k, else where it goes,
  // the last position for a k above the last equation.
  std::mt19937_64 rng(9);
  for (int round = 0; round < 50; ++round) {
    PREDICTION_DESIGN_WORK r = fresh(200);
    std::vector<i8> eqs;
    for (i8 e = 1; e <= 150; ++e)
      if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
        L_ADD_TO_DESIGN_ROW(eh, r, 1.0, e);
        eqs.push_back(e);
      }
    for (i8 k = 0; k <= 152; ++k) {
      const auto it = std::lower_bound(eqs.begin(), eqs.end(), k);
      i8 want = static_cast<i8>(it - eqs.begin()) + 1;
      // lower_bound would give size + 1 here; the rule stops at the last position, and at 1 for an
      // empty row.
      if (eqs.empty() || k > eqs.back()) want = std::max<i8>(1, static_cast<i8>(eqs.size()));
      ASSERT_EQ(L_FIND_IN_DESIGN_ROW(r, k), want) << "round " << round << " equation " << k;
    }
  }
}

TEST(DesignRow, RandomAdditionsMatchAMap) {
  std::mt19937_64 rng(17);
  PREDICTION_DESIGN_WORK w = fresh(100);
  ERROR_HANDLER eh;
  std::map<i8, wp> expected;
  // The largest equation is 60 + 40 = 100, the neq given to fresh.
  std::uniform_int_distribution<i8> index(1, 60), offset(0, 40);
  std::uniform_real_distribution<wp> value(-1.0, 1.0);
  for (int k = 0; k < 2000; ++k) {
    w.row_offset = offset(rng);
    const i8 i = index(rng);
    const wp v = value(rng);
    L_ADD_TO_DESIGN_ROW(eh, w, v, i);
    expected[i + w.row_offset] += v;
  }
  const ENTRIES got = row_of(w);
  // Must hold before the loop below, which indexes got by the map's count.
  ASSERT_EQ(got.size(), expected.size());
  std::size_t p = 0;
  for (const auto& [e, v] : expected) {
    EXPECT_EQ(got[p].first, e);
    EXPECT_NEAR(got[p].second, v, 1e-12);
    ++p;
  }
  EXPECT_FALSE(w.invalid_design);
}

TEST(DesignRow, RowThatOutgrowsItsRoomEndsTheDesign) {
  PREDICTION_DESIGN_WORK w = fresh(2);  // room for 4 entries
  ERROR_HANDLER eh;
  // Equations arrive as 9, 8, 7, 6, 5, 4; the first four fill the row, and the last two are
  // dropped with a single message between them.
  for (i8 e = 1; e <= 6; ++e) L_ADD_TO_DESIGN_ROW(eh, w, 1.0, 10 - e);  // each new one in front
  EXPECT_TRUE(w.invalid_design);
  EXPECT_EQ(w.row_length, 4);
  EXPECT_EQ(row_of(w), (ENTRIES{{6, 1.0}, {7, 1.0}, {8, 1.0}, {9, 1.0}}));
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "invalid predict design");
  EXPECT_EQ(eh.message(1).etype, ETYPE_ERROR);
  EXPECT_FALSE(eh.terminate);
  L_ADD_TO_DESIGN_ROW(eh, w, 2.0, 8);  // existing equations still accumulate
  EXPECT_EQ(row_of(w)[2].second, 3.0);
}

}  // namespace
}  // namespace miv
