/*
 * Pins the exact text of the debug print helpers, from labels, markers and indents through Fortran
 * format strings to the dumps of a sparse matrix and of a factor table. Helpers that return a
 * string are compared directly, while those that print run with standard output captured and are
 * compared with, or searched for, the expected lines. Format strings are checked as text and not
 * by formatting numbers with them. The dumps take counts separately from their arrays, so some
 * tests pass counts that are too large and expect the output to stop at the data held.
 */
#include "core/debug/debug_utilities.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace miv {
namespace {

// The width reported is the length of the name field plus 2, with the indent left out: 15 + 2 = 17
// for a short name, 16 + 2 = 18 when the name overflows the field, and 3 + 2 = 5 when an own line
// leaves it unpadded. It stays 2 for the separator even when that is empty or longer.
TEST(DebugLabel, FieldWidthsSeparatorsAndOwnLine) {
  struct Case {
    const char* what;
    std::string name;
    PP_LABEL_ARGS args;
    std::string text;
    i8 width;
  };
  const Case cases[] = {
      {"five letters pad to 15", "Hello", {}, "Hello" + std::string(10, ' ') + " :", 17},
      {"trailing blanks do not count", "Hello   ", {}, "Hello" + std::string(10, ' ') + " :", 17},
      {"15 characters fill the field", "abcdefghijklmno", {}, "abcdefghijklmno :", 17},
      {"16 characters are written whole", "abcdefghijklmnop", {}, "abcdefghijklmnop :", 18},
      {"leading blanks count", "  ab", {}, "  ab" + std::string(11, ' ') + " :", 17},
      {"indent level 2", "x", {.indent = 2}, "      x               :", 17},
      {"negative indent level", "x", {.indent = -1}, "x               :", 17},
      {"own line: not padded, line ended", "abc", {.own_line = true}, "abc :\n", 5},
      {"own line without separator", "GROUP", {.indent = 1, .own_line = true, .separator = ""}, "   GROUP\n", 7},
      {"longer separator still counts 2", "abc", {.separator = " := "}, "abc             := ", 17},
  };
  for (const Case& c : cases) {
    // Starting from -1 makes a call that leaves the width alone show up as a mismatch.
    i8 width = -1;
    EXPECT_EQ(pp_label_text(c.name, c.args, &width), c.text) << c.what;
    EXPECT_EQ(width, c.width) << c.what;
  }
}

TEST(DebugLabel, BlankNameWritesNothingAndKeepsWidth) {
  for (const std::string name : {"", "    "}) {
    // A blank name must not touch the caller's width, so 42 survives. The printing form signals
    // the same case by returning no value.
    i8 width = 42;
    EXPECT_EQ(pp_label_text(name, {.indent = 3}, &width), "");
    EXPECT_EQ(width, 42);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(pp_print_label(name, {.indent = 3}).has_value());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

TEST(DebugLabel, PrintLabelWritesToStandardOutputAndLeavesLineOpen) {
  testing::internal::CaptureStdout();
  // The line is left open so that values can follow the label. The result is 17, although 20
  // characters were written, because the three indent blanks do not count.
  const std::optional<i8> w = pp_print_label("NROW", {.indent = 1});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "   NROW            :");
  EXPECT_EQ(w, 17);
}

TEST(DebugMarkers, DotsClosingAndIndent) {
  struct Case {
    std::optional<std::string_view> title;
    PP_MARKER_ARGS args;
    std::string text;
  };
  // The dots follow the title when a section opens and precede it when it closes. A closing marker
  // without dots writes nothing, so a plain heading has no counterpart at the end, and a missing
  // title also writes nothing.
  const Case cases[] = {
      {"Plain", {}, "Plain\n"},
      {"Plain  ", {.indent = 1}, "   Plain\n"},
      {"Group", {.dots = true}, "Group ...\n"},
      {"Group", {.dots = true, .closing = true, .indent = 2}, "      ... Group\n"},
      {"Group", {.closing = true}, ""},
      {std::nullopt, {.dots = true}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pp_section_marker_text(c.title, c.args), c.text);
    testing::internal::CaptureStdout();
    // The printing form gets the same arguments, so the two forms are held to identical text.
    pp_section_marker(c.title, c.args);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
  }
}

TEST(DebugIndent, ThreeBlanksPerLevel) {
  EXPECT_EQ(pp_indent_string(), "");
  EXPECT_EQ(pp_indent_string(0), "");
  // A negative level counts as 0, so it gives no indent.
  EXPECT_EQ(pp_indent_string(-4), "");
  EXPECT_EQ(pp_indent_string(2), "      ");
  EXPECT_EQ(pp_default_unit(), 6);
}

TEST(DebugTruncationNote, OnlyWhenFlagged) {
  testing::internal::CaptureStdout();
  // With the flag off the call writes nothing at all, not even a line end. The expected output
  // therefore holds one note, indented by the three blanks of level 1.
  pp_truncation_note(false, 1);
  pp_truncation_note(true, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "   output has been truncated due to lack of row labels\n");
}

TEST(IntegerFormat, GoldenTexts) {
  // In a Fortran format the colon stops output once no values are left, which prevents an empty
  // last line. When values remain, the last parenthesised group is used again for each further
  // line, so it carries an indent as wide as the prefix: 'KEYD: ' has 6 characters and gives 6X. A
  // prefix that is not a valid descriptor, such as F5, is quoted as a literal, here with 2X.
  struct Case {
    const char* what;
    i8 n;
    std::optional<std::string_view> item, prefix;
    // A width given here overrides the measured one: 'ab' writes 2 characters, yet 7 gives 7X. A
    // width of 0 leaves the indent item out.
    std::optional<i8> prefix_width;
    std::string text;
  };
  const Case cases[] = {
      {"no prefix", 10, {}, {}, {}, "(10(1X,I5),:,/,(10(1X,I5)))"},
      {"literal prefix", 10, {}, "KEYD: ", {}, "('KEYD: ',10(1X,I5),:,/,(6X,10(1X,I5)))"},
      {"literal prefix of 8", 10, {}, "NEWORD: ", {}, "('NEWORD: ',10(1X,I5),:,/,(8X,10(1X,I5)))"},
      {"descriptor prefix", 10, "F12.3", "I5", {}, "(I5,10(1X,F12.3),:,/,(5X,10(1X,F12.3)))"},
      {"item with trailing blanks", 3, "I16   ", {}, {}, "(3(1X,I16),:,/,(3(1X,I16)))"},
      {"quoted prefix", 4, "I0", "'row: '", {}, "('row: ',4(1X,I0),:,/,(5X,4(1X,I0)))"},
      {"given width, prefix used as item", 2, {}, "'ab'", 7, "('ab',2(1X,I5),:,/,(7X,2(1X,I5)))"},
      {"given width 0 adds no indent", 2, {}, "I3", 0, "(I3,2(1X,I5),:,/,(2(1X,I5)))"},
      {"apostrophe in a literal is doubled", 1, {}, "it's", {}, "('it''s',1(1X,I5),:,/,(4X,1(1X,I5)))"},
      {"invalid descriptor is literal", 5, {}, "F5", {}, "('F5',5(1X,I5),:,/,(2X,5(1X,I5)))"},
      {"items per line below 1 become 1", 0, {}, {}, {}, "(1(1X,I5),:,/,(1(1X,I5)))"},
  };
  for (const Case& c : cases) {
    // Starting with a longer text shows that the result replaces the old content and leaves no
    // tail of it behind.
    std::string fmt = "previous content that is longer than the result will be";
    INTEGER_FORMAT(fmt, c.n, c.item, c.prefix, c.prefix_width);
    EXPECT_EQ(fmt, c.text) << c.what;
  }
}

TEST(IntegerFormat, LongPrefixNeverStopsTheRun) {
  // The format grows with its prefix, and the indent grows alongside it to 300X, so continuation
  // lines still line up.
  const std::string prefix(300, 'p');
  std::string fmt;
  INTEGER_FORMAT(fmt, 10, std::nullopt, prefix);
  EXPECT_EQ(fmt, "('" + prefix + "',10(1X,I5),:,/,(300X,10(1X,I5)))");
}

// Widths a prefix item writes, as a trial write of the prefix between two
// one-letter texts measures them with gfortran.
TEST(IntegerFormat, PrefixItemWidths) {
  // No width means the text cannot serve as a format item, which is when INTEGER_FORMAT quotes it,
  // as with F5 and "KEYD: ".
  struct Case {
    const char* prefix;
    std::optional<i8> width;
  };
  // Widths in a list add up: 'x',2X gives 1 + 2 = 3, and I5, 'ab' gives 5 + 2 = 7. A doubled
  // apostrophe counts as one character. I5.7 is rejected because it asks for more digits than its
  // field has places.
  const Case cases[] = {
      {"'KEYD: '", 6}, {"\"ab\"", 2},  {"'it''s'", 4}, {"A", 1},        {"a12", 12},  {"I0", 1},
      {"I5.3", 5},     {"i7", 7},      {"F0.2", 4},    {"F8.3", 8},     {"E11.4", 11}, {"E0.3", 8},
      {"e12.4E3", 12}, {"'x',2X", 3},  {"I5,1X", 6},   {"I5, 'ab'", 7}, {"F5", {}},    {"A,I3", {}},
      {"KEYD: ", {}},  {"I5.7", {}},   {"'ab", {}},    {"(I5)", {}},    {"", {}},      {"A0", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(pp_prefix_item_width(c.prefix), c.width) << c.prefix;
}

TEST(SparseFormats, DefaultsAndDigits) {
  const PP_SPARSE_FORMATS d = pp_sparse_matrix_formats();
  EXPECT_EQ(d.real, "F12.3");
  EXPECT_EQ(d.integer, "I5");
  // An explicit integer format wins over the largest value, so 12345 does not turn I8 into I5.
  const PP_SPARSE_FORMATS g = pp_sparse_matrix_formats("E14.6", "I8", 12345);
  EXPECT_EQ(g.real, "E14.6");
  EXPECT_EQ(g.integer, "I8");
  // The field is as wide as the number of digits, so it changes between 9 and 10 and between 99
  // and 100. Zero and negative values fall back to one place.
  const std::pair<i8, const char*> digits[] = {{1, "I1"},   {9, "I1"},     {10, "I2"}, {99, "I2"},
                                               {100, "I3"}, {999999, "I6"}, {0, "I1"}, {-5, "I1"}};
  for (const auto& [m, text] : digits) EXPECT_EQ(pp_sparse_matrix_formats(std::nullopt, std::nullopt, m).integer, text) << m;
  // The first format is for the entry number, the second is used twice, for row and column, and
  // the third is for the value.
  EXPECT_EQ(pp_sparse_entry_format("I3", "I4", "F12.3"), "(I3, 1X,2(1X,I4),F12.3)");
}

TEST(FactorFormats, WidthsFollowTheLargestLevel) {
  // The first argument is the width of the factor names and the second that of the levels. The
  // level width goes into the FLEVEL and INTER fields, while NLEV stays at I5.
  const PP_FACTOR_FORMATS a = pp_factor_table_formats(8, 5);
  EXPECT_EQ(a.row, "(I5,1X,A,1X,A8,1X,1X,I5,1X,I5,5X,4(1X,I5))");
  EXPECT_EQ(a.heading, "(5X,3X,A8,1X,1X,1X,A6,1X,1X,A4,5X,1X,A15,1X,5X)");
  // A level of -123456 needs 7 characters.
  const PP_FACTOR_FORMATS b = pp_factor_table_formats(3, 7);
  EXPECT_EQ(b.row, "(I5,1X,A,1X,A3,1X,1X,I7,1X,I5,5X,4(1X,I7))");
  EXPECT_EQ(b.heading, "(5X,3X,A3,1X,1X,2X,A6,1X,1X,A4,5X,2X,A15,1X,5X)");
  // The heading is padded as the level field widens: 1X before A6 at width 5, 2X at 7, and 3X on
  // both sides at 10.
  const PP_FACTOR_FORMATS c = pp_factor_table_formats(1, 10);
  EXPECT_EQ(c.heading, "(5X,3X,A1,1X,1X,3X,A6,3X,1X,A4,5X,3X,A15,3X,5X)");
}

std::string captured(const std::function<void()>& dump) {
  testing::internal::CaptureStdout();
  dump();
  return testing::internal::GetCapturedStdout();
}

// Three rows: row 1 holds columns 1 and 3, row 2 columns 2 and 4 (the key
// falls from 3 to 2 where row 2 starts), row 3 nothing; the column keys end
// with 0.
struct SparseFixture {
  // n counts the rows and e the entries; values and colkey run in parallel over the entries.
  i8 n = 3, e = 4;
  std::vector<wp> values{1.5, 2.0, 3.0, 4.25};
  std::vector<i8> colkey{1, 3, 2, 4, 0};
  // For each row, the number of entries that come before it: row 1 takes entries 1 and 2, row 2
  // takes 3 and 4, and row 3 starts after the fourth entry, so it is empty.
  std::vector<i8> keyd{0, 2, 4};
};

TEST(DumpSparseMatrix, DenseRowsWithRowKeys) {
  const SparseFixture m;
  // With two values per line, the four columns of a row take two lines, and the second line has no
  // row number. Positions without an entry print as 0.000, which fills row 3 completely. The row
  // keys wrap at the same count.
  EXPECT_EQ(captured([&] {
              pp_dump_sparse_matrix(m.n, m.e, m.values, m.colkey, m.keyd, {.title = "DESIGN", .per_line = 2});
            }),
            "DESIGN\n"
            "NROW: 3\n"
            "KEYD:      0     2\n"
            "           4\n"
            "    1        1.500        0.000\n"
            "             2.000        0.000\n"
            "    2        0.000        3.000\n"
            "             0.000        4.250\n"
            "    3        0.000        0.000\n"
            "             0.000        0.000\n");
}

TEST(DumpSparseMatrix, EntryListWithFieldsSizedToTheCounts) {
  const SparseFixture m;
  // The counts 3 and 4 have one digit, so the entry number, row and column take one place each.
  // Entry 3 reads row 2, column 2, value 3.000.
  EXPECT_EQ(captured([&] { pp_dump_sparse_matrix(m.n, m.e, m.values, m.colkey, m.keyd, {.entry_list = true}); }),
            "NROW: 3\n"
            "LYXZ: 4\n"
            "1  1 1       1.500\n"
            "2  1 3       2.000\n"
            "3  2 2       3.000\n"
            "4  2 4       4.250\n");
  // Explicit formats replace the fitted ones, so the integers take three places although one would
  // do.
  EXPECT_EQ(captured([&] {
              pp_dump_sparse_matrix_entries(m.n, m.e, m.values, m.colkey, m.keyd,
                                            {.title = "T", .real_format = "F6.2", .integer_format = "I3"});
            }),
            "T\nNROW: 3\nLYXZ: 4\n  1    1   1  1.50\n  2    1   3  2.00\n  3    2   2  3.00\n  4    2   4  4.25\n");
}

TEST(DumpSparseMatrix, NoEntriesAndArraysShorterThanTheCounts) {
  const std::vector<wp> none;
  const std::vector<i8> end{0}, keys{0, 0};
  // With no entries there are no columns, so a row line ends after its number. The entry list
  // comes down to the two counts.
  EXPECT_EQ(captured([&] { pp_dump_sparse_matrix(2, 0, none, end, keys); }),
            "NROW: 2\nKEYD:      0     0\n    1\n    2\n");
  EXPECT_EQ(captured([&] { pp_dump_sparse_matrix(2, 0, none, end, keys, {.entry_list = true}); }),
            "NROW: 2\nLYXZ: 0\n");
  // Counts above what the arrays hold are never read past.
  const SparseFixture m;
  // Five rows and nine entries are claimed, but keyd has three elements and values four. Row 3
  // must still be printed, as zeros, and row 4 must not appear.
  const std::string out = captured([&] { pp_dump_sparse_matrix(5, 9, m.values, m.colkey, m.keyd); });
  EXPECT_NE(out.find("    3        0.000        0.000        0.000        0.000\n"), std::string::npos);
  EXPECT_EQ(out.find("\n    4  "), std::string::npos);
}

TEST(DumpModelFactors, TableWithConstantsAndCounts) {
  const std::vector<std::string> names{"Site", "Variety"};
  // The level -123456 needs 7 characters and widens the level fields for both factors. inter holds
  // four values per factor, one factor after the other, so the second row shows 5 to 8.
  const std::vector<i8> flevel{3, -123456}, nlev{3, 10}, inter{0, 1, 2, -1, 5, 6, 7, 8}, neword{1, 2}, submds;
  // The second factor finds no constant here, so its row ends with <truncated> instead of reading
  // past the end.
  const std::vector<wp> faconst{1.5};  // shorter than the factor list
  EXPECT_EQ(captured([&] {
              pp_dump_model_factors(2, names, flevel, nlev, inter,
                                    {.faconst = faconst, .nfactp = 2, .neword = neword, .submds = submds,
                                     .title = "FACTORS", .dots = true});
            }),
            "FACTORS ...\n"
            "         FACTOR    FLEVEL  NLEV                 INTER                   FACONST\n"
            "    1 :    Site        3     3            0       1       2      -1           0.150E+01\n"
            "    2 : Variety  -123456    10            5       6       7       8 <truncated>\n"
            "NFACTP = 2\n"
            "NEWORD: \n"
            "SUBMDS: \n"
            "... FACTORS\n");
}

TEST(DumpModelFactors, TableWithoutOptionalParts) {
  // The trailing blanks do not widen the name column: it is 4 wide, which also cuts the heading
  // FACTOR to FACT.
  const std::vector<std::string> names{"Site    "};
  const std::vector<i8> flevel{3}, nlev{3}, inter{0, 1, 2, -1};
  std::vector<i8> neword;
  // Twelve values are two more than fit on a line of ten, so the last two wrap and are indented by
  // 8, the length of "NEWORD: ".
  for (i8 i = 1; i <= 12; ++i) neword.push_back(i);
  EXPECT_EQ(captured([&] { pp_dump_model_factors(1, names, flevel, nlev, inter); }),
            "        FACT   FLEVEL  NLEV                INTER      \n"
            "    1 : Site      3     3          0     1     2    -1\n");
  EXPECT_EQ(captured([&] {
              pp_dump_model_factors(1, names, flevel, nlev, inter, {.nfactp = 12, .neword = neword, .title = "F"});
            }),
            "F\n"
            "        FACT   FLEVEL  NLEV                INTER      \n"
            "    1 : Site      3     3          0     1     2    -1\n"
            "NFACTP = 12\n"
            "NEWORD:      1     2     3     4     5     6     7     8     9    10\n"
            "            11    12\n");
  // A factor count beyond the arrays prints only the factors they hold.
  const std::string out = captured([&] { pp_dump_model_factors(4, names, flevel, nlev, inter); });
  // Four factors are claimed but one name is held, so no second row may appear.
  EXPECT_EQ(out.find("    2 :"), std::string::npos);
}

}  // namespace
}  // namespace miv
