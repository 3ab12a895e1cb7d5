/*
 * Checks that JSON arrays, and objects made of arrays, are listed either as lines on an open unit
 * or, when no unit is given, as messages in the error handler. A test parses its document with
 * doc(), calls the listing routines and compares messages() or listing_lines() with the expected
 * texts. Tests that write to a file call open_listing() first, and listing_lines() closes that
 * unit before reading the file back. After each test TearDown() checks that the handler's routine
 * stack is empty and that no JSON error is pending.
 */
#include "json/json_listing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/fileio/units.hpp"

namespace miv {
namespace {

using TEXTS = std::vector<std::string>;

struct LINE {
  i8 etype;
  std::string text;
  bool operator==(const LINE&) const = default;
};
using LINES = std::vector<LINE>;

// GoogleTest finds this by argument-dependent lookup, so a failed comparison shows type and text
// instead of raw bytes.
void PrintTo(const LINE& l, std::ostream* os) { *os << l.etype << ":" << l.text; }

constexpr i8 NOTE = ETYPE_NOTE;
constexpr i8 CONT = ETYPE_CONTINUATION;
constexpr i8 ERR = ETYPE_ERROR;

class Listing : public ::testing::Test {
 protected:
  JSON_CORE json;
  ERROR_HANDLER eh;
  // Owns the parsed tree. Pointers from doc() point into it and die with the next doc() call.
  JSON_OWNED root;
  std::filesystem::path file;
  // -1 means that no unit is open; TearDown() relies on this.
  i4 unit = -1;

  JPTR doc(std::string_view text) {
    root = json.parse(text);
    EXPECT_FALSE(json.failed()) << json.error_message();
    return root.get();
  }
  LINES messages() const {
    LINES m;
    // Messages are numbered from 1, so the last one is n_messages itself.
    for (i8 i = 1; i <= eh.n_messages; ++i) m.push_back({eh.message(i).etype, eh.message(i).message});
    return m;
  }
  // A fresh listing file on a free unit.
  void open_listing() {
    file = std::filesystem::temp_directory_path() /
           ("json_listing_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt");
    ASSERT_EQ(UNIT_OPEN_NEW(unit, {.file = file.string(), .action = "write", .status = "replace"}), 0);
  }
  // Closes the listing and returns its lines.
  TEXTS listing_lines() {
    EXPECT_EQ(UNIT_CLOSE(unit), 0);
    // Marks the unit as closed, so that TearDown() does not close it a second time.
    unit = -1;
    TEXTS lines;
    i4 in = -1;
    EXPECT_EQ(UNIT_OPEN_NEW(in, {.file = file.string(), .action = "read", .status = "old"}), 0);
    std::string line;
    while (UNIT_READ_LINE(in, line) == 0) lines.push_back(line);
    UNIT_CLOSE(in);
    return lines;
  }
  void TearDown() override {
    if (unit >= 0) UNIT_CLOSE(unit);
    if (!file.empty()) std::filesystem::remove(file);
    EXPECT_EQ(eh.stack.size, 0) << "routine names left on the stack";
    EXPECT_FALSE(json.failed()) << "a JSON error was left pending";
  }
};

TEST_F(Listing, ArrayValuesAsLinesOnAUnit) {
  JPTR job = doc(R"({"comments":["first  ","second",3,2.5],"h":["x"],"empty":[]})");
  open_listing();
  OUTPUT_JSON_ARRAY_VALUES(eh, json, job, {.path = "comments", .unit = unit});
  OUTPUT_JSON_ARRAY_VALUES(eh, json, job, {.path = "h", .heading = "heading  ", .unit = unit});
  // A heading waits for a first element: an empty array and an absent member both leave no line
  // and no message.
  OUTPUT_JSON_ARRAY_VALUES(eh, json, job, {.path = "empty", .heading = "never shown", .unit = unit});
  OUTPUT_JSON_ARRAY_VALUES(eh, json, job, {.path = "absent", .heading = "never shown", .unit = unit});
  // Lines on a unit lose their trailing blanks, and numbers are listed as their text.
  EXPECT_EQ(listing_lines(), (TEXTS{"first", "second", "3", "2.5", "heading", "x"}));
  EXPECT_EQ(eh.n_messages, 0);
}

TEST_F(Listing, ArrayValuesAsNotes) {
  JPTR job = doc(R"({"c":["first","second  "],"empty":[]})");
  OUTPUT_JSON_ARRAY_VALUES(eh, json, job, {.path = "c", .heading = "h  "});
  // Without a heading the first element opens the note and the others continue it. Elements keep
  // their trailing blanks here, while the heading "h  " loses them.
  OUTPUT_JSON_ARRAY_VALUES(eh, json, json.get(job, "c"));
  OUTPUT_JSON_ARRAY_VALUES(eh, json, job, {.path = "empty", .heading = "h"});
  OUTPUT_JSON_ARRAY_VALUES(eh, json, job, {.path = "absent"});
  EXPECT_EQ(messages(), (LINES{{NOTE, "h"},
                               {CONT, "first"},
                               {CONT, "second  "},
                               {NOTE, "first"},
                               {CONT, "second  "}}));
  for (i8 i = 1; i <= eh.n_messages; ++i) {
    EXPECT_EQ(eh.message(i).routine, "OUTPUT_JSON_ARRAY_VALUES");
  }
  EXPECT_FALSE(eh.terminate);
}

TEST_F(Listing, ElementsThatAreNotValuesStopTheListing) {
  JPTR job = doc(R"({"c":[1,true,2],"d":[false,"x"],"s":"text"})");
  OUTPUT_JSON_ARRAY_VALUES(eh, json, job, {.path = "c", .heading = "h"});
  // The first element already fails, so not even the heading appears. In "c" the heading and 1
  // were out before true ended the listing, and 2 is not reached.
  OUTPUT_JSON_ARRAY_VALUES(eh, json, job, {.path = "d", .heading = "h"});
  OUTPUT_JSON_ARRAY_VALUES(eh, json, job, {.path = "s"});
  EXPECT_EQ(messages(), (LINES{{NOTE, "h"},
                               {CONT, "1"},
                               {ERR, "something went wrong processing c"},
                               {ERR, "something went wrong processing d"},
                               {ERR, "something went wrong processing s"}}));
  EXPECT_EQ(eh.message(3).ecode, 1003);
  EXPECT_FALSE(eh.terminate);  // the caller carries on
}

TEST_F(Listing, MacroVariablesBecomeNotesHeadedByTheirNames) {
  JPTR job = doc(R"({"macro_variables":{"a":["x"],"p":"plain","b":["y","z"]}})");
  // The plain member "p" gives an error naming its full path, and the walk goes on to "b".
  OUTPUT_JSON_OBJECT_WITH_ARRAYS(eh, json, job, {.path = "macro_variables", .heading = "macro variable"});
  EXPECT_EQ(messages(), (LINES{{NOTE, "macro variable a :"},
                               {CONT, "x"},
                               {ERR, "something went wrong processing macro_variables.p"},
                               {NOTE, "macro variable b :"},
                               {CONT, "y"},
                               {CONT, "z"}}));
  EXPECT_FALSE(eh.terminate);

  // Without a heading the member's name alone; on a unit as lines.
  eh = ERROR_HANDLER{};
  open_listing();
  OUTPUT_JSON_OBJECT_WITH_ARRAYS(eh, json, json.get(job, "macro_variables"), {.unit = unit});
  EXPECT_EQ(listing_lines(), (TEXTS{"a", "x", "b", "y", "z"}));
  EXPECT_EQ(eh.n_messages, 1);  // the plain member

  // Not an object, or not there.
  eh = ERROR_HANDLER{};
  // The node is passed without a path, yet the error names its place in the tree. An absent member
  // gives no message.
  OUTPUT_JSON_OBJECT_WITH_ARRAYS(eh, json, json.get(job, "macro_variables.a"));
  OUTPUT_JSON_OBJECT_WITH_ARRAYS(eh, json, job, {.path = "absent"});
  EXPECT_EQ(messages(), (LINES{{ERR, "something went wrong processing macro_variables.a"}}));
}

TEST_F(Listing, AUnitThatRefusesTheLinesIsReported) {
  JPTR job = doc(R"({"c":["a","b"]})");
  OUTPUT_JSON_ARRAY_VALUES(eh, json, job, {.path = "c", .unit = 4321});
  // Two elements but one message: the refusal is not repeated for each line.
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "could not write to unit 4321: unit not open");
  EXPECT_EQ(eh.message(1).etype, ETYPE_ERROR);
}

}  // namespace
}  // namespace miv
