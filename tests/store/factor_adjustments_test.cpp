#include "store/factor_adjustments_type.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

TEST(FactorAdjustments, InitialiseMakesDefaultEntries) {
  ERROR_HANDLER eh;
  FACTOR_ADJUSTMENTS fa;
  FAMT_INITIALISE(fa, eh, 0);
  EXPECT_TRUE(fa.is_set);
  EXPECT_TRUE(fa.entries.empty());
  FAMT_INITIALISE(fa, eh, -3);
  EXPECT_TRUE(fa.is_set);
  EXPECT_TRUE(fa.entries.empty());
  fa.entries.clear();
  FAMT_INITIALISE(fa, eh, 4);
  ASSERT_EQ(fa.entries.size(), 4u);
  for (i8 i = 1; i <= 4; ++i) {
    const FACTOR_ADJUST& e = fa.entries[static_cast<std::size_t>(i - 1)];
    EXPECT_EQ(e.variable_number, i);
    EXPECT_EQ(e.index_shift, 0.0);
    EXPECT_FALSE(e.recode_map.has_value());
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
  EXPECT_EQ(eh.message(1).iv, 5);
  EXPECT_FALSE(fa.is_set);
  EXPECT_TRUE(fa.entries.empty());
}

TEST(FactorAdjustments, MovesHandOverWithoutCopying) {
  ERROR_HANDLER eh;
  FACTOR_ADJUSTMENTS source;
  FAMT_INITIALISE(source, eh, 3);
  source.entries[1].recode_map = std::vector<wp>{4, 2, 7};
  const FACTOR_ADJUST* storage = source.entries.data();

  FACTOR_ADJUSTMENTS target;
  FAMT_INITIALISE(target, eh, 1);
  FAMT_MOVE_FROM(target, source);
  EXPECT_TRUE(target.is_set);
  EXPECT_EQ(target.entries.data(), storage);
  EXPECT_FALSE(source.is_set);
  EXPECT_TRUE(source.entries.empty());

  // A source that is not set empties the target and stays as it is.
  FACTOR_ADJUSTMENTS unset;
  unset.entries.resize(2);
  FAMT_MOVE_FROM(target, unset);
  EXPECT_FALSE(target.is_set);
  EXPECT_TRUE(target.entries.empty());
  EXPECT_EQ(unset.entries.size(), 2u);
}

TEST(FactorAdjustments, EntryMove) {
  FACTOR_ADJUST source{.index_shift = -1.0, .recode_map = std::vector<wp>{3, 1}, .variable_number = 6};
  const wp* map = source.recode_map->data();
  FACTOR_ADJUST entry{.index_shift = 5.0, .recode_map = std::vector<wp>{9}, .variable_number = 2};
  FAMT_ADJUST_MOVE_FROM(entry, source);
  EXPECT_EQ(entry.index_shift, -1.0);
  EXPECT_EQ(entry.variable_number, 6);
  ASSERT_TRUE(entry.recode_map.has_value());
  EXPECT_EQ(entry.recode_map->data(), map);
  EXPECT_FALSE(source.recode_map.has_value());

  // Without a map in the source the entry loses its own.
  FACTOR_ADJUST plain{.index_shift = 2.0, .variable_number = 1};
  FAMT_ADJUST_MOVE_FROM(entry, plain);
  EXPECT_FALSE(entry.recode_map.has_value());
  EXPECT_EQ(entry.index_shift, 2.0);
}

}  // namespace
}  // namespace miv
