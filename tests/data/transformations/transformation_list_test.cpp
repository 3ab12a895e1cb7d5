/*
 * Checks how the transformation strings of a variable's JSON description become entries of a
 * TRANSFORMATION_LIST, and how its number of levels is worked out. Strings are read in order: a
 * bare field such as V5 or a TARGET string moves the target for those after it, others add
 * entries, and SEED changes the random streams instead. List functions put their values in a
 * shared constants array and record where they begin. The fixtures keep the list, the streams and
 * the handler together, so a second run on the same fixture continues from the state the first one
 * left.
 */
#include "data/transformations/transformation_list.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "run/core_data_type.hpp"
#include "job/vocabulary/variable_names.hpp"

namespace miv {
namespace {

struct ENTRY {
  i8 target;
  i8 code;
  wp operand;
  // Compares operands exactly, so expected values have to be written with the same arithmetic, as
  // in 100 - 1e-8 or 6.283185307179586 / 12.
  bool operator==(const ENTRY&) const = default;
};

// Lets a failed comparison print the entries as readable triples.
std::ostream& operator<<(std::ostream& os, const ENTRY& e) {
  return os << "(" << e.target << ", " << e.code << ", " << e.operand << ")";
}

std::vector<ENTRY> entries_of(const TRANSFORMATION_LIST& tl) {
  std::vector<ENTRY> out;
  // The arrays count from 1, and NTRAN says how many of their entries are in use.
  for (i8 d = 1; d <= tl.NTRAN; ++d) out.push_back({tl.target(d), tl.code(d), tl.operand(d)});
  return out;
}

// Four variables y, x, yield and w of one field each; y is being described.
struct FIXTURE {
  std::vector<std::string> names = {"y", "x", "yield", "w"};
  // Fields per variable. A test may widen a group before calling run, which passes a view of this
  // vector.
  std::vector<i8> groups = {1, 1, 1, 1};
  TRANSFORMATION_LIST tl;
  fvector<i2> level_coding;
  RANDOM_STATE rs;
  ERROR_HANDLER eh;
  JSON_CORE json;

  // Wraps the given JSON text, which need not be a list, in a description of y. A failed parse
  // ends run itself but not the calling test.
  void run(const std::string& transformations_json, i8 field = 1) {
    JSON_OWNED root = json.parse(R"({"name":"y","transformations":)" + transformations_json + "}");
    ASSERT_FALSE(json.failed()) << json.error_message();
    PROCESS_DATA_TRANSFORMATIONS_FROM_JPTR(eh, json, root.get(), field, "y",
                                           {.count = 4, .names = names, .group_sizes = groups}, tl, level_coding,
                                           rs);
  }
  // Adds quotes but escapes nothing, so the strings must not hold quotes or backslashes.
  std::string json_list(const std::vector<std::string>& strings) {
    std::string s = "[";
    // The text is longer than the opening bracket once a string is in, and from then on a comma is
    // needed.
    for (const auto& t : strings) s += (s.size() > 1 ? ",\"" : "\"") + t + "\"";
    return s + "]";
  }
  // The messages of type Error (the notices of the drop forms left out).
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (i8 i = 1; i <= eh.n_messages; ++i)
      if (eh.message(i).etype == ETYPE_ERROR) out.push_back(eh.message(i).message);
    return out;
  }
};

// Mnemonics are padded to four characters before the number: + and three blanks for code 1, and =
// with V in the fourth place for code 22. Code 0 has a mnemonic of question marks, while 72 and -1
// lie outside the table.
TEST(TransformationCodeToString, MnemonicsAndUnknownCodes) {
  EXPECT_EQ(TRANSFORMATION_CODE_TO_STRING(13), "MISS (13)");
  EXPECT_EQ(TRANSFORMATION_CODE_TO_STRING(1), "+    (1)");
  EXPECT_EQ(TRANSFORMATION_CODE_TO_STRING(6), "=    (6)");
  EXPECT_EQ(TRANSFORMATION_CODE_TO_STRING(22), "=  V (22)");
  EXPECT_EQ(TRANSFORMATION_CODE_TO_STRING(0), "???? (0)");
  EXPECT_EQ(TRANSFORMATION_CODE_TO_STRING(71), "SPLT (71)");
  EXPECT_EQ(TRANSFORMATION_CODE_TO_STRING(72), "UNKNOWN (72)");
  EXPECT_EQ(TRANSFORMATION_CODE_TO_STRING(-1), "UNKNOWN (-1)");
}

const wp M = MISSING_VALUE;

TEST(DataTransformations, StringsAndTheEntriesTheyRecord) {
  struct CASE {
    std::vector<std::string> strings;
    // Target field, code and operand, in the order recorded. One string can give two entries: D 5
    // first drops missing values, as code 15 with M, and then drops 5, while dv 5 gives the second
    // entry alone.
    std::vector<ENTRY> entries;
    // A string refused for a special reason has two messages, the reason first and then the
    // general one, as for TARGET z.
    std::vector<std::string> errors;
  };
  // Common end of the general message; the rows put the offending string in front of it.
  const std::string unknown = ") was specified for variable y";
  // Inclusive limits are stored as strict ones moved by 1e-8: M<=2 becomes code 54 with 2 + 1e-8,
  // and d>=100 becomes code 59 with 100 - 1e-8. The argument of SIN and COS is a period, stored as
  // 2 pi / 12 for SIN 12, with 1 when it is left out and 0 kept as 0. NORMAL -3 and UNIFORM 0 fall
  // back to 1, but UNIFORM -2 keeps its value.
  const std::vector<CASE> cases = {
      {{"*2.5"}, {{1, 3, 2.5}}, {}},
      {{"V4=V2"}, {{4, 22, 2}}, {}},
      {{"V5", "+1", "*2"}, {{5, 1, 1}, {5, 3, 2}}, {}},  // V5 alone retargets the strings after it
      {{"+-2"}, {{1, 1, -2}}, {}},
      {{"--2"}, {{1, 2, -2}}, {}},
      {{"V3+ 2"}, {{3, 1, 2}}, {}},
      {{"<>3", "==3", "<=3", ">=3", "<3", ">3", "^3", "/3", "=3"},
       {{1, 9, 3}, {1, 10, 3}, {1, 11, 3}, {1, 12, 3}, {1, 7, 3}, {1, 8, 3}, {1, 5, 3}, {1, 4, 3}, {1, 6, 3}},
       {}},
      {{"+yield", "=V12"}, {{1, 17, 3}, {1, 22, 12}}, {}},
      {{"TARGET x", "*2"}, {{2, 3, 2}}, {}},
      {{"V3 +2"}, {}, {"an unknown transformation (V3 +2" + unknown}},
      {{"sin 12"}, {}, {"an unknown transformation (sin 12" + unknown}},
      // The form the notice of the drop forms advises.
      {{"D *"}, {{1, 15, M}}, {}},
      {{"D=5"}, {}, {"an unknown transformation (D=5" + unknown}},
      {{"+Vx"},
       {},
       {"expected either a numeric value or variable name in the transformation +Vx for variable y",
        "an unknown transformation (+Vx" + unknown}},
      {{"V0=1"}, {}, {"an unknown transformation (V0=1" + unknown}},
      {{"TARGET z"},
       {},
       {"expected a variable name in the transformation TARGET z for variable y",
        "an unknown transformation (TARGET z" + unknown}},
      // A rejected string ends the variable's list.
      {{"*2", "bogus", "*3"}, {{1, 3, 2}}, {"an unknown transformation (bogus" + unknown}},
      {{"SIN"}, {{1, 39, 1}}, {}},
      {{"SIN 12"}, {{1, 39, 6.283185307179586 / 12}}, {}},
      {{"SIN 0", "COS 4"}, {{1, 39, 0}, {1, 40, 6.283185307179586 / 4}}, {}},
      {{"NORMAL -3", "NORMAL", "NORMAL 2"}, {{1, 52, 1}, {1, 52, 1}, {1, 52, 2}}, {}},
      {{"UNIFORM 0", "UNIFORM -2"}, {{1, 53, 1}, {1, 53, -2}}, {}},
      {{"EXP", "ABS", "MOD 3", "MAX 4", "MIN 5", "SEQ", "SEQ 7"},
       {{1, 50, 0}, {1, 14, 0}, {1, 14, 3}, {1, 43, 4}, {1, 42, 5}, {1, 41, 0}, {1, 41, 7}},
       {}},
      {{"JDDM", "JMMD", "JYYM", "JYYD"}, {{1, 33, 1}, {1, 34, 2}, {1, 34, 2}, {1, 35, 3}}, {}},
      {{"NA", "NA yield", "NA -9", "ARCSIN 20", "ARCSINV V3", "ARCSINV w"},
       {{1, 51, 0}, {1, 51, 3}, {1, 51, -9}, {1, 44, 20}, {1, 45, 3}, {1, 45, 4}},
       {}},
      {{"D*"}, {{1, 15, M}}, {}},
      {{"D 5"}, {{1, 15, M}, {1, 15, 5}}, {}},
      {{"D5", "D-5"}, {{1, 15, M}, {1, 15, 5}, {1, 15, M}, {1, 15, -5}}, {}},
      {{"dv 5"}, {{1, 15, 5}}, {}},
      {{"d 5"}, {{1, 15, 5}}, {}},
      {{"DV0", "DV*"}, {{1, 15, 0}, {1, 15, M}}, {}},
      {{"D<0", "d>=100", "D<>1"}, {{1, 15, M}, {1, 57, 0}, {1, 59, 100 - 1e-8}, {1, 15, M}, {1, 58, 1}}, {}},
      {{"M 0", "M<0", "m>99", "M<>1", "M<=2", "M-9", "M*"},
       {{1, 13, 0}, {1, 54, 0}, {1, 56, 99}, {1, 55, 1}, {1, 54, 2 + 1e-8}, {1, 13, -9}, {1, 13, M}},
       {}},
      {{"M<x"},
       {},
       {"expected a numeric value in the transformation M<x for variable y",
        "an unknown transformation (M<x" + unknown}},
      {{"Mx"}, {}, {"an unknown transformation (Mx" + unknown}},
      // Errors of the function form leave the string accepted: the list goes on.
      {{"MM 0.1 0.1 0.3", "*2"},
       {{1, 3, 2}},
       {"values supplied to transformation MM must be strictly increasing"}},
      {{"SIN 1 2", "*2"}, {{1, 3, 2}}, {"was expecting at most one argument for the transformation SIN for variable y"}},
      {{"DOM 3"}, {}, {"the transformation DOM is not available, it was specified for variable y"}},
      {{"REPLACE 1"},
       {},
       {"1 arguments supplied for the transformation REPLACE for variable y, was expecting 2"}},
  };
  for (const auto& c : cases) {
    // A new fixture for each row, because entries and messages would otherwise pile up over the
    // rows.
    FIXTURE f;
    SCOPED_TRACE(f.json_list(c.strings));
    f.run(f.json_list(c.strings));
    EXPECT_EQ(entries_of(f.tl), c.entries);
    EXPECT_EQ(f.errors(), c.errors);
    // The handler must ask to stop exactly when an error is expected; the notices of the drop
    // forms do not count.
    EXPECT_EQ(f.eh.terminate, !c.errors.empty());
  }
}

TEST(DataTransformations, ListFunctionsRecordWhereTheirListBegins) {
  FIXTURE f;
  f.groups = {3, 1, 1, 1};  // y spans fields 1 to 3
  f.run(R"(["SET 10 20 30", "V2", "SUB 5 7", "V1", "REPLACE 1 2", "RESCALE -1 0.5", "V4", "MM 0.1 0.2 0.4"])");
  ASSERT_EQ(f.errors(), std::vector<std::string>{});
  // The operand is the slot of the count that heads a list. SET fills slots 1 to 4, so SUB begins
  // at 5; SUB and REPLACE take three each, so RESCALE begins at 11 and MM at 14.
  EXPECT_EQ(entries_of(f.tl), (std::vector<ENTRY>{{1, 36, 1}, {2, 37, 5}, {1, 61, 8}, {1, 69, 11}, {4, 68, 14}}));
  // REPLACE and RESCALE carry the group size of the target in their count slot;
  // the MM positions stay under their own count.
  const std::vector<wp> want = {3, 10, 20, 30, 2, 5, 7, 3, 1, 2, 3, -1, 0.5, 3, 0.1, 0.2, 0.4};
  // Four slots for SET, three each for SUB, REPLACE and RESCALE, and four for MM make 17.
  ASSERT_EQ(f.tl.constants_count, static_cast<i8>(want.size()));
  for (i8 i = 1; i <= f.tl.constants_count; ++i) EXPECT_EQ(f.tl.constants(i), want[static_cast<std::size_t>(i - 1)]) << i;
}

TEST(DataTransformations, EveryDropFormAddsTheNoticeWithItsContinuation) {
  // Takes in both letter cases, the DV form and the comparisons, since they are recognised in
  // different ways but must give the same notice.
  for (const char* s : {"D 5", "d<0", "D<>1", "DV>2", "D*"}) {
    FIXTURE f;
    SCOPED_TRACE(s);
    f.run(f.json_list({s}));
    ASSERT_EQ(f.eh.n_messages, 2);
    EXPECT_EQ(f.eh.message(1).etype, ETYPE_NOTICE);
    EXPECT_EQ(f.eh.message(1).message,
              "use the 'D *' directive to discard ONLY records containing the missing value and");
    EXPECT_EQ(f.eh.message(2).etype, ETYPE_CONTINUATION);
    EXPECT_EQ(f.eh.message(2).message,
              "the \"Dv c\" directive to discard records containing c but retain those with missing values");
    EXPECT_FALSE(f.eh.terminate);
  }
  // The forms that set values to missing, and plain arithmetic, give no notice.
  FIXTURE f;
  f.run(R"(["M<0", "*2"])");
  EXPECT_EQ(f.eh.n_messages, 0);
}

TEST(DataTransformations, AbsentOrEmptyListsAndJsonOfTheWrongKind) {
  FIXTURE f;
  f.run("[]");
  // A description without the transformations key must behave like an empty list: no entries and
  // no messages.
  JSON_OWNED none = f.json.parse(R"({"name":"y"})");
  PROCESS_DATA_TRANSFORMATIONS_FROM_JPTR(f.eh, f.json, none.get(), 1, "y", {.count = 1, .names = f.names}, f.tl,
                                         f.level_coding, f.rs);
  EXPECT_EQ(f.eh.n_messages, 0);
  EXPECT_EQ(f.tl.NTRAN, 0);

  // One case has a string where the list should be, the other a number inside the list.
  for (const char* bad : {R"("*2")", R"(["*2", 3])"}) {
    FIXTURE g;
    SCOPED_TRACE(bad);
    g.run(bad);
    ASSERT_GE(g.eh.n_messages, 1);
    EXPECT_EQ(g.eh.message(1).message, "the following error was thrown by the JSON library");
    EXPECT_TRUE(g.eh.terminate);
  }
}

TEST(DataTransformations, SeedReseedsTheTenStreams) {
  FIXTURE f;
  // Gives the streams a definite state first, so that the comparison after SEED 0 shows they were
  // left alone.
  CDT_SEED_FROM_TIME(f.rs, 1234.5f);
  const RANDOM_STATE before = f.rs;
  f.run(R"(["SEED 0"])");
  EXPECT_EQ(f.eh.n_messages, 0);
  EXPECT_EQ(f.tl.NTRAN, 0);
  // SEED 0 is accepted without a message but changes no stream, and SEED adds no entry to the
  // list.
  EXPECT_EQ(f.rs.words, before.words);

  f.run(R"(["SEED 123456"])");
  EXPECT_EQ(f.eh.n_messages, 0);
  EXPECT_EQ(f.tl.NTRAN, 0);
  // Stream 1 from 123456; stream 2 from |fmod(17 * 123456, 2^31)| - 123456 div 7
  // = 2098752 - 17636 = 2081116, whose six lowest digits are 0 8 1 1 1 6.
  EXPECT_EQ(f.rs.seed(1, 1), 213);
  EXPECT_EQ(f.rs.seed(1, 2), 159);
  EXPECT_EQ(f.rs.seed(1, 3), 105);
  // A seed is 17 times one of the last three digits plus 37 times the digit three places before
  // it. For 123456 that gives 17 * 6 + 37 * 3 = 213, 17 * 5 + 37 * 2 = 159 and 17 * 4 + 37 * 1 =
  // 105.
  EXPECT_EQ(f.rs.seed(2, 1), 17 * 6 + 37 * 1);
  EXPECT_EQ(f.rs.seed(2, 2), 17 * 1 + 37 * 8);
  EXPECT_EQ(f.rs.seed(2, 3), 17 * 1 + 37 * 0);
  for (i4 k = 1; k <= RANDOM_STREAMS; ++k) EXPECT_TRUE(f.rs.seeded(k));

  // The same seed given again gives the same streams.
  const RANDOM_STATE seeded = f.rs;
  // The fraction .4 must not count, and the seeds must not depend on the state the streams were
  // in.
  f.run(R"(["SEED 123456.4"])");
  EXPECT_EQ(f.rs.words, seeded.words);
}

// The level count of a variable comes from its description; these cases need
// the routine that reads it.
bool level_counts_available() {
  ERROR_HANDLER eh;
  JSON_CORE json;
  JSON_OWNED v = json.parse(R"({"number_of_levels":4})");
  // Starts at a number other than the 4 in the description, so a routine that leaves it alone is
  // noticed.
  i8 n = 2;
  UPDATE_NUMBER_OF_LEVELS(eh, json, v.get(), n);
  return eh.n_messages == 0 && n == 4;
}

// Three variables with 1, 2 and 1 fields: a is field 1, b is fields 2 and 3, and y is field 4.
// Levels and coding of y start at 0, so the tests can see whether they were set.
struct LEVELS_FIXTURE {
  std::vector<std::string> names = {"a", "b", "y"};
  fvector<i8> groups{std::vector<i8>{1, 2, 1}};
  fvector<i8> levels{std::vector<i8>{5, 3, 0}};
  fvector<i2> coding{std::vector<i2>{0, 0, 7, 0}};  // field 3 is the last field of b
  ERROR_HANDLER eh;
  JSON_CORE json;
  // No test expects -1, so the call has to write this value.
  i8 extra = -1;

  void run(const std::string& description, std::string_view type = "vt_variate") {
    JSON_OWNED v = json.parse(description);
    ASSERT_FALSE(json.failed());
    PROCESS_NUMBER_OF_LEVELS(eh, json, v.get(), 3, "y", type, 3, groups, levels, names, extra, 4, coding);
  }
};

TEST(NumberOfLevels, CodeLevelsAsCopiesTheCodingOfTheLastFieldOfTheNamedVariable) {
  LEVELS_FIXTURE f;
  f.run(R"({"name":"y","code_levels_as":"b","group":3})");
  EXPECT_EQ(f.eh.n_messages, 0);
  EXPECT_EQ(f.coding(4), 7);
  // The levels of y become 2, the number of the variable whose coding is used, and not the 3
  // levels that b has.
  EXPECT_EQ(f.levels(3), 2);
  EXPECT_EQ(f.groups(3), 1);  // group is not read
  EXPECT_EQ(f.extra, 0);

  LEVELS_FIXTURE g;
  g.run(R"({"name":"y","code_levels_as":"z"})");
  ASSERT_EQ(g.eh.n_messages, 2);
  EXPECT_EQ(g.eh.message(1).message, "z is an unknown variable when trying to match levels for variable y");
  EXPECT_EQ(g.eh.message(1).etype, ETYPE_ERROR);
  EXPECT_EQ(g.eh.message(2).message, "issue occurred trying to process path: code_levels_as");
  // An unknown name leaves both the levels and the coding of y as they were.
  EXPECT_EQ(g.levels(3), 0);
  EXPECT_EQ(g.coding(4), 0);
}

TEST(NumberOfLevels, GroupMultipliesTheLevels) {
  // The expected numbers hold only if the level count is really read from the description, so the
  // table is skipped otherwise.
  if (!level_counts_available()) GTEST_SKIP() << "level counts from the description are not in this build";
  struct CASE {
    const char* description;
    const char* type;
    // The levels are the basic count times the group, and extra is the group less one: 4 levels in
    // a group of 3 give 12, 3 and 2. Without a count, factors start from 2 and a variate from 1.
    i8 levels, group, extra;
    const char* error;
  };
  const CASE cases[] = {
      {R"({"number_of_levels":4,"group":3})", "vt_integer_factor", 12, 3, 2, ""},
      {R"({"number_of_levels":4})", "vt_integer_factor", 4, 1, 0, ""},
      {R"({})", "vt_string_factor", 2, 1, 0, ""},
      {R"({})", "vt_variate", 1, 1, 0, ""},
      {R"({"group":2})", "vt_integer_factor_1_to_n", 4, 2, 1, ""},
      {R"({"factor_labels":[]})", "vt_string_factor", 0, 1, 0,
       "invalid number of levels supplied for y, supplied value = 0"},
      {R"({"group":0})", "vt_variate", 1, 1, 0, "invalid group size supplied for y, supplied value = 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    LEVELS_FIXTURE f;
    f.run(c.description, c.type);
    EXPECT_EQ(f.levels(3), c.levels);
    // A group of 0 is refused and the size of 1 set up by the fixture stays.
    EXPECT_EQ(f.groups(3), c.group);
    EXPECT_EQ(f.extra, c.extra);
    if (*c.error == '\0') {
      EXPECT_EQ(f.eh.n_messages, 0);
    } else {
      ASSERT_EQ(f.eh.n_messages, 1);
      EXPECT_EQ(f.eh.message(1).message, c.error);
      EXPECT_TRUE(f.eh.terminate);
    }
  }
}

}  // namespace
}  // namespace miv
