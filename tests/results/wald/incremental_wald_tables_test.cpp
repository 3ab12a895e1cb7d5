// The incremental and conditional Wald F detail tables.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "output/registry/output_table_store_type.hpp"
#include "output/tables/title_footnote_type.hpp"
#include "../report_files.hpp"
#include "results/wald/denominator_df.hpp"

#ifndef MIVERN_TEST_DATA_DIR
// Used when the build passes no directory. The path is relative, so the golden file is then found
// only if the tests run from the directory that holds tests/data.
#define MIVERN_TEST_DATA_DIR "tests/data"
#endif

namespace miv {
namespace {

// Three terms; F has the conditional values in column 1, the incremental
// ones in column 2; (Lambda, DenDF) per term.
struct Tables {
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER eh;
  // Term 2 has no numerator df and so must give no row. name_index runs backwards: term 3 takes
  // names[0], which has trailing blanks, and term 1 takes names[2], which is all blanks.
  std::vector<i8> df{1, 0, 2}, size{1, 3, 2}, name_index{3, 2, 1};
  std::vector<std::string> names{"variety:nitrogen    ", "block", "   "};
  // Both matrices are filled column by column: F(3, 1) is 7.5 and F(3, 2) is 15.0, and column 3 of
  // result gives term 3 its Lambda 0.9 and DenDF 30.0.
  fmatrix<wp> F{std::vector<wp>{1.25, 0.0, 7.5, 2.5, 0.0, 15.0}, 3, 2};
  fmatrix<wp> result{std::vector<wp>{0.8, 12.0, 1.0, 0.0, 0.9, 30.0}, 2, 3};

  // Registers a new table in the store and has L_SAVE_INCRWALD_TABLE fill it; mode 2 gives the
  // incremental table, mode 1 the conditional one. The arguments point into this fixture, so a
  // test must change df or the handler before the call. The store holds the table, so the fixture
  // must outlive the returned reference.
  OUTPUT_TABLE& fill(i8 mode, i8 method = 6, wp largest = 30.0) {
    const i8 k = OTST_REGISTER_TABLE(store, eh);
    OUTPUT_TABLE& t = *store.table(k);
    L_SAVE_INCRWALD_TABLE(eh, {.table = t, .mode = mode, .method = method, .largest = largest, .nu = 30, .n = 3,
                               .df = df.data(), .F = F, .names = names.data(), .name_index = name_index.data(),
                               .size = size.data(), .result = result});
    return t;
  }
};

// The "<unset>" text keeps a cell without text apart from one holding an empty string, which is
// what a term named by blanks must give.
std::string cell(const OUTPUT_TABLE& t, i8 row) {
  const auto& e = (*t.string_col)[0].element(row);
  return e.TEXT ? *e.TEXT : "<unset>";
}

std::vector<std::pair<std::string, i8>> footnotes(const OUTPUT_TABLE& t) {
  std::vector<std::pair<std::string, i8>> out;
  for (i8 k = 0; k < t.nfootnotes; ++k)
    out.emplace_back(*(*t.footnotes)[static_cast<std::size_t>(k)].txt, (*t.footnotes)[static_cast<std::size_t>(k)].type);
  return out;
}

TEST(IncrementalWaldTables, RowsFromTheLastTermWithNumeratorDf) {
  for (i8 mode : {2, 1}) {
    Tables x;
    const OUTPUT_TABLE& t = x.fill(mode);
    ASSERT_FALSE(x.eh.terminate);
    EXPECT_EQ(*t.name, mode == 2 ? "TABLE_INCRWALD" : "TABLE_CONDRWALD");
    ASSERT_EQ(t.ntitles, 1);
    EXPECT_EQ(*(*t.titles)[0].txt, std::string(mode == 2 ? "Incremental " : "Conditional ") +
                                       "Wald F statistics - calculation of Denominator degrees of freedom");
    ASSERT_EQ(t.nrows, 2);
    // Row 1 the third term, row 2 the first (named by blanks).
    EXPECT_EQ(cell(t, 1), "variety:nitrogen");
    EXPECT_EQ(cell(t, 2), "");
    EXPECT_EQ(t.integer_col(1, 1), 2);
    EXPECT_EQ(t.integer_col(2, 1), 2);
    EXPECT_EQ(t.integer_col(1, 2), 1);
    EXPECT_EQ(t.integer_col(2, 2), 1);
    const wp f3 = mode == 2 ? 15.0 : 7.5, f1 = mode == 2 ? 2.5 : 1.25;
    // The columns are F, F * Lambda, Lambda and DenDF. In mode 2 row 1 is 15.0, 13.5, 0.9, 30.0
    // and row 2 is 2.5, 2.0, 0.8, 12.0.
    const wp want[2][4] = {{f3, f3 * 0.9, 0.9, 30.0}, {f1, f1 * 0.8, 0.8, 12.0}};
    for (i8 r = 1; r <= 2; ++r)
      for (i8 c = 1; c <= 4; ++c) EXPECT_DOUBLE_EQ(t.real_col(c, r), want[r - 1][c - 1]) << mode << r << c;
    EXPECT_EQ(t.nfootnotes, 0);
    EXPECT_EQ(x.eh.n_messages, 0);
  }
  // No term with numerator df: the title and the seven columns, no rows.
  Tables x;
  // A negative df counts as none, just as zero does.
  x.df = {0, 0, -1};
  const OUTPUT_TABLE& t = x.fill(2);
  EXPECT_EQ(t.nrows, 0);
  EXPECT_EQ(t.ntitles, 1);
  EXPECT_EQ(t.cinfo.ncol, 7);
}

TEST(IncrementalWaldTables, FootnotesOnNumericalDerivativesAndReducedValues) {
  const std::vector<std::pair<std::string, i8>> numerical = {
      {"these Denominator degrees of freedom were calculated using numerical", tft_notice},
      {"derivatives. They relate to a maximal conditional incremental model", tft_continuation},
      {"(MCIM) which includes I, * and C terms indicated in the Marginality Pattern", tft_continuation},
      {"it may not always coincide with the maximal conditional model (MCM)", tft_continuation},
      {"(which also includes c terms) used to define the conditional F statistic", tft_continuation}};
  // 0.3150E+02 is the 31.5 that the warning cases pass as largest.
  const std::string warn_a = "the DenDF calculation has generated at least one value (0.3150E+02) greater than the true maximum";
  const std::string warn_b = "extreme values were reduced to 30, check the convergence";
  struct Case {
    i8 mode, method;
    wp largest;
    bool notes, warning;
  };
  // The notes come with mode 1 and method 1 and are absent when either differs. The warning comes
  // in both modes: with nu at 30, a largest of 31.0 passes and 31.5 warns.
  const Case cases[] = {{2, 1, 30.0, false, false}, {1, 6, 30.0, false, false}, {1, 1, 31.0, true, false},
                        {1, 1, 31.5, true, true},   {2, 1, 31.5, false, true}};
  for (const Case& c : cases) {
    Tables x;
    const OUTPUT_TABLE& t = x.fill(c.mode, c.method, c.largest);
    std::vector<std::pair<std::string, i8>> want;
    if (c.notes) want = numerical;
    // Where both apply, the warning pair follows the five notes.
    if (c.warning) {
      want.emplace_back(warn_a, tft_warning);
      want.emplace_back(warn_b, tft_continuation);
    }
    EXPECT_EQ(footnotes(t), want) << c.mode << " " << c.method << " " << c.largest;
    EXPECT_FALSE(x.eh.terminate);
    // The warning goes to the handler as well as to the table, without terminating it; the notes
    // stay in the table alone.
    ASSERT_EQ(x.eh.n_messages, c.warning ? 2 : 0);
    if (c.warning) {
      EXPECT_EQ(x.eh.message(1).message, warn_a);
      EXPECT_EQ(x.eh.message(1).etype, ETYPE_WARNING);
      EXPECT_EQ(x.eh.message(2).message, warn_b);
      EXPECT_EQ(x.eh.message(2).etype, ETYPE_CONTINUATION);
    }
  }
}

TEST(IncrementalWaldTables, StopsAtATerminatedHandler) {
  Tables x;
  EHT_ADD_MESSAGE(x.eh, {.message = "earlier failure", .ecode = ehc_invalid_input});
  ASSERT_TRUE(x.eh.terminate);
  // With a clean handler these arguments would give rows, notes and a warning, so the zeros below
  // show that nothing was saved.
  const OUTPUT_TABLE& t = x.fill(1, 1, 40.0);
  EXPECT_EQ(t.nrows, 0);
  EXPECT_EQ(t.nfootnotes, 0);
  EXPECT_EQ(x.eh.n_messages, 1);
}

// Each line of the golden file: the full description of a table, its
// footnotes, then the values of its seven columns.
TEST(IncrementalWaldTables, JsonMatchesGoldenFile) {
  Tables x;
  // This table has no footnotes, while the next has seven, five notes and two warning lines, so
  // the file covers both shapes.
  x.fill(2, 6, 30.0);
  x.fill(1, 1, 31.5);
  std::ifstream golden(std::string(MIVERN_TEST_DATA_DIR) + "/results/table_incrwald.json");
  ASSERT_TRUE(golden.good());
  for (const char* key : {"TABLE_INCRWALD", "TABLE_CONDRWALD"}) {
    const std::string k = key;
    std::vector<std::string> ids = {"AVAILABLE_OUTPUT_FULL:" + k, k + ":FOOTNOTES"};
    for (const char* tag : {"SOURCE", "SIZE", "NUMDF", "FVALUE", "LAMBDAF", "LAMBDA", "DENDF"})
      ids.push_back(k + ":" + tag);
    for (const std::string& id : ids) {
      // Lines are read in step with the ids, nine per table, so the order of ids must match the
      // file. The string is new on each pass, so a file that ends early compares as empty and not
      // as a repeat of its last line.
      std::string expected;
      std::getline(golden, expected);
      EXPECT_EQ(test::compact_json(OTST_OUTPUT_JSON(x.store, x.eh, id)), expected) << id;
    }
  }
  EXPECT_FALSE(x.eh.terminate);
}

}  // namespace
}  // namespace miv
