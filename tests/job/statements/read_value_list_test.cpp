#include "job/statements/read_value_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../first_line_fixture.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "../../support/site_labels.hpp"

namespace miv {
namespace {

struct LIST {
  std::vector<wp> values;
  i8 flag = -1;
  i8 position = -1;
};

class ReadValueList : public testing_lines::FirstLineRead {
 protected:
  test_support::SITE_LABELS site{{"low", "lower", "high"}};

  // The list of the first line of `text` (later lines are its continuation
  // lines), with room for `room` values.
  LIST read(const std::string& text, i8 room = 30, bool real = false, VALUE_LIST_LEVELS levels = {}) {
    open(text);
    std::vector<wp> list(static_cast<std::size_t>(room), -99.0);
    LIST r;
    i8 count = -1;
    r.position = 0;
    READ_VALUE_LIST(eh, {.gd = state, .unit = unit, .path = path}, r.position, list, count, real, r.flag, levels);
    EXPECT_GE(count, 0);
    EXPECT_LE(count, room);
    list.resize(static_cast<std::size_t>(std::max<i8>(count, 0)));
    r.values = list;
    return r;
  }
  LIST read_levels(const std::string& text, i8 room = 30) { return read(text, room, false, {1, &site.tables}); }

  // The messages of the handler as "type: text".
  std::vector<std::string> messages() const {
    std::vector<std::string> m;
    for (i8 i = 1; i <= eh.n_messages; ++i)
      m.push_back(std::to_string(eh.message(i).etype) + ": " + eh.message(i).message);
    return m;
  }
};

std::vector<wp> over(std::vector<wp> v, wp d) {
  for (wp& x : v) x /= d;
  return v;
}

const std::string OPEN_BRACE =
    "3: invalid syntax on predict statement weight/values list, valid syntax example is {10 12 : 20} / 3";

TEST_F(ReadValueList, NumbersRangesRepeatsAndGroups) {
  struct CASE {
    std::string line;
    std::vector<wp> values;
    i8 flag = 0;
    bool real = false;
    std::vector<std::string> messages = {};
  };
  const std::vector<CASE> cases = {
      {"1 2 3", {1, 2, 3}},
      {"1,2,3", {1, 2, 3}},
      {"1 : 4", {1, 2, 3, 4}},
      {"1...4", {1, 2, 3, 4}},
      {"2 4 : 10", {2, 4, 5, 6, 7, 8, 9, 10}},
      {"2 4 : 10", {2, 4, 6, 8, 10}, 0, true,
       {"2: " + fixed_length("Expanded ... 2 4 : 10  with STEP of   2.000", 56)}},
      // A decimal point earlier in the list makes it a real list.
      {"2.0 4 : 10", {2, 4, 6, 8, 10}, 0, false,
       {"2: " + fixed_length("Expanded ... 2.0 4 : 10  with STEP of   2.000", 56)}},
      {"0.5 1 : 2.2", {0.5, 1, 1.5, 2}, 0, false,
       {"2: " + fixed_length("Expanded ... .5 1 : 2.2  with STEP of  0.5000", 56)}},
      {"10 : 7", {10, 9, 8, 7}, 0, false, {"2: " + fixed_length("Expanded ... 10 : 7  with STEP of  -1.000", 56)}},
      // A step pointing away from the end after two values turns to -1.
      {"1.0 3 : 0", {1, 3, 2, 1, 0}, 0, false,
       {"3: list step size changed from 2.003.000.00", "9999: parsing: 1.0 3 : 0 ",
        "2: " + fixed_length("Expanded ... 1.0 3 : 0  with STEP of  -1.000", 56)}},
      {"3*5", {5, 5, 5}},
      {"1 3* 5 2", {1, 5, 5, 5, 2}},
      {"0*5", {}},
      {"1 0*5 2", {1, 2}},
      // A negative count is a syntax error; the values before it stay.
      {"4 -1*5", {4, -1}, 1},
      {"-1*5", {-1}, 1},
      {"6/3", {2}},
      {"6/0", {6}, 1},
      {"/3", {}, 1},
      {"*3", {}, 1},
      {"{10 12 : 20} / 3", over({10, 12, 13, 14, 15, 16, 17, 18, 19, 20}, 3)},
      {"{10 12 : 20} / 3", over({10, 12, 14, 16, 18, 20}, 3), 0, true,
       {"2: " + fixed_length("Expanded ... {10 12 : 20 with STEP of   2.000", 56)}},
      {"1 {2 3}*2 4", {1, 4, 6, 4}},
      {"{1 2}/0", {1, 2}, 1, false, {OPEN_BRACE}},
      {"{1 2}", {1, 2}, 1, false, {OPEN_BRACE}},
      {"{1 2} x", {1, 2}, 1, false, {OPEN_BRACE}},
      {"{1 2 3", {1, 2, 3}, 1, false, {OPEN_BRACE}},
      {"1 2}/2", {1, 2}, 1},
      {": 4", {}, 1},
      {"0 : *5 7", {}, 1},
      {"2 : 2", {2}, 1},
      {"(1 2)", {1, 2}, 0, false,
       {"3: illegal character '(' in predict is ignored", "9999: context: (1 2)",
        "3: illegal character ')' in predict is ignored", "9999: context: (1 2)"}},
      {"a 1 2", {}},
      // A missing code is a value; the scan goes on after its separator.
      {"1 . 3", {1, MISSING_VALUE, 3}},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE("'" + k.line + "'" + (k.real ? " real" : ""));
    const LIST r = read(k.line, 30, k.real);
    EXPECT_EQ(r.values, k.values);
    EXPECT_EQ(r.flag, k.flag);
    EXPECT_EQ(messages(), k.messages);
  }
  // From 50 values on a step pointing away turns without a Warning.
  std::vector<wp> quiet(49, 0.0);
  quiet.insert(quiet.end(), {1, 2, 1, 0});
  const LIST r = read("49*0 1 2 : 0", 60);
  EXPECT_EQ(r.values, quiet);
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"2: " + fixed_length("Expanded ... *0 1 2 : 0  with STEP of  -1.000", 56)}));
}

TEST_F(ReadValueList, TheRoomOfTheList) {
  // A value beyond the room, or a range or repeat that would pass it.
  for (const auto& [line, values] : std::vector<std::pair<std::string, std::vector<wp>>>{
           {"1 2 3 4", {1, 2, 3}},
           {"1 : 5", {1}},
           {"1 : 1e300", {1}},
           {"2 4*5", {2, 4}},
       }) {
    SCOPED_TRACE(line);
    const LIST r = read(line, 3);
    EXPECT_EQ(r.values, values);
    EXPECT_EQ(r.flag, 1);
  }
  EXPECT_EQ(read("1 : 3", 3).values, (std::vector<wp>{1, 2, 3}));
  EXPECT_EQ(read("3*7", 3).flag, 0);
}

TEST_F(ReadValueList, WhereTheListEnds) {
  // A letter or "!" ends the list with the position on the column before.
  for (const auto& [line, position] : std::vector<std::pair<std::string, i8>>{
           {"1 2 x=3", 4}, {"1 2 !SKIP 3", 4}, {"1 2!X", 3}, {"7 @", 2}}) {
    SCOPED_TRACE(line);
    const LIST r = read(line);
    EXPECT_EQ(r.values.size(), line[0] == '7' ? 1u : 2u);
    EXPECT_EQ(r.flag, 0);
    EXPECT_EQ(r.position, position);
    EXPECT_EQ(eh.n_messages, 0);
  }
  // The list starts after the given position.
  open("9 9 1 2");
  std::vector<wp> list(5);
  i8 count = 0, flag = 0, position = 4;
  READ_VALUE_LIST(eh, {.gd = state, .unit = unit, .path = path}, position, list, count, false, flag);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(list[0], 1.0);
}

TEST_F(ReadValueList, ContinuationLines) {
  EXPECT_EQ(read("1 2,\n3 : 5").values, (std::vector<wp>{1, 2, 3, 4, 5}));
  EXPECT_EQ(read("1 2 ,  \n3...4 ,\n5").values, (std::vector<wp>{1, 2, 3, 4, 5}));
  const LIST ended = read("1 2,");
  EXPECT_EQ(ended.values, (std::vector<wp>{1, 2}));
  EXPECT_EQ(ended.flag, 1);
  // FORCE fills the list over lines, and from the next line when nothing
  // precedes it.
  const LIST forced = read("1 2 FORCE\n3\n4 5\n7", 5);
  EXPECT_EQ(forced.values, (std::vector<wp>{1, 2, 3, 4, 5}));
  EXPECT_EQ(forced.flag, 0);
  EXPECT_EQ(read("FORCE\n1 2\n3", 3).values, (std::vector<wp>{1, 2, 3}));
  const LIST short_input = read("1 FORCE\n2", 5);
  EXPECT_EQ(short_input.values, (std::vector<wp>{1, 2}));
  EXPECT_EQ(short_input.flag, 1);
  // Only upper case.
  EXPECT_EQ(read("1 force\n2", 5).values, (std::vector<wp>{1}));
}

TEST_F(ReadValueList, LevelNames) {
  // (A quote as the first item would name a file.)
  const LIST r = read_levels("2 'high' \"low\" 2*'lower' 'hi' : 5");
  EXPECT_EQ(r.values, (std::vector<wp>{2, 3, 1, 2, 2, 3, 4, 5}));
  EXPECT_EQ(r.flag, 0);
  EXPECT_EQ(eh.n_messages, 0);

  // With a factor a range steps by the last difference.
  EXPECT_EQ(read_levels("2 4 : 10").values, (std::vector<wp>{2, 4, 6, 8, 10}));

  const LIST bad = read_levels("1 'low' 'mid' 3");
  EXPECT_EQ(bad.values, (std::vector<wp>{1, 1}));
  EXPECT_EQ(bad.flag, 1);
  EXPECT_EQ(messages(), (std::vector<std::string>{"4: error in list: mid is not recognised as a level of site",
                                                  "9999: 1       'mid  ..."}));

  // Without a factor a quote is passed over and the name ends the list.
  EXPECT_EQ(read("1 'low' 2").values, (std::vector<wp>{1}));
  // A factor without its label tables.
  const LIST missing = read("1 2", 30, false, {.factor = 1});
  EXPECT_TRUE(missing.values.empty());
  EXPECT_EQ(messages(), (std::vector<std::string>{"999: Not all the required arguments are present"}));
  EXPECT_EQ(eh.message(1).routine, "W7KPVCLIT");
}

class ValueListFile : public ReadValueList {
 protected:
  std::string values = dir.file("values.txt");

  void write(const std::string& text) { testing_files::write_file(values, text); }
  // The list of a line naming the file, and whether the file was closed.
  LIST read_file(const std::string& after, i8 room = 30, VALUE_LIST_LEVELS levels = {}) {
    const LIST r = read("  '" + values + "'" + after, room, false, levels);
    UNIT_INQUIRY q;
    EXPECT_EQ(UNIT_INQUIRE_FILE(values, q), IOSTAT_OK);
    EXPECT_EQ(q.unit, -1) << "the file is left open";
    return r;
  }
  std::string statement(const std::string& after = "") const { return "  '" + values + "'" + after; }
};

TEST_F(ValueListFile, EveryNumberOrOneFieldOfEachRecord) {
  write("1 2 3 # a comment 9\n\n4,5\t6\n# only a comment\n7 8\n9\n");
  LIST r = read_file("");
  EXPECT_EQ(r.values, (std::vector<wp>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(r.flag, 0);
  EXPECT_EQ(eh.n_messages, 0);
  // The name is blanked and the position left on the closing quote.
  EXPECT_EQ(r.position, static_cast<i8>(values.size()) + 4);
  EXPECT_TRUE(is_blank(state.current_line));

  EXPECT_EQ(read_file(",*").values, (std::vector<wp>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(read_file(",-2").values, (std::vector<wp>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  r = read_file(",3 5");
  EXPECT_EQ(r.values, (std::vector<wp>{3, 6}));
  // The field selection is blanked with the name; the rest of the line stays.
  EXPECT_EQ(trim(state.current_line), std::string(values.size() + 7, ' ') + "5");
  EXPECT_EQ(read_file(",1").values, (std::vector<wp>{1, 4, 7, 9}));
  EXPECT_EQ(read_file(",0").values, (std::vector<wp>{1, 4, 7, 9}));
  EXPECT_EQ(read_file(",2").values, (std::vector<wp>{2, 5, 8}));
}

TEST_F(ValueListFile, NonNumericFieldsAndAFullList) {
  // A word drops itself and the rest of its record; a missing code ending a
  // record is kept as read, one before other fields is dropped like a word;
  // a number joined to other characters is no number.
  write("1 2 abc 4\nxyz 5\n6 NA\n7 NA 8\n9 12x 13\n10\n");
  const LIST r = read_file(",*");
  EXPECT_EQ(r.values, (std::vector<wp>{1, 2, 6, MISSING_VALUE, 7, 9, 10}));
  EXPECT_EQ(r.flag, 0);
  const std::string in_file = "9999: in secondary input file: " + trim(statement(",*"));
  EXPECT_EQ(messages(), (std::vector<std::string>{"3: Ignoring non-numeric value:  abc 4", in_file,
                                                  "3: Ignoring non-numeric value: xyz 5", in_file,
                                                  "3: Ignoring non-numeric value:  NA 8", in_file,
                                                  "3: Ignoring non-numeric value:  12x 13", in_file}));

  write("1 2 3\n4 5 6\n");
  const LIST full = read_file("", 4);
  EXPECT_EQ(full.values, (std::vector<wp>{1, 2, 3, 4}));
  EXPECT_EQ(full.flag, 0);
  EXPECT_EQ(messages(), (std::vector<std::string>{"3: Exhausted space for levels list:" +
                                                  trim(statement().substr(0, 50))}));
}

TEST_F(ValueListFile, LevelNamesOfAFactor) {
  write("site 'high' 'low' 2\nsite \"lower\"\n3 1\n");
  const LIST r = read_file("", 30, {1, &site.tables});
  EXPECT_EQ(r.values, (std::vector<wp>{3, 1, 2, 2, 3, 1}));
  EXPECT_EQ(r.flag, 0);
  EXPECT_EQ(eh.n_messages, 0);

  write("'low' 'none' 'high'\n");
  const LIST bad = read_file("", 30, {1, &site.tables});
  EXPECT_EQ(bad.values, (std::vector<wp>{1}));
  EXPECT_EQ(bad.flag, 1);
  ASSERT_GE(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "error in list: none is not recognised as a level of site");
}

TEST_F(ValueListFile, NamesThatAreNoFile) {
  // A file that cannot be opened: the Warning, and the scan goes on after
  // the name.
  const std::string absent = dir.file("absent.txt");
  LIST r = read("'" + absent + "' 4 5");
  EXPECT_EQ(r.values, (std::vector<wp>{4, 5}));
  EXPECT_EQ(messages(), (std::vector<std::string>{"3: Failed to open " + absent}));
  // No closing quote, or nothing between the quotes: no file name.
  r = read("'' 4 5");
  EXPECT_EQ(r.values, (std::vector<wp>{4, 5}));
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_EQ(read("'4 5").values, (std::vector<wp>{4, 5}));
}

TEST(ReplaceEllipsis, EveryEllipsisWithinTheLength) {
  std::string t = "1...5 7....9 2...";
  REPLACE_ELLIPSIS(t, 14);
  EXPECT_EQ(t, "1  :5 7  :.9 2...");
}

}  // namespace
}  // namespace miv
