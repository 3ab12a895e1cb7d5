// Value lists of statement texts: numbers, ranges, repeats, divisors, brace
// groups and value files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "job/statements/value_lists.hpp"
#include "../scratch_files_fixture.hpp"
#include "../statement_model_fixture.hpp"

namespace miv {
namespace {

using job_test::padded;

// What "NA" in a value file and a lone "." in a list read as. The tests compare it exactly, so it
// must be the same double that the reader stores.
constexpr wp missing = -1e-37;

// The messages of a handler, trailing blanks removed.
std::vector<std::string> trimmed_messages(const ERROR_HANDLER& eh) {
  std::vector<std::string> t;
  // Messages are numbered from 1, so the loop includes n_messages itself.
  for (i8 i = 1; i <= eh.n_messages; ++i) t.push_back(trim(eh.message(i).message));
  return t;
}

// What one call of the reader leaves behind. The text is kept because the reader edits it in
// place, and the position because it is both input and output.
struct RESULT {
  std::vector<wp> values;
  bool error = false;
  i8 position = 0;
  std::string text;
};

// Calls the reader once with its outputs preset to values that a correct run must overwrite, and
// checks the count and the room on the way. The position is the last column already consumed, so 0
// starts at the first character.
RESULT read(ERROR_HANDLER& eh, const std::string& text, bool step_flag, std::size_t room = 20, i8 position = 0) {
  RESULT r;
  r.text = padded(text);
  // One element more than the span shows to the reader; it must still hold 99.0 afterwards.
  std::vector<wp> v(room + 1, 99.0);
  // A reader that leaves the count unset fails the check for n >= 0.
  i8 n = -1;
  // Turns the flag on before the call, so a good list passes only if the reader clears it.
  r.error = !r.error;
  r.position = position;
  W7KPVCLIT(eh, r.text, r.position, std::span<wp>(v.data(), room), n, step_flag, r.error);
  EXPECT_GE(n, 0);
  EXPECT_LE(n, static_cast<i8>(room));
  EXPECT_EQ(v[room], 99.0) << "written past the room";
  // EXPECT_GE does not end the function, so a count still at -1 is raised to 0 here; otherwise the
  // range would run backwards.
  r.values.assign(v.begin(), v.begin() + std::max<i8>(n, 0));
  return r;
}

TEST(W7kpvclit, ListForms) {
  struct CASE {
    std::string text;
    bool step_flag;
    std::vector<wp> values;
    bool error;
    std::vector<std::string> messages;
    std::size_t room = 20;
  };
  // Starts with one blank. The rows whose text ends in "9 " add a second, while the brace row ends
  // in "20" and has one.
  const std::string notice2 = " with STEP of   2.000";
  // Without the flag "1 3 : 9" counts on from 3 by 1; with it the step is 3 - 1 = 2, giving 1 3 5
  // 7 9. In "3*7" the number before the star is a count, giving three sevens, but after a brace
  // group the star multiplies: "{1 2} * 3 4" gives 3 6 and then a plain 4. A negative count takes
  // values back: "1 -1*5" drops the 1 and leaves an empty list without an error. Rows with an
  // error still expect the values read up to that point, as 6 for "6 / 0".
  const CASE cases[] = {
      {"1 2 3", false, {1, 2, 3}, false, {}},
      {"1 : 5", false, {1, 2, 3, 4, 5}, false, {}},
      {"1 : 5.5", false, {1, 2, 3, 4, 5}, false, {}},
      {"1 ... 4", false, {1, 2, 3, 4}, false, {}},
      {"1 3 : 9", false, {1, 3, 4, 5, 6, 7, 8, 9}, false, {}},
      {"1 3 : 9", true, {1, 3, 5, 7, 9}, false, {"Expanded ... 1 3 : 9 " + notice2}},
      // A point turns the steps from the values on.
      {"1.0 3.0 : 9", false, {1, 3, 5, 7, 9}, false, {"Expanded ... .0 3.0 : 9 " + notice2}},
      {"5 : 1", false, {5, 4, 3, 2, 1}, false, {"Expanded ... 5 : 1  with STEP of  -1.000"}},
      {"10 8 : 2",
       false,
       {10, 8, 7, 6, 5, 4, 3, 2},
       false,
       {"list step size changed from 1.00 8.00 2.00", "parsing: 10 8 : 2",
        "Expanded ... 10 8 : 2  with STEP of  -1.000"}},
      {"{10 12 : 20} / 3",
       true,
       {10.0 / 3, 12.0 / 3, 14.0 / 3, 16.0 / 3, 18.0 / 3, 20.0 / 3},
       false,
       {"Expanded ... {10 12 : 20" + notice2}},
      {"{1 2} * 3 4", false, {3, 6, 4}, false, {}},
      {"3*7", false, {7, 7, 7}, false, {}},
      {"0*7", false, {}, false, {}},
      {"2 * 7", false, {7, 7}, false, {}},
      {"1 -1*5", false, {}, false, {}},
      {"6 / 2", false, {3}, false, {}},
      {"6 / 0", false, {6}, true, {}},
      {"/ 2", false, {}, true, {}},
      {"*2", false, {}, true, {}},
      {": 5", false, {}, true, {}},
      {"2 : 2", false, {2}, true, {}},
      {"{1 2}", false, {1, 2}, true, {}},
      {"{1 2} 3", false, {1, 2}, true, {}},
      {"1 2}", false, {1, 2}, true, {}},
      {"{1 2",
       false,
       {1, 2},
       true,
       {"invalid syntax on predict statement weight/values list, valid syntax example is {10 12 : 20} / 3"}},
      {"1 (2)",
       false,
       {1, 2},
       false,
       {"illegal character '(' in predict is ignored", "context: 1 (2)", "illegal character ')' in predict is ignored",
        "context: 1 (2)"}},
      {"1 2, ", false, {1, 2}, false, {}},
      {"1 2 FORCE", false, {1, 2}, false, {}},
      {"1 # 2", false, {1, 2}, false, {}},
      // The room: C values fit, C + 1 do not; a range that would pass C
      // stores none of its values.
      {"1 2 3", false, {1, 2, 3}, false, {}, 3},
      {"1 2 3 4", false, {1, 2, 3}, true, {}, 3},
      {"1 : 4", false, {1}, true, {}, 3},
      {"1 : 3", false, {1, 2, 3}, false, {}, 3},
      {"2*7", false, {7, 7}, false, {}, 2},
      {"3*7", false, {3}, true, {}, 2},
  };
  for (const CASE& c : cases) {
    // "1 3 : 9" is in the table with both settings, so the trace names the flag as well as the
    // text.
    SCOPED_TRACE(c.text + (c.step_flag ? " (steps from values)" : ""));
    ERROR_HANDLER eh;
    const RESULT r = read(eh, c.text, c.step_flag, c.room);
    EXPECT_EQ(r.error, c.error);
    // The loop below indexes both vectors by the expected size, so a difference in size has to end
    // the test first.
    ASSERT_EQ(r.values.size(), c.values.size());
    // Allows a few units in the last place, which quotients such as 10.0 / 3 may need.
    for (std::size_t i = 0; i < c.values.size(); ++i) EXPECT_DOUBLE_EQ(r.values[i], c.values[i]) << i;
    EXPECT_EQ(trimmed_messages(eh), c.messages);
    // A bad list is reported through the error flag alone; it does not ask the job to stop.
    EXPECT_FALSE(eh.terminate);
  }
}

TEST(W7kpvclit, WhereTheListStopsAndWhatItLeavesInTheText) {
  // One handler serves the whole test, so the check for no messages further down covers the calls
  // before it too.
  ERROR_HANDLER eh;
  RESULT r = read(eh, "1 2 !X", false);
  EXPECT_EQ(r.values, (std::vector<wp>{1, 2}));
  EXPECT_EQ(r.position, 4);  // the column before the "!"
  r = read(eh, "1 2 abc", false);
  EXPECT_EQ(r.position, 4);
  // Position 4 is the last column of "skip", so reading starts at column 5.
  r = read(eh, "skip 7 8", false, 20, 4);
  EXPECT_EQ(r.values, (std::vector<wp>{7, 8}));
  r = read(eh, "1 . 2", false);
  EXPECT_EQ(r.values, (std::vector<wp>{1, missing, 2}));
  r = read(eh, "1 2 FORCE", false);
  EXPECT_EQ(trim(r.text), "1 2");
  // The three dots become two blanks and a colon, which keeps the length and so the columns of
  // what follows.
  r = read(eh, "1 ... 4", false);
  EXPECT_EQ(trim(r.text), "1   : 4");
  r = read(eh, "   ", false);
  EXPECT_FALSE(r.error);
  EXPECT_TRUE(r.values.empty());
  EXPECT_EQ(eh.n_messages, 0);
  // A forced list with nothing after the position.
  r = read(eh, "FORCE", false);
  EXPECT_TRUE(r.values.empty());
  EXPECT_EQ(trimmed_messages(eh),
            std::vector<std::string>{"SHOULD NOT BE GETTING HERE - AS IT REQUIRED READING FROM THE PMI_FILE??"});
}

// Compare "1 -1*5" in ListForms, which has one value to take back. Here "-2*5" has none before it,
// and the count itself stays in the list as a value.
TEST(W7kpvclit, RepeatsBeyondTheListAreRefused) {
  // Below the start of the list, or a count no integer holds: the error flag,
  // the values untouched.
  for (const auto& [text, first] : {std::pair{"-2*5", -2.0}, std::pair{"1e30*5", 1e30}, std::pair{"-1e300*5", -1e300}}) {
    SCOPED_TRACE(text);
    ERROR_HANDLER eh;
    const RESULT r = read(eh, text, false);
    EXPECT_TRUE(r.error);
    EXPECT_EQ(r.values, (std::vector<wp>{first}));
  }
}

using VALUE_FILES = job_test::SCRATCH_FILES;

TEST_F(VALUE_FILES, AllNumbersAndFieldModes) {
  {
    // A word that is no number drops the rest of its line: "3 x 4" yields 3, and the message
    // quotes "x 4". Commas and tabs separate like blanks, "#" ends a line, and the empty line adds
    // nothing.
    const std::string f = file("v.txt", "1 2 NA\n\n3 x 4\n# a comment\n5,6\t7 # 8\n");
    ERROR_HANDLER eh;
    const RESULT r = read(eh, "'" + f + "' 9", false);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.values, (std::vector<wp>{1, 2, missing, 3, 5, 6, 7}));
    EXPECT_EQ(trimmed_messages(eh), (std::vector<std::string>{"Ignoring non-numeric value:  x 4",
                                                               "in secondary input file: '" + f + "' 9"}));
    // The name is blanked; what follows it is not read; the position is on the closing quote.
    EXPECT_EQ(trim(r.text), std::string(f.size() + 3, ' ') + "9");
    EXPECT_EQ(r.position, static_cast<i8>(f.size()) + 2);
  }
  {
    // Field 2 of each line: 1, then nothing for the line "3", which has one field, then 5. "NA"
    // and the word "e" both become the missing value, the latter without a message, unlike in the
    // mode above.
    const std::string f = file("f.txt", "a 1 2\n3\nb,5, 6\nc NA\nd e\n");
    ERROR_HANDLER eh;
    const RESULT r = read(eh, "\"" + f + "\",2", false);
    EXPECT_EQ(r.values, (std::vector<wp>{1, 5, missing, missing}));
    EXPECT_EQ(eh.n_messages, 0);
  }
  {
    const std::string f = file("s.txt", "1 2\n3\n");
    ERROR_HANDLER eh;
    // With "*" the fields are taken line after line, so lines may differ in length.
    const RESULT r = read(eh, "'" + f + "',*", false);
    EXPECT_EQ(r.values, (std::vector<wp>{1, 2, 3}));
  }
}

TEST_F(VALUE_FILES, RoomMissingFilesAndLongLines) {
  {
    const std::string f = file("v.txt", "1 2\n3\n");
    ERROR_HANDLER eh;
    const std::string text = "'" + f + "'";
    const RESULT r = read(eh, text, false, 2);
    EXPECT_EQ(r.values, (std::vector<wp>{1, 2}));
    // A file that overfills the room is cut off with a message, whereas a list typed in the text
    // sets the error flag, as "1 2 3 4" with room 3 does.
    EXPECT_FALSE(r.error);
    EXPECT_EQ(trimmed_messages(eh),
              std::vector<std::string>{"Exhausted space for levels list:" + trim(text.substr(0, 50))});
  }
  {
    const std::string f = (dir / "none.txt").string();
    ERROR_HANDLER eh;
    // When the file cannot be opened, reading goes on behind the name and yields 4 and 5; behind a
    // file that opens, the 9 of the first test is left alone.
    const RESULT r = read(eh, "'" + f + "' 4 5", false);
    EXPECT_EQ(r.values, (std::vector<wp>{4, 5}));
    EXPECT_EQ(trimmed_messages(eh), std::vector<std::string>{"Failed to open " + f});
  }
  {
    // Lines are read whole: 3000 values on one line of 6000 characters.
    std::string line;
    for (int i = 1; i <= 3000; ++i) line += std::to_string(i % 10) + " ";
    const std::string f = file("long.txt", line + "\n");
    ERROR_HANDLER eh;
    // The room of 5000 is larger than the 3000 values, so a short result can come only from the
    // line being cut.
    const RESULT r = read(eh, "'" + f + "'", false, 5000);
    ASSERT_EQ(r.values.size(), 3000u);
    // Index 2999 holds the value for i = 3000, and 3000 % 10 is 0; the one before it is 2999 % 10
    // = 9.
    EXPECT_EQ(r.values[2999], 0.0);
    EXPECT_EQ(r.values[2998], 9.0);
  }
}

}  // namespace
}  // namespace miv
