/*
 * Exercises a sparse row store that keeps entries in two parallel arrays, keys in KEYD and values
 * in LYXZ, with NROW marking where rows start. Entries are appended singly, as runs of one value
 * or from arrays, and DMT_FINISH closes the list with a key of 0. One slot beyond the entries is
 * kept for that key, which is why the expected capacities are one above the reserve. The tests
 * also cover growth, trimming, repeated set-up and a failed allocation.
 */
#include "store/design_mtx_type.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

// The injection setting outlives a test, so it is reset even when a failed ASSERT_ returns early.
struct AllocationGuard {
  ~AllocationGuard() { inject_allocation_failure(0); }
};

std::vector<i8> keys(const DESIGN_MTX& dm) {
  // Cuts off the closing key and the free slots, which are not entries.
  return std::vector<i8>(dm.KEYD.vec().begin(), dm.KEYD.vec().begin() + dm.entry_count);
}
std::vector<wp> values(const DESIGN_MTX& dm) {
  return std::vector<wp>(dm.LYXZ.vec().begin(), dm.LYXZ.vec().begin() + dm.entry_count);
}

TEST(DesignMatrix, DefaultReserveGrowsOnceAtTheHundredAndFirstEntry) {
  ERROR_HANDLER eh;
  DESIGN_MTX dm;
  DMT_SETUP(dm, eh, 5, std::nullopt, true);
  EXPECT_TRUE(dm.is_setup);
  EXPECT_EQ(dm.capacity(), 101);
  EXPECT_EQ(dm.number_of_rows(), 5);
  for (i8 k = 1; k <= 101; ++k) {
    DMT_ADD_VALUE(dm, eh, 0.5 * static_cast<wp>(k), k, 10);
    // The 101st entry would take the slot kept for the closing key, so 102 are needed and the
    // capacity doubles to 202.
    EXPECT_EQ(dm.capacity(), k < 101 ? 101 : 202) << "after entry " << k;
  }
  EXPECT_EQ(dm.entry_count, 101);
  EXPECT_EQ(dm.KEYD.size(), 202);
  for (i8 k = 1; k <= 101; ++k) {
    // The last argument of DMT_ADD_VALUE is an offset added to the key, here 10.
    EXPECT_EQ(dm.KEYD(k), k + 10);
    EXPECT_EQ(dm.LYXZ(k), 0.5 * static_cast<wp>(k));
  }
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(DesignMatrix, RowsOfRunsArraysAndValuesReadBackInOrder) {
  ERROR_HANDLER eh;
  DESIGN_MTX dm;
  DMT_SETUP(dm, eh, 3, 2, true);
  // A row start is the number of entries before the row, so row 1 has 0 and its first entry is
  // number 1. It must be set before the row's entries are added.
  dm.NROW(1) = dm.entry_count;
  DMT_ADD_VALUE(dm, eh, 1.0, 1, 0);
  // Keys run from 3 to 6 with 100 added, giving 103 to 106, all with the value 2.5.
  DMT_ADD_CONSTANT_RUN(dm, eh, 2.5, 3, 6, 100);
  dm.NROW(2) = dm.entry_count;
  DMT_ADD_CONSTANT_RUN(dm, eh, 9.0, 4, 3, 0);  // last below first: nothing
  const std::vector<wp> empty;
  DMT_ADD_ARRAY(dm, eh, empty, 7);
  dm.NROW(3) = dm.entry_count;
  const wp strided[] = {1, -1, 2, -1, 3, -1, 4};
  // Takes 4 values at a step of 2, namely 1, 2, 3 and 4. Keys count the values taken and not their
  // array positions, so they are 21 to 24.
  DMT_ADD_ARRAY(dm, eh, strided, 4, 2, 20);  // every second value
  // The zero is stored like any other value and gets key 31.
  DMT_ADD_ARRAY(dm, eh, std::vector<wp>{0.0, 7.0}, 30);
  DMT_FINISH(dm);

  // Row 2 received nothing, so rows 2 and 3 share the start 5.
  EXPECT_EQ(dm.NROW.vec(), (std::vector<i8>{0, 5, 5}));
  EXPECT_EQ(keys(dm), (std::vector<i8>{1, 103, 104, 105, 106, 21, 22, 23, 24, 31, 32}));
  EXPECT_EQ(values(dm), (std::vector<wp>{1, 2.5, 2.5, 2.5, 2.5, 1, 2, 3, 4, 0, 7}));
  EXPECT_EQ(dm.KEYD(dm.entry_count + 1), 0);
  EXPECT_TRUE(dm.is_complete);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(DesignMatrix, EmptyStoreClosedAtOnce) {
  ERROR_HANDLER eh;
  DESIGN_MTX dm;
  DMT_SETUP(dm, eh, 0);
  DMT_FINISH(dm);
  EXPECT_EQ(dm.KEYD(1), 0);
  EXPECT_TRUE(dm.is_complete);
  DESIGN_MTX never_set_up;
  // No arrays exist yet, so closing has to provide the slot for the 0 key itself.
  DMT_FINISH(never_set_up);
  EXPECT_EQ(never_set_up.KEYD(1), 0);
}

TEST(DesignMatrix, TrimOnlyAboveTheSlack) {
  struct Case {
    i8 reserve;
    i8 entries;
    i8 slack;  // 0: the default
    i8 capacity_after;
  };
  // Free slots are the capacity, which is reserve + 1, minus the entries: 1011 - 10 = 1001 in the
  // first case. Trimming needs strictly more than the slack, so 51 free with a slack of 51 changes
  // nothing.
  const Case cases[] = {
      {1010, 10, 0, 11},     // 1001 free: shrinks to entries + 1
      {1009, 10, 0, 1010},   // 1000 free: unchanged
      {60, 10, 40, 11},      // 51 free with a slack of 40
      {60, 10, 51, 61},      // 51 free with a slack of 51
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reserve);
    ERROR_HANDLER eh;
    DESIGN_MTX dm;
    DMT_SETUP(dm, eh, 1, c.reserve, true);
    for (i8 k = 1; k <= c.entries; ++k) DMT_ADD_VALUE(dm, eh, static_cast<wp>(k), k, 0);
    DMT_FINISH(dm);
    DMT_TRIM(dm, eh, c.slack == 0 ? std::nullopt : std::optional<i8>(c.slack));
    EXPECT_EQ(dm.capacity(), c.capacity_after);
    EXPECT_EQ(dm.KEYD.size(), c.capacity_after);
    EXPECT_EQ(keys(dm), (std::vector<i8>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(dm.KEYD(11), 0);  // the list stays closed
  }
}

TEST(DesignMatrix, SetupWithAndWithoutForce) {
  ERROR_HANDLER eh;
  DESIGN_MTX dm;
  DMT_SETUP(dm, eh, 4);
  DMT_ADD_VALUE(dm, eh, 3.0, 2, 0);
  // Without force, a store already set up ignores the new row count and keeps its entries.
  DMT_SETUP(dm, eh, 9);
  EXPECT_EQ(dm.entry_count, 1);
  EXPECT_EQ(dm.number_of_rows(), 4);
  // Force discards the old contents and takes the new sizes.
  DMT_SETUP(dm, eh, 9, 5, true);
  EXPECT_EQ(dm.entry_count, 0);
  EXPECT_EQ(dm.number_of_rows(), 9);
  EXPECT_EQ(dm.capacity(), 6);
  EXPECT_TRUE(dm.is_setup);
}

TEST(DesignMatrix, AddRowsKeepsTheRowStarts) {
  ERROR_HANDLER eh;
  DESIGN_MTX dm;
  DMT_SETUP(dm, eh, 2, std::nullopt, true);
  dm.NROW(1) = 0;
  dm.NROW(2) = 4;
  // The argument is the number of rows to add and not the new total, so 2 becomes 5.
  DMT_ADD_ROWS(dm, eh, 3);
  ASSERT_EQ(dm.number_of_rows(), 5);
  EXPECT_EQ(dm.NROW(1), 0);
  EXPECT_EQ(dm.NROW(2), 4);
  // Before set-up the row list is made at exactly n.
  DESIGN_MTX fresh;
  DMT_ADD_ROWS(fresh, eh, 7);
  EXPECT_EQ(fresh.number_of_rows(), 7);
}

TEST(DesignMatrix, ResizeNeverCutsOffStoredEntries) {
  ERROR_HANDLER eh;
  DESIGN_MTX dm;
  DMT_SETUP(dm, eh, 1, 10, true);
  for (i8 k = 1; k <= 8; ++k) DMT_ADD_VALUE(dm, eh, static_cast<wp>(k), k, 0);
  // An exact request for 3 is raised to the 8 stored entries plus the closing slot.
  DMT_RESIZE_TO(dm, eh, 3, true);
  EXPECT_EQ(dm.capacity(), 9);
  EXPECT_EQ(keys(dm), (std::vector<i8>{1, 2, 3, 4, 5, 6, 7, 8}));
  DMT_RESIZE_TO(dm, eh, 20, false);  // max(21, 2 x 9)
  EXPECT_EQ(dm.capacity(), 21);
  DMT_RESIZE_TO(dm, eh, 12, false);  // long enough already
  EXPECT_EQ(dm.capacity(), 21);
  // Room is asked for beyond the entries present: 8 + 30 + 1 = 39, which loses against twice the
  // old 21.
  DMT_RESERVE(dm, eh, 30);           // max(39, 42)
  EXPECT_EQ(dm.capacity(), 42);
  DMT_RESERVE(dm, eh, -5);
  EXPECT_EQ(dm.capacity(), 42);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(DesignMatrix, FailedGrowthAddsNothingAndKeepsTheList) {
  AllocationGuard guard;
  ERROR_HANDLER eh;
  DESIGN_MTX dm;
  DMT_SETUP(dm, eh, 1, 2, true);
  DMT_ADD_VALUE(dm, eh, 1.0, 1, 0);
  DMT_ADD_VALUE(dm, eh, 2.0, 2, 0);
  // Both new arrays must exist before either replaces the old one, or keys and values would differ
  // in length.
  inject_allocation_failure(2);  // the second of the two arrays fails
  DMT_ADD_VALUE(dm, eh, 3.0, 3, 0);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  // The requested size is twice the capacity of 3.
  EXPECT_EQ(eh.message(1).iv, 6);
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(dm.entry_count, 2);
  EXPECT_EQ(eh.message(1).routine, "REALLOCATE_INTEGER_I8B_1D_OUT");
  EXPECT_EQ(dm.capacity(), 3);
  EXPECT_EQ(keys(dm), (std::vector<i8>{1, 2}));
  EXPECT_EQ(values(dm), (std::vector<wp>{1.0, 2.0}));
  // Once terminated, runs and arrays add nothing.
  DMT_ADD_CONSTANT_RUN(dm, eh, 1.0, 1, 1, 0);
  DMT_ADD_ARRAY(dm, eh, std::vector<wp>{1.0}, 0);
  EXPECT_EQ(dm.entry_count, 2);
}

}  // namespace
}  // namespace miv
