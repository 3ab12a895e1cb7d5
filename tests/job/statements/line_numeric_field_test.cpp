/*
 * Runs ININTR, which takes one numeric field per call from a line, over lines given as strings and
 * over job files read through the line reader. A call gives back the value, its whole part and the
 * position from which the next call goes on, so the tables chain calls through one position
 * variable and compare all three outputs after each step. The string tests pass only a line; the
 * fixture tests pass the reader state and a file name, so that a trailing comma can pull in the
 * next line of the file.
 */
#include "job/statements/line_numeric_field.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../first_line_fixture.hpp"
#include "core/fileio/units.hpp"

namespace miv {
namespace {

using testing_files::read_file;

// Compared with EXPECT_EQ below, so the tests need MISSING_VALUE to equal itself, which a NaN
// would not.
const wp NA = MISSING_VALUE;

// What one call gives.
struct FIELD {
  wp value;
  // The value cut towards zero, so -3.7 gives -3; 0 when the value is missing.
  i8 whole;
  // Columns count from 1. Text that begins no number leaves the position one column before it: the
  // x of "1 x" is in column 3 and gives 2, and "Na" in column 1 gives 0.
  i8 position;
};

// The comparison is exact, without a tolerance: -3.7 read from text must equal the literal -3.7.
void expect_field(const FIELD& want, wp value, i8 whole, i8 position) {
  EXPECT_EQ(value, want.value);
  EXPECT_EQ(whole, want.whole);
  EXPECT_EQ(position, want.position);
}

// A number leaves the position on its separator, but a missing code met at the start of a call
// moves past it. In "1.5 NA 7" the 1.5 stops at the blank in column 4, while NA in columns 5 and 6
// gives 8, past the blank in column 7. Once the scan has crossed an empty field the code stops on
// its separator too: NA in "1 ,NA,4" gives 6, the comma.
TEST(Inintr, SuccessiveFieldsOfAGivenLine) {
  struct CASE {
    std::string line;
    i8 start;
    std::vector<FIELD> calls;  // each call starts where the one before left the position
    // Empty stands for an unchanged line; only the tab case, where ININTR turns the tab into a
    // blank in the caller's string, sets it.
    std::string after = {};    // the line afterwards, when it changes
  };
  const std::vector<CASE> cases = {
      {"1.5 NA 7", 1, {{1.5, 1, 4}, {NA, 0, 8}, {7.0, 7, 9}}},
      {"-0", 1, {{NA, 0, 3}}},
      {"-0.0 4", 1, {{NA, 0, 5}, {4.0, 4, 7}}},
      {"0", 1, {{0.0, 0, 2}}},
      {"Na", 1, {{NA, 0, 0}}},
      {"1 x", 1, {{1.0, 1, 2}, {NA, 0, 2}}},
      // A blank and two commas: the second call meets the empty field.
      {"1 ,,2", 1, {{1.0, 1, 2}, {NA, 0, 4}, {2.0, 2, 6}}},
      // The comma behind the 1 is its separator, stepped over by the next call.
      {"1,,2", 1, {{1.0, 1, 2}, {2.0, 2, 5}}},
      {"2.5E3", 1, {{2500.0, 2500, 6}}},
      {"2.5d3,", 1, {{2500.0, 2500, 6}}},
      {"12x", 1, {{12.0, 12, 2}}},
      {"1,*,3", 1, {{1.0, 1, 2}, {NA, 0, 5}, {3.0, 3, 6}}},
      {"1 ,NA,4", 1, {{1.0, 1, 2}, {NA, 0, 6}, {4.0, 4, 8}}},
      {"1 ,. 4", 1, {{1.0, 1, 2}, {NA, 0, 5}, {4.0, 4, 7}}},
      // Inside the scan only the upper-case code is missing.
      {"1 ,na,4", 1, {{1.0, 1, 2}, {NA, 0, 3}}},
      {"na 5", 0, {{NA, 0, 4}, {5.0, 5, 5}}},
      {"* 5", 1, {{NA, 0, 3}, {5.0, 5, 4}}},
      {". 5", 1, {{NA, 0, 3}, {5.0, 5, 4}}},
      {"  NA  5", 1, {{NA, 0, 6}, {5.0, 5, 8}}},
      {"7", 2, {{NA, 0, 3}}},
      {"   ", 1, {{NA, 0, 2}}},
      {"-3.7", 1, {{-3.7, -3, 5}}},
      {"+.5e+1 x", 1, {{5.0, 5, 7}}},
      {"1\t2", 1, {{1.0, 1, 2}, {2.0, 2, 4}}, "1 2"},
      // A tab where a field starts begins no number.
      {"\t5", 1, {{NA, 0, 0}}},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.line);
    std::string line = k.line;
    ERROR_HANDLER eh;
    i8 position = k.start;
    for (const FIELD& want : k.calls) {
      // No case expects -99, so an output that ININTR fails to set shows up in the comparison.
      i8 whole = -99;
      wp value = -99.0;
      ININTR(eh, false, position, whole, value, {.line = &line});
      expect_field(want, value, whole, position);
    }
    EXPECT_EQ(eh.n_messages, 0);
    EXPECT_EQ(line, k.after.empty() ? k.line : k.after);
  }
}

TEST(Inintr, NumberTextsThatDoNotConvert) {
  struct CASE {
    std::string line;
    i8 start;
    // The line from the offending text on, running past blanks and cut to 11 characters in the
    // last case.
    std::string shown;
  };
  const std::vector<CASE> cases = {
      {"+", 1, "+"},
      {"1e", 1, "1e"},
      {"1e+ 2", 1, "1e+ 2"},
      {"x  .e4 y", 2, ".e4 y"},
      {"+abcdefghijklmn", 1, "+abcdefghij"},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.line);
    std::string line = k.line;
    ERROR_HANDLER eh;
    i8 position = k.start, whole = 5;
    wp value = 5.0;
    ININTR(eh, false, position, whole, value, {.line = &line});
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).message, "Unable to parse value at " + k.shown);
    EXPECT_EQ(eh.message(1).etype, ETYPE_ERROR);
    EXPECT_FALSE(eh.terminate);
    expect_field({NA, 0, k.start}, value, whole, position);
    EXPECT_EQ(line, k.line);
  }
}

// A line given as a string has no file behind it, so its trailing comma cannot be followed; like
// the missing arguments, this is an internal error and terminates.
TEST(Inintr, MisusesAreInternalErrors) {
  GTLINE_DATA state;
  std::string line = "1 ,";
  struct CASE {
    ININTR_SOURCE source;
    std::string message;
  };
  const std::vector<CASE> cases = {
      {{}, "was expecting either line or gd to be present"},
      {{.state = &state}, "was expecting binfle to be present if gd is present"},
      {{.line = &line}, "was not expecting a continuation line"},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.message);
    ERROR_HANDLER eh;
    i8 position = 2, whole = 5;
    wp value = 5.0;
    ININTR(eh, false, position, whole, value, k.source);
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).message, k.message);
    EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
    EXPECT_TRUE(eh.terminate);
    EXPECT_EQ(value, NA);
    EXPECT_EQ(whole, 0);
  }
}

// A job file read in job mode: its first line is the state's current_line.
class InintrContinuation : public testing_lines::FirstLineRead {
 protected:
  // Hides the base class function of the same name, so the call has to name the class.
  void open(const std::string& text) { FirstLineRead::open(text, GTLINE_JOB_KIND); }
};

// Positions after a continuation count in the new line: the 3 in its first column gives 2,
// whatever column the comma had.
TEST_F(InintrContinuation, ATrailingCommaReadsTheNextLine) {
  struct CASE {
    std::string file;
    std::vector<FIELD> calls;
    std::string line_after;
  };
  const std::vector<CASE> cases = {
      {"1 2 ,\n3\n", {{1.0, 1, 2}, {2.0, 2, 4}, {3.0, 3, 2}}, "3"},
      // The comma behind the 2 is its separator: the next call meets only blanks.
      {"1, 2,\n3\n", {{1.0, 1, 2}, {2.0, 2, 5}, {NA, 0, 7}}, "1, 2,"},
      {"1 ,\nNA, 4\n", {{1.0, 1, 2}, {NA, 0, 3}, {4.0, 4, 6}}, "NA, 4"},
      {"1 ,\nna 4\n", {{1.0, 1, 2}, {NA, 0, 3}, {4.0, 4, 5}}, "na 4"},
      {"1 ,\n*, 4\n", {{1.0, 1, 2}, {NA, 0, 2}, {4.0, 4, 5}}, "*, 4"},
      {"1 ,\n. 4\n", {{1.0, 1, 2}, {NA, 0, 2}, {4.0, 4, 4}}, ". 4"},
      // A continuation line that is itself continued; comments in between are skipped.
      {"1 ,\n# note\n ,\n,,5 6\n", {{1.0, 1, 2}, {NA, 0, 2}, {5.0, 5, 4}, {6.0, 6, 6}}, ",,5 6"},
      {"1 ,\n  ,\n5 6\n", {{1.0, 1, 2}, {5.0, 5, 2}, {6.0, 6, 4}}, "5 6"},
      {"1 ,\nx\n", {{1.0, 1, 2}, {NA, 0, 0}}, "x"},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.file);
    open(k.file);
    i8 position = 1;
    for (const FIELD& want : k.calls) {
      i8 whole = -99;
      wp value = -99.0;
      ININTR(eh, false, position, whole, value, {.state = &state, .file_name = path});
      expect_field(want, value, whole, position);
    }
    EXPECT_EQ(eh.n_messages, 0);
    EXPECT_EQ(current(), k.line_after);
  }
}

// Position 2 is the blank before the comma, so this call goes straight to the continuation and
// finds the file at its end.
TEST_F(InintrContinuation, NoContinuationLine) {
  open("1 ,\n");
  i8 position = 2, whole = 5;
  wp value = 5.0;
  ININTR(eh, false, position, whole, value, {.state = &state, .file_name = path});
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "Failed to read continuation line");
  EXPECT_EQ(eh.message(1).etype, ETYPE_ERROR);
  EXPECT_FALSE(eh.terminate);
  expect_field({NA, 0, 1}, value, whole, position);
}

TEST_F(InintrContinuation, AStateNeverReadInJobModeHasNoContinuation) {
  // Filled by hand instead of through open, so the state holds a line but has no job file to read
  // on from.
  state.current_line = fixed_length("1 ,", GTLINE_LINE_LENGTH);
  i8 position = 2, whole = 5;
  wp value = 5.0;
  ININTR(eh, false, position, whole, value, {.state = &state, .file_name = "data.txt"});
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "Failed to read continuation line");
  EXPECT_FALSE(eh.terminate);
  expect_field({NA, 0, 1}, value, whole, position);
  EXPECT_EQ(current(), "1 ,");
}

TEST_F(InintrContinuation, AContinuationReadThatFailsReturnsAtOnce) {
  open("1 ,\n$x\n");
  i8 position = 2, whole = 5;
  wp value = 5.0;
  ININTR(eh, false, position, whole, value, {.state = &state, .file_name = path});
  EXPECT_TRUE(eh.terminate);
  ASSERT_GE(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "did not expect to be doing macro expansion in gtline");
  // ININTR must not add its own message on top of the one the line reader raised.
  for (i8 m = 1; m <= eh.n_messages; ++m) EXPECT_NE(eh.message(m).message, "Failed to read continuation line");
  EXPECT_EQ(value, NA);
}

TEST_F(InintrContinuation, EchoIsPassedToTheLineReader) {
  const std::string listing = dir.file("job.miv");
  ASSERT_EQ(UNIT_OPEN(UNIT_LISTING, {.file = listing, .action = "write", .status = "replace"}), IOSTAT_OK);
  open("1 ,\n! a comment\n3\n");
  i8 position = 2, whole = 0;
  wp value = 0.0;
  ININTR(eh, true, position, whole, value, {.state = &state, .file_name = path});
  // Closed before the listing is read back, so that what was written is in the file.
  UNIT_CLOSE(UNIT_LISTING);
  EXPECT_EQ(value, 3.0);
  EXPECT_EQ(read_file(listing), "! a comment\n");
}

}  // namespace
}  // namespace miv
