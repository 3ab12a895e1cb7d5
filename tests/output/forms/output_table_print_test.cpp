// Pretty printing of output tables: the golden texts of the plain,
// transposed and packed layouts, the default formats, the cells written in
// place of values, and the checks that stop the printing.
#include "output/forms/output_table_print.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "core/fileio/units.hpp"
#include "core/text/string_utilities.hpp"
#include "output/tables/output_scalar_type.hpp"
#include "output/tables/output_table_fill.hpp"
#include "output/forms/output_table_layout.hpp"
#include "output/tables/spanning_labels.hpp"
#include "output/tables/titles_footnotes.hpp"

namespace miv {
namespace {

using LINES = std::vector<std::string>;

const wp NaN = std::numeric_limits<wp>::quiet_NaN();
const wp MISSING = -1e-37;

LINES lines_of(const std::string& text) {
  LINES lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What the table prints on standard output.
LINES printed(const OUTPUT_TABLE& t, ERROR_HANDLER& eh, const OTT_PRINT_ARGS& args = {}) {
  testing::internal::CaptureStdout();
  OTT_PRETTY_PRINT(t, eh, args);
  return lines_of(testing::internal::GetCapturedStdout());
}

// What the table prints on a unit of its own (a scratch file).
LINES printed_on_file_unit(const OUTPUT_TABLE& t, ERROR_HANDLER& eh, i4& unit) {
  EXPECT_EQ(UNIT_OPEN_NEW(unit, {.status = "scratch"}), IOSTAT_OK);
  OTT_PRETTY_PRINT(t, eh, {.unit = unit});
  EXPECT_EQ(UNIT_REWIND(unit), IOSTAT_OK);
  LINES lines;
  for (std::string line; UNIT_READ_LINE(unit, line) == IOSTAT_OK;) lines.push_back(line);
  UNIT_CLOSE(unit);
  return lines;
}

struct COLUMN {
  i8 type;
  std::string tag;
  OTT_ADD_COLUMN_ARGS args = {};
};

OUTPUT_TABLE make_table(ERROR_HANDLER& eh, const std::vector<COLUMN>& columns, std::optional<i8> type = std::nullopt) {
  OUTPUT_TABLE t;
  OTT_INITIALISE(t, eh, "TABLE_TEST", {.type = type, .rname = "TEST_PRODUCER"});
  for (const COLUMN& c : columns) OTT_ADD_COLUMN(t, eh, c.type, c.tag, c.args);
  return t;
}

// A table of n real columns headed by `headings` (an absent heading leaves
// the column without one), each printed with `fmt`, and `rows` rows.
OUTPUT_TABLE real_table(ERROR_HANDLER& eh, const std::vector<std::optional<std::string>>& headings, const std::string& fmt,
                        i8 rows) {
  std::vector<COLUMN> cols;
  for (std::size_t k = 0; k < headings.size(); ++k)
    cols.push_back({ot_col_type_real, "C" + std::to_string(k + 1), {.name = headings[k], .fmt = fmt}});
  OUTPUT_TABLE t = make_table(eh, cols);
  for (i8 r = 1; r <= rows; ++r) {
    OTT_NEXT_ROW(t, eh);
    for (std::size_t k = 1; k <= headings.size(); ++k) OTT_SET_REAL_VALUES(t, eh, static_cast<wp>(10 * k + r));
  }
  return t;
}

// The test table of tests of fixed effects: a term (left-justified), the
// degrees of freedom (no format: the default), an F value that hides
// missing values and a P value with a cut-off that shows them.
OUTPUT_TABLE tests_table(ERROR_HANDLER& eh) {
  OUTPUT_TABLE t = make_table(
      eh, {{ot_col_type_string, "TERM", {.name = "Term", .justify = su_justify_left}},
           {ot_col_type_integer, "DF", {.name = "DF"}},
           {ot_col_type_real, "F", {.name = "F-value", .fmt = "f8.2", .cutoff = ">1000", .display_missing = false}},
           {ot_col_type_real, "P", {.name = "P-value", .fmt = "f8.4", .cutoff = "<0.001"}}});
  const auto row = [&](std::string_view term, i8 df, wp f, wp p) {
    OTT_NEXT_ROW(t, eh);
    OTT_SET_STRING_VALUES(t, eh, term);
    OTT_SET_INTEGER_VALUES(t, eh, df);
    OTT_SET_REAL_VALUES(t, eh, f, p);
  };
  row("mu", 1, 1234.5, 0.0004);
  row("variety", 10, NaN, 0.0512);
  row("block", -10, MISSING, MISSING);
  return t;
}

// ---------------------------------------------------------------------------
// Plain layout

TEST(OutputTablePrint, PlainTableWithTitlesCellsInPlaceOfValuesAndFootnotes) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t = tests_table(eh);
  OTT_ADD_TITLE(t, eh, "Wald tests for fixed effects", tft_note);
  OTT_ADD_FOOTNOTE(t, eh, "F values are approximate", tft_warning);
  ASSERT_FALSE(eh.terminate);
  // Term is as wide as "variety", its heading centred and its texts
  // left-justified.  DF holds -10 and 10: three columns, sign included.
  // Headings are centred over their columns.  The NaN is "NA"
  // centred in the column's width, also under a cut-off; the F value above
  // 1000 prints as the cut-off's text; the hidden missing F value is blank;
  // the shown missing P value (-1e-37) meets the cut-off "<0.001".
  EXPECT_EQ(printed(t, eh), (LINES{
                                "Wald tests for fixed effects",
                                " Term    DF   F-value   P-value ",
                                "mu         1     >1000    <0.001",
                                "variety   10     NA       0.0512",
                                "block    -10              <0.001",
                                "Warning: F values are approximate",
                            }));
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(OutputTablePrint, DefaultFormats) {
  struct CASE {
    std::vector<i8> values;
    std::string format;
  };
  // The largest magnitude m gives ceil(log10 m) + 1 columns, which holds a
  // sign except in front of a power of ten: -1 and -10 get the one more
  // column they need, and columns whose values fit are not widened.
  const std::vector<CASE> cases = {{{}, "(I1)"},          {{0, 0}, "(I1)"},     {{0, -1}, "(I2)"},
                                   {{9}, "(I2)"},         {{10}, "(I2)"},       {{11}, "(I3)"},
                                   {{100}, "(I3)"},       {{101}, "(I4)"},      {{-10, 10}, "(I3)"},
                                   {{-9, 3}, "(I2)"},     {{-99, 5}, "(I3)"},   {{-5, 100}, "(I3)"},
                                   {{-100, 99}, "(I4)"},  {{std::numeric_limits<i8>::min()}, "(I20)"}};
  for (const CASE& c : cases) {
    ERROR_HANDLER eh;
    OUTPUT_TABLE t = make_table(eh, {{ot_col_type_integer, "N"}});
    for (const i8 v : c.values) {
      OTT_NEXT_ROW(t, eh);
      OTT_SET_INTEGER_VALUES(t, eh, v);
    }
    EXPECT_EQ(OTT_DEFAULT_PRINT_FORMAT(t, 1), c.format) << testing::PrintToString(c.values);
  }

  ERROR_HANDLER eh;
  OUTPUT_TABLE t = make_table(eh, {{ot_col_type_real, "R"}, {ot_col_type_string, "S"}, {ot_col_type_string, "U"}});
  OTT_NEXT_ROW(t, eh);
  OTT_SET_STRING_VALUES(t, eh, "abc  ");  // trailing blanks count
  OTT_NEXT_ROW(t, eh);
  EXPECT_EQ(OTT_DEFAULT_PRINT_FORMAT(t, 1), "(E15.8)");
  EXPECT_EQ(OTT_DEFAULT_PRINT_FORMAT(t, 2), "(A5)");
  EXPECT_EQ(OTT_DEFAULT_PRINT_FORMAT(t, 3), "(A1)");  // no text set

  // A -1 under the default prints with its sign, not as an asterisk.
  OUTPUT_TABLE n = make_table(eh, {{ot_col_type_integer, "N"}});
  OTT_NEXT_ROW(n, eh);
  OTT_SET_INTEGER_VALUES(n, eh, 0);
  OTT_NEXT_ROW(n, eh);
  OTT_SET_INTEGER_VALUES(n, eh, -1);
  EXPECT_EQ(printed(n, eh), (LINES{" 0", "-1"}));

  // -9 fits the width of 9 with its sign: nothing is added.
  OUTPUT_TABLE k = make_table(eh, {{ot_col_type_integer, "N"}});
  OTT_NEXT_ROW(k, eh);
  OTT_SET_INTEGER_VALUES(k, eh, -9);
  OTT_NEXT_ROW(k, eh);
  OTT_SET_INTEGER_VALUES(k, eh, 3);
  EXPECT_EQ(printed(k, eh), (LINES{"-9", " 3"}));
}

TEST(OutputTablePrint, ColumnFormatsAreUsedAndUnusableOnesReplacedByTheDefault) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t = make_table(eh, {{ot_col_type_real, "A", {.fmt = "g12.4"}},
                                   {ot_col_type_real, "B", {.fmt = "i5"}},
                                   {ot_col_type_integer, "C", {.fmt = "(i4)"}},
                                   {ot_col_type_string, "D", {.fmt = "a3"}},
                                   {ot_col_type_real, "E", {.fmt = "f8.2%"}}});
  OTT_NEXT_ROW(t, eh);
  OTT_SET_REAL_VALUES(t, eh, 2.5, 3.25, 1.0 / 3.0);
  OTT_SET_INTEGER_VALUES(t, eh, 42);
  OTT_SET_STRING_VALUES(t, eh, "long text");
  std::vector<std::string> formats;
  ASSERT_TRUE(OTT_BUILD_PRINT_FORMATS(t, eh, formats));
  EXPECT_EQ(formats, (std::vector<std::string>{"(g12.4)", "(E15.8)", "((i4))", "(a3)", "(E15.8)"}));
  ASSERT_EQ(eh.n_messages, 2);
  EXPECT_EQ(eh.message(1).etype, ETYPE_WARNING);
  EXPECT_EQ(eh.message(1).message,
            "Table: TABLE_TEST (created in TEST_PRODUCER): the format i5 of column 2 cannot print its values, "
            "(E15.8) is used instead");
  EXPECT_FALSE(eh.terminate);
  // No headings: each cell in its format's width, two blanks between (G
  // keeps four blanks where an exponent would stand); A3 cuts the text to
  // its first three characters.
  EXPECT_EQ(printed(t, eh), (LINES{"   2.500       0.32500000E+01    42  lon   0.33333333E+00"}));
}

TEST(OutputTablePrint, TextCellsFollowTheColumnsJustification) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t = make_table(eh, {{ot_col_type_string, "L", {.name = "Left-aligned", .justify = su_justify_left}},
                                   {ot_col_type_string, "C", {.name = "Centred", .justify = su_justify_center}},
                                   {ot_col_type_string, "R", {.name = "Right"}}});
  OTT_NEXT_ROW(t, eh);
  OTT_SET_STRING_VALUES(t, eh, " ab", "ab", "ab");
  OTT_NEXT_ROW(t, eh);  // no texts: blank cells
  EXPECT_EQ(printed(t, eh), (LINES{
                                "Left-aligned  Centred  Right",
                                "ab              ab        ab",
                                "                            ",
                            }));
}

// Columns 4 to 6 under one label of 22 characters, with headings set but
// empty and the format f8.1: 8 columns each, 28 with the separators.
OUTPUT_TABLE coefficients_table(ERROR_HANDLER& eh, bool main_label) {
  OUTPUT_TABLE t = real_table(eh, {"Variance", "Degrees-Freedom", std::nullopt, "", "", ""}, "f8.1", 2);
  t.cinfo.column(1).fmt = "g15.6";
  t.cinfo.column(2).fmt = "f10.2";
  OTT_ADD_SPANNING_LABEL(t, eh, "Component Coefficients", {.from_col = 4, .to_col = 6, .main_label = main_label});
  return t;
}

TEST(OutputTablePrint, MainLabelStandsOnTheHeadingLineInPlaceOfEmptyHeadings) {
  ERROR_HANDLER eh;
  // "Variance" is centred in 15 (g15.6), "Degrees-Freedom" widens f10.2 to
  // f15.2; column 3 has no heading: 8 blanks.
  EXPECT_EQ(printed(coefficients_table(eh, true), eh),
            (LINES{
                "   Variance      Degrees-Freedom" + std::string(15, ' ') + "Component Coefficients   ",
                "    11.0000                21.00      31.0      41.0      51.0      61.0",
                "    12.0000                22.00      32.0      42.0      52.0      62.0",
            }));
  EXPECT_EQ(printed(coefficients_table(eh, false), eh),
            (LINES{
                std::string(47, ' ') + "Component Coefficients",
                "   Variance      Degrees-Freedom" + std::string(40, ' '),
                "    11.0000                21.00      31.0      41.0      51.0      61.0",
                "    12.0000                22.00      32.0      42.0      52.0      62.0",
            }));
}

TEST(OutputTablePrint, MainLabelOverHeadedColumnsIsNotPrinted) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t = real_table(eh, {"A", "B"}, "f5.1", 1);
  OTT_ADD_SPANNING_LABEL(t, eh, "Both", {.main_label = true});
  EXPECT_EQ(printed(t, eh), (LINES{"  A      B  ", " 11.0   21.0"}));
}

TEST(OutputTablePrint, SpanningLabelsShareALineUnlessTheyOverlap) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t = real_table(eh, {"a", "b", "c", "d"}, "f6.1", 1);
  OTT_ADD_SPANNING_LABEL(t, eh, "one", {.from_col = 1, .to_col = 2});
  OTT_ADD_SPANNING_LABEL(t, eh, "two", {.from_col = 3, .to_col = 4});
  EXPECT_EQ(printed(t, eh), (LINES{
                                "     one             two",
                                "  a       b       c       d   ",
                                "  11.0    21.0    31.0    41.0",
                            }));

  OUTPUT_TABLE u = real_table(eh, {"a", "b", "c"}, "f6.1", 1);
  OTT_ADD_SPANNING_LABEL(u, eh, "first", {.from_col = 1, .to_col = 2});
  OTT_ADD_SPANNING_LABEL(u, eh, "second", {.from_col = 2, .to_col = 3});
  EXPECT_EQ(printed(u, eh), (LINES{
                                "    first",
                                "            second",
                                "  a       b       c   ",
                                "  11.0    21.0    31.0",
                            }));
}

TEST(OutputTablePrint, LabelsLongerThanTheirSpanWidenItsColumns) {
  struct CASE {
    std::string label;
    i8 from, to;
    LINES expected;
  };
  // Two columns of 4 with one separator span 10: a label of 17 leaves a
  // deficit of 7, which adds 4 (3.5 rounded) to each column.  Three columns
  // span 16: a deficit of 1 over 3 adds nothing.
  const std::vector<CASE> cases = {
      {"seventeen letters", 1, 2,
       {"seventeen letters", "   a         b       c  ", "    11.0      21.0  31.0"}},
      {"seventeen letters", 1, 3, {"seventeen letters", " a     b     c  ", "11.0  21.0  31.0"}},
  };
  for (const CASE& c : cases) {
    ERROR_HANDLER eh;
    OUTPUT_TABLE t = real_table(eh, {"a", "b", "c"}, "f4.1", 1);
    OTT_ADD_SPANNING_LABEL(t, eh, c.label, {.from_col = c.from, .to_col = c.to});
    EXPECT_EQ(printed(t, eh), c.expected) << c.to;
  }
}

TEST(OutputTablePrint, InsertedLinesFallBetweenTheRowsTheyFollow) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t = real_table(eh, {"x"}, "f5.1", 0);
  OTT_INSERT_TEXT(t, eh, "before the first row");  // current row 0
  for (i8 r = 1; r <= 3; ++r) {
    OTT_NEXT_ROW(t, eh);
    OTT_SET_REAL_VALUES(t, eh, static_cast<wp>(r));
    if (r == 2) {
      OTT_INSERT_TEXT(t, eh, "after row 2");
      OTT_INSERT_TEXT(t, eh, "  also after row 2  ");
    }
  }
  LITS_INSERT_TEXT(t.line_inserts, eh, 9, "beyond the last row");
  EXPECT_EQ(printed(t, eh), (LINES{
                                "  x  ",
                                "before the first row",
                                "  1.0",
                                "  2.0",
                                "after row 2",
                                "  also after row 2  ",
                                "  3.0",
                                "beyond the last row",
                            }));

  // Without rows every line follows the heading line.
  OUTPUT_TABLE e = real_table(eh, {"x"}, "f5.1", 0);
  LITS_INSERT_TEXT(e.line_inserts, eh, 0, "first");
  LITS_INSERT_TEXT(e.line_inserts, eh, 2, "second");
  EXPECT_EQ(printed(e, eh), (LINES{"  x  ", "first", "second"}));

  // Rows but no columns: one empty line per row.
  OUTPUT_TABLE none;
  OTT_INITIALISE(none, eh, "EMPTY");
  OTT_NEXT_ROW(none, eh);
  OTT_NEXT_ROW(none, eh);
  EXPECT_EQ(printed(none, eh), (LINES{"", ""}));
  EXPECT_FALSE(eh.terminate);
}

TEST(OutputTablePrint, TitlesTiedToAUnitPrintOnlyThere) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t = real_table(eh, {std::nullopt}, "f4.1", 1);
  OTT_ADD_TITLE(t, eh, "everywhere");
  i4 unit = 0;
  EXPECT_EQ(UNIT_OPEN_NEW(unit, {.status = "scratch"}), IOSTAT_OK);
  UNIT_CLOSE(unit);  // the next scratch unit gets the same number
  OTT_ADD_TITLE(t, eh, "file only", tft_unknown, unit);
  OTT_ADD_FOOTNOTE(t, eh, "SED of the file", tft_sed, unit);
  EXPECT_EQ(printed(t, eh), (LINES{"everywhere", "11.0"}));
  i4 used = 0;
  const LINES on_file = printed_on_file_unit(t, eh, used);
  ASSERT_EQ(used, unit);
  EXPECT_EQ(on_file, (LINES{"everywhere", "file only", "11.0", "SED    : SED of the file"}));
}

// ---------------------------------------------------------------------------
// Transposed layout

TEST(OutputTablePrint, TransposedColumnsBecomeLabelledLines) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t = tests_table(eh);
  // Labels left-justified in the longest label's width (centred when shorter
  // than 3), values in the widest format's width, 8; the terms keep their
  // left justification.
  EXPECT_EQ(printed(t, eh, {.transposed = true}), (LINES{
                                                      "Term     mu      variety block   ",
                                                      "  DF            1      10     -10",
                                                      "F-value     >1000   NA           ",
                                                      "P-value    <0.001  0.0512  <0.001",
                                                  }));

  // Seven rows, three values a line: values 1-2 beside the label, then 3-5
  // and 6-7 lined up under the first value.
  OUTPUT_TABLE s = real_table(eh, {"x", "yy"}, "f4.0", 7);
  EXPECT_EQ(printed(s, eh, {.values_per_line = 3, .transposed = true}), (LINES{
                                                                             "x    11. 12.",
                                                                             "     13. 14. 15.",
                                                                             "     16. 17.",
                                                                             "yy   21. 22.",
                                                                             "     23. 24. 25.",
                                                                             "     26. 27.",
                                                                         }));
  // Six rows: no break before the last value, so values 3-6 share a line.
  OUTPUT_TABLE six = real_table(eh, {"x"}, "f4.0", 6);
  EXPECT_EQ(printed(six, eh, {.values_per_line = 3, .transposed = true}),
            (LINES{"x   11. 12.", "    13. 14. 15. 16."}));
  // One value a line, three rows: the label alone, value 1, values 2-3.
  OUTPUT_TABLE three = real_table(eh, {"Lab"}, "f4.0", 3);
  EXPECT_EQ(printed(three, eh, {.values_per_line = 1, .transposed = true}),
            (LINES{"Lab  ", "      11.", "      12. 13."}));
  // One value a line without labels: no empty first line, and no break
  // before the last value.
  OUTPUT_TABLE bare = real_table(eh, {std::nullopt}, "f4.0", 3);
  EXPECT_EQ(printed(bare, eh, {.values_per_line = 1, .transposed = true}), (LINES{" 11.", " 12. 13."}));
}

TEST(OutputTablePrint, TransposedRequestWithSpanningLabelPrintsPlain) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t = real_table(eh, {"a", "b"}, "f5.1", 2);
  OTT_ADD_SPANNING_LABEL(t, eh, "ab");
  EXPECT_EQ(printed(t, eh, {.transposed = true}), (LINES{"     ab", "  a      b  ", " 11.0   21.0", " 12.0   22.0"}));
}

// ---------------------------------------------------------------------------
// Packed symmetric layout

OUTPUT_TABLE packed_table(ERROR_HANDLER& eh, i8 rows, std::optional<std::string> fmt = "f5.1") {
  OUTPUT_TABLE t = make_table(eh, {{ot_col_type_real, "V", {.name = "ignored", .fmt = fmt}}}, ott_type_packed_sym_mtx);
  for (i8 r = 1; r <= rows; ++r) {
    OTT_NEXT_ROW(t, eh);
    OTT_SET_REAL_VALUES(t, eh, static_cast<wp>(r));
  }
  OTT_ADD_TITLE(t, eh, "Covariance matrix");
  OTT_ADD_FOOTNOTE(t, eh, "end");
  return t;
}

TEST(OutputTablePrint, PackedMatrixPrintsItsLowerTriangle) {
  ERROR_HANDLER eh;
  EXPECT_EQ(printed(packed_table(eh, 6), eh), (LINES{
                                                   "Covariance matrix",
                                                   "  1.0",
                                                   "  2.0   3.0",
                                                   "  4.0   5.0   6.0",
                                                   "end",
                                               }));
  // One value a line still puts two on a line.
  EXPECT_EQ(printed(packed_table(eh, 6), eh, {.values_per_line = 1}),
            (LINES{"Covariance matrix", "  1.0", "  2.0   3.0", "  4.0   5.0", "  6.0", "end"}));
  // Values print as stored: no blanks for missing values, no "NA".
  OUTPUT_TABLE m = packed_table(eh, 3);
  m.real_col(1, 1) = MISSING;
  m.real_col(1, 3) = NaN;
  EXPECT_EQ(printed(m, eh, {.values_per_line = 100}), (LINES{"Covariance matrix", " -0.0", "  2.0   NaN", "end"}));
  EXPECT_FALSE(eh.terminate);
}

TEST(OutputTablePrint, PackedMatrixOfWrongShapeIsAnInternalError) {
  struct CASE {
    i8 rows;
    bool second_column;
    std::string message;
  };
  const std::vector<CASE> cases = {
      {7, false, "number of rows does not tie up with a matrix of order 3, nrows = 7, expected number = 6"},
      {3, true, "was expecting only a single column in a packed matrix, ncols = 2"},
  };
  for (const CASE& c : cases) {
    ERROR_HANDLER eh;
    OUTPUT_TABLE t = packed_table(eh, c.rows);
    if (c.second_column) OTT_ADD_COLUMN(t, eh, ot_col_type_real, "W");
    ASSERT_FALSE(eh.terminate);
    // The titles are printed already; the matrix and the footnotes are not.
    EXPECT_EQ(printed(t, eh), (LINES{"Covariance matrix"}));
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).message, c.message);
    EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
    EXPECT_EQ(eh.message(1).routine, "OTT_PRETTY_PRINT_PACKED_SYM_MTX");
    EXPECT_TRUE(eh.terminate);
  }
}

// ---------------------------------------------------------------------------
// Checks before printing

TEST(OutputTablePrint, TablesThatCannotBePrintedPrintNothing) {
  const std::string prefix = "Table: TABLE_TEST (created in TEST_PRODUCER): ";
  struct CASE {
    std::string what;
    void (*spoil)(OUTPUT_TABLE&);
    std::string message;
  };
  const std::vector<CASE> cases = {
      {"type 0", [](OUTPUT_TABLE& t) { t.cinfo.column(2).type = 0; }, "column 2 has not been populated correctly"},
      {"pos 0", [](OUTPUT_TABLE& t) { t.cinfo.column(1).pos = 0; }, "column 1 has not been populated correctly"},
      {"logical", [](OUTPUT_TABLE& t) { t.cinfo.column(2).type = ot_col_type_logical; },
       "unknown column type: ot_col_type_logical (4)"},
      {"no real store", [](OUTPUT_TABLE& t) { t.real_col.release(); },
       "REAL_COL array is not allocated, but column 1 is flagged as a real"},
      {"no integer store", [](OUTPUT_TABLE& t) { t.integer_col.release(); },
       "INTEGER_COL array is not allocated, but column 2 is flagged as an integer"},
      {"no text store", [](OUTPUT_TABLE& t) { t.string_col.reset(); },
       "STRING_COL array is not allocated, but column 3 is flagged as a string"},
      {"rows beyond the store", [](OUTPUT_TABLE& t) { t.nrows = t.alloc_nrows + 1; },
       "REAL_COL array is too small for column 1 and 3 rows"},
  };
  for (const CASE& c : cases) {
    ERROR_HANDLER eh;
    OUTPUT_TABLE t = make_table(eh, {{ot_col_type_real, "R"}, {ot_col_type_integer, "I"}, {ot_col_type_string, "S"}});
    OTT_NEXT_ROW(t, eh);
    OTT_NEXT_ROW(t, eh);
    OTT_RESIZE(t, eh);
    OTT_ADD_TITLE(t, eh, "never printed");
    ASSERT_FALSE(eh.terminate);
    c.spoil(t);
    EXPECT_EQ(printed(t, eh), LINES{}) << c.what;
    ASSERT_EQ(eh.n_messages, 1) << c.what;
    EXPECT_EQ(eh.message(1).message, prefix + c.message);
    EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
    EXPECT_EQ(eh.message(1).routine, "OTT_PRETTY_PRINT");
    EXPECT_TRUE(eh.terminate);
  }

  // Without rows the stores are not needed, nor a known type.
  ERROR_HANDLER eh;
  OUTPUT_TABLE t = make_table(eh, {{ot_col_type_real, "R", {.name = "r", .fmt = "f3.0"}}});
  t.cinfo.column(1).type = ot_col_type_logical;
  EXPECT_EQ(printed(t, eh), (LINES{" r "}));
  EXPECT_EQ(eh.n_messages, 0);

  // A handler terminated on entry prints nothing and adds nothing.
  const OUTPUT_TABLE fine = real_table(eh, {"x"}, "f4.1", 1);
  EHT_ADD_MESSAGE(eh, {.message = "earlier failure", .ecode = ehc_invalid_input});
  ASSERT_TRUE(eh.terminate);
  EXPECT_EQ(printed(fine, eh), LINES{});
  EXPECT_EQ(eh.n_messages, 1);
}

TEST(OutputTablePrint, FailedWorkingListsEndThePrinting) {
  struct Reset {
    ~Reset() { inject_allocation_failure(0); }
  } reset;
  ERROR_HANDLER eh;
  OUTPUT_TABLE t = real_table(eh, {"x", "y"}, "f4.1", 1);
  OTT_ADD_FOOTNOTE(t, eh, "not printed");
  ASSERT_FALSE(eh.terminate);
  // The first request is the list of print formats.
  inject_allocation_failure(1);
  EXPECT_EQ(printed(t, eh), LINES{});
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  EXPECT_EQ(eh.message(1).iv, 2);

  // The second is the layout's list of widths: titles print, footnotes do not.
  ERROR_HANDLER eh2;
  OTT_ADD_TITLE(t, eh2, "title");
  inject_allocation_failure(2);
  EXPECT_EQ(printed(t, eh2), LINES{"title"});
  ASSERT_EQ(eh2.n_messages, 1);
  EXPECT_EQ(eh2.message(1).routine, "OTT_PRETTY_PRINT_TABLE");
  EXPECT_TRUE(eh2.terminate);
}

TEST(OutputTablePrint, CellWrittenAloneLeavesTheLineOpen) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t = tests_table(eh);
  testing::internal::CaptureStdout();
  OTT_PRINT_CELL(t, 6, 2, 3, "(F8.2)", "(A8)", 8);
  OTT_PRINT_CELL(t, 6, 2, 4, "(F8.4)", "(A8)", 8);
  OTT_PRINT_CELL(t, 6, 9, 3, "(F8.2)", "(A8)", 8);  // no such row: nothing
  UNIT_WRITE(6, "|");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "   NA     0.0512|\n");
}

}  // namespace
}  // namespace miv
