/*
 * Captures what the matrix dump functions print to standard output and compares it character by
 * character with expected text. Numbers go from a column-major matrix or view through a field
 * width chosen from their magnitudes to lines that start with a row number or label. String
 * matrices are lists of lists with a width for each position. One test builds its expected lines
 * from the edit-descriptor text instead of literals, which ties the dumps to the format they
 * follow.
 */
#include "core/debug/matrix_dumps.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "core/debug/pp_format.hpp"

namespace miv {
namespace {

std::string captured(const std::function<void()>& dump) {
  testing::internal::CaptureStdout();
  dump();
  return testing::internal::GetCapturedStdout();
}

// Pads the name to 15 characters, so "M" is followed by 14 blanks and " :". The subtraction is
// unsigned, so a name may have at most 15 characters; "M (transposed)" has 14.
std::string label(const std::string& name) { return name + std::string(15 - name.size(), ' ') + " :"; }

// Builds one list, where nullopt stands for an entry without text. k is the 1-based position: a
// text is stored at k, while nullopt only resizes the list to k entries, and the dumps show that
// entry as <not allocated>.
STRING_ARRAY list(std::initializer_list<std::optional<std::string>> texts) {
  ERROR_HANDLER eh;
  STRING_ARRAY a;
  a.SAT_RESIZE(eh, 0);
  i8 k = 0;
  for (const auto& t : texts) {
    ++k;
    if (t) a.SAT_ADD_STRING(eh, *t, nullptr, k);
    else a.SAT_RESIZE(eh, k, k - 1);
  }
  return a;
}

// The matrix is filled column by column, so 1 and 40 form the first column. Each value takes one
// blank plus its field, after a five-character row number and three blanks.
TEST(MatrixDumps, IntegerRowsWithRowNumbers) {
  // Rows (1, -2, 3) and (40, 5, 6): fields of 3, 20 per line, each line 20 characters.
  const fmatrix<i4> m({1, 40, -2, 5, 3, 6}, 2, 3);
  EXPECT_EQ(captured([&] { pp_dump_integer_matrix_noalloc("M", m); }),
            label("M") + "\n"
                         "    1      1  -2   3\n"
                         "    2     40   5   6\n");
  // Transposed: one group per column, the label says so.
  EXPECT_EQ(captured([&] { pp_dump_integer_matrix_noalloc("M", m, {.transposed = true}); }),
            label("M (transposed)") + "\n"
                                      "    1      1  40\n"
                                      "    2     -2   5\n"
                                      "    3      3   6\n");
  // A blank name: the content starts after an empty line.
  EXPECT_EQ(captured([&] { pp_dump_integer_matrix_noalloc(" ", fmatrix<i4>({0}, 1, 1)); }), "\n    1     0\n");
}

// The expected widths fit the smallest w for which the largest magnitude is at most 10^(w-1): 1000
// gives 4 and 1001 gives 5. All zeros give 2, and 0 stands for minimal width above 10^14. Lines
// hold 20 values up to 1000 and 10 beyond.
TEST(MatrixDumps, IntegerFieldFollowsTheLargestMagnitude) {
  struct Case {
    std::vector<i8> values;
    i8 width;
    i8 per_line;
  } cases[] = {
      {{0, 0}, 2, 20},
      {{1}, 1, 20},
      {{-1000, 7}, 4, 20},
      {{1001}, 5, 10},
      {{-99999999999999}, 15, 10},
      {{100000000000000}, 15, 10},
      {{100000000000001}, 0, 10},
      {{INT64_MIN}, 0, 10},
  };
  // INT64_MIN has no positive counterpart in 64 bits, so plain negation cannot give its magnitude;
  // it still has to end up in minimal width.
  for (const Case& c : cases) {
    const PP_INTEGER_FIELD f = pp_integer_matrix_field(std::span<const i8>(c.values));
    EXPECT_EQ(f.width, c.width) << c.values[0];
    EXPECT_EQ(f.per_line, c.per_line) << c.values[0];
  }
  const std::vector<i4> small{-10, 3};
  EXPECT_EQ(pp_integer_matrix_field(std::span<const i4>(small)).width, 2);

  // An exact power of ten has no room for its minus sign.
  EXPECT_EQ(captured([] { pp_dump_integer_i8b_matrix_noalloc("", fmatrix<i8>({-10, 3}, 1, 2)); }),
            "\n    1    **  3\n");
  // Above 1000: ten per line, further lines start under the first value.
  std::vector<i8> row(12, 7);
  // One value above 1000 changes the layout for all twelve: width 5 and ten per line, which leaves
  // two for a second line. There 8 blanks replace the row number, so the first 7 is character 14.
  row[0] = 1001;
  EXPECT_EQ(captured([&] { pp_dump_integer_i8b_matrix_noalloc("", PP_MATRIX_VIEW<i8>(1, 12, row)); }),
            "\n    1     1001     7     7     7     7     7     7     7     7     7\n"
            "             7     7\n");
  // Above 10^14: minimal width.
  EXPECT_EQ(captured([] { pp_dump_integer_i8b_matrix_noalloc("", fmatrix<i8>({100000000000001, -5}, 1, 2)); }),
            "\n    1    100000000000001 -5\n");
  // A row number above 99999 does not fit its field.
  std::vector<i4> tall(100000, 0);
  // Only the last line is compared: five characters for the row number, three blanks, one blank, a
  // field of 2 and the line end make 12.
  const std::string out = captured([&] { pp_dump_integer_matrix_noalloc("", PP_MATRIX_VIEW<i4>(100000, 1, tall)); });
  EXPECT_EQ(out.substr(out.size() - 12), "*****     0\n");
}

TEST(MatrixDumps, RowLabelsAndTruncation) {
  // Five rows meet three labels, so the rows stop where the labels do and a closing line says so.
  // The indent of 1 puts three blanks before the heading and the closing line, but not before the
  // rows.
  const fmatrix<i8> m({1, 2, 3, 4, 5}, 5, 1);
  const std::vector<std::string> three{"first ", "  b", "c"};
  // Labels cut to the longest trimmed label (5 here; leading blanks count), then three blanks.
  EXPECT_EQ(captured([&] { pp_dump_integer_i8b_matrix_noalloc("Rows", m, {.indent = 1, .row_labels = three}); }),
            "   " + label("Rows") + "\n" +
                "first     1\n"
                "  b       2\n"
                "c         3\n"
                "   output has been truncated due to lack of row labels\n");
  const std::vector<std::string> seven{"a", "b", "c", "d", "e", "f", "g"};
  EXPECT_EQ(captured([&] { pp_dump_integer_i8b_matrix_noalloc("", m, {.row_labels = seven}); }),
            "\na     1\nb     2\nc     3\nd     4\ne     5\n");
  // Every label blank: the label field takes no room.
  const std::vector<std::string> blank{"  ", ""};
  EXPECT_EQ(captured([&] { pp_dump_integer_i8b_matrix_noalloc("", fmatrix<i8>({1, 2}, 2, 1), {.row_labels = blank}); }),
            "\n     1\n     2\n");
  // Continuation lines are indented by the label field plus three blanks: 5 + 3 = 8, both for row
  // numbers and for labels of at most five trimmed characters.
  EXPECT_EQ(pp_row_label_formats().first, "I5,3X");
  EXPECT_EQ(pp_row_label_formats().further, "8X");
  EXPECT_EQ(pp_row_label_formats(three).first, "A5,3X");
  EXPECT_EQ(pp_row_label_formats(three).further, "8X");
}

// Twelve values give a line of ten and a line of two. -2.5e-120 becomes -0.2500 times 10^-119,
// whose three-digit exponent pushes out the letter E so that the field stays 11 wide.
TEST(MatrixDumps, RealsInE11Point4TenPerLine) {
  std::vector<wp> v(12, 1.0);
  v[1] = -2.5e-120;
  v[11] = 0.0;
  const std::string e1 = " 0.1000E+01";
  std::string first = "    1    " + e1 + " -0.2500-119";
  for (int k = 0; k < 8; ++k) first += " " + e1;
  EXPECT_EQ(captured([&] { pp_dump_real_wp_matrix_noalloc("X", PP_MATRIX_VIEW<wp>(1, 12, v)); }),
            label("X") + "\n" + first + "\n" + std::string(8, ' ') + " " + e1 + "  0.0000E+00\n");
}

TEST(MatrixDumps, TheLayoutIsTheRowFormatText) {
  // The lines match what the edit-descriptor text of the layout writes, for
  // row numbers and labels, integer and real values, with continuation lines.
  std::vector<i8> iv;
  std::vector<wp> rv;
  // The integers stay within -50 to 50, which gives fields of 3 at 20 per line, so 23 columns take
  // two lines per row. The reals, ten per line, take three.
  for (i8 k = 0; k < 3 * 23; ++k) {
    iv.push_back((k * 37) % 101 - 50);
    rv.push_back(static_cast<wp>(k) * 1.25 - 7.0);
  }
  const std::vector<std::string> labels{"alpha", " beta", "gamma delta"};
  // Labels of one declared length, as the A field of the format expects them.
  const std::vector<std::string> declared{"alpha      ", " beta      ", "gamma delta"};
  for (const bool with_labels : {false, true}) {
    const std::optional<std::span<const std::string>> lab =
        with_labels ? std::optional<std::span<const std::string>>(labels) : std::nullopt;
    const PP_ROW_LABEL_FORMATS lf = pp_row_label_formats(lab);
    const PP_INTEGER_FIELD f = pp_integer_matrix_field(std::span<const i8>(iv));
    std::string want_i = "\n", want_r = "\n";
    for (i8 r = 0; r < 3; ++r) {
      std::vector<FORMAT_VALUE> irow, rrow;
      if (with_labels) {
        irow.emplace_back(std::string_view(declared[static_cast<std::size_t>(r)]));
        rrow.emplace_back(std::string_view(declared[static_cast<std::size_t>(r)]));
      } else {
        irow.emplace_back(r + 1);
        rrow.emplace_back(r + 1);
      }
      for (i8 c = 0; c < 23; ++c) {
        // Column c of row r lies at c * 3 + r, because the views below read the same vectors as
        // column-major matrices of 3 rows.
        irow.emplace_back(iv[static_cast<std::size_t>(c * 3 + r)]);
        rrow.emplace_back(rv[static_cast<std::size_t>(c * 3 + r)]);
      }
      want_i += pp_format_lines(pp_matrix_row_format(lf, f), irow);
      want_r += pp_format_lines(pp_matrix_row_format(lf, std::nullopt), rrow);
    }
    PP_MATRIX_ARGS args;
    args.row_labels = lab;
    EXPECT_EQ(captured([&] { pp_dump_integer_i8b_matrix_noalloc("", PP_MATRIX_VIEW<i8>(3, 23, iv), args); }), want_i);
    EXPECT_EQ(captured([&] { pp_dump_real_wp_matrix_noalloc("", PP_MATRIX_VIEW<wp>(3, 23, rv), args); }), want_r);
  }
  // The colon ends the row once its values are used up, so exactly 20 values leave no empty second
  // line. Further values reuse the inner group, each time on a new line behind 8 blanks.
  EXPECT_EQ(pp_matrix_row_format(pp_row_label_formats(), PP_INTEGER_FIELD{4, 20}),
            "(I5,3X,20(1X,I4),:,/,(:,8X,20(1X,I4)))");
}

// Covers what appears in place of values. An allocated matrix without rows says None, a
// default-constructed one Not allocated and a null pointer Not associated. A size is given as
// stored, 4x3 even when transposed, with a negative extent counted as 0.
TEST(MatrixDumps, SizeOnlyEmptyUnallocatedAndUnset) {
  const fmatrix<wp> m(std::vector<wp>(12, 0.0), 4, 3);
  const fmatrix<wp> none;
  const fmatrix<i4> empty(std::vector<i4>{}, 0, 3);
  struct Case {
    const char* what;
    std::function<void()> dump;
    std::string text;
  } cases[] = {
      {"size only", [&] { pp_dump_real_wp_matrix_noalloc("A", m, {.size_only = true}); },
       label("A") + " is of size 4x3\n"},
      {"size only wins over transposed",
       [&] { pp_dump_real_wp_matrix_noalloc("A", m, {.size_only = true, .transposed = true}); },
       label("A (transposed)") + " is of size 4x3\n"},
      {"negative extent", [] { pp_dump_integer_matrix_noalloc("", PP_MATRIX_VIEW<i4>(-2, 3, {}), {.size_only = true}); },
       " is of size 0x3\n"},
      {"no rows", [&] { pp_dump_integer_matrix_noalloc("E", empty); }, label("E") + " None\n"},
      {"unallocated", [&] { pp_dump_real_wp_matrix_alloc("U", none, {.transposed = true}); },
       label("U") + " Not allocated\n"},
      {"allocated", [&] { pp_dump_integer_matrix_alloc("E", empty); }, label("E") + " None\n"},
      {"unset", [] { pp_dump_integer_i8b_matrix_ptr("P", nullptr, {.indent = 2}); },
       "      " + label("P") + " Not associated\n"},
      {"set, transposed: plain label, transposed layout",
       [&] { pp_dump_real_wp_matrix_ptr("P", &m, {.transposed = true}); },
       label("P") + "\n    1     0.0000E+00  0.0000E+00  0.0000E+00  0.0000E+00\n" +
           "    2     0.0000E+00  0.0000E+00  0.0000E+00  0.0000E+00\n" +
           "    3     0.0000E+00  0.0000E+00  0.0000E+00  0.0000E+00\n"},
      {"set, size only", [&] { pp_dump_real_wp_matrix_ptr("P", &m, {.size_only = true}); },
       label("P") + " is of size 4x3\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(captured(c.dump), c.text) << c.what;
}

// Each STRING_ARRAY is one row, and rows may differ in length. Entries are right-justified to the
// longest at their position: 2 for a and cc, 3 for bbb. Transposed, each list becomes a column, so
// the widths are 3 and 2 and a missing entry turns into blanks.
TEST(MatrixDumps, StringMatrixLayouts) {
  const std::vector<STRING_ARRAY> m{list({"a", "bbb"}), list({"cc"})};
  EXPECT_EQ(captured([&] { pp_dump_string_matrix_noalloc("S", m); }), label("S") + "\n" + " a bbb\ncc\n");
  EXPECT_EQ(captured([&] { pp_dump_string_matrix_noalloc("S", m, {.transposed = true}); }),
            label("S (transposed)") + "\n" + "  a cc Q\nbbb    Q\n");
  // Indentation, an unset entry (15 wide) and an entry whose trailing blanks count.
  const std::vector<STRING_ARRAY> u{list({"x ", std::nullopt}), list({"long entry", "y"})};
  EXPECT_EQ(captured([&] { pp_dump_string_matrix_noalloc("", u, {.indent = 1}); }),
            "\n   " + std::string(8, ' ') + "x  <not allocated>\n   long entry" + std::string(15, ' ') + "y\n");
  EXPECT_EQ(captured([&] { pp_dump_string_matrix_noalloc("", u, {.indent = 1, .transposed = true}); }),
            "\n                x  long entry Q\n   <not allocated>          y Q\n");
}

TEST(MatrixDumps, StringMatrixSizesAndEmptyLists) {
  const std::vector<STRING_ARRAY> three{list({"a", "b"}), list({"1", "2", "3", "4", "5", "6", "7"}),
                                        list({"w", "x", "y", "z"})};
  EXPECT_EQ(captured([&] { pp_dump_string_matrix_noalloc("T", three, {.size_only = true}); }),
            label("T") + " is of size 3 minimum column length 2, maximum column length 7\n");
  EXPECT_EQ(captured([] { pp_dump_string_matrix_noalloc("T", {}, {.size_only = true}); }),
            label("T") + " is of size 0\n");
  EXPECT_EQ(captured([] { pp_dump_string_matrix_noalloc("", {}); }), " None\n");
  // Two lists without entries differ from no lists at all: transposed there is no position to
  // print, so only the heading appears, while the plain layout prints one line per list holding
  // just the indent.
  const std::vector<STRING_ARRAY> empties{list({}), list({})};
  EXPECT_EQ(captured([&] { pp_dump_string_matrix_noalloc("T", empties, {.transposed = true}); }),
            label("T (transposed)") + "\n");
  EXPECT_EQ(captured([&] { pp_dump_string_matrix_noalloc("T", empties, {.indent = 1}); }),
            "   " + label("T") + "\n   \n   \n");
  const std::optional<std::vector<STRING_ARRAY>> absent;
  EXPECT_EQ(captured([&] { pp_dump_string_matrix_alloc("T", absent, {.transposed = true}); }),
            label("T") + " Not allocated\n");
  // Without memory for its widths the dump says so and prints nothing more.
  inject_allocation_failure(1);
  const std::string out = captured([&] { pp_dump_string_matrix_noalloc("T", three); });
  inject_allocation_failure(0);
  EXPECT_EQ(out, label("T") + "\n allocation error in debug utility pp_dump_string_matrix_noalloc\n");
}

}  // namespace
}  // namespace miv
