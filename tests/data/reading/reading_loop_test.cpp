/*
 * Drives the record loop L_140_160_170_180_LP directly on text files, unformatted files and user
 * matrices. A LOOP opens its source and fills default arguments; the test then adjusts a, the
 * factor tables or the datasets, and only afterwards calls run(), which returns the records
 * retained. Dropped records show up in the counters, the column statistics and the messages
 * instead.
 */
#include "data/reading/reading_loop.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../../core/fileio/test_files.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "../reading_loop_fixture.hpp"

namespace miv {
namespace {

// Rows holding M can be compared with ==, which would not work if a missing value were a NaN.
const wp M = MISSING_VALUE;
using ROWS = std::vector<std::vector<wp>>;

// One reading of n fields of a data source.
struct LOOP : testing_loop::LOOP_STATE {
  READING_LOOP_ARGS a;

  // A binary_kind of 0 opens the path as formatted text and any other value as unformatted
  // records. With from_file false no unit is opened, and the data come from a dataset that the
  // test adds before run().
  LOOP(i8 n, const std::string& path, i8 binary_kind = 0, bool from_file = true)
      : LOOP_STATE(n), a(args(n, path, binary_kind, from_file)) {
    // The tree is held in doc, a member, because a.description is a bare pointer into it and must
    // stay valid until run() has finished.
    doc = json.parse(R"({"variables":[]})");
    a.description = doc.get();
    DST_INITIALISE(store, eh);
    if (from_file) {
      EXPECT_EQ(UNIT_OPEN_NEW(unit, {.file = path, .form = binary_kind == 0 ? "formatted" : "unformatted",
                                     .action = "read", .status = "old"}),
                IOSTAT_OK);
    }
  }
  ~LOOP() { UNIT_CLOSE(unit); }

  ROWS run() {
    L_140_160_170_180_LP(eh, a);
    ROWS rows;
    // Counts the records retained, not those read, so a dropped record leaves no gap in the rows.
    for (i8 r = 1; r <= stored; ++r) {
      std::vector<wp> row;
      for (i8 p = 1; p <= a.NFLD; ++p) row.push_back(store.data(p, r));
      rows.push_back(row);
    }
    return rows;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> t;
    for (i8 k = 1; k <= eh.n_messages; ++k) t.push_back(eh.message(k).message);
    return t;
  }
  // Looks for one whole message at any position; a part of a message does not match.
  bool said(const std::string& text) const {
    const auto t = texts();
    return std::find(t.begin(), t.end(), text) != t.end();
  }
};

class ReadingLoop : public ::testing::Test {
 protected:
  testing_files::TempDir dir;
  // One counter serves text and binary files, so no two files of a test share a name.
  int files_ = 0;
  std::string file(const std::string& text) {
    const std::string p = dir.file("d" + std::to_string(++files_) + ".txt");
    testing_files::write_file(p, text);
    return p;
  }
  // A file of unformatted records of 64-bit reals.
  std::string binary(const ROWS& rows, bool truncate = false) {
    const std::string p = dir.file("b" + std::to_string(++files_) + ".bin");
    i4 u = -1;
    EXPECT_EQ(UNIT_OPEN_NEW(u, {.file = p, .form = "unformatted", .action = "write", .status = "replace"}), IOSTAT_OK);
    for (const auto& r : rows) UNIT_WRITE_RECORD(u, r.data(), r.size() * sizeof(wp));
    UNIT_CLOSE(u);
    // Six bytes are fewer than one 64-bit real, so the cut reaches only the last record and those
    // before it stay readable.
    if (truncate) {
      std::string bytes = testing_files::read_file(p);
      testing_files::write_file(p, bytes.substr(0, bytes.size() - 6));
    }
    return p;
  }
};

TEST_F(ReadingLoop, EmptySourceLimitAndShortLastRecord) {
  LOOP empty(2, file(""));
  EXPECT_TRUE(empty.run().empty());
  EXPECT_TRUE(empty.said("0 records retained of 0 read"));
  EXPECT_TRUE(empty.said("no data records retained; analysis aborted"));

  std::string eight;
  for (int i = 1; i <= 8; ++i) eight += std::to_string(i) + " 0\n";
  LOOP limited(2, file(eight));
  // Five of the eight lines may be read. Reading on from the same unit afterwards must give line
  // six, which shows that the loop does not look ahead.
  limited.a.record_limit = 5;
  EXPECT_EQ(limited.run().size(), 5u);
  EXPECT_EQ(limited.read, 5);
  std::string line;
  ASSERT_EQ(UNIT_READ_LINE(limited.unit, line), IOSTAT_OK);
  EXPECT_EQ(line, "6 0");  // the sixth record is never touched

  // The file ends one field short: the last record is kept and its third field becomes missing.
  LOOP short_last(3, file("1 2 3\n4 5\n"));
  EXPECT_EQ(short_last.run(), (ROWS{{1, 2, 3}, {4, 5, M}}));
}

TEST_F(ReadingLoop, MultiLineWarningsForTheFirstNine) {
  std::string text;
  // Records 1 to 12 take one line each and 13 to 24 take two. The warnings name records 13 to 21
  // and then stop at nine, while the closing summary still counts all 12.
  for (int i = 0; i < 12; ++i) text += "1 2\n";
  for (int i = 0; i < 12; ++i) text += "3\n4\n";
  LOOP l(2, file(text));
  l.run();
  int warnings = 0;
  for (const auto& t : l.texts()) warnings += t.find(" data lines") != std::string::npos;
  EXPECT_EQ(warnings, 9);
  EXPECT_TRUE(l.said("record 13 was read from 2 data lines"));
  EXPECT_TRUE(l.said("12 records were read from multiple lines, check fields per line and line length (max 4096)"));

  // When each record takes the same two lines, that is the layout of the file and not a slip, so
  // no warning is expected.
  LOOP all(2, file("3\n4\n3\n4\n"));
  all.run();
  for (const auto& t : all.texts()) EXPECT_EQ(t.find(" data lines"), std::string::npos);
}

TEST_F(ReadingLoop, ColumnFilter) {
  struct CASE {
    i8 select, exclude;
    std::string text;
    ROWS kept;
  };
  // With select and exclude both 0, zero and missing are dropped. Select 3 keeps level 3 and
  // exclude 2 drops levels 2 and 0, and both keep a missing filter value. Select -1 keeps
  // everything. In the last case -1e12 must not be turned into -2147483648, or it would be
  // excluded.
  const CASE cases[] = {
      {0, 0, "1 0\n2 *\n3 5\n", {{3, 5}}},
      {3, 0, "1 3\n2 *\n3 4\n", {{1, 3}, {2, M}}},
      {0, 2, "1 0\n2 2\n3 5\n4 *\n", {{3, 5}, {4, M}}},
      {-1, 0, "1 0\n2 *\n", {{1, 0}, {2, M}}},
      // A filter value beyond the 32-bit range matches no level, not a
      // wrapped one.
      {0, -2147483648, "1 -2147483648\n2 1e300\n3 -1e12\n", {{2, 1e300}, {3, -1e12}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LOOP l(2, file(c.text));
    l.a.filter_column = 2;
    l.select = c.select;
    l.a.exclude_value = c.exclude;
    EXPECT_EQ(l.run(), c.kept);
  }
}

TEST_F(ReadingLoop, MissingResponsesAndTheCheckedColumn) {
  LOOP l(3, file("* 5 *\n* * *\n1 * *\n"));
  l.a.missing_action = -1;
  l.a.traits = 3;
  l.traits = {1, 2, 3};
  // Assigned only after l.traits has been filled, so that the arguments refer to the final list.
  l.a.trait_columns = l.traits;
  // Only the second record lacks all three traits and is dropped; one value present is enough to
  // keep a record.
  EXPECT_EQ(l.run(), (ROWS{{M, 5, M}, {1, M, M}}));
  EXPECT_EQ(l.all_missing, 1);
  EXPECT_TRUE(l.said("1 records dropped because all traits are missing"));

  LOOP c(2, file("1 0\n2 3\n"));
  // Here a single column decides: the record with 0 in column 2 is dropped and the one with 3
  // stays.
  c.a.missing_action = 0;
  c.a.checked_column = 2;
  EXPECT_EQ(c.run(), (ROWS{{2, 3}}));
  EXPECT_EQ(c.checked, 3);
  EXPECT_EQ(c.zeros(2), 1);  // the dropped record is in the statistics
}

TEST_F(ReadingLoop, ColumnStatistics) {
  // Column 1 holds 2, 0, -3, 5: sum 4, squares 4 + 0 + 9 + 25 = 38. In column 2 the missing value
  // is counted but adds nothing: -1 + 4 + 0 = 3, squares 1 + 16 = 17.
  LOOP l(2, file("2 *\n0 -1\n-3 4\n5 0\n"));
  l.run();
  EXPECT_EQ((std::vector<i8>{l.zeros(1), l.zeros(2)}), (std::vector<i8>{1, 1}));
  EXPECT_EQ((std::vector<i8>{l.missing(1), l.missing(2)}), (std::vector<i8>{0, 1}));
  // smallest non-zero, sum, largest non-zero, sum of squares, smallest, largest
  EXPECT_EQ((std::vector<wp>{l.stats(1, 1), l.stats(2, 1), l.stats(3, 1), l.stats(4, 1), l.stats(5, 1), l.stats(6, 1)}),
            (std::vector<wp>{-3, 4, 5, 38, -3, 5}));
  EXPECT_EQ((std::vector<wp>{l.stats(1, 2), l.stats(2, 2), l.stats(3, 2), l.stats(4, 2), l.stats(5, 2), l.stats(6, 2)}),
            (std::vector<wp>{-1, 3, 4, 17, -1, 4}));
}

TEST_F(ReadingLoop, BinaryRecordsAndNumericFactors) {
  LOOP l(2, binary({{7, 1}, {3, 2}, {7, 3}, {9, 4}, {2.9, 5}, {M, 6}}), -1);
  l.FLLCODE(1) = 1;
  l.FLLKEY(5, 1) = 2;
  l.FLLKEY(1, 1) = -9999;
  l.a.code_numeric_factors = true;
  // Levels are numbered in order of first appearance: 7 becomes 1, 3 becomes 2, the second 7 is 1
  // again and 9 becomes 3. 2.9 is cut to 2, a new level 4, and a missing value stays missing
  // without taking a level.
  EXPECT_EQ(l.run(), (ROWS{{1, 1}, {2, 2}, {1, 3}, {3, 4}, {4, 5}, {M, 6}}));
  EXPECT_EQ(l.FLLKEY(2, 1), 4);
  EXPECT_EQ(std::vector<i8>(l.level_values[0].values.begin(), l.level_values[0].values.begin() + 4),
            (std::vector<i8>{7, 3, 9, 2}));

  const std::string cut = binary({{1, 2}, {3, 4}}, true);
  LOOP t(2, cut, -1);
  t.run();
  EXPECT_TRUE(t.eh.terminate);
  EXPECT_TRUE(t.said("error reading from " + fixed_length(cut, 100)));
}

// NaN and the infinities are no numbers: in binary files, user matrices and
// text they are missing values (and then the response's missing-value rule
// applies); an integer factor's level beyond the 32-bit range is refused.
TEST_F(ReadingLoop, NonFiniteValuesAreMissingAndOversizedLevelsRefused) {
  const wp nan = std::nan(""), inf = HUGE_VAL;
  LOOP b(3, binary({{7, 1, nan}, {3, inf, 2}, {nan, -inf, 4}}), -1);
  b.FLLCODE(1) = 1;
  b.FLLKEY(5, 1) = 2;
  b.FLLKEY(1, 1) = -9999;
  b.a.code_numeric_factors = true;
  // The NaN in the factor column takes no level, so the codes are 1 and 2 and the third record
  // keeps M.
  EXPECT_EQ(b.run(), (ROWS{{1, 1, M}, {2, M, 2}, {M, M, 4}}));
  EXPECT_FALSE(b.eh.terminate);

  // Stored by column: the first variable is 1, NaN, 3 and the second infinity, 5, minus infinity,
  // hence the rows {1, M}, {M, 5}, {3, M}.
  const std::vector<wp> by_column = {1, nan, 3, inf, 5, -inf};
  LOOP m(2, "", 0, false);
  m.datasets.UDST_ADD(m.eh, R"({"name":"d","number_of_observations":3,"number_of_variables":2,"storage_order":)"
                            R"("so_column_major"})",
                      by_column.data(), 3, 2);
  EXPECT_EQ(m.run(), (ROWS{{1, M}, {M, 5}, {3, M}}));

  LOOP t(2, file("1 -inf\n2 +Infinity\n3 4\n"));
  EXPECT_EQ(t.run(), (ROWS{{1, M}, {2, M}, {3, 4}}));

  // 2147483648 is one more than the largest 32-bit integer, so it tests the exact limit; the other
  // two lie far outside on either side.
  for (const wp level : {1e300, -3e9, 2147483648.0}) {
    LOOP big(2, binary({{7, 1}, {level, 2}}), -1);
    big.FLLCODE(1) = 1;
    big.FLLKEY(5, 1) = 2;
    big.FLLKEY(1, 1) = -9999;
    big.a.code_numeric_factors = true;
    big.names = {"plot", "y"};
    big.a.field_names = big.names;
    // Record 1 was stored before the bad level in record 2 stopped the reading, so one row
    // remains.
    EXPECT_EQ(big.run().size(), 1u) << level;
    EXPECT_TRUE(big.eh.terminate) << level;
    ASSERT_GE(big.eh.n_messages, 1);
    const std::string text = big.eh.message(big.eh.n_messages).message;
    EXPECT_NE(text.find("invalid level "), std::string::npos) << text;
    EXPECT_NE(text.find(" of factor plot in data field 1, data record 2: the levels of an integer factor are whole "
                        "numbers of at most 10 digits"),
              std::string::npos)
        << text;
  }
}

TEST_F(ReadingLoop, CopiedRecordsReadBackTheSame) {
  const std::string copy = dir.file("copy.bin");
  LOOP l(3, file("1 2.5 *\n4 5 6\n"));
  ASSERT_EQ(UNIT_OPEN_NEW(l.a.copy_unit, {.file = copy, .form = "unformatted", .action = "write", .status = "replace"}),
            IOSTAT_OK);
  l.a.copy_mode = COPY_TEXT_RECORDS_DP;
  const ROWS text_rows = l.run();
  // Closed before the copy is opened for reading, so that its records are complete on disk.
  UNIT_CLOSE(l.a.copy_unit);
  LOOP back(3, copy, -1);
  EXPECT_EQ(back.run(), text_rows);
  EXPECT_EQ(text_rows, (ROWS{{1, 2.5, M}, {4, 5, 6}}));
}

TEST_F(ReadingLoop, MatrixInputInBothStorageOrders) {
  std::vector<wp> by_column(20), by_row(20);
  for (int o = 0; o < 10; ++o) {
    for (int v = 0; v < 2; ++v) {
      // The value tells its place: observation 3 (o = 2), variable 2 (v = 1) is 31, found at index
      // 2 + 1 * 10 = 12 by column and at 1 + 2 * 2 = 5 by row.
      const wp x = 10.0 * (o + 1) + v;
      by_column[static_cast<std::size_t>(o + v * 10)] = x;
      by_row[static_cast<std::size_t>(v + o * 2)] = x;
    }
  }
  ROWS expected;
  for (int o = 0; o < 10; ++o) expected.push_back({10.0 * (o + 1), 10.0 * (o + 1) + 1});
  struct CASE {
    std::string order;
    const std::vector<wp>* data;
    i8 rows, cols;
  };
  // The dimensions passed are those of the array, so they swap with the order: 10 by 2 with
  // observations as rows, 2 by 10 with variables as rows.
  for (const CASE& c : {CASE{"so_column_major", &by_column, 10, 2}, CASE{"so_row_major", &by_row, 2, 10}}) {
    LOOP l(2, "", 0, false);
    l.datasets.UDST_ADD(l.eh, R"({"name":"d","number_of_observations":10,"number_of_variables":2,"storage_order":")" +
                                  c.order + "\"}",
                        c.data->data(), c.rows, c.cols);
    ASSERT_FALSE(l.eh.terminate) << c.order;
    EXPECT_EQ(l.run(), expected) << c.order;
  }
  LOOP bad(2, "", 0, false);
  // A handler of its own keeps messages from adding the dataset out of bad.eh, which is checked
  // for those of the reading.
  ERROR_HANDLER added;
  bad.datasets.UDST_ADD(added, R"({"name":"d","number_of_observations":10,"number_of_variables":2})", by_row.data(),
                        10, 2);
  ASSERT_GE(bad.datasets.UDST_NUMBER_OF_DATASETS(), 1);
  // The order is changed after the dataset has been accepted, so it is the loop that meets the
  // unknown value and has to stop without storing a record.
  const_cast<USER_DATASET&>(bad.datasets.dataset(1)).info.storage_order = so_unknown;
  EXPECT_TRUE(bad.run().empty());
  EXPECT_TRUE(bad.said("unknown storage order for pdata: order = -99"));
  EXPECT_TRUE(bad.eh.terminate);
}

TEST_F(ReadingLoop, TextSelectKeepsTheMarkedRecords) {
  LOOP l(2, file("1 B\n2 C\n3 B\n"));
  l.FLLCODE(2) = 1;
  l.FLLKEY(5, 1) = 1;
  l.a.filter_column = 2;
  l.a.filter_text = "B";
  l.a.filter_text_length = 1;
  // The second column comes back as the level code of B, which is 1, and not as text; the record
  // with C is dropped.
  EXPECT_EQ(l.run(), (ROWS{{1, 1}, {3, 1}}));
}

}  // namespace
}  // namespace miv
