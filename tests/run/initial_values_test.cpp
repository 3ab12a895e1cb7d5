/*
 * Exercises INITIAL_VALUES as a table whose count of entries and allocated size are separate
 * things. IT_ADD hands out indexes from 1 while ENTRIES is indexed from 0, and ENTRIES.size() is
 * the capacity, not the count. IT_POP takes off the last entry, and IT_CLEAR sets the count to 0
 * with or without giving up the storage. Failures are provoked by arming inject_allocation_failure
 * just before a call and disarming it straight after.
 */
#include "run/initial_values_type.hpp"

#include <gtest/gtest.h>

#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

TEST(InitialValues, GrowsByDoublingKeepingEntries) {
  INITIAL_VALUES it;
  ERROR_HANDLER eh;
  EXPECT_EQ(it.IT_COUNT(), 0);
  for (i8 i = 1; i <= 21; ++i) {
    const auto idx = it.IT_ADD(eh, "t" + std::to_string(i), "p" + std::to_string(i));
    ASSERT_EQ(idx, i);
    // Filled before the next growth, so that a growth which lost the old contents would show in
    // the second loop.
    it.ENTRIES[static_cast<std::size_t>(i - 1)].VALUES = {static_cast<wp>(i), 0.5};
    // The 11th entry brings the first doubling and the 21st the second, so 21 is the smallest
    // count that crosses both.
    const std::size_t want_capacity = i <= 10 ? 10 : (i <= 20 ? 20 : 40);
    EXPECT_EQ(it.ENTRIES.size(), want_capacity) << i;
  }
  EXPECT_EQ(it.IT_COUNT(), 21);
  for (i8 i = 1; i <= 21; ++i) {
    const IVALUE_DATA& e = it.ENTRIES[static_cast<std::size_t>(i - 1)];
    EXPECT_EQ(e.TERM_NAME, "t" + std::to_string(i));
    EXPECT_EQ(e.PARTIAL_TERM_NAME, "p" + std::to_string(i));
    EXPECT_EQ(e.VALUES, (std::vector<wp>{static_cast<wp>(i), 0.5}));
  }
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(InitialValues, EntryIsSetAndPop) {
  INITIAL_VALUES it;
  ERROR_HANDLER eh;
  EXPECT_EQ(it.IT_POP(), 0);
  EXPECT_FALSE(it.IT_ENTRY_IS_SET());
  struct CASE {
    const char* what;
    void (*fill)(IVALUE_DATA&);
    bool set;
  } cases[] = {
      {"nothing", [](IVALUE_DATA&) {}, false},
      {"sing only", [](IVALUE_DATA& e) { e.SING = true; }, true},
      {"blank subsection", [](IVALUE_DATA& e) { e.SUBSECTION = "   "; }, false},
      {"subsection", [](IVALUE_DATA& e) { e.SUBSECTION = "2"; }, true},
      {"coord", [](IVALUE_DATA& e) { e.COORD = {1.0}; }, true},
      {"use", [](IVALUE_DATA& e) { e.USE_AS_SAME = "x"; }, true},
  };
  // The cases share one table, so the entries are numbered 1 to 6 in case order, and the index
  // checks below depend on that. Without an index the last entry is looked at, here the one just
  // added.
  for (const auto& c : cases) {
    const i8 idx = it.IT_ADD(eh, "t", "p").value();
    c.fill(it.ENTRIES[static_cast<std::size_t>(idx - 1)]);
    EXPECT_EQ(it.IT_ENTRY_IS_SET(), c.set) << c.what;
    EXPECT_EQ(it.IT_ENTRY_IS_SET(idx), c.set) << c.what;
  }
  EXPECT_FALSE(it.IT_ENTRY_IS_SET(0));
  // 7 lies within the capacity of 10 but past the 6 entries, so the range check has to use the
  // count.
  EXPECT_FALSE(it.IT_ENTRY_IS_SET(7));
  EXPECT_EQ(it.IT_POP(2), 6);  // not the last entry: nothing changes
  // A negative index comes back as it is, whereas one past the end gives the count. Neither
  // removes an entry.
  EXPECT_EQ(it.IT_POP(-1), -1);
  EXPECT_EQ(it.IT_POP(9), 6);
  EXPECT_EQ(it.IT_POP(), 5);
  EXPECT_EQ(it.IT_COUNT(), 5);
  EXPECT_TRUE(it.IT_ENTRY_IS_SET());  // the coordinates of entry 5
}

TEST(InitialValues, ClearKeepsStorageAndStartsFreshEntries) {
  INITIAL_VALUES it;
  ERROR_HANDLER eh;
  it.IT_ADD(eh, "old", "old");
  it.ENTRIES[0].VALUES = {1.0};
  it.ENTRIES[0].SING = true;
  it.IT_CLEAR();
  EXPECT_EQ(it.IT_COUNT(), 0);
  inject_allocation_failure(1);  // a new allocation would fail
  // The slot is used again from the kept storage. Had SING survived, the new entry would count as
  // set although nothing was filled in.
  const auto idx = it.IT_ADD(eh, "new", "new");
  inject_allocation_failure(0);
  ASSERT_EQ(idx, 1);
  // an entry of the earlier job does not leak into the new one
  EXPECT_FALSE(it.IT_ENTRY_IS_SET(1));
  EXPECT_TRUE(it.ENTRIES[0].VALUES.empty());
  it.IT_CLEAR(true);
  EXPECT_EQ(it.IT_COUNT(), 0);
  EXPECT_TRUE(it.ENTRIES.empty());
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(InitialValues, AllocationFailuresLeaveTheTable) {
  INITIAL_VALUES it;
  ERROR_HANDLER eh;
  EHT_INITIALISE(eh);
  inject_allocation_failure(1);
  EXPECT_FALSE(it.IT_ADD(eh, "a", "a").has_value());
  inject_allocation_failure(0);
  EXPECT_EQ(it.IT_COUNT(), 0);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  // The size is in entries, not bytes: 10 is the first capacity asked for.
  EXPECT_EQ(eh.message(1).message, "Memory allocation failure, failed to allocate memory of size 10");
  EXPECT_TRUE(eh.terminate);

  // A handler of its own, so that n_messages counts the growth failure alone.
  ERROR_HANDLER e2;
  EHT_INITIALISE(e2);
  for (int i = 0; i < 10; ++i) it.IT_ADD(e2, "a", "a");
  // The table is full at 10, so the next add must grow to 20. The count and the storage both have
  // to stay at 10 when that fails.
  inject_allocation_failure(1);
  EXPECT_FALSE(it.IT_ADD(e2, "b", "b").has_value());
  inject_allocation_failure(0);
  EXPECT_EQ(it.IT_COUNT(), 10);
  EXPECT_EQ(it.ENTRIES.size(), 10u);
  ASSERT_EQ(e2.n_messages, 1);
  EXPECT_EQ(e2.message(1).iv, 20);
}

TEST(InitialValues, Dump) {
  INITIAL_VALUES it;
  ERROR_HANDLER eh;
  testing::internal::CaptureStdout();
  it.IT_DUMP("IT");
  it.IT_ADD(eh, "at(Site,1):Variety", "at(Site,1)");
  it.ENTRIES[0].VALUES = {0.5, 12.25};
  it.ENTRIES[0].EQ_CONSTRAINTS = "1 1";
  it.IT_DUMP();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("IT...\n no values\n...IT\n"), std::string::npos) << out;
  EXPECT_NE(out.find("at(Site,1):Variety at(Site,1)"), std::string::npos) << out;
  EXPECT_NE(out.find("EQ_CONSTRAINTS : 1 1"), std::string::npos) << out;
  // A field left blank gets no line in the dump.
  EXPECT_EQ(out.find("SUBSECTION"), std::string::npos) << out;
}

}  // namespace
}  // namespace miv
