/*
 * Feeds MI_ININTR one text at a time and checks the integer, the real and the column it hands
 * back, as well as its edits to the text. The routine reads one field from a 1-based column and
 * moves that column on. A field without a value gives the missing pair, integer 0 with real
 * MISSING_VALUE. The refusal tests share expect_refused, which checks the error and that pair,
 * while the caller checks what is particular to its texts.
 */
#include "job/statements/numeric_field_scan.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace miv {
namespace {

TEST(MiInintr, ValuesMissingFormsAndPositions) {
  struct Case {
    std::string text;
    i8 start;
    i8 ival;
    wp rval;
    // After a number this is the column behind its last character, 3 for "12 ". Before a colon it
    // stays on the last digit, 2 for "12:20", so the colon is still ahead of the caller.
    i8 position;
    std::string after;  // the text afterwards, when it changes
  };
  // The checks compare with ==, so MISSING_VALUE has to be an ordinary number; a NaN would not
  // equal itself.
  const wp NA = MISSING_VALUE;
  // The integer is the real cut towards zero, so 0.25 gives 0 and -1.5 gives -1, and it is clamped
  // to the i8 limits for 1e30 and -1e30. A zero with a minus sign reads as missing. NA counts in
  // upper or lower case but not as "Na", which leaves the column at 0.
  const std::vector<Case> cases = {
      {"12 ", 1, 12, 12.0, 3, ""},
      {"12:20", 1, 12, 12.0, 2, ""},
      {"1.5D2", 1, 150, 150.0, 6, ""},
      {"2.5e-1,", 1, 0, 0.25, 7, ""},
      {"-1.5", 1, -1, -1.5, 5, ""},
      {"-0", 1, 0, NA, 3, ""},
      {"-0.0 4", 1, 0, NA, 5, ""},
      {", 7", 1, 7, 7.0, 4, ""},
      {"NA,5", 1, 0, NA, 4, ""},
      {"na 5", 1, 0, NA, 4, ""},
      {",NA,5", 1, 0, NA, 5, ""},
      {",,NA,", 1, 0, NA, 5, ""},
      {"Na,", 1, 0, NA, 0, ""},
      {"abcdx", 5, 0, NA, 4, ""},
      {"* 5", 1, 0, NA, 3, ""},
      {". 5", 1, 0, NA, 3, ""},
      {"1,,3", 2, 3, 3.0, 5, ""},
      {"1,.,3", 2, 0, NA, 5, ""},
      {"1,,*,3", 2, 0, NA, 5, ""},
      {"1,*,3", 2, 0, NA, 5, ""},
      {",NA,3", 2, 0, NA, 5, ""},
      {" NA 5", 1, 0, NA, 5, ""},
      {" * 5", 1, 0, NA, 4, ""},
      {"   ", 1, 0, NA, 2, ""},
      {"1\t2", 1, 1, 1.0, 2, "1 2"},
      {"\t5", 1, 0, NA, 1, " 5"},
      {"5", 0, 5, 5.0, 2, ""},
      {"1e30", 1, std::numeric_limits<i8>::max(), 1e30, 5, ""},
      {"-1e30", 1, std::numeric_limits<i8>::min(), -1e30, 6, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text + " from " + std::to_string(k.start));
    std::string text = k.text;
    // Values that no case expects, so an output left unset shows up.
    i8 position = k.start, ival = -99;
    wp rval = -99.0;
    ERROR_HANDLER eh;
    MI_ININTR(eh, text, position, ival, rval, static_cast<i8>(text.size()));
    EXPECT_EQ(eh.n_messages, 0);
    EXPECT_EQ(ival, k.ival);
    EXPECT_EQ(rval, k.rval);
    EXPECT_EQ(position, k.position);
    EXPECT_EQ(text, k.after.empty() ? k.text : k.after);
  }
}

TEST(MiInintr, ColumnsBeyondTheDeclaredLengthAreBlanks) {
  std::string text = "12345";
  i8 position = 1, ival = 0;
  wp rval = 0.0;
  ERROR_HANDLER eh;
  // The last argument, not the string's size, bounds the reading: with 2 the text "12345" gives 12
  // and the column ends at 3.
  MI_ININTR(eh, text, position, ival, rval, 2);
  EXPECT_EQ(ival, 12);
  EXPECT_EQ(position, 3);
}

// Reads the value at `position` of `text`, which must be refused: one
// terminating error with the message given, and the missing pair.
void expect_refused(std::string& text, i8& position, const std::string& message) {
  // Set to 9 so that the 0 and MISSING_VALUE below must come from the call.
  i8 ival = 9;
  wp rval = 9.0;
  ERROR_HANDLER eh;
  MI_ININTR(eh, text, position, ival, rval, static_cast<i8>(text.size()));
  // Guards the access to message 1. A failed ASSERT leaves only this helper; the calling test goes
  // on with its own checks.
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, message);
  EXPECT_EQ(eh.message(1).etype, ETYPE_ERROR);
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(ival, 0);
  EXPECT_EQ(rval, MISSING_VALUE);
}

TEST(MiInintr, TextsThatAreNoNumbers) {
  struct Case {
    std::string text;
    i8 start;
    std::string message, after;
  };
  // The character at the start column is blanked and the column itself stays put, so "1e 5"
  // becomes " e 5". The message quotes the text as it was before that, cut to 11 characters in the
  // last case.
  const std::vector<Case> cases = {
      {"+x", 1, "Unable to parse value at +x", " x"},
      {"a -", 3, "Unable to parse value at -", "a  "},
      {"1e 5", 1, "Unable to parse value at 1e 5", " e 5"},
      {"x .e4", 3, "Unable to parse value at .e4", "x  e4"},
      {"+abcdefghijklmn", 1, "Unable to parse value at +abcdefghij", " abcdefghijklmn"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    std::string text = k.text;
    i8 position = k.start;
    expect_refused(text, position, k.message);
    EXPECT_EQ(text, k.after);
    EXPECT_EQ(position, k.start);
  }
}

// A number beyond the range of the reals (a coefficient or point of a
// statement) would read as an infinity: it is an error naming the field.
TEST(MiInintr, NumbersBeyondTheRangeOfTheReals) {
  struct Case {
    std::string text;
    i8 start;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"1e400 1 2 3", 1, "value out of range at 1e400 1 2 3"},
      {"2.5 -1e400", 5, "value out of range at -1e400"},
      {"x 1.0d999", 3, "value out of range at 1.0d999"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    std::string text = k.text;
    i8 position = k.start;
    expect_refused(text, position, k.message);
  }
  // The largest reals still read.
  std::string text = "1.7e308";
  i8 position = 1, ival = 0;
  wp rval = 0.0;
  ERROR_HANDLER eh;
  MI_ININTR(eh, text, position, ival, rval, static_cast<i8>(text.size()));
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_EQ(rval, 1.7e308);
}

}  // namespace
}  // namespace miv
