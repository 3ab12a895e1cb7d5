/*
 * Writes small text files, reads them into matrices and compares every cell, with NaN standing for
 * values that are absent or not numeric. The readers that take a file name open the file and shape
 * the matrix themselves. The readers that take a unit number need an open unit and a matrix whose
 * shape already says how many lines and values to read, and they leave closing to the caller.
 * Other tests cover row labels, counting, failures and the choice of delimiter.
 */
#include "core/fileio/matrix_files.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/fileio/units.hpp"
#include "test_files.hpp"

namespace miv {
namespace {

using testing_files::TempDir;
using testing_files::write_file;

// NaN is unequal even to itself, so expect_rows has to test for it with isnan instead of
// comparing.
constexpr double N = std::numeric_limits<double>::quiet_NaN();

// Row by row, NaN matching NaN.
void expect_rows(const fmatrix<wp>& m, const std::vector<std::vector<double>>& rows) {
  // The ASSERT macros return from this helper only, not from the test that called it; that is also
  // why it must return void.
  ASSERT_TRUE(m.allocated());
  ASSERT_EQ(m.rows(), static_cast<i8>(rows.size()));
  for (i8 i = 1; i <= m.rows(); ++i) {
    // The matrix is indexed from 1 and the vectors from 0.
    const auto& r = rows[static_cast<std::size_t>(i - 1)];
    ASSERT_EQ(m.columns(), static_cast<i8>(r.size())) << "row " << i;
    for (i8 j = 1; j <= m.columns(); ++j) {
      const double want = r[static_cast<std::size_t>(j - 1)];
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(m(i, j))) << "(" << i << "," << j << ") = " << m(i, j);
      } else {
        EXPECT_EQ(m(i, j), want) << "(" << i << "," << j << ")";
      }
    }
  }
}

TEST(MatrixFiles, FilesWithoutLabels) {
  TempDir dir;
  std::string long_line;
  std::vector<double> long_row;
  // Two blanks before each number give 9 * 6 + 90 * 7 + 21 * 8 = 852 characters.
  for (int k = 1; k <= 120; ++k) {
    long_line += "  " + std::to_string(k * 1000);
    long_row.push_back(k * 1000.0);
  }
  // An empty header leaves the choice to the reader, which then skips the first line as a header.
  // In the txt case a blank is the delimiter, so "1,2" is one field that is not a number and gives
  // a single NaN column. A lone point, minus or plus reads as 0.
  struct Case {
    const char* what;
    const char* name;
    std::string bytes;
    std::optional<bool> header;
    std::vector<std::vector<double>> rows;
  } cases[] = {
      {"csv with a header", "m.csv", "x,y\n1,2\n3,4\n", {}, {{1, 2}, {3, 4}}},
      {"extension in capitals", "m.CSV", "x,y\n1,2\n3,4\n", {}, {{1, 2}, {3, 4}}},
      {"txt: the comma does not split", "m.txt", "x,y\n1,2\n3,4\n", {}, {{N}, {N}}},
      {"blanks and tabs", "m.dat", "1  2   3\n\t 4 5\t6\r\n", false, {{1, 2, 3}, {4, 5, 6}}},
      {"a wider header adds NaN columns", "m.dat", "a b c d\n1 2\n3 4", {}, {{1, 2, N, N}, {3, 4, N, N}}},
      {"field values", "m.csv", "1e5,1.e5,abc,.,-,+,-2.5E-1\n", false, {{100000, 100000, N, 0, 0, 0, -0.25}}},
      {"a line of 120 values, far beyond 400 characters", "m.txt", long_line + "\n", false, {long_row}},
      {"empty file", "m.csv", "", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string f = dir.file(c.name);
    write_file(f, c.bytes);
    ERROR_HANDLER eh;
    // The matrix starts allocated with a 7, so contents or a shape left over from before the call
    // would be noticed.
    fmatrix<wp> m({7.0}, 1, 1);
    READ_REAL_ARRAY_FROM_FILE(eh, m, f, c.header);
    EXPECT_EQ(eh.n_messages, 0) << (eh.n_messages ? eh.message(1).message : "");
    if (c.rows.empty()) {
      EXPECT_TRUE(m.allocated());
      EXPECT_EQ(m.size(), 0);
    } else {
      expect_rows(m, c.rows);
    }
  }
}

TEST(MatrixFiles, FilesWithRowLabels) {
  TempDir dir;
  const std::string f = dir.file("lab.csv");
  write_file(f, "id,x,y\nA,1,2\nB,3,4\n");
  ERROR_HANDLER eh;
  fmatrix<wp> m;
  std::optional<std::vector<STRING_ARRAY>> labels;
  // By default the first field of each line is the label and the header line is skipped.
  READ_REAL_ARRAY_WITH_ROW_LABELS_FROM_FILE(eh, m, f, labels);
  EXPECT_EQ(eh.n_messages, 0);
  expect_rows(m, {{1, 2}, {3, 4}});
  ASSERT_TRUE(labels.has_value());
  ASSERT_EQ(labels->size(), 2u);
  EXPECT_EQ((*labels)[0].SAT_SIZE(), 1);
  EXPECT_EQ((*labels)[0].text(1), "A");
  EXPECT_EQ((*labels)[1].text(1), "B");

  // Two label fields, blanks as delimiter, no header.
  const std::string g = dir.file("lab.txt");
  write_file(g, "plot 1   1.5 2\nplot 2   3 4.25\n");
  // Both files give two labels, so without the reset a list left from the first read could pass
  // the size check.
  labels.reset();
  // The last argument asks for two label fields. Runs of blanks act as one delimiter, so "plot 1
  // 1.5 2" has four fields, and two values remain for the matrix.
  READ_REAL_ARRAY_WITH_ROW_LABELS_FROM_FILE(eh, m, g, labels, false, std::nullopt, std::nullopt, 2);
  EXPECT_EQ(eh.n_messages, 0);
  expect_rows(m, {{1.5, 2}, {3, 4.25}});
  ASSERT_EQ(labels->size(), 2u);
  EXPECT_EQ((*labels)[1].SAT_SIZE(), 2);
  EXPECT_EQ((*labels)[1].text(1), "plot");
  EXPECT_EQ((*labels)[1].text(2), "2");

  // No label fields on the lines: one empty label each; a list passed in too
  // short is lengthened.
  const std::string h = dir.file("nolab.csv");
  write_file(h, "1,2\n3,4\n");
  ASSERT_EQ(UNIT_OPEN(71, {.file = h, .action = "read", .status = "old"}), IOSTAT_OK);
  // The unit reader fills the shape it is given, so the matrix must be 2 by 2 before the call.
  fmatrix<wp> two({0, 0, 0, 0}, 2, 2);
  labels.emplace(1);
  READ_REAL_ARRAY_WITH_ROW_LABELS_FROM_UNITNO(eh, two, 71, labels, false, false, ",");
  UNIT_CLOSE(71);
  EXPECT_EQ(eh.n_messages, 0);
  expect_rows(two, {{1, 2}, {3, 4}});
  ASSERT_EQ(labels->size(), 2u);
  EXPECT_EQ((*labels)[1].SAT_SIZE(), 1);
  EXPECT_EQ((*labels)[1].text(1), "");
}

TEST(MatrixFiles, FieldCountChangesStopTheReading) {
  TempDir dir;
  // Reading stops at the first line whose field count differs from that of the line before. Rows
  // from there on are NaN, even the well-formed "6 7 8". Adjacent commas act as one delimiter, so
  // "1,,3" has two fields, not three.
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
    std::vector<std::vector<double>> rows;
  } cases[] = {
      {"a.txt", "1 2 3\n4 5\n6 7 8\n", "number of words read in changed from 3 to 2 at line 2",
       {{1, 2, 3}, {N, N, N}, {N, N, N}}},
      {"b.csv", "1,2,3\n1,,3\n", "number of words read in changed from 3 to 2 at line 2", {{1, 2, 3}, {N, N, N}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string f = dir.file(c.name);
    write_file(f, c.bytes);
    ERROR_HANDLER eh;
    fmatrix<wp> m;
    READ_REAL_ARRAY_FROM_FILE(eh, m, f, false);
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).message, c.message);
    EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
    EXPECT_TRUE(eh.terminate);
    expect_rows(m, c.rows);
    EXPECT_FALSE(UNIT_IS_OPEN(UNIT_FIRST_FREE)) << "the file is closed after a failure";
  }
}

TEST(MatrixFiles, UnitReaders) {
  TempDir dir;
  const std::string f = dir.file("u.txt");
  write_file(f, "head\n1 2 3\n4 5 6\n");
  constexpr i4 U = 72;
  ASSERT_EQ(UNIT_OPEN(U, {.file = f, .action = "read", .status = "old"}), IOSTAT_OK);
  ERROR_HANDLER eh;
  // By columns (the default of the unit reader): each line fills a column.
  fmatrix<wp> m(std::vector<wp>(6, -1.0), 3, 2);
  READ_REAL_ARRAY_FROM_UNITNO(eh, m, U);
  EXPECT_EQ(eh.n_messages, 0);
  expect_rows(m, {{1, 4}, {2, 5}, {3, 6}});
  std::string rest;
  EXPECT_EQ(UNIT_READ_LINE(U, rest), IOSTAT_END) << "left after the last line read";

  // Fewer values per line than the matrix takes, and fewer taken than given.
  ASSERT_EQ(UNIT_REWIND(U), IOSTAT_OK);
  // Each read moves the unit forward, hence the rewind before it. The fourth column has no value
  // on either line and must change from -1 to NaN.
  fmatrix<wp> wide(std::vector<wp>(8, -1.0), 2, 4);
  READ_REAL_ARRAY_FROM_UNITNO(eh, wide, U, true, false);
  expect_rows(wide, {{1, 2, 3, N}, {4, 5, 6, N}});
  ASSERT_EQ(UNIT_REWIND(U), IOSTAT_OK);
  fmatrix<wp> narrow(std::vector<wp>(2, -1.0), 2, 1);
  READ_REAL_ARRAY_FROM_UNITNO(eh, narrow, U, true, false);
  expect_rows(narrow, {{1}, {4}});
  EXPECT_EQ(eh.n_messages, 0);

  // More lines asked for than the file holds: an error, and NaN where no line was.
  ASSERT_EQ(UNIT_REWIND(U), IOSTAT_OK);
  // This case comes last because it sets terminate and adds the first message to the handler
  // shared by all the reads above.
  fmatrix<wp> tall(std::vector<wp>(12, -1.0), 4, 3);
  READ_REAL_ARRAY_FROM_UNITNO(eh, tall, U, true, false);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "data file " + f + " ended after 2 of 4 lines");
  EXPECT_EQ(eh.message(1).etype, ETYPE_ERROR);
  EXPECT_TRUE(eh.terminate);
  expect_rows(tall, {{1, 2, 3}, {4, 5, 6}, {N, N, N}, {N, N, N}});
  UNIT_CLOSE(U);
}

TEST(MatrixFiles, QuotedFieldsAndCounts) {
  TempDir dir;
  const std::string f = dir.file("q.csv");
  write_file(f, "\"plot 3, north\",1,2\n\nlast,1");
  constexpr i4 U = 73;
  ASSERT_EQ(UNIT_OPEN(U, {.file = f, .action = "read", .status = "old"}), IOSTAT_OK);
  // The empty second line counts, and so does the last one, which has no line end.
  EXPECT_EQ(COUNT_UNIT_LINES(U), 3);
  EXPECT_EQ(COUNT_UNIT_FIELDS(U, std::nullopt, ","), 4) << "the counter does not protect quotes";
  EXPECT_EQ(COUNT_UNIT_FIELDS(U, 2, ","), 4);
  EXPECT_EQ(COUNT_UNIT_FIELDS(U, std::nullopt, " "), 3);
  ERROR_HANDLER eh;
  // One row means that only the first line is read, so the shorter lines after it raise no error
  // about field counts. No rewind stands between the counters and this read, so the unit has to be
  // back at the start by then.
  fmatrix<wp> m(std::vector<wp>(3, -1.0), 1, 3);
  READ_REAL_ARRAY_FROM_UNITNO(eh, m, U, false, false, ",");
  EXPECT_EQ(eh.n_messages, 0);
  expect_rows(m, {{N, 1, 2}});  // the quoted text is one field
  UNIT_CLOSE(U);
}

TEST(MatrixFiles, ByColumnsShapesTheOtherWay) {
  TempDir dir;
  const std::string f = dir.file("c.csv");
  write_file(f, "1,2,3\n4,5,6\n");
  ERROR_HANDLER eh;
  fmatrix<wp> m;
  // By columns, each of the two lines becomes a column, so the result is 3 by 2 instead of 2 by 3.
  READ_REAL_ARRAY_FROM_FILE(eh, m, f, false, true);
  EXPECT_EQ(eh.n_messages, 0);
  expect_rows(m, {{1, 4}, {2, 5}, {3, 6}});
}

TEST(MatrixFiles, MissingFile) {
  TempDir dir;
  const std::string f = dir.file("none.csv");
  ERROR_HANDLER eh;
  fmatrix<wp> m({1.0}, 1, 1);
  std::optional<std::vector<STRING_ARRAY>> labels;
  // The trailing blanks are trimmed from the name, as the message shows. The failed open also
  // releases the matrix, which was allocated before the call.
  READ_REAL_ARRAY_FROM_FILE(eh, m, f + "  ");
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "unable to open data file: " + f);
  EXPECT_EQ(eh.message(1).etype, ETYPE_ERROR);
  EXPECT_TRUE(eh.terminate);
  EXPECT_FALSE(m.allocated());
  // A second handler is needed because terminate is already set in the first and would prove
  // nothing about this call.
  ERROR_HANDLER eh2;
  READ_REAL_ARRAY_WITH_ROW_LABELS_FROM_FILE(eh2, m, f, labels);
  EXPECT_TRUE(eh2.terminate);
  EXPECT_FALSE(labels.has_value());
}

TEST(MatrixFiles, FileDelimiter) {
  // Only the last extension decides, in any case of letters; "csv" without a dot has none. A
  // delimiter passed in wins over the extension, as ";" does for a.csv.
  EXPECT_EQ(FILE_DELIMITER("a.csv"), ",");
  EXPECT_EQ(FILE_DELIMITER("dir/a.CsV"), ",");
  EXPECT_EQ(FILE_DELIMITER("a.csv.txt"), " ");
  EXPECT_EQ(FILE_DELIMITER("csv"), " ");
  EXPECT_EQ(FILE_DELIMITER("a.csv", ";"), ";");
  EXPECT_EQ(FILE_DELIMITER("a.txt", ""), "");
}

}  // namespace
}  // namespace miv
