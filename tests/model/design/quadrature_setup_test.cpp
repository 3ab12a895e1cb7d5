/*
 * Checks that setting up quadrature points extends a small sparse design with new rows, and that
 * integer keys are ranked correctly. The Quadrature fixture builds three data rows, and run()
 * hands its arrays and counters to the setup, which changes them in place. The tests then read the
 * fixture's state: untouched after an absent factor or a refused model, extended after an accepted
 * one. The ranking tests call their routine directly on plain vectors and do not use the fixture.
 */
#include "model/design/quadrature_setup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "numeric/sorting/rank_integer_keys.hpp"

namespace miv {
namespace {

struct Quadrature {
  ERROR_HANDLER eh;
  DESIGN_MTX dm;
  QUADRATURE_ARRAYS work;
  fvector<wp> row_weights;
  fvector<i8> FLEVEL, NEWORD;
  fixed_text_vector FACTOR{48};
  // first_row starts at -1, which no test expects, so the 3 found later must have been written by
  // the setup.
  i8 first_row = -1, rows = 3;

  // Three data rows of 2 entries; factors: 1 "A" (levels a), 2 "Q" (levels f).
  Quadrature(i8 a, i8 f) {
    DMT_SETUP(dm, eh, 3, std::nullopt, true);
    for (i8 i = 1; i <= 3; ++i) {
      // NROW holds the number of entries stored before the row, so it must be set before the row's
      // values are added. Here it becomes 0, 2 and 4, and row i starts at entry NROW(i) + 1.
      dm.NROW(i) = dm.entry_count;
      DMT_ADD_VALUE(dm, eh, static_cast<wp>(i), 1, 0);
      DMT_ADD_VALUE(dm, eh, 1.0, 2, 0);
    }
    DMT_FINISH(dm);
    row_weights = fvector<wp>(std::vector<wp>{1.0, 1.0, 1.0});
    FLEVEL = fvector<i8>(std::vector<i8>{a, f});
    NEWORD = fvector<i8>(std::vector<i8>{1, 2});
    REALLOCATE_CHARACTER_FIXED_1D_OUT(eh, FACTOR, 2);
    FACTOR(1) = "A";
    FACTOR(2) = "Q";
  }
  void run(i8 factor, i8 q, i8 r, i8 ntrt, i8 neqr) {
    SETUP_QUADRATURE_POINTS(eh, factor, q, r, ntrt, neqr, FLEVEL, NEWORD, FACTOR, dm, work, first_row, 10,
                            row_weights, rows);
  }
  // Empty means allocated with size zero, so arrays that were never allocated fail this check.
  bool arrays_empty() const {
    return work.nodes.allocated() && work.nodes.size() == 0 && work.weights.allocated() &&
           work.weights.size() == 0 && work.record_values.allocated() && work.record_values.size() == 0;
  }
};

TEST(QuadratureSetup, NothingWithoutAQuadratureFactor) {
  Quadrature t(1, 4);
  // A leftover weight shows that the setup empties arrays filled by an earlier call.
  t.work.weights = fvector<wp>(std::vector<wp>{9.0});
  t.run(0, 1, 10, 1, 5);
  EXPECT_FALSE(t.eh.terminate);
  EXPECT_EQ(t.rows, 3);
  EXPECT_EQ(t.first_row, 3);
  EXPECT_EQ(t.dm.entry_count, 6);
  EXPECT_EQ(t.dm.NROW.size(), 3);
  EXPECT_TRUE(t.arrays_empty());
  EXPECT_EQ(t.eh.n_messages, 0);
}

TEST(QuadratureSetup, ModelCheck) {
  struct Case {
    i8 q, levels, traits;
    bool accepted;
  };
  // The accepted cases have q(q+1)/2 levels and one trait: 1, 3 and 6 levels for q of 1, 2 and 3.
  // The last two cases have the right number of levels and fail on the two traits alone.
  const Case cases[] = {{1, 1, 1, true},  {2, 3, 1, true},  {3, 6, 1, true},  {1, 2, 1, false},
                        {2, 2, 1, false}, {3, 3, 1, false}, {2, 3, 2, false}, {1, 1, 2, false}};
  for (const Case& c : cases) {
    Quadrature t(c.levels, 4);
    t.run(2, c.q, 10, c.traits, 5);
    if (c.accepted) {
      // The check passed: the rows were added and the quadrature itself was
      // reached, which serves one dimension of ten nodes and refuses ten
      // nodes over two or three dimensions.
      EXPECT_EQ(t.rows, 3 + 44);
      if (c.q == 1) {
        EXPECT_FALSE(t.eh.terminate);
        EXPECT_EQ(t.eh.n_messages, 0);
      } else {
        ASSERT_TRUE(t.eh.terminate);
        EXPECT_EQ(t.eh.message(1).message, "issue occurred setting up quadrature points") << c.q;
        EXPECT_EQ(t.eh.message(1).routine, "QUINIT");
      }
    } else {
      ASSERT_TRUE(t.eh.terminate);
      // Both messages are expected whichever condition failed, and the design must keep its 3 rows
      // and 6 entries.
      ASSERT_EQ(t.eh.n_messages, 2) << c.q << " " << c.levels << " " << c.traits;
      EXPECT_EQ(t.eh.message(1).message, "unable to preform quadrature, A may not be correct for quadrature");
      EXPECT_EQ(t.eh.message(1).etype, ETYPE_ERROR);
      EXPECT_EQ(t.eh.message(2).message, "multivariate not permitted with quadrature");
      EXPECT_EQ(t.eh.message(2).etype, ETYPE_CONTINUATION);
      EXPECT_EQ(t.rows, 3);
      EXPECT_EQ(t.dm.entry_count, 6);
      EXPECT_TRUE(t.arrays_empty());
    }
  }
}

TEST(QuadratureSetup, RowsOfTheQuadraturePoints) {
  Quadrature t(1, 4);
  t.run(2, 1, 10, 1, 5);
  EXPECT_EQ(t.first_row, 3);
  ASSERT_EQ(t.rows, 3 + 44);
  // NROW may have spare capacity beyond the rows in use, while the row weights must have exactly
  // one value per row.
  ASSERT_GE(t.dm.NROW.size(), 47);
  ASSERT_EQ(t.row_weights.size(), 47);
  EXPECT_EQ(t.dm.entry_count, 6 + 44 * 5);
  // Each added row has 5 entries after the 6 of the data: row 4 starts after entry 6, row 47 after
  // 6 + 43 * 5 = 221, and the last entry is 226.
  for (i8 j = 4; j <= 47; ++j) {
    EXPECT_EQ(t.dm.NROW(j), 6 + (j - 4) * 5);
    EXPECT_EQ(t.row_weights(j), 0.0);
    for (i8 c = 1; c <= 5; ++c) {
      EXPECT_EQ(t.dm.KEYD(t.dm.NROW(j) + c), c);
      EXPECT_EQ(t.dm.LYXZ(t.dm.NROW(j) + c), 0.0);
    }
  }
  EXPECT_EQ(t.row_weights(2), 1.0);
  // Entry 3 is the first of row 2, whose column-1 value is 2.0.
  EXPECT_EQ(t.dm.LYXZ(3), 2.0);  // data rows untouched
  // The ten nodes and weights of one dimension, and the design of the three
  // data rows from their column-2 entries.
  ASSERT_FALSE(t.eh.terminate);
  ASSERT_EQ(t.work.nodes.rows(), 1);
  ASSERT_EQ(t.work.nodes.columns(), 10);
  ASSERT_EQ(t.work.weights.size(), 10);
  EXPECT_EQ(t.work.nodes(1, 1), -4.85946);
  EXPECT_EQ(t.work.nodes(1, 10), 4.85946);
  EXPECT_EQ(t.work.weights(5), 0.34464);
  ASSERT_EQ(t.work.record_values.rows(), 1);
  ASSERT_EQ(t.work.record_values.columns(), 3);
  for (i8 c = 1; c <= 3; ++c) EXPECT_EQ(t.work.record_values(1, c), 1.0);
}

TEST(RankIntegerKeys, SmallLists) {
  struct Case {
    std::vector<i8> keys, ranks;
  };
  // A rank is the 1-based place of the key in ascending order: in 30, 10, 20 the 30 comes third.
  // Equal keys keep their order, so 5, 5 rank 1, 2.
  const Case cases[] = {{{5, 5, 7}, {1, 2, 3}}, {{30, 10, 20}, {3, 1, 2}}, {{2, 1}, {2, 1}}, {{9}, {1}},
                        {{4, 8, 1, 6, 2}, {3, 5, 1, 4, 2}}};
  for (const Case& c : cases) {
    std::vector<i8> ranks(c.keys.size(), -7);
    RANK_INTEGER_KEYS(c.keys, ranks, static_cast<i8>(c.keys.size()));
    EXPECT_EQ(ranks, c.ranks);
  }
  std::vector<i8> none;
  RANK_INTEGER_KEYS(none, none, 0);  // writes nothing into an empty list
  std::vector<i8> untouched = {-7};
  RANK_INTEGER_KEYS(std::vector<i8>{3}, untouched, 0);
  EXPECT_EQ(untouched, std::vector<i8>{-7});
}

TEST(RankIntegerKeys, LargeShuffledListWithTies) {
  std::mt19937_64 rng(3);
  std::vector<i8> keys(5000);
  // With 5000 keys drawn from 1500 values, ties are certain.
  for (auto& k : keys) k = static_cast<i8>(rng() % 1500);
  std::vector<i8> ranks(keys.size());
  RANK_INTEGER_KEYS(keys, ranks, static_cast<i8>(keys.size()));
  std::vector<i8> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  std::vector<i8> seen(keys.size(), 0);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    ASSERT_GE(ranks[i], 1);
    ASSERT_LE(ranks[i], static_cast<i8>(keys.size()));
    // Tied keys may take their places in either order here, so the counts in seen are also needed:
    // they show that no two keys share a rank.
    EXPECT_EQ(sorted[static_cast<std::size_t>(ranks[i] - 1)], keys[i]);
    seen[static_cast<std::size_t>(ranks[i] - 1)] += 1;
  }
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](i8 s) { return s == 1; }));
}

}  // namespace
}  // namespace miv
