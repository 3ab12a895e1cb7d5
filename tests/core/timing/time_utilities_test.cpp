/*
 * Checks named timers kept in a store, their reports and trace lines, and the clock readings
 * beneath them. The fixture replaces the timing clock with a counter that moves only when a test
 * advances it, so every lap and total is an exact number. The clock counts microseconds, while
 * timers keep whole milliseconds. The clock and the allocation failure switch are global, so both
 * are put back after each fixture test.
 */
#include "core/timing/time_utilities.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/base/alloc_point.hpp"
#include "core/fileio/units.hpp"

namespace miv {
namespace {

// A clock the test moves by hand, in microseconds.
class TimersTest : public testing::Test {
 protected:
  void SetUp() override {
    now_us = 5'000'000;
    // The clock reads a member of this fixture, so it must be removed before the fixture is
    // destroyed; TearDown does that.
    set_timing_clock([this] { return now_us; });
  }
  void TearDown() override {
    // An empty clock brings back the system one, and the count of 0 clears a failure that no
    // allocation has used up, which would otherwise strike a later test.
    set_timing_clock({});
    inject_allocation_failure(0);
  }
  void advance_ms(i8 ms) { now_us += ms * 1000; }
  TIMING_STORE sample_store();

  i8 now_us = 0;
};

TEST_F(TimersTest, StartStopAccumulatesLapsTotalsAndCalls) {
  TIMING_STORE s;
  TST_INITIALISE(s, 30);
  TST_START(s, "READ");
  // The reference stays good because the list has 30 entries and only one name is used; a store
  // that had to grow could move its timers.
  const TIMING_DATA& t = s.timers[0];
  EXPECT_EQ(t.group, "DEFAULT_GROUP");
  EXPECT_EQ(t.calls, 1);
  // Until the first stop the lap holds the clock reading itself, 5,000,000 us as 5000 ms; the stop
  // turns it into a duration.
  EXPECT_EQ(t.lap, 5000);
  EXPECT_EQ(t.start, 5000);
  now_us += 12'999;  // 12.999 ms: readings truncate to whole milliseconds
  TST_STOP(s, "READ");
  EXPECT_EQ(t.lap, 12);
  EXPECT_EQ(t.total, 12);
  TST_START(s, "READ");
  advance_ms(30);
  TST_STOP(s, "READ");
  EXPECT_EQ(t.lap, 30);
  EXPECT_EQ(t.total, 42);
  EXPECT_EQ(t.calls, 2);
  EXPECT_EQ(TST_TIMERS(s), 1);
  EXPECT_FALSE(t.trace);
}

TEST_F(TimersTest, StopWithoutStartIsIgnored) {
  TIMING_STORE s;
  TST_INITIALISE(s);
  TST_ADD_TIMER(s, "IDLE");
  advance_ms(100);
  TST_STOP(s, "IDLE");
  EXPECT_EQ(s.timers[0].total, 0);
  EXPECT_EQ(s.timers[0].lap, 0);

  // The same after a reset of a running timer.
  TST_START(s, "IDLE");
  advance_ms(10);
  // A reset also ends the running state, so the stop that follows adds nothing, though 20 ms have
  // passed since the start.
  TST_RESET(s, "IDLE");
  advance_ms(10);
  TST_STOP(s, "IDLE");
  EXPECT_EQ(s.timers[0].total, 0);
  EXPECT_EQ(s.timers[0].calls, 0);

  // A name that matches no timer changes nothing.
  TST_STOP(s, "NOBODY");
  EXPECT_EQ(TST_TIMERS(s), 1);
}

TEST_F(TimersTest, InactiveStoreIgnoresEverythingButAnAddedTimer) {
  TIMING_STORE s;
  // An inactive store gets no list, and start, stop, reset and report then do nothing.
  TST_INITIALISE(s, 10, false);
  EXPECT_FALSE(s.allocated);
  TST_START(s, "A");
  TST_STOP(s, "A");
  TST_RESET(s);
  EXPECT_EQ(TST_TIMERS(s), 0);
  EXPECT_FALSE(s.active);
  testing::internal::CaptureStdout();
  TST_REPORT(s, {.title = "T"});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // Adding a timer sets a store without a list up with every default.
  TST_ADD_TIMER(s, "B");
  EXPECT_TRUE(s.active);
  EXPECT_TRUE(s.allocated);
  EXPECT_EQ(s.timers.size(), 10u);
  EXPECT_EQ(TST_FIND_TIMER(s, "B"), 1);
  EXPECT_EQ(s.timers[0].calls, 0);
}

TEST_F(TimersTest, UninitialisedStoreSetsItselfUpOnFirstStart) {
  TIMING_STORE s;
  TST_START(s, "A", "G");
  EXPECT_TRUE(s.allocated);
  // A store that was never set up differs from an inactive one: the first start gives it the
  // default list of 10 entries.
  EXPECT_EQ(s.timers.size(), 10u);
  EXPECT_EQ(TST_FIND_TIMER(s, "A", "G"), 1);
  EXPECT_EQ(s.timers[0].calls, 1);
}

TEST_F(TimersTest, ListGrowsAndKeepsCounters) {
  TIMING_STORE s;
  TST_INITIALISE(s, 30);
  for (int k = 1; k <= 30; ++k) {
    TST_START(s, "T" + std::to_string(k));
    advance_ms(k);
    TST_STOP(s, "T" + std::to_string(k));
  }
  EXPECT_EQ(s.timers.size(), 30u);
  TST_START(s, "T31");
  // A full list of n entries grows to 2n + 2: 30 becomes 62, and the empty list below becomes 2.
  EXPECT_EQ(s.timers.size(), 62u);
  EXPECT_EQ(TST_TIMERS(s), 31);
  for (int k = 1; k <= 30; ++k) {
    // Taken after the growth, since references to the old entries may no longer be good.
    const TIMING_DATA& t = s.timers[static_cast<std::size_t>(k - 1)];
    EXPECT_EQ(t.name, "T" + std::to_string(k));
    EXPECT_EQ(t.total, k);
    EXPECT_EQ(t.calls, 1);
  }
  // The list's size includes spare entries with empty names, so the number of timers must come
  // from TST_TIMERS.
  EXPECT_TRUE(s.timers[61].name.empty());

  // An empty list grows to 2 entries.
  TIMING_STORE e;
  TST_INITIALISE(e, 0);
  EXPECT_TRUE(e.allocated);
  EXPECT_EQ(e.timers.size(), 0u);
  TST_START(e, "X");
  EXPECT_EQ(e.timers.size(), 2u);
}

TEST_F(TimersTest, AllocationFailures) {
  TIMING_STORE s;
  // Makes the next allocation fail, once: the set-up of the second store below succeeds again.
  inject_allocation_failure(1);
  TST_INITIALISE(s, 5);
  EXPECT_FALSE(s.active);
  EXPECT_EQ(TST_TIMERS(s), 0);

  TIMING_STORE g;
  TST_INITIALISE(g, 1);
  TST_START(g, "ONE");
  inject_allocation_failure(1);
  TST_START(g, "TWO");  // the list cannot grow: TWO is not added, ONE stays
  // A failed growth loses only the new timer as long as older ones exist; the store goes on
  // working with those.
  EXPECT_TRUE(g.active);
  EXPECT_EQ(TST_TIMERS(g), 1);
  EXPECT_EQ(TST_FIND_TIMER(g, "TWO"), 0);
  EXPECT_EQ(g.timers[0].calls, 1);

  TIMING_STORE z;
  TST_INITIALISE(z, 0);
  inject_allocation_failure(1);
  TST_START(z, "FIRST");  // no timer at all: the store switches off
  EXPECT_FALSE(z.active);
}

TEST_F(TimersTest, NamesAndGroups) {
  TIMING_STORE s;
  TST_INITIALISE(s);
  // A timer is known by name and group together, so these are two timers, and the calls without a
  // group make a third in the default group.
  TST_START(s, "STEP", "AIWORK");
  TST_START(s, "STEP", "W7KITR");
  TST_START(s, "STEP  ");  // trailing blanks do not count
  TST_START(s, "STEP");
  EXPECT_EQ(TST_TIMERS(s), 3);
  EXPECT_EQ(TST_FIND_TIMER(s, "STEP", "W7KITR"), 2);
  EXPECT_EQ(TST_FIND_TIMER(s, "STEP"), 3);
  EXPECT_EQ(TST_FIND_TIMER(s, "step"), 0);  // case counts
  EXPECT_EQ(s.timers[2].calls, 2);
  EXPECT_TRUE(TDT_MATCHES(s.timers[0], "STEP ", "AIWORK"));
  // With no group given the question is about the default group, not about being in some group.
  EXPECT_FALSE(TDT_IN_GROUP(s.timers[0]));

  // A reset with only a group clears the timers of that group; one with neither name nor group
  // clears all. Names and places in the list stay, so later starts find the same timers.
  TST_RESET(s, std::nullopt, "AIWORK");
  EXPECT_EQ(s.timers[0].calls, 0);
  EXPECT_EQ(s.timers[1].calls, 1);
  TST_RESET(s);
  EXPECT_EQ(s.timers[1].calls, 0);
  EXPECT_EQ(s.timers[2].calls, 0);
  EXPECT_EQ(s.timers[2].name, "STEP  ");
}

// A store with timers in two named groups and in the default group.
TIMING_STORE TimersTest::sample_store() {
  TIMING_STORE s;
  TST_INITIALISE(s, 30);
  const struct {
    const char* name;
    const char* group;
    i8 ms;
    // Each step's time is shared evenly over its calls, as 300 ms over 3 calls is 100 ms each. The
    // values divide without a rest, so the totals match the table exactly.
    int calls;
  } steps[] = {
      {"AIWORK", "AIWORK", 900, 1},  {"W7KPRD", "AIWORK", 40, 2},   {"NEW_AIDRPT", "AIWORK", 7, 1},
      {"W7KITR", "W7KITR", 300, 3},  {"W7KXXS", "W7KITR", 120, 3},  {"SETUP", nullptr, 5, 1},
  };
  for (const auto& st : steps)
    for (int c = 0; c < st.calls; ++c) {
      // A null pointer must not be passed on as a group name, so the argument is left out and the
      // default group applies.
      if (st.group)
        TST_START(s, st.name, st.group);
      else
        TST_START(s, st.name);
      now_us += st.ms * 1000 / st.calls;
      if (st.group)
        TST_STOP(s, st.name, st.group);
      else
        TST_STOP(s, st.name);
    }
  return s;
}

TEST_F(TimersTest, GroupReportPadsToLongestNameInCreationOrder) {
  const TIMING_STORE s = sample_store();
  // The name column is as wide as the longest name of the group, the 10 characters of
  // "NEW_AIDRPT"; each indent level adds three blanks, and a title indents the lines by one level.
  EXPECT_EQ(TST_REPORT_TEXT(s, {.group = "AIWORK", .title = "END OF AIWORK"}),
            "END OF AIWORK ...\n"
            "   AIWORK    : 900  (1 calls)\n"
            "   W7KPRD    : 40  (2 calls)\n"
            "   NEW_AIDRPT: 7  (1 calls)\n"
            "... END OF AIWORK\n");
  EXPECT_EQ(TST_REPORT_TEXT(s, {.group = "W7KITR", .indent = 1, .width = 10}),
            "   W7KITR    : 300  (3 calls)\n"
            "   W7KXXS    : 120  (3 calls)\n");
}

TEST_F(TimersTest, FullReportListsGroupsAscendingThenOther) {
  const TIMING_STORE s = sample_store();
  // Each group sets its own column width, so "W7KITR:" is not padded to the 10 characters of the
  // first group. The default group comes last as "Other".
  EXPECT_EQ(TST_REPORT_TEXT(s, {.title = "TIMINGS"}),
            "TIMINGS ...\n"
            "   AIWORK\n"
            "      AIWORK    : 900  (1 calls)\n"
            "      W7KPRD    : 40  (2 calls)\n"
            "      NEW_AIDRPT: 7  (1 calls)\n"
            "   W7KITR\n"
            "      W7KITR: 300  (3 calls)\n"
            "      W7KXXS: 120  (3 calls)\n"
            "   Other\n"
            "      SETUP : 5  (1 calls)\n"
            "... TIMINGS\n");
  // Without groups one width serves all the names, and the given width of 40 does not change it.
  EXPECT_EQ(TST_REPORT_TEXT(s, {.by_group = false, .width = 40}),
            "AIWORK    : 900  (1 calls)\n"
            "W7KPRD    : 40  (2 calls)\n"
            "NEW_AIDRPT: 7  (1 calls)\n"
            "W7KITR    : 300  (3 calls)\n"
            "W7KXXS    : 120  (3 calls)\n"
            "SETUP     : 5  (1 calls)\n");
}

TEST_F(TimersTest, ReportWithoutRoomForGroupNamesListsEveryTimer) {
  const TIMING_STORE s = sample_store();
  // The failure hits the allocation of the group name list, and the report falls back to the plain
  // list. It is used up there, so the second report in the comparison runs normally.
  inject_allocation_failure(1);
  const std::string report = TST_REPORT_TEXT(s);
  EXPECT_EQ(report, TST_REPORT_TEXT(s, {.by_group = false}));
}

TEST_F(TimersTest, ReportOfOneTimerAndOfUnknownNames) {
  const TIMING_STORE s = sample_store();
  EXPECT_EQ(TST_REPORT_TEXT(s, {.name = "SETUP"}), "SETUP: 5  (1 calls)\n");
  EXPECT_EQ(TST_REPORT_TEXT(s, {.name = "W7KXXS", .group = "W7KITR", .indent = 2, .width = 10}),
            "      W7KXXS    : 120  (3 calls)\n");
  EXPECT_EQ(TST_REPORT_TEXT(s, {.name = "NOBODY"}), "");
  // Unknown names and groups give an empty text, not an error.
  EXPECT_EQ(TST_REPORT_TEXT(s, {.group = "NOGROUP"}), "");

  testing::internal::CaptureStdout();
  TST_REPORT(s, {.name = "SETUP", .indent = 1});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "   SETUP: 5  (1 calls)\n");
}

TEST_F(TimersTest, ReportGoesToTheStoresUnit) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "mivern_timer_report_test.txt";
  i4 unit = 0;
  ASSERT_EQ(UNIT_OPEN_NEW(unit, {.file = path.string(), .status = "replace"}), IOSTAT_OK);
  TIMING_STORE s;
  // The last argument is the unit that reports go to; the empty capture below shows that nothing
  // reaches standard output as well.
  TST_INITIALISE(s, 4, true, false, unit);
  TST_START(s, "LOAD");
  advance_ms(3);
  TST_STOP(s, "LOAD");
  testing::internal::CaptureStdout();
  TST_REPORT(s, {.title = "DONE"});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The unit is closed before the file is read back, so that all of the report is in it.
  ASSERT_EQ(UNIT_CLOSE(unit), IOSTAT_OK);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "DONE ...\n   Other\n      LOAD : 3  (1 calls)\n... DONE\n");
  std::filesystem::remove(path);
}

TEST_F(TimersTest, ReportLineOfOneTimer) {
  TIMING_DATA t;
  TDT_SET_NAME(t, "  STAGE ", "G");
  t.total = 1234;
  t.calls = 1;
  // Given a width, the name is trimmed on both sides and padded to 10 columns; a width of 3 does
  // not cut "STAGE". With neither indent nor width the stored name prints with its own blanks.
  EXPECT_EQ(TDT_REPORT_TEXT(t, 1, 10), "   STAGE     : 1234  (1 calls)\n");
  EXPECT_EQ(TDT_REPORT_TEXT(t, std::nullopt, 3), "STAGE: 1234  (1 calls)\n");
  EXPECT_EQ(TDT_REPORT_TEXT(t), "  STAGE : 1234  (1 calls)\n");
}

TEST_F(TimersTest, TraceLinesAtStartAndStop) {
  TIMING_STORE s;
  TST_INITIALISE(s, 10, true, true);
  testing::internal::CaptureStdout();
  TST_START(s, "AIDSGN");
  advance_ms(25);
  TST_STOP(s, "AIDSGN");
  TST_START(s, "AIDSGN");
  advance_ms(5);
  TST_STOP(s, "AIDSGN");
  // The timer's own trace setting overrides the store's, so this pair prints nothing. The running
  // total line appears only from the second stop on, here 25 + 5 = 30.
  TST_START(s, "QUIET", std::nullopt, false);
  TST_STOP(s, "QUIET");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "AIDSGN ...\n"
            "Time (AIDSGN)   : 25\n"
            "... AIDSGN\n"
            "AIDSGN ...\n"
            "Time (AIDSGN)   : 5\n"
            "Running Total (AIDSGN) : 30\n"
            "... AIDSGN\n");
}

TEST_F(TimersTest, ElapsedSecondsNeverNegative) {
  i8 stored = 1'000'000;
  now_us = 3'500'250;
  EXPECT_DOUBLE_EQ(ELAPSED_SECONDS(stored), 2.50025);
  // Each call also moves the stored reading to the present, so the next one measures from here.
  // That happens even when the clock has gone back and the result is held at 0.
  EXPECT_EQ(stored, 3'500'250);
  now_us = 1'000;
  EXPECT_EQ(ELAPSED_SECONDS(stored), 0.0);
  EXPECT_EQ(stored, 1'000);
}

TEST_F(TimersTest, TimeStampsAndBusyWait) {
  TIME_STAMP ref;
  TIME_STAMP_MS(ref);
  EXPECT_EQ(ref.time, 5000);
  // Without a reference stamp the elapsed time equals the time itself; with one it is the
  // difference, 5042 - 5000 = 42.
  EXPECT_EQ(ref.elapsed, 5000);
  advance_ms(42);
  TIME_STAMP now;
  TIME_STAMP_MS(now, ref);
  EXPECT_EQ(now.time, 5042);
  EXPECT_EQ(now.elapsed, 42);

  // Each read of this clock moves it on by 1 ms.
  i8 reads = 0;
  // Captures a local variable, so this clock must not be read after the test body; TearDown
  // replaces it.
  set_timing_clock([&] { return 1000 * ++reads; });
  BUSY_WAIT_MS(20);
  // The first read gives the start at 1 ms, and 20 more reach 21 ms, the first reading 20 ms
  // later. A wait of 0 takes a single read.
  EXPECT_EQ(reads, 21);
  BUSY_WAIT_MS(0);
  EXPECT_EQ(reads, 22);
}

TEST(TimingClock, SystemClockIsMonotonicInMicroseconds) {
  // This test has no fixture, so it selects the system clock itself.
  set_timing_clock({});
  const i8 a = timing_clock_count();
  BUSY_WAIT_MS(2);
  const i8 b = timing_clock_count();
  // Whole-millisecond readings that differ by 2 can lie just over 1 ms apart, such as 1.999 and
  // 3.000, so the bound is 1000 and not 2000.
  EXPECT_GE(b - a, 1000);
}

}  // namespace
}  // namespace miv
