// Timing lines of a fit under scripted clocks.
#include "engine/fit/progress_note.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/fileio/units.hpp"

namespace miv {
namespace {

class ProgressNote : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both clocks read the fixture's members, so a test sets the time by assignment and no real
    // time enters the results.
    set_progress_clocks([this] { return cpu_; }, [this] { return wall_; });
  }
  // The installed functions hold a pointer to this fixture and have to be dropped before it is
  // destroyed.
  void TearDown() override { set_progress_clocks({}, {}); }

  // The lines the note wrote on standard output.
  std::string note(std::string_view text) {
    ::testing::internal::CaptureStdout();
    // The flush on the next line must precede the end of the capture, or buffered text would be
    // left out of the result.
    PROGRESS_NOTE(UNIT_STDOUT, text, t_);
    UNIT_FLUSH(UNIT_STDOUT);
    return ::testing::internal::GetCapturedStdout();
  }

  sp cpu_ = 0.0F;
  wp wall_ = 0.0;
  PROGRESS_TIMER t_;
};

TEST_F(ProgressNote, DisabledTimerIsUntouched) {
  cpu_ = 3.0F;
  wall_ = 5.0;
  EXPECT_EQ(note("Mivern Started"), "");
  EXPECT_EQ(note("Finish"), "");
  EXPECT_EQ(t_.cpu_now, 0.0F);
  EXPECT_EQ(t_.wall_now, 0.0);
  EXPECT_EQ(t_.started, 0);
}

// Numbers are processor step, processor total, elapsed total and elapsed step, in that order. The
// start call prints nothing and sets started to -1; the next call turns it to 0.
TEST_F(ProgressNote, LinesInSecondsAndTheRateLimit) {
  t_.enabled = true;
  cpu_ = 1.0F;
  wall_ = 100.0;
  EXPECT_EQ(note("Mivern Started"), "");
  EXPECT_EQ(t_.started, -1);

  cpu_ = 3.5F;
  wall_ = 110.25;
  // steps 2.50 and 10.25, totals 2.50 and 10.25
  EXPECT_EQ(note(" Iteration complete"),
            " >> >>  Iteration complete: sec       2.50       2.50        10.25      10.25\n");
  EXPECT_EQ(t_.started, 0);

  // Within 0.05 processor seconds: dropped, unless " Itera" or "Finish".
  cpu_ = 3.52F;
  // The dropped note leaves the last readings alone, so the following line still measures from 3.5
  // and 110.25: steps 0.02 and 0.75.
  wall_ = 111.0;
  EXPECT_EQ(note(" AOV calc completed"), "");
  EXPECT_EQ(t_.cpu_last, 3.5F);
  EXPECT_EQ(note(" Iteration complete"),
            " >> >>  Iteration complete: sec       0.02       2.52        11.00       0.75\n");
  // The label is cut to 20 characters; shorter ones are set flush right.
  EXPECT_EQ(note("Finished the run and a long tail"),
            " >> >>Finished the run and: sec       0.00       2.52        11.00       0.00\n");

  // Enough processor time: any text.
  cpu_ = 4.0F;
  EXPECT_EQ(note(" Ending"), " >> >>              Ending: sec       0.48       3.00        11.00       0.00\n");
}

// Processor time is just 120 seconds, so the elapsed total alone switches the line to minutes,
// with three decimals.
TEST_F(ProgressNote, MinutesPastSixThousandSeconds) {
  t_.enabled = true;
  EXPECT_EQ(note("Mivern Started"), "");
  cpu_ = 120.0F;
  wall_ = 6060.0;
  // Every number in minutes: 2.000, 2.000, 101.000, 101.000.
  EXPECT_EQ(note(" Ending"), " >> >>              Ending: min      2.000      2.000      101.000    101.000\n");
}

// With no start call the start readings stay zero, so totals equal the clocks.
TEST_F(ProgressNote, WithoutStartTheTotalsAreRawReadings) {
  t_.enabled = true;
  cpu_ = 1.25F;
  wall_ = 42.5;
  EXPECT_EQ(note(" Ending"), " >> >>              Ending: sec       1.25       1.25        42.50      42.50\n");
}

}  // namespace
}  // namespace miv
