// The lines of a pedigree file driven one by one through the set-up: the
// clean-up of a line, its fields and sex codes, and the rules that turn the
// fields into entries (parents first, roles, genetic groups, repeated lines).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/base/ftext.hpp"
#include "data/identifiers/unpack_identifier.hpp"
#include "relmat/pedigree_file/pedigree_setup.hpp"

namespace miv {
namespace {

// One message as the tests compare it: its type and its text. The defaulted equality needs both to
// match, so a right text under a wrong type still fails. Type 9999 marks the continuation lines
// that follow a message in the expected lists.
struct MSG {
  i8 type;
  std::string text;
  bool operator==(const MSG&) const = default;
};

// Lets gtest print a failed comparison as type and text instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const MSG& m) { return os << m.type << ":" << m.text; }

// One set-up, fed lines as the reader would put them in its buffer.
struct Feed {
  ERROR_HANDLER eh;
  PEDIGREE_SETUP_OPTIONS o;
  PEDIGREE_WORK_DATA w;
  GTLINE_DATA gd;
  // Held by pointer because the first note and IDWIDTH have to be in place before the set-up is
  // built. It is declared after the members handed to it, so it is destroyed before them.
  std::unique_ptr<PEDIGREE_SETUP> s;
  PEDIGREE_LINE last = PEDIGREE_LINE::taken;
  i8 method = 3, identifiers = 0;

  // Leaves the set-up where the first line can be taken: start() has been called with the number
  // of groups and one record is open. The default width of 5 stores identifiers as names; tests of
  // integer identifiers pass 1.
  explicit Feed(PEDIGREE_SETUP_OPTIONS opts = {}, i8 idwidth = 5, i8 groups = 0) : o(std::move(opts)) {
    w.IDWIDTH = idwidth;
    // The pedigree step's reading note comes first: continuation lines of
    // the set-up may follow it.
    EHT_ADD_MESSAGE(eh, {.message = "reading pedigree file", .etype = ETYPE_NOTE});
    s = std::make_unique<PEDIGREE_SETUP>(eh, o, w, gd);
    EXPECT_TRUE(s->start(groups));
    EXPECT_TRUE(s->open_record());
  }
  // Fills the buffer as a read would. The text is padded with blanks to the fixed buffer length,
  // line_length is one more than the trimmed length (4 for "A B"), and lines_read goes up by one,
  // since messages quote line numbers.
  void put(const std::string& text) {
    gd.current_line = text;
    gd.current_line.resize(GTLINE_LINE_LENGTH, ' ');
    gd.line_length = static_cast<i8>(len_trim(text)) + 1;
    ++gd.lines_read;
  }
  // Every line until the set-up stops; true when none stopped it.
  bool lines(const std::vector<std::string>& ls) {
    for (const auto& l : ls) {
      put(l);
      last = s->take_line();
      if (last == PEDIGREE_LINE::stop) return false;
      // A taken line uses up the open record, so a new one is opened for the next line. After a
      // line that was passed over or rejected, the record already open serves again.
      if (last == PEDIGREE_LINE::taken) EXPECT_TRUE(s->open_record());
    }
    return true;
  }
  void finish() { s->end_of_file(method, identifiers); }

  // The field starting at `column` of the buffer.
  std::string field(i8 column) const {
    // Columns count from 1, and 0 stands for a field that was not found. The buffer is padded with
    // blanks, so a field ends at the next blank; if there were none, substr would stop at the end
    // of the buffer.
    if (column == 0) return "";
    const std::string_view l(gd.current_line);
    const std::size_t b = static_cast<std::size_t>(column - 1);
    return std::string(l.substr(b, l.find(' ', b) - b));
  }
  // Reads the three fields from the buffer as it stands after the clean-up steps, so the text
  // shows their edits, such as Big_A for "Big A". The start columns are used from index 1.
  std::vector<std::string> fields() const {
    return {field(s->state.start[1]), field(s->state.start[2]), field(s->state.start[3])};
  }
  std::string name(i8 e) const {
    if (e == 0) return "0";
    i8 len = 0;
    // During the set-up, names are unpacked with the capacity MAXIND as the base, while widths 1
    // and 2 are passed as they are. The lower bound of 3 keeps a small capacity from being taken
    // for one of those two widths.
    const i8 base = w.IDWIDTH == 1 || w.IDWIDTH == 2 ? w.IDWIDTH : std::max<i8>(w.MAXIND, 3);
    return trim(UNPACK_IDENTIFIER(w.identifiers.span(), e, base, w.NAN_COUNT, len).text());
  }
  // The entries as (name, sire name, dam name).
  std::vector<std::tuple<std::string, std::string, std::string>> entries() const {
    std::vector<std::tuple<std::string, std::string, std::string>> out;
    // Rows 2 and 3 of ped hold the parents as entry numbers, with 0 for an unknown parent. Turning
    // them into names lets a case state its expected entries without relying on numbers.
    for (i8 e = 1; e <= w.NAN_COUNT; ++e) out.emplace_back(name(e), name(w.ped(2, e)), name(w.ped(3, e)));
    return out;
  }
  // In the expected lists, 1 is an entry met as sire, 2 one met as dam, 4 one met as both or a
  // genetic group, and 0 one not met as a parent.
  std::vector<i8> roles() const {
    std::vector<i8> out;
    for (i8 e = 1; e <= w.NAN_COUNT; ++e) out.push_back(s->state.PEDROLE(e));
    return out;
  }
  std::vector<MSG> messages() const {
    std::vector<MSG> out;
    // Starts at 2 to leave out the reading note that the constructor added, so an expected empty
    // list means the set-up itself said nothing.
    for (i8 i = 2; i <= eh.n_messages; ++i) out.push_back({eh.message(i).etype, eh.message(i).message});
    return out;
  }
};

// ---------------------------------------------------------------------------
// Line steps

TEST(PedigreeLines, CleanUpAndFields) {
  struct CASE {
    std::string line;
    PEDIGREE_SETUP_OPTIONS o;
    PEDIGREE_FIELDS result;
    std::vector<std::string> fields;
    // The value expected in row 1 of the open record: 1 after !RETAIN, -1 after !REMOVE and 0
    // without a mark.
    i8 mark = 0;
    std::vector<MSG> messages = {};
  };
  // The lengths are given explicitly because a plain literal would end at its first null. The
  // string is A, B, two nulls, C and then " D E", so the first field is the five characters before
  // the first blank.
  const std::string two_byte = std::string("AB\0", 3) + std::string(1, '\0') + "C D E";
  // Some pairs differ only in an option. A semicolon separates fields in a plain line but stays
  // inside a name under csv, and a quoted "Old A" becomes one name unless no_quote is set. With
  // cskip = 1 the first column is dropped, so "99" alone leaves nothing and is passed over,
  // whereas "A B" is an error.
  const std::vector<CASE> cases = {
      {"A B C !RETAIN x", {}, PEDIGREE_FIELDS::found, {"A", "B", "C"}, 1},
      {"A B C !REMOVE", {}, PEDIGREE_FIELDS::found, {"A", "B", "C"}, -1},
      {"A , B ,C", {.csv = true}, PEDIGREE_FIELDS::found, {"A", "B", "C"}},
      {"Big A,B,C", {.csv = true}, PEDIGREE_FIELDS::found, {"Big_A", "B", "C"}, 0,
       {{2, "Embedded blank in Pedigree file changed to _"}}},
      {"A,,C", {.csv = true}, PEDIGREE_FIELDS::found, {"A", "0", "C"}, 0, {{2, ",, in Pedigree file changed to ,0,"}}},
      {"A,B;x,C", {.csv = true}, PEDIGREE_FIELDS::found, {"A", "B;x", "C"}},
      // An empty last parent field is a missing parent, as an empty field
      // inside the line is; after the three fields it is left alone.
      {"A,B,", {.csv = true}, PEDIGREE_FIELDS::found, {"A", "B", "0"}, 0,
       {{2, "a trailing , in Pedigree file changed to ,0"}}},
      {"A,,", {.csv = true}, PEDIGREE_FIELDS::found, {"A", "0", "0"}, 0,
       {{2, ",, in Pedigree file changed to ,0,"}, {2, "a trailing , in Pedigree file changed to ,0"}}},
      {"A,B,C,", {.csv = true}, PEDIGREE_FIELDS::found, {"A", "B", "C"}},
      {"A;B;C", {}, PEDIGREE_FIELDS::found, {"A", "B", "C"}},
      {"'Old A' B C", {}, PEDIGREE_FIELDS::found, {"Old_A", "B", "C"}},
      {"\"Old A\" 'B' C", {}, PEDIGREE_FIELDS::found, {"Old_A", "B", "C"}},
      {"'Old A' B C", {.no_quote = true}, PEDIGREE_FIELDS::found, {"'Old", "A'", "B"}},
      {"99 A B C", {.cskip = 1}, PEDIGREE_FIELDS::found, {"A", "B", "C"}},
      {"99", {.cskip = 1}, PEDIGREE_FIELDS::passed_over, {"", "", ""}},
      {"A B", {}, PEDIGREE_FIELDS::rejected, {"A", "B", ""}, 0,
       {{4, "issue reading pedigree file at line: A B"}, {9999, "three fields expected. Use * for UNKNOWN parents"}}},
      {"A,B,C", {}, PEDIGREE_FIELDS::found, {"A", "B", "C"}, 0,
       {{1, "if pedigree is strictly COMMA delimited and entry names have embedded blanks, use the CSV qualifier"}}},
      {two_byte, {}, PEDIGREE_FIELDS::found, {two_byte.substr(0, 5), "D", "E"}, 0,
       {{2, "pedigree file appears to be in some two-byte (Unicode?) coding that Mivern may not handle correctly: " +
                two_byte}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A new set-up for each case, because some notices are given once per set-up and an earlier
    // case would otherwise use them up.
    Feed f(c.o);
    f.put(c.line);
    // The steps are called directly instead of through take_line, so no entries are made and the
    // result of each clean-up can be read from the buffer, the start columns and record 1.
    f.s->first_line_checks();
    f.s->retain_mark();
    // Only csv lines go through this step, because it joins blanks inside a field with an
    // underscore, and in a plain line those blanks separate the fields.
    if (c.o.csv) f.s->csv_cleanup();
    f.s->separators_and_quotes();
    // Stops the case here if the clean-up left nothing, since the field search is meant for a line
    // with content.
    ASSERT_FALSE(f.s->blank_line());
    EXPECT_EQ(f.s->find_fields(), c.result);
    EXPECT_EQ(f.fields(), c.fields);
    EXPECT_EQ(f.w.ped(1, 1), c.mark);
    EXPECT_EQ(f.messages(), c.messages);
  }
}

TEST(PedigreeLines, OneBlankNoticePerSetUp) {
  Feed f({.csv = true});
  // The two lines hold five embedded blanks between them, yet the notice may appear only once. The
  // second line also has to find Big_A and Small_B as entries made by the first.
  ASSERT_TRUE(f.lines({"Big A,Small B,C", "Big D,Big A,Small B"}));
  const auto m = f.messages();
  EXPECT_EQ(std::count(m.begin(), m.end(), MSG{2, "Embedded blank in Pedigree file changed to _"}), 1);
  EXPECT_EQ(f.entries().back(), std::make_tuple(std::string("Big_D"), std::string("Big_A"), std::string("Small_B")));
}

TEST(PedigreeLines, TheEleventhShortLineEndsTheSetUp) {
  Feed f;
  std::vector<std::string> ls(11, "A B");
  // Each "A B" is rejected and counted while the feed goes on; the eleventh returns stop, which
  // makes lines() false.
  EXPECT_FALSE(f.lines(ls));
  EXPECT_EQ(f.w.PEDSTAT, 11);
  EXPECT_TRUE(f.eh.terminate);
  i8 errors = 0;
  // A short line also gives a continuation line of type 9999, so only type 4 is counted to get one
  // per line.
  for (const auto& m : f.messages()) errors += m.type == 4;
  EXPECT_EQ(errors, 11);
  // Ten are counted without stopping.
  Feed g;
  EXPECT_TRUE(g.lines(std::vector<std::string>(10, "A B")));
  EXPECT_FALSE(g.eh.terminate);
}

// The fourth field gives the sex: M and Male are 1, F and U are 2, and a line without the field is
// 1. Each code is announced when first met, so "Male" after M and the second F add no message.
TEST(PedigreeLines, SexCodes) {
  Feed f({.xlink = true});
  const std::vector<std::pair<std::string, i4>> ls = {
      {"A 0 0 M", 1}, {"B 0 0 F", 2}, {"C A B Male", 1}, {"D A B U", 2}, {"E A B F", 2}, {"G A B", 1}};
  for (const auto& [l, sex] : ls) {
    SCOPED_TRACE(l);
    // Lines go in one at a time because state.sex holds the code of the latest line only.
    ASSERT_TRUE(f.lines({l}));
    EXPECT_EQ(f.s->state.sex, sex);
  }
  EXPECT_EQ(f.messages(), (std::vector<MSG>{{2, "!XLINK coding: M    represents males (XY)"},
                                            {2, "!XLINK coding: F represents females (XX)"},
                                            {2, "!XLINK coding: U represents females (XX)"}}));
  // The codes per entry are compared after the end of the file. No parent has to be inserted here,
  // so the entries follow the order of the lines.
  f.finish();
  EXPECT_EQ(f.w.SEXCODE, (std::vector<i4>{1, 2, 1, 2, 2, 1}));  // A, B, C, D, E, G
}

// ---------------------------------------------------------------------------
// Entry rules

using ENTRY = std::tuple<std::string, std::string, std::string>;

TEST(PedigreeLines, EntryRules) {
  struct CASE {
    std::string name;
    std::vector<std::string> lines;
    PEDIGREE_SETUP_OPTIONS o = {};
    i8 groups = 0;
    bool completes = true;              // no line stops the set-up
    // An empty list is not compared, as with the roles; such a case rests on its messages and
    // counters.
    std::vector<ENTRY> entries;
    std::vector<i8> roles;              // empty: not checked
    std::vector<MSG> messages;          // before the end of the file
    i8 pedstat = 0;                     // after the end of the file
    i8 ngroups = 0;
    i8 errors = 0, conflicts = 0, duplicates = 0;
  };
  const std::string out_of_order =
      "Pedigree is out of order, parents must appear before (above) their progeny,  try setting the pedigree sort "
      "option";
  // Entry numbers in the messages follow from the insertion order. "C A B" makes B entry 1, A
  // entry 2 and C entry 3. A later "A X Y" adds Y as 4 and X as 5, so the positions read 2, 5, 4:
  // the individual, its sire and its dam. A repeated "X 0 0" is ignored when X is the latest
  // entry, but reported as keeping the earlier parents once another entry has come between.
  const std::vector<CASE> cases = {
      {"base animals first", {"A 0 0", "B 0 0", "C A B"}, {}, 0, true,
       {{"A", "0", "0"}, {"B", "0", "0"}, {"C", "A", "B"}}, {1, 2, 0}, {}},
      {"parents inserted, dam first", {"C A B"}, {}, 0, true, {{"B", "0", "0"}, {"A", "0", "0"}, {"C", "A", "B"}},
       {2, 1, 0}, {}},
      {"late base animal", {"C A B", "A 0 0"}, {}, 0, true, {{"B", "0", "0"}, {"A", "0", "0"}, {"C", "A", "B"}}, {},
       {}, 0, 0, 0, 0, 1},
      {"parents after their progeny", {"C A B", "A X Y"}, {}, 0, true,
       {{"B", "0", "0"}, {"A", "X", "Y"}, {"C", "A", "B"}, {"Y", "0", "0"}, {"X", "0", "0"}}, {},
       {{4, out_of_order}, {4, "A X Y"}, {9999, "ID positions:2, 5, 4"}, {4, out_of_order},
        {9999, "parents previously missing"}},
       300, 0, 1},
      {"roles in conflict", {"C A B", "D B A"}, {}, 0, true, {}, {4, 4, 0, 0},
       {{1, "pedigree check: Dam  A previously occurred as a Sire, now at line 2: D B A"},
        {1, "pedigree check: Sire B previously occurred as a Dam , now at line 2: D B A"}},
       0, 0, 0, 2},
      {"roles under mgs", {"C A B", "D B A"}, {.mgs = true, .second_label = "MGS "}, 0, true, {}, {2, 1, 0, 0}, {}},
      {"contradicting lines", {"X P Q", "X P R"}, {}, 0, false, {}, {},
       {{4, out_of_order}, {4, "X P R"}, {9999, "ID positions:3, 2, 4"}, {4, out_of_order},
        {4, "pedigree line: X P R"},
        {9999, "contradicts the parentage previously given, resolve the conflict and rerun"}},
       1, 0, 1},
      {"a line twice", {"X P Q", "X P Q"}, {}, 0, true, {}, {}, {}, 0, 0, 0, 0, 1},
      {"a line twice under repeat", {"X P Q", "X P Q"}, {.repeat = true}, 0, true, {}, {}, {}, 0, 0, 0, 0, 0},
      {"a line again later", {"X P Q", "Y 0 0", "X P Q"}, {}, 0, true, {}, {},
       {{4, out_of_order}, {4, "X P Q"}, {9999, "ID positions:3, 2, 1"}, {4, out_of_order}}, 300, 0, 1, 0, 1},
      {"keeping", {"X P Q", "Y 0 0", "X 0 0"}, {}, 0, true, {}, {},
       {{1, "keeping pedigree previously specified for X 0 0"}}},
      {"ignoring", {"X P Q", "X 0 0"}, {}, 0, true, {{"Q", "0", "0"}, {"P", "0", "0"}, {"X", "P", "Q"}}, {},
       {{1, "ignoring Pedigree line 4: X 0 0"}, {9999, "parents previously give as 2, 1"}}},
      {"missing parents filled", {"X 0 0", "Y 0 0", "X Y 0"}, {}, 0, true,
       {{"X", "Y", "0"}, {"Y", "0", "0"}}, {},
       {{4, out_of_order}, {4, "X Y 0"}, {9999, "ID positions:1, 2, 0"}, {9999, "parents previously missing"}},
       300, 0, 1},
      {"groups", {"G1 0 0", "G2 0 0", "A G1 G2"}, {}, 2, true, {}, {4, 4, 0}, {}, 0, 2},
      {"a third group", {"G1 0 0", "G2 0 0", "B 0 0", "C G1 0"}, {}, 2, true, {}, {4, 4, 4, 0},
       {{1, "invalid pedigree: B 0 0 [3, 0, 0]"},
        {9999, "individuals must have both parents identified unless they are Group identifiers"},
        {9999, "B 0 0 reassigned as a genetic group identifier"},
        {1, "invalid pedigree: C G1 0 [4, 1, 0]"},
        {9999, "individuals must have both parents identified unless they are Group identifiers"}},
       1, 3},
      {"one parent of a group", {"G1 0 0", "G2 G1 0"}, {}, 2, true, {}, {},
       {{9999, "G2 G1 0 has an invalid parentage"}}, 300, 2, 1},
      {"a group with parents", {"G1 0 0", "G2 G1 G1"}, {}, 2, true, {}, {},
       {{9999, "G2 G1 G1 reassigned as a non group identifier"}}, 0, 1},
      {"new parent of a group", {"G1 X 0"}, {}, 2, true, {{"X", "0", "0"}, {"G1", "X", "0"}}, {},
       {{4, "Genetic groups not properly declared, parents of Genetic group names may not be specified except as \" "
            "0 0\", number of genetic groups reset to 0"}},
       0, 0},
      {"new parent after the groups", {"G1 0 0", "G2 0 0", "A X G1"}, {}, 2, true, {}, {},
       {{1, "pedigree check: X must be assigned to a genetic group, line 3 2 0 3 3"}}, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Feed f(c.o, 5, c.groups);
    // False is expected only for the contradicting lines, where the second parentage of X cannot
    // be reconciled with the first.
    EXPECT_EQ(f.lines(c.lines), c.completes);
    if (!c.entries.empty()) EXPECT_EQ(f.entries(), c.entries);
    if (!c.roles.empty()) EXPECT_EQ(f.roles(), c.roles);
    // Compared before finish(), because the end of the file can add messages of its own.
    EXPECT_EQ(f.messages(), c.messages);
    EXPECT_EQ(f.s->state.errors, c.errors);
    EXPECT_EQ(f.s->state.conflicts, c.conflicts);
    EXPECT_EQ(f.s->state.duplicates, c.duplicates);
    // A set-up that was stopped is not finished; its PEDSTAT is then the value left by the line
    // that stopped it.
    if (c.completes) f.finish();
    EXPECT_EQ(f.w.PEDSTAT, c.pedstat);
    EXPECT_EQ(f.w.NGROUPS, c.ngroups);
  }
}

TEST(PedigreeLines, SwitchToNames) {
  // A name among the first identifiers: read again as names.
  Feed f({}, 1);
  ASSERT_TRUE(f.lines({"A1 B1 C1", "D1 A1 0"}));
  // The switch shows in the shared work data, where the width goes from 1 to 5. name() picks its
  // base from that width, so the entries below are read back as names.
  EXPECT_EQ(f.w.IDWIDTH, 5);
  EXPECT_EQ(f.messages(),
            (std::vector<MSG>{{2, "ALPHA qualifier is required for AlphaNumeric pedigree names and is being invoked"}}));
  // C1 and B1 appear once each, so reading the line again left no second copy of its identifiers.
  EXPECT_EQ(f.entries(), (std::vector<ENTRY>{{"C1", "0", "0"}, {"B1", "0", "0"}, {"A1", "B1", "C1"}, {"D1", "A1", "0"}}));
  // After three integer identifiers it is too late.
  Feed g({}, 1);
  // "1 2 3" has already stored three integers, so the A on the next line stops the set-up instead
  // of changing the width.
  EXPECT_FALSE(g.lines({"1 2 3", "A 2 3"}));
  EXPECT_EQ(g.w.PEDSTAT, 1);
  EXPECT_EQ(g.messages(), (std::vector<MSG>{{2, "ALPHA qualifier is required for AlphaNumeric pedigree names"},
                                            {9999, "A 2 3"}}));
}

TEST(PedigreeLines, InvalidIntegersStopAtTheEleventh) {
  Feed f({}, 1);
  // Four integer identifiers come first, so the names that follow are too late to switch the width
  // and count as invalid integers instead.
  std::vector<std::string> ls = {"1 0 0", "2 0 0", "3 0 0", "4 0 0"};
  // Gives lines such as "50 1 x0" and "510 1 x10": the individual and the sire are valid integers,
  // and only the dam is not, so each line adds one error.
  for (int i = 0; i < 11; ++i) ls.push_back("5" + std::to_string(i) + " 1 x" + std::to_string(i));
  EXPECT_FALSE(f.lines(ls));
  EXPECT_EQ(f.s->state.errors, 11);
  EXPECT_EQ(f.messages().back(),
            (MSG{4, "invalid identifiers in Pedigree: Not an integer(iwb), maybe use ALPHA qualifier"}));
  EXPECT_EQ(f.w.PEDSTAT, f.w.LPED);

  // Fewer of them: the end of the file names the cause before the pedigree
  // is given up as conflicted.
  Feed g({}, 1);
  // Only two lines hold the invalid A5, once as the individual and once as a dam, so the file is
  // read to its end.
  ASSERT_TRUE(g.lines({"1 0 0", "2 0 0", "3 1 2", "4 1 2", "A5 3 4", "6 3 A5"}));
  g.finish();
  EXPECT_EQ(g.w.PEDSTAT, PEDSTAT_CONFLICTED);
  EXPECT_EQ(g.messages().back(), (MSG{4, "ALPHA qualifier is required for AlphaNumeric pedigree names"}));
}

TEST(PedigreeLines, FgenOfEachEntry) {
  Feed f({.fgen_given = true});
  // P has no line of its own and is inserted before C with 0.0. NA also gives 0.0, and the second
  // line for A does not replace its 3.0 with 0.7.
  ASSERT_TRUE(f.lines({"A 0 0 3", "B 0 0 0.5", "C A P NA", "A 0 0 0.7"}));
  f.finish();
  ASSERT_EQ(f.w.NAN_COUNT, 4);  // A, B, P, C
  // Only the first NAN_COUNT values are compared, as the array may be longer than the number of
  // entries.
  EXPECT_EQ(std::vector<wp>(f.w.entry_fgen.begin(), f.w.entry_fgen.begin() + 4),
            (std::vector<wp>{3.0, 0.5, 0.0, 0.0}));
  EXPECT_TRUE(f.s->state.fgen_valid);
  EXPECT_EQ(f.w.PEDSTAT, 0);

  // With the option's fgen: a line without the field, or a parent without
  // a line, is a base line of that inbreeding when it has no parents, not
  // inbred beyond its parents otherwise; a parent's own later line gives
  // its value.
  Feed h({.fgen = 0.3, .fgen_given = true});
  // A and D are base lines without the field and get 0.3. C has parents and gets 0.0, as does E,
  // whose field is *. P is first inserted by C's line, then takes 0.6 from its own.
  ASSERT_TRUE(h.lines({"A 0 0", "C A P", "P 0 0 0.6", "D 0 0", "E C A *"}));
  h.finish();
  ASSERT_EQ(h.w.NAN_COUNT, 5);  // A, P, C, D, E
  EXPECT_EQ(std::vector<wp>(h.w.entry_fgen.begin(), h.w.entry_fgen.begin() + 5),
            (std::vector<wp>{0.3, 0.6, 0.0, 0.3, 0.0}));

  // A fraction above 1 is flagged once at the end.
  Feed g({.fgen_given = true});
  // 1.5 is neither a whole number nor a fraction below 1, unlike the 3 and 0.5 accepted above.
  ASSERT_TRUE(g.lines({"A 0 0 1.5"}));
  g.finish();
  EXPECT_EQ(g.messages().back(),
            (MSG{3, "values in the fgen field of the pedigree should be integers or decimal values 0<f<1"}));
}

}  // namespace
}  // namespace miv
