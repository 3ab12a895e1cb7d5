/*
 * Checks how solution rows are named and stored, from a single name joined to a level up to whole
 * blocks of equations written to TABLE_SLN. Fixture holds a small set of factors, labels, codes, a
 * level map and value lists, which tables() hands to the label routines. run_block wraps known
 * solutions in a block and passes it to AIDSLN, so that names and numbers can be read back from
 * the table. The lower routines are also called directly on the same data, so changing one fixture
 * entry can shift expectations in several tests. The closing tests compare a filled table with
 * stored JSON and check that a refused row ends the block.
 */
#include "results/solutions/solution_labels.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "run/communication_type.hpp"
#include "job/vocabulary/join_name_and_level.hpp"
#include "output/tables/output_table_fill.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "../report_files.hpp"

#ifndef MIVERN_TEST_DATA_DIR
// The fallback is a relative path, so without the definition the golden file is found only when
// the test runs from the directory that holds tests/data.
#define MIVERN_TEST_DATA_DIR "tests/data"
#endif

namespace miv {
namespace {

// The separator is set after CT_INITIALISE so that initialisation cannot overwrite it.
COMMUNICATION settings(bool sa_like, std::string separator = "_") {
  COMMUNICATION ct;
  CT_INITIALISE(ct, sa_like);
  ct.LEVEL_SEP_SYMBOL = std::move(separator);
  return ct;
}

TEST(JoinNameAndLevel, CountAndStandAloneStyle) {
  struct Case {
    bool sa_like;
    std::optional<i8> count;
    std::string expected;
  };
  // A missing count joins just as a count of 2 does; a count of 1 or 0 leaves the bare name
  // because there is no level to tell apart. The stand-alone style drops the level whatever the
  // count, since it has a column of its own for it.
  const Case cases[] = {{false, std::nullopt, "site#3"}, {false, 2, "site#3"}, {false, 1, "site"},
                        {false, 0, "site"},              {true, std::nullopt, "site"}, {true, 5, "site"}};
  for (const Case& c : cases) {
    std::string out = "old";
    // The blanks around both parts must go, and the earlier content "old" must be replaced rather
    // than appended to.
    JOIN_NAME_AND_LEVEL(out, settings(c.sa_like, "#"), "site   ", "   3  ", c.count);
    EXPECT_EQ(out, c.expected);
  }
  // Here the output string is also the name argument, so the join must not clear its output before
  // it has read the name.
  std::string name = "site";
  JOIN_NAME_AND_LEVEL(name, settings(false), name, "A");
  EXPECT_EQ(name, "site_A");
}

// Factors of the fixture (columns 1 label offset, 2 levels, 3 map column, 5 kind):
//   1 labelled, labels 1-3 (Alpha, Beta, NA)       2 integer-coded, codes 10, 20
//   3 labelled, labels 5-6 (North, then past the list)
//   4 integer-coded, level 2 undefined             5 integer-coded via map column 2, codes 7, 9
//   6 labelled via map column 0                 7 integer-coded, codes 2, 3
struct Fixture {
  std::vector<std::string> labels = {"Alpha", "Beta", "NA", "Site", "North"};
  // Stored column by column: each source row below is one column over the seven factors. Factor 3,
  // for example, has offset 4, so its level 1 is label 5 (North) and its level 2 would be label 6,
  // one past the list.
  fmatrix<i8> factors{std::vector<i8>{0, 0, 4, 0, 0, 0, 0,         // label offsets
                                      3, 2, 2, 2, 2, 3, 2,         // levels
                                      -1, 0, -1, 0, 2, 0, 0,       // map columns
                                      0, 0, 0, 0, 0, 0, 0,         // unused
                                      1, 0, 1, 0, 0, 1, 0},        // coding kinds
                      7, 5};
  // Indexed by factor, so the labelled factors 1, 3 and 6 keep an empty vector to hold their
  // place.
  std::vector<fvector<i8>> level_codes = {fvector<i8>(), fvector<i8>({10, 20}), fvector<i8>(),
                                          fvector<i8>({5, UNDEFINED_LEVEL_CODE}), fvector<i8>({7, 9}),
                                          fvector<i8>(), fvector<i8>({2, 3})};
  // The position read is the factor's map column plus the level: factor 5, level 1 reads entry 2 +
  // 1 = 3, giving level 2 and code 9. In column 0 the labelled factor 6 does use the map, while
  // the integer-coded factor 2 shows its codes unmapped.
  std::vector<i8> level_map = {3, 1, 2, 1};
  // Chosen by width: the short ones need padding, the ten-digit ones fill more than the padded
  // field, and the last does not fit in 32 bits.
  std::vector<i8> identifiers = {123, 12345678, 1019123456, 2019123456, -45, -12345678901};
  // The leading 1 is the number of the first list, so the lists are numbered 1 to 3. The fractions
  // in list 2 exercise rounding, including the half in 2.5.
  VALUE_LISTS lists{1, {fvector<wp>({2.0, 5.0, 9.0}), fvector<wp>({1.2, 3.6, 2.5}), fvector<wp>({0.0, 40.0, 80.0})}};

  // The result points into this fixture, so the fixture must outlive every use of it.
  SOLUTION_LABEL_TABLES tables() const {
    return {.factors = &factors, .labels = labels, .level_codes = level_codes, .level_map = level_map,
            .identifiers = identifiers, .identifier_kind = 1,
            .identifier_count = static_cast<i8>(identifiers.size()), .value_lists = &lists};
  }
};

// TABLE_SLN with the columns its owner gives it.
OUTPUT_TABLE sln_table(ERROR_HANDLER& eh, bool sa_like, bool extra) {
  OUTPUT_TABLE t;
  OTT_INITIALISE(t, eh, "TABLE_SLN");
  OTT_ADD_COLUMN(t, eh, ot_col_type_string, "LABEL", {.name = "Model_Term", .justify = 1});
  // String and real columns are counted separately. LVL therefore becomes string column 2 without
  // moving EFFECT and SE from real columns 1 and 2.
  if (sa_like) OTT_ADD_COLUMN(t, eh, ot_col_type_string, "LVL", {.name = "Level", .justify = 1});
  OTT_ADD_COLUMN(t, eh, ot_col_type_real, "EFFECT", {.name = "Effect", .fmt = "G12.4"});
  OTT_ADD_COLUMN(t, eh, ot_col_type_real, "SE", {.name = "seEffect", .fmt = "G12.4"});
  if (extra) {
    OTT_ADD_COLUMN(t, eh, ot_col_type_real, "GI", {.name = "GiEffect", .fmt = "G12.4"});
    OTT_ADD_COLUMN(t, eh, ot_col_type_real, "AOM", {.name = "AOMstat", .fmt = "G12.4"});
  }
  return t;
}

// The column counts string columns only, and both column and row start at 1.
std::string text_at(const OUTPUT_TABLE& t, i8 column, i8 row) {
  return std::string((*t.string_col)[static_cast<std::size_t>(column - 1)].element(row).view());
}

// Owns the solutions and standard errors alongside the table, because the block refers to the
// matrix by pointer while AIDSLN runs.
struct BlockRun {
  ERROR_HANDLER eh;
  OUTPUT_TABLE table;
  fmatrix<wp> soln;
  std::vector<wp> se;
};

// Runs AIDSLN on a block of n equations with solutions 1..n and standard
// error factors 1..n.
void run_block(BlockRun& r, const Fixture& fx, const COMMUNICATION& ct, SOLUTION_BLOCK block) {
  r.table = sln_table(r.eh, ct.SA_LIKE, false);
  // Three columns of n values, stored one after another; only the first, the solutions, is filled
  // and the other two stay zero.
  std::vector<wp> s(static_cast<std::size_t>(3 * block.n), 0.0);
  for (i8 j = 0; j < block.n; ++j) {
    s[static_cast<std::size_t>(j)] = static_cast<wp>(j + 1);
    r.se.push_back(static_cast<wp>(j + 1));
  }
  r.soln = fmatrix<wp>(s, block.n, 3);
  block.soln = &r.soln;
  block.se_factors = r.se;
  AIDSLN(r.eh, ct, block, fx.tables(), r.table);
}

TEST(Aidsln, NumberedAndListedPrefixes) {
  const Fixture fx;
  struct Case {
    bool sa_like;
    i8 selector, first, n, factor;
    std::string prefix_text;
    std::vector<i8> codes;
    std::vector<std::string> names;  // Model_Term
    std::vector<std::string> levels; // Level (stand-alone style only)
  };
  // The number shown is first + row, so first = 6 gives 007; it is padded to three digits, and
  // 1500 takes six. A negative selector picks a label as the prefix: -5 gives North. In the last
  // case factor 7 first turns levels 1 and 2 into codes 2 and 3, and those are the positions read
  // in list 2: 3.6 shows as 004 and 2.5 as 003.
  const std::vector<Case> cases = {
      {false, 12, 6, 1, 0, "", {1}, {"Term#12.007"}, {}},
      {false, 12, 1499, 1, 0, "", {1}, {"Term#12.001500"}, {}},
      {false, 12345678, 0, 1, 0, "", {1}, {"Term#12345678.001"}, {}},
      {true, 12, 6, 1, 0, "", {1}, {"Term"}, {"     12.007"}},
      {true, 5, 2, 1, 0, "Site", {1}, {"Term"}, {"Site.003"}},
      // An integer-coded factor past its levels: ".Fac" from there on.
      {false, 4, 0, 4, 2, "", {1}, {"Term#4.010", "Term#4.020", "Term#4.Fac", "Term#4.Fac"}, {}},
      // Labels; a label-list entry as the prefix; a label past the list.
      {false, 3, 0, 2, 1, "", {1}, {"Term#3.Alpha", "Term#3.Beta"}, {}},
      {false, -5, 0, 1, 1, "", {1}, {"Term#North.Alpha"}, {}},
      {false, 7, 0, 2, 3, "", {1}, {"Term#7.North", "Term#7.UNKNOWN"}, {}},
      // Integer-coded through the level map: levels 1, 2 show codes 9, 7.
      {false, 2, 0, 2, 5, "", {1}, {"Term#2.009", "Term#2.007"}, {}},
      // Plain-integer identifiers; ten and more digits keep every digit.
      {false, 1, 0, 6, -1, "", {1},
       {"Term#1.000123", "Term#1.012345678", "Term#1.1019123456", "Term#1.2019123456", "Term#1.      -45",
        "Term#1.-12345678901"},
       {}},
      // Value-list terms renumber the level codes: -27 shows nint of the listed value.
      {false, 3, 0, 2, 7, "", {TERM_CODE_LISTED_VALUE, 2}, {"Term#3.004", "Term#3.003"}, {}},
  };
  for (const Case& c : cases) {
    BlockRun r;
    const COMMUNICATION ct = settings(c.sa_like, "#");
    run_block(r, fx, ct,
              {.n = c.n, .first = c.first, .term_name = "Term", .prefix_selector = c.selector, .factor = c.factor,
               .codes = c.codes, .prefix_text = c.prefix_text});
    ASSERT_EQ(r.eh.n_messages, 0) << c.names[0];
    ASSERT_EQ(r.table.nrows, c.n);
    for (i8 j = 1; j <= c.n; ++j) {
      EXPECT_EQ(text_at(r.table, 1, j), c.names[static_cast<std::size_t>(j - 1)]);
      if (c.sa_like) {
        EXPECT_EQ(text_at(r.table, 2, j), c.levels[static_cast<std::size_t>(j - 1)]);
      }
      // Real columns 1 and 2 are EFFECT and SE in both styles; the values 1..n show that each row
      // kept its own equation's numbers.
      EXPECT_EQ(r.table.real_col(1, j), static_cast<wp>(j));
      EXPECT_EQ(r.table.real_col(2, j), static_cast<wp>(j));
    }
  }
}

TEST(Aidsln, LevelNameStyle) {
  const Fixture fx;
  struct Case {
    i8 first, n, factor;
    std::vector<i8> codes;
    std::vector<std::string> names;
  };
  // With no prefix selector, first acts as a label offset: 4 + 1 reads label 5 (North) and 4 + 2
  // runs past the five labels. The level itself restarts at 1 in each block. The last case rounds
  // the entries 0.0 and 40.0 of list 3.
  const std::vector<Case> cases = {
      {0, 1, 1, {1}, {"Variety"}},  // a block of one: the bare name
      {0, 3, 1, {1}, {"Variety_Alpha", "Variety_Beta", "Variety_Level_3"}},
      {4, 2, 1, {1}, {"Variety_North", "Variety_UNKNOWN"}},  // the offset reaches past the labels
      {0, 2, 0, {TERM_CODE_LISTED_VALUE, 3}, {"Variety_0", "Variety_40"}},
  };
  for (const Case& c : cases) {
    BlockRun r;
    run_block(r, fx, settings(false),
              {.n = c.n, .first = c.first, .term_name = "Variety", .factor = c.factor, .codes = c.codes});
    ASSERT_EQ(r.table.nrows, c.n);
    for (i8 j = 1; j <= c.n; ++j) EXPECT_EQ(text_at(r.table, 1, j), c.names[static_cast<std::size_t>(j - 1)]);
  }
}

TEST(GetLevelName, RulesInOrder) {
  const Fixture fx;
  struct Case {
    i8 factor, offset, level;
    std::vector<i8> codes;
    std::string expected;
  };
  // The term codes are looked at before the factor. List 1 is 2, 5, 9, so level 5 is position 2
  // while level 4 is absent and gives NA. For factor 1, level 3 has the label "NA" and falls back
  // to Level_3, and level 5 lies two past its three levels, hence Extra_2. An integer-coded factor
  // past its codes shows the negated level.
  const std::vector<Case> cases = {
      {1, 0, 1, {TERM_CODE_NAME_IS_LEVEL}, "Term"},
      {0, 0, 4, {TERM_CODE_LIST_POSITION, 1, 0, 3}, "NA"},
      {0, 0, 5, {TERM_CODE_LIST_POSITION, 1, 0, 3}, "2"},
      {0, 0, 7, {1}, "7"},
      {-2, 0, 7, {1}, "1"},
      {-3, 0, 7, {1}, "1"},
      {-1, 5, 2, {1}, "12345678"},  // plain identifiers ignore the offset
      {1, 0, 1, {1}, "Alpha"},
      {1, 1, 1, {1}, "Beta"},
      {1, 0, 3, {1}, "Level_3"},
      {1, 0, 5, {1}, "Extra_2"},
      {6, 0, 2, {1}, "Alpha"},      // map column 0: label of map(2) = 1
      {2, 0, 2, {1}, "20"},
      {2, 1, 1, {1}, "20"},
      {2, 0, 3, {1}, "-3"},
      {5, 0, 1, {1}, "9"},          // map column 2: code of level map(3) = 2
  };
  for (const Case& c : cases) {
    ERROR_HANDLER eh;
    // Filled with a visible character so that any position left unwritten shows up; the name has
    // to be blank-padded to the full width.
    std::string text(12, '#');
    GET_LEVEL_NAME(eh, text, c.factor, "Term", c.offset, c.level, c.codes, fx.tables());
    EXPECT_EQ(text, c.expected + std::string(12 - c.expected.size(), ' ')) << c.factor << " " << c.level;
    EXPECT_EQ(eh.n_messages, 0);
  }
}

TEST(GetLevelName, UndefinedCodeIsReportedAndTheReportGoesOn) {
  const Fixture fx;
  ERROR_HANDLER eh;
  std::string text(8, ' ');
  // Level 2 of factor 4 holds the undefined marker. The text falls back to the negated level, and
  // the internal message is recorded without terminating the handler.
  GET_LEVEL_NAME(eh, text, 4, "Term", 0, 2, std::vector<i8>{1}, fx.tables());
  EXPECT_EQ(text, "-2      ");
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "not expecting undefined factor information");
  EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
  EXPECT_EQ(eh.message(1).routine, "GET_LEVEL_NAME");
  EXPECT_FALSE(eh.terminate);

  // In a block the later rows still come.
  BlockRun r;
  // The temporary code vector lives until the end of this full call, which covers all the work
  // done inside run_block.
  run_block(r, fx, settings(false), {.n = 2, .term_name = "Rep", .factor = 4, .codes = std::vector<i8>{1}});
  ASSERT_EQ(r.table.nrows, 2);
  EXPECT_EQ(text_at(r.table, 1, 1), "Rep_5");
  EXPECT_EQ(text_at(r.table, 1, 2), "Rep_-2");
  EXPECT_FALSE(r.eh.terminate);
}

TEST(TermLevelNumber, ValueListRenumbering) {
  const Fixture fx;
  struct Case {
    std::vector<i8> codes;
    i8 level, expected;
  };
  // For a list position, the second code is the list number and the fourth limits how many entries
  // are searched: 9 is entry 3 of list 1, so it is found with a limit of 3 but not of 2. An absent
  // value, an unknown list or a level past the list gives -1. Other codes return the level
  // unchanged.
  const std::vector<Case> cases = {
      {{TERM_CODE_LIST_POSITION, 1, 0, 3}, 5, 2},  {{TERM_CODE_LIST_POSITION, 1, 0, 3}, 9, 3},
      {{TERM_CODE_LIST_POSITION, 1, 0, 3}, 4, -1}, {{TERM_CODE_LIST_POSITION, 1, 0, 2}, 9, -1},
      {{TERM_CODE_LIST_POSITION, 1, 0, 0}, 2, -1}, {{TERM_CODE_LIST_POSITION, 7, 0, 3}, 2, -1},
      {{TERM_CODE_LISTED_VALUE, 2}, 2, 4},         {{TERM_CODE_LISTED_VALUE, 2}, 3, 3},
      {{TERM_CODE_LISTED_VALUE, 2}, 4, -1},        {{TERM_CODE_LISTED_VALUE, 0}, 1, -1},
      {{5}, 7, 7},                                 {{-40}, 3, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(TERM_LEVEL_NUMBER(c.level, c.codes, &fx.lists), c.expected) << c.level;

  // Entries are counted from the list's first entry number.
  const VALUE_LISTS later{3, {fvector<wp>({6.5})}};
  // The only list is number 3, so number 3 reads 6.5 and rounds up to 7, while number 1 lies
  // before the first list and gives -1.
  EXPECT_EQ(TERM_LEVEL_NUMBER(1, std::vector<i8>{TERM_CODE_LISTED_VALUE, 3}, &later), 7);
  EXPECT_EQ(TERM_LEVEL_NUMBER(1, std::vector<i8>{TERM_CODE_LISTED_VALUE, 1}, &later), -1);
}

TEST(Classname, AppendsTheLevelLabel) {
  const Fixture fx;
  // The fourth code of Rep is 2, so its level 1 becomes level 2 of factor 2, whose code is 20.
  const std::vector<SOLUTION_TERM> terms = {{"Variety", {1}, 1}, {"Rep", {TERM_CODE_OFFSET_LEVELS, 0, 0, 2}, 2}};
  struct Case {
    std::string text;
    i8 term, level;
    std::string expected;
  };
  // The text keeps its width of 10 throughout. The dot is added only after existing text, and a
  // label that does not fit is cut: after nine characters only the dot has room.
  const Case cases[] = {
      {"A         ", 1, 2, "A.Beta    "},
      {"          ", 1, 1, "Alpha     "},
      {"AB        ", 2, 1, "AB.20     "},  // code -15: levels counted from the fourth code entry
      {"ABCDEFGHI ", 1, 1, "ABCDEFGHI."},
  };
  for (const Case& c : cases) {
    ERROR_HANDLER eh;
    std::string text = c.text;
    CLASSNAME(eh, text, terms, c.term, c.level, fx.tables());
    EXPECT_EQ(text, c.expected);
  }
}

TEST(NewCsvsln, ColumnsAndAomStatistic) {
  struct Case {
    bool sa_like, extra;
    wp gi, variance, aom;
  };
  // The statistic expected for 4.0 with variance 4.0 is 4.0 / sqrt(4.0) = 2.0. A zero or negative
  // variance has to give 0, not an infinity or NaN. Without the extra columns the last value is
  // never compared.
  const Case cases[] = {{false, true, 4.0, 4.0, 2.0}, {true, true, 4.0, 0.0, 0.0}, {false, true, 4.0, -1.0, 0.0},
                        {true, false, 4.0, 4.0, 0.0}};
  for (const Case& c : cases) {
    ERROR_HANDLER eh;
    OUTPUT_TABLE t = sln_table(eh, c.sa_like, c.extra);
    NEW_CSVSLN(eh, settings(c.sa_like), "Site_3", "  3.001   ", 1.25, 0.5, c.gi, c.variance, c.extra, t);
    ASSERT_EQ(eh.n_messages, 0);
    ASSERT_EQ(t.nrows, 1);
    EXPECT_EQ(text_at(t, 1, 1), "Site_3");
    if (c.sa_like) {
      // Trailing blanks are dropped but leading ones stay, since they align the level numbers.
      EXPECT_EQ(text_at(t, 2, 1), "  3.001");
    }
    EXPECT_EQ(t.real_col(1, 1), 1.25);
    EXPECT_EQ(t.real_col(2, 1), 0.5);
    if (c.extra) {
      EXPECT_EQ(t.real_col(3, 1), c.gi);
      EXPECT_EQ(t.real_col(4, 1), c.aom);
    }
  }
}

TEST(CopyValuesWhereCodeMatches, AllOrMatchingPositions) {
  const std::vector<i8> code = {4, 2, 4, 4};
  const std::vector<i8> s = {5, 3};
  const std::vector<wp> source = {1.0, 2.0, 3.0, 4.0};
  std::vector<wp> target(4, -1.0);
  // Positions 1 and 3 carry code 4 and are copied. Position 4 carries it too, but lies beyond the
  // 3 held in the second entry of s, so it keeps its -1.
  COPY_VALUES_WHERE_CODE_MATCHES(code, s, 1, 2, 4, source, target);
  EXPECT_EQ(target, (std::vector<wp>{1.0, -1.0, 3.0, -1.0}));
  // Reset first, or the values copied by the call above would hide a position that the next call
  // misses.
  std::fill(target.begin(), target.end(), -1.0);
  // No position holds code 6, yet positions 1 to 3 are all copied: this value selects the whole
  // range instead of matching.
  COPY_VALUES_WHERE_CODE_MATCHES(code, s, 1, 2, 6, source, target);
  EXPECT_EQ(target, (std::vector<wp>{1.0, 2.0, 3.0, -1.0}));
}

using test::compact_json;

// TABLE_SLN as the host reads it: a labelled factor, an integer-coded factor
// with an extra level, plain identifiers and a value-list term.
TEST(Aidsln, SolutionsTableGolden) {
  const Fixture fx;
  const COMMUNICATION ct = settings(false);
  ERROR_HANDLER eh;
  OUTPUT_TABLE_STORE store;
  const i8 it = OTST_REGISTER_TABLE(store, eh);
  *store.table(it) = sln_table(eh, false, true);
  // A reference to the store's own table, so the rows added below are the ones the JSON output
  // reads.
  OUTPUT_TABLE& table = *store.table(it);

  const std::vector<wp> se = {0.5, 1.5, 2.5};
  const std::vector<std::vector<wp>> effects = {
      {1.5, -0.5, 2.25}, {0.125, -1.75, 3.5}, {0.5, -0.25, 0.75}, {10.5, 20.25, 30.125}};
  const std::vector<i8> plain = {1};
  const std::vector<i8> listed = {TERM_CODE_LISTED_VALUE, 3};
  const std::vector<i8> ids = {123, 1019123456, 2019123456};
  SOLUTION_LABEL_TABLES tables = fx.tables();
  tables.identifiers = ids;
  tables.identifier_count = 3;
  struct Block {
    const char* name;
    i8 selector, factor;
    const std::vector<i8>* codes;
  };
  // The four blocks append to one table, three rows each, so their order here fixes the row order
  // in the golden file. Rep has only two levels, which makes its third row the extra one.
  const Block blocks[] = {{"Variety", 0, 1, &plain}, {"Rep", 4, 2, &plain}, {"Animal", 1, -1, &plain},
                          {"Nitrogen", 0, 0, &listed}};
  for (std::size_t b = 0; b < 4; ++b) {
    std::vector<wp> s;
    for (wp e : effects[b]) s.push_back(e);
    // After the effects come the second and third matrix columns; the zero ending the third covers
    // a row without a usable variance.
    s.insert(s.end(), 3, 1.5);
    s.insert(s.end(), {0.5625, 0.5625, 0.0});
    const fmatrix<wp> soln(s, 3, 3);
    AIDSLN(eh, ct,
           {.n = 3, .term_name = blocks[b].name, .prefix_selector = blocks[b].selector,
            .factor = blocks[b].factor, .soln = &soln, .se_factors = se, .scale = 0.5, .codes = *blocks[b].codes,
            .extra_columns = true},
           tables, table);
  }
  ASSERT_EQ(eh.n_messages, 0);

  std::ifstream golden(std::string(MIVERN_TEST_DATA_DIR) + "/results/table_sln_columns.json");
  ASSERT_TRUE(golden.good());
  // The golden file holds one line of JSON per column, read in step with this loop, so the tags
  // must keep the file's order.
  for (const char* tag : {"LABEL", "EFFECT", "SE", "GI", "AOM"}) {
    std::string expected;
    std::getline(golden, expected);
    EXPECT_EQ(compact_json(OTST_OUTPUT_JSON(store, eh, std::string("TABLE_SLN:") + tag)), expected);
  }
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

TEST(Aidsln, StopsOnceTheHandlerIsTerminated) {
  // A table without real columns: the first row's values are refused.
  const Fixture fx;
  const fmatrix<wp> soln(std::vector<wp>(9, 1.0), 3, 3);
  const std::vector<wp> se(3, 1.0);
  // Selector 0 takes the level-name style and 4 the numbered prefix, so the stop is checked for
  // both ways of building a label.
  for (i8 selector : {0, 4}) {
    ERROR_HANDLER run_eh;
    OUTPUT_TABLE table;
    OTT_INITIALISE(table, run_eh, "TABLE_SLN");
    OTT_ADD_COLUMN(table, run_eh, ot_col_type_string, "LABEL", {.name = "Model_Term"});
    AIDSLN(run_eh, settings(false),
           {.n = 3, .term_name = "Rep", .prefix_selector = selector, .factor = 2, .soln = &soln, .se_factors = se,
            .codes = std::vector<i8>{1}},
           fx.tables(), table);
    EXPECT_TRUE(run_eh.terminate);
    // One row, not three: the first row is already added when its value is refused, and the block
    // must end there.
    EXPECT_EQ(table.nrows, 1) << selector;
  }
}

}  // namespace
}  // namespace miv
