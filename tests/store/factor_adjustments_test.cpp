/*
 * Checks how a list of factor adjustments is set up, what a failed set-up leaves behind, and how
 * entries pass from one owner to another. The list tests go through FAMT_INITIALISE, which fills
 * entries numbered from 1 and may be repeated on a list already in use. The move tests compare
 * data pointers as well as values, so a move that copied the storage would fail even with equal
 * contents.
 */
#include "store/factor_adjustments_type.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

TEST(FactorAdjustments, InitialiseMakesDefaultEntries) {
  ERROR_HANDLER eh;
  FACTOR_ADJUSTMENTS fa;
  // Both counts give an allocated list of size 0 that still counts as set; fa is reused, so the
  // later call with 4 also has to replace an earlier list.
  for (const i8 n : {0, -3}) {
    FAMT_INITIALISE(fa, eh, n);
    EXPECT_TRUE(fa.is_set);
    EXPECT_TRUE(fa.entries.allocated());
    EXPECT_EQ(fa.entries.size(), 0);
  }
  FAMT_INITIALISE(fa, eh, 4);
  ASSERT_EQ(fa.entries.size(), 4);
  for (i8 i = 1; i <= 4; ++i) {
    EXPECT_EQ(fa.entries(i).variable_number, i);
    EXPECT_EQ(fa.entries(i).index_shift, 0.0);
    EXPECT_FALSE(fa.entries(i).recode_map.allocated());
  }
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(FactorAdjustments, FailedInitialiseLeavesTheListUnset) {
  ERROR_HANDLER eh;
  FACTOR_ADJUSTMENTS fa;
  FAMT_INITIALISE(fa, eh, 2);
  inject_allocation_failure(1);
  FAMT_INITIALISE(fa, eh, 5);
  inject_allocation_failure(0);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  // The message carries the count asked for, 5, not the 2 entries held before.
  EXPECT_EQ(eh.message(1).iv, 5);
  EXPECT_FALSE(fa.is_set);
  EXPECT_FALSE(fa.entries.allocated());
}

TEST(FactorAdjustments, MovesHandOverWithoutCopying) {
  ERROR_HANDLER eh;
  FACTOR_ADJUSTMENTS source;
  FAMT_INITIALISE(source, eh, 3);
  source.entries(2).recode_map = fvector<wp>(std::vector<wp>{4, 2, 7});
  const FACTOR_ADJUST* storage = source.entries.data();

  FACTOR_ADJUSTMENTS target;
  // The target already owns one entry, so the move has to replace storage, not just fill an empty
  // list.
  FAMT_INITIALISE(target, eh, 1);
  FAMT_MOVE_FROM(target, source);
  EXPECT_TRUE(target.is_set);
  EXPECT_EQ(target.entries.data(), storage);
  EXPECT_EQ(target.entries(2).recode_map.vec(), (std::vector<wp>{4, 2, 7}));
  EXPECT_FALSE(source.is_set);
  EXPECT_FALSE(source.entries.allocated());

  // A source that is not set empties the target and stays as it is.
  FACTOR_ADJUSTMENTS unset;
  // Two entries are present while is_set is still false, which shows that the flag, not the
  // allocation, decides whether anything moves.
  unset.entries = fvector<FACTOR_ADJUST>(std::vector<FACTOR_ADJUST>(2));
  FAMT_MOVE_FROM(target, unset);
  EXPECT_FALSE(target.is_set);
  EXPECT_FALSE(target.entries.allocated());
  EXPECT_EQ(unset.entries.size(), 2);
}

TEST(FactorAdjustments, EntryMove) {
  FACTOR_ADJUST source{.index_shift = -1.0, .recode_map = fvector<wp>(std::vector<wp>{3, 1}), .variable_number = 6};
  const wp* map = source.recode_map.data();
  FACTOR_ADJUST entry{.index_shift = 5.0, .recode_map = fvector<wp>(std::vector<wp>{9}), .variable_number = 2};
  FAMT_ADJUST_MOVE_FROM(entry, source);
  EXPECT_EQ(entry.index_shift, -1.0);
  EXPECT_EQ(entry.variable_number, 6);
  EXPECT_EQ(entry.recode_map.data(), map);
  EXPECT_FALSE(source.recode_map.allocated());

  // Without a map in the source the entry loses its own.
  FACTOR_ADJUST plain{.index_shift = 2.0, .variable_number = 1};
  FAMT_ADJUST_MOVE_FROM(entry, plain);
  EXPECT_FALSE(entry.recode_map.allocated());
  EXPECT_EQ(entry.index_shift, 2.0);
}

}  // namespace
}  // namespace miv
