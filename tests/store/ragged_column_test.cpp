/*
 * Checks a column that grows on demand when a value is stored at a position, or ahead of time
 * through RCT_RESERVE. Both routes lead to the same growth rule, so the tests look at the capacity
 * after each request and then at the values that should have survived. Positions start at 1 unless
 * a lower bound is given, and the position is passed by reference because a store may advance it.
 */
#include "store/ragged_column_type.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

TEST(RaggedColumn, GrowsToTenThenAtLeastDoubles) {
  ERROR_HANDLER eh;
  RAGGED_COLUMN col;
  EXPECT_EQ(RCT_CAPACITY(col), 0);
  struct Step {
    i8 position;
    i8 capacity;
  };
  // The first growth gives at least 10 places; later ones take the larger of twice the length and
  // the position asked for. Position 11 turns 10 into 20 and 25 turns 20 into 40, but 100 exceeds
  // twice 40 and gives exactly 100.
  const Step steps[] = {{1, 10}, {10, 10}, {11, 20}, {25, 40}, {40, 40}, {100, 100}};
  for (const auto& s : steps) {
    i8 p = s.position;
    RCT_SET_VALUE(col, eh, -s.position, p);
    EXPECT_EQ(RCT_CAPACITY(col), s.capacity) << "after position " << s.position;
    EXPECT_EQ(p, s.position);
  }
  // Read back only after the last growth, so each value has to survive the later reallocations.
  for (const auto& s : steps) EXPECT_EQ(col.values(s.position), -s.position);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(RaggedColumn, AdvanceMovesThePositionFirst) {
  ERROR_HANDLER eh;
  RAGGED_COLUMN col;
  i8 p8 = 4;
  // With the flag set, the position is raised before the store: 4 becomes 5 and the value lands at
  // 5. A caller filling a column from its start therefore begins one below the first position.
  RCT_SET_VALUE(col, eh, 77, p8, true);
  EXPECT_EQ(p8, 5);
  EXPECT_EQ(col.values(5), 77);
  i4 p4 = 4;
  RCT_SET_VALUE_I4B(col, eh, 78, p4, true);
  EXPECT_EQ(p4, 5);
  EXPECT_EQ(col.values(5), 78);
  RCT_SET_VALUE_I4B(col, eh, 79, p4);
  EXPECT_EQ(p4, 5);
  EXPECT_EQ(col.values(5), 79);
}

TEST(RaggedColumn, Reserve) {
  struct Case {
    const char* what;
    i8 n;
    // Without a value the request is relative, and a relative request for 3 is taken as 10. It
    // counts from the position if one is given, else from the length: 10 + 4 = 14 fits in 15,
    // while 10 + 12 = 22 does not and doubles the length to 30.
    std::optional<bool> relative;
    std::optional<i8> position;
    i8 capacity;
  };
  // On a column of 15 positions.
  const Case cases[] = {
      {"relative without a position wants 10 + 15", 3, std::nullopt, std::nullopt, 30},
      {"relative with a position wants 10 + position", 3, true, 4, 15},
      {"relative with a larger position", 3, true, 12, 30},
      {"absolute within the length", 12, false, std::nullopt, 15},
      {"absolute beyond the length", 16, false, std::nullopt, 30},
      {"absolute far beyond", 50, false, std::nullopt, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ERROR_HANDLER eh;
    RAGGED_COLUMN col;
    RCT_RESERVE(col, eh, 15);
    ASSERT_EQ(RCT_CAPACITY(col), 15);
    for (i8 p = 1; p <= 15; ++p) col.values(p) = p;
    RCT_RESERVE(col, eh, c.n, c.relative, std::nullopt, c.position);
    EXPECT_EQ(RCT_CAPACITY(col), c.capacity);
    // Contents survive, up to the position when one is given.
    const i8 kept = c.capacity == 15 ? 15 : (c.position ? *c.position : 15);
    // With position 12, growth copies places 1 to 12 and zeroes 13 to 30, although 13 to 15 held
    // values before.
    for (i8 p = 1; p <= kept; ++p) EXPECT_EQ(col.values(p), p);
    for (i8 p = kept + 1; p <= c.capacity; ++p) EXPECT_EQ(col.values(p), 0);
  }
}

TEST(RaggedColumn, ReserveWithoutKeepDropsTheContents) {
  ERROR_HANDLER eh;
  RAGGED_COLUMN col;
  i8 p = 3;
  RCT_SET_VALUE(col, eh, 9, p);
  // The fourth argument turns off keeping, so the value stored at 3 reads as 0 in the new storage.
  RCT_RESERVE(col, eh, 30, false, false);
  EXPECT_EQ(RCT_CAPACITY(col), 30);
  EXPECT_EQ(col.values(3), 0);
}

TEST(RaggedColumn, LowerBound) {
  ERROR_HANDLER eh;
  RAGGED_COLUMN col;
  // The final 0 is the lower bound. Growth works on the last position, not on the number of
  // places: the first request ends at 10 and the next at 20, which makes 11 and then 21 places.
  RCT_RESERVE(col, eh, 4, std::nullopt, std::nullopt, std::nullopt, 0);
  EXPECT_EQ(RCT_CAPACITY(col), 11);  // positions 0 to 10
  i8 p = 0;
  RCT_SET_VALUE(col, eh, 5, p);
  p = 10;
  RCT_SET_VALUE(col, eh, 6, p);
  EXPECT_EQ(RCT_CAPACITY(col), 11);
  p = 11;
  RCT_SET_VALUE(col, eh, 7, p);
  EXPECT_EQ(RCT_CAPACITY(col), 21);  // positions 0 to 20
  EXPECT_EQ(col.values.lbound(), 0);
  EXPECT_EQ(col.values(0), 5);
  EXPECT_EQ(col.values(10), 6);
  EXPECT_EQ(col.values(11), 7);
  EXPECT_EQ(eh.n_messages, 0);
  // A position before the first one is refused.
  p = -1;
  RCT_SET_VALUE(col, eh, 8, p);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
  EXPECT_TRUE(eh.terminate);
}

TEST(RaggedColumn, FailedGrowthStoresNothing) {
  ERROR_HANDLER eh;
  RAGGED_COLUMN col;
  i8 p = 10;
  RCT_SET_VALUE(col, eh, 1, p);
  inject_allocation_failure(1);
  p = 11;
  RCT_SET_VALUE(col, eh, 2, p);
  inject_allocation_failure(0);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  // The size reported is the new length of 20 that was asked for, not position 11. The old storage
  // remains in place when the request fails, so the ten places and their values are still there.
  EXPECT_EQ(eh.message(1).iv, 20);
  EXPECT_EQ(RCT_CAPACITY(col), 10);
  EXPECT_EQ(col.values(10), 1);
}

}  // namespace
}  // namespace miv
