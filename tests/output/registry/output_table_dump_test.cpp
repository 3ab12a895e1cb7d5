// Diagnostic dumps of an output table and of the output store: which items
// are listed, in which order, and the printed form of a table between its
// dashed lines.
#include "output/registry/output_table_dump.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "output/tables/output_scalar_type.hpp"
#include "output/tables/output_table_fill.hpp"
#include "output/tables/spanning_labels.hpp"
#include "output/tables/titles_footnotes.hpp"

namespace miv {
namespace {

using LINES = std::vector<std::string>;

// Collects what the callable prints to standard output, one entry per line without the newline, so
// whole dumps can be compared as lists.
template <class F>
LINES dumped(F dump) {
  testing::internal::CaptureStdout();
  dump();
  std::istringstream in(testing::internal::GetCapturedStdout());
  LINES lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A table of a text and a real column, three rows, a title, a footnote, a
// main label over the headed columns (so not printed) and a line inserted
// after the last row.
OUTPUT_TABLE small_table(ERROR_HANDLER& eh) {
  OUTPUT_TABLE t;
  // The calls below depend on their order: columns before rows, and each row opened before its
  // cells are set.
  OTT_INITIALISE(t, eh, "TABLE_SMALL", {.rname = "PRODUCER"});
  OTT_ADD_COLUMN(t, eh, ot_col_type_string, "T", {.name = "Term"});
  OTT_ADD_COLUMN(t, eh, ot_col_type_real, "V", {.name = "Value", .fmt = "f6.2"});
  for (int r = 1; r <= 3; ++r) {
    OTT_NEXT_ROW(t, eh);
    // Texts of different lengths make the padding visible: "a" is printed right-justified to the
    // width of "bb".
    OTT_SET_STRING_VALUES(t, eh, r == 1 ? "a" : "bb");
    OTT_SET_REAL_VALUES(t, eh, r * 1.5);
  }
  OTT_ADD_TITLE(t, eh, "Small");
  OTT_ADD_FOOTNOTE(t, eh, "note", tft_note);
  OTT_ADD_SPANNING_LABEL(t, eh, "Both", {.main_label = true});
  // No line number is given, so the insert attaches to the last row filled so far, which is 3. It
  // has to stay after the loop.
  OTT_INSERT_TEXT(t, eh, "after 3");
  // A fatal assertion can not be used here, since those need a function that returns void.
  EXPECT_FALSE(eh.terminate);
  return t;
}

// The dump of small_table at indent 1 with the title ONE. One indent level is three blanks, and
// nested parts move in by three more. POS is 1 for both columns because it counts within the type.
// The main label is listed here although the printed table leaves it out. The tests compare whole
// lines, so a change in the padding of labels shows up too.
const LINES PLAIN_DUMP = {
      "   ONE ...",
      "   NAME            : TABLE_SMALL",
      "   RNAME           : PRODUCER",
      "   TYPE            : ott_type_table (1)",
      "   POPULATED       : T",
      "   ALLOC_NROWS     : 3",
      "   SOMETHING_ALLOCATED : T",
      "   NROWS           : 3",
      "   CINFO :",
      "      NCOL            : 2",
      "      NC_STRING       : 1",
      "      NC_REAL         : 1",
      "      NC_INTEGER      : 0",
      "      COLUMN 1 :",
      "         TAG             : T",
      "         NAME            : Term",
      "         TYPE            : ot_col_type_string (3)",
      "         POS             : 1",
      "         DISPLAY_MISSING : T",
      "         FMT             : Not allocated",
      "         JUSTIFY         : su_justify_right (2)",
      "         CUTOFF_TYPE     : cft_cut_none (0)",
      "      COLUMN 2 :",
      "         TAG             : V",
      "         NAME            : Value",
      "         TYPE            : ot_col_type_real (2)",
      "         POS             : 1",
      "         DISPLAY_MISSING : T",
      "         FMT             : f6.2",
      "         JUSTIFY         : su_justify_right (2)",
      "         CUTOFF_TYPE     : cft_cut_none (0)",
      "   NTITLES         : 1",
      "   TITLES :",
      "   TITLE1 :",
      "      TXT             : Small",
      "      TYPE            : tft_unknown (0)",
      "      SA_LOCATION     : -1",
      "   NFOOTNOTES      : 1",
      "   FOOTNOTES :",
      "   FOOTNOTE1 :",
      "      TXT             : note",
      "      TYPE            : tft_note (3)",
      "      SA_LOCATION     : -1",
      "   NSPAN_COL_LABELS : 1",
      "   SPAN_LABELS1 :",
      "      LABEL           : Both",
      "      FROM_COL        : -1",
      "      TO_COL          : -1",
      "      MAIN_LABEL      : T",
      "   LINE_INSERTS :",
      "      N_INSERTS       : 1",
      "      INSERTS1 :",
      "         LINENO          : 3",
      "         TXT             : after 3",
      "   REAL_COL (transposed) :",
      "    1     0.1500E+01",
      "    2     0.3000E+01",
      "    3     0.4500E+01",
      "   INTEGER_COL     : Not allocated",
      "   STRING_COL (transposed) :",
      "    a Q",
      "   bb Q",
      "   bb Q",
      "   ... ONE",
};

// The first call leaves the full option at its default, which includes the cell stores.
TEST(OutputTableDump, PlainDumpListsEveryPartOfTheTable) {
  ERROR_HANDLER eh;
  const OUTPUT_TABLE t = small_table(eh);
  EXPECT_EQ(dumped([&] { OTT_DUMP(t, {.indent = 1, .title = "ONE"}); }), PLAIN_DUMP);

  // Without full the three cell stores are left out.
  LINES expected;
  // The shorter dump is derived from the full one: everything before the first cell store, then
  // the closing frame line. A new item in the description thus needs adding in one place.
  for (const std::string& line : PLAIN_DUMP) {
    if (line.starts_with("   REAL_COL")) break;
    expected.push_back(line);
  }
  expected.push_back("   ... ONE");
  EXPECT_EQ(dumped([&] { OTT_DUMP(t, {.indent = 1, .title = "ONE", .full = false}); }), expected);
}

TEST(OutputTableDump, PrettyDumpPrintsTheTableBetweenDashedLines) {
  ERROR_HANDLER eh;
  const OUTPUT_TABLE t = small_table(eh);
  const std::string dashes(40, '-');
  EXPECT_EQ(dumped([&] { OTT_DUMP(t, {.full = false, .pretty = true}); }), (LINES{
                                                                                "PRETTIFIED TABLE :",
                                                                                dashes,
                                                                                "Small",
                                                                                "Term  Value ",
                                                                                "   a    1.50",
                                                                                "  bb    3.00",
                                                                                "  bb    4.50",
                                                                                "after 3",
                                                                                "note",
                                                                                dashes,
                                                                            }));
  // With full the table's description comes first.
  const LINES full = dumped([&] { OTT_DUMP(t, {.title = "T", .pretty = true}); });
  // The size is checked first because the next lines index up to 5.
  ASSERT_GE(full.size(), 6u);
  EXPECT_EQ(full[0], "T ...");
  EXPECT_EQ(full[1], "NAME            : TABLE_SMALL");
  // NROWS is at index 4 here but at 7 in PLAIN_DUMP: the lines POPULATED, ALLOC_NROWS and
  // SOMETHING_ALLOCATED are left out of the pretty form.
  EXPECT_EQ(full[4], "NROWS           : 3");
  EXPECT_EQ(full[5], "CINFO :");
  const auto at = std::find(full.begin(), full.end(), "PRETTIFIED TABLE :");
  ASSERT_NE(at, full.end());
  // Just the counts of titles and footnotes come before the printed table, which shows the texts
  // themselves.
  EXPECT_EQ(*(at - 2), "NTITLES         : 1");
  EXPECT_EQ(*(at - 1), "NFOOTNOTES      : 1");
  EXPECT_EQ(full.back(), "... T");

  // A table whose stores were never set up is listed plainly.
  OUTPUT_TABLE bare;
  OTT_INITIALISE(bare, eh, "TABLE_BARE");
  OTT_ADD_COLUMN(bare, eh, ot_col_type_real, "V");
  // Adding a column allocates no cells as long as no row is opened. The fallback to the plain dump
  // depends on this, so it is checked before the dump.
  ASSERT_FALSE(bare.something_allocated);
  const LINES plain = dumped([&] { OTT_DUMP(bare, {.pretty = true}); });
  EXPECT_NE(std::find(plain.begin(), plain.end(), "SOMETHING_ALLOCATED : F"), plain.end());
  EXPECT_EQ(std::find(plain.begin(), plain.end(), "PRETTIFIED TABLE :"), plain.end());
  EXPECT_FALSE(eh.terminate);
}

TEST(OutputTableDump, StoreDumpListsTablesEmptyEntriesAndScalars) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE_STORE store;
  // A packed matrix of 2 rows is no triangle: the printing's message shows
  // in the dump and goes nowhere else.
  OUTPUT_TABLE& packed = *store.table(OTST_REGISTER_TABLE(store, eh));
  // A packed symmetric matrix of order n has n(n+1)/2 rows, so 1, 3 or 6 rows would fit. With 2
  // rows the printing takes order 2 and expects 3.
  OTT_INITIALISE(packed, eh, "TABLE_PACKED", {.type = ott_type_packed_sym_mtx});
  OTT_ADD_COLUMN(packed, eh, ot_col_type_real, "V", {.fmt = "f4.1"});
  for (int r = 1; r <= 2; ++r) {
    OTT_NEXT_ROW(packed, eh);
    OTT_SET_REAL_VALUES(packed, eh, r * 1.0);
  }
  OTST_REGISTER_TABLE(store, eh);
  // Dropping the table but keeping its entry leaves the count at 2, so the dump has to report the
  // gap instead of skipping it.
  store.tables->back().p.reset();  // an entry left empty
  OTST_SAVE_SCALAR_REAL_WP(store, eh, "SCALAR_LOGLIK", -12.5);
  // Filling the table must succeed; the error seen below then comes from the printing alone.
  ASSERT_FALSE(eh.terminate);

  const std::string dashes = "   " + std::string(40, '-');
  // The error text stands between the dashed lines in place of the table, and the dump goes on
  // with the next entries after it. The message lines are not indented, unlike the dashes. The
  // scalar's label and its NAME item share one line, as the label ends without a line break.
  EXPECT_EQ(
      dumped([&] { OTST_DUMP(store, {.title = "ALL OUTPUT", .full = false, .pretty = true}); }),
      (LINES{
          "ALL OUTPUT ...",
          "NTABLES         : 2",
          "TABLE 1 :",
          "   PRETTIFIED TABLE :",
          dashes,
          "",
          "Internal: number of rows does not tie up with a matrix of order 2, nrows = 2, expected number = 3 "
          "(error thrown in OTT_PRETTY_PRINT_PACKED_SYM_MTX)",
          "          MSG ID   : 1",
          "          CODE     : ehc_not_defined (-987654)",
          "          LOCATION : 0",
          "          ID       : 0",
          "          IV       : 0",
          "          RV      :  0.000000000000000E+00",
          "          ADJUSTED : F",
          "          TERMINATE: T",
          dashes,
          "TABLE 2         : not allocated",
          "NSCALARS        : 1",
          "SCALAR 1        :   NAME            : SCALAR_LOGLIK",
          "   TYPE            : ot_col_type_real (2)",
          "   RVAL            : -0.1250E+02",
          "... ALL OUTPUT",
      }));
  // The message inside the dump says TERMINATE: T, yet the test's own handler must stay empty.
  EXPECT_EQ(eh.n_messages, 0);

  // Under an indent the counts move in and the entries one level further.
  const LINES indented = dumped([&] { OTST_DUMP(store, {.indent = 1, .full = false}); });
  ASSERT_GE(indented.size(), 3u);
  // At indent 1 the counts get three blanks and the table's items six, while the TABLE 1 label is
  // expected at the margin.
  EXPECT_EQ(indented[0], "   NTABLES         : 2");
  EXPECT_EQ(indented[1], "TABLE 1 :");
  EXPECT_EQ(indented[2], "      NAME            : TABLE_PACKED");

  // An empty store lists its two counts.
  const OUTPUT_TABLE_STORE empty;
  // Without a title there are no frame lines, so the two counts are the whole dump.
  EXPECT_EQ(dumped([&] { OTST_DUMP(empty); }), (LINES{"NTABLES         : 0", "NSCALARS        : 0"}));
}

}  // namespace
}  // namespace miv
