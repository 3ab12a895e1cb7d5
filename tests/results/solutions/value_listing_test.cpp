/*
 * Passes vectors to PRINT_VALUES_OR_CURVE and checks the text it writes, column by column. The
 * helper sends the output through unit 11 to a temporary file and hands back its lines, so blanks
 * and field widths count in the comparisons. Mode 0 is tested as rows of numbers, modes 1 and 2 as
 * a character plot.
 */
#include "results/solutions/value_listing.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/fileio/units.hpp"

#ifndef MIVERN_TEST_DATA_DIR
#define MIVERN_TEST_DATA_DIR "tests/data"
#endif

namespace miv {
namespace {

std::vector<std::string> written(const std::vector<wp>& values, i8 mode) {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  // Named after the test: ctest runs the tests of this file side by side.
  const std::string path = testing::TempDir() + "value_listing_" + test->test_suite_name() + "_" + test->name() + ".res";
  const i4 unit = 11;
  EXPECT_EQ(UNIT_OPEN(unit, {.file = path, .action = "write", .status = "replace"}), 0);
  PRINT_VALUES_OR_CURVE(values, static_cast<i8>(values.size()), unit, mode);
  // The unit is closed before the file is read back, so that buffered output has reached it.
  UNIT_CLOSE(unit);
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ValueListing, FieldByLargestMagnitude) {
  struct Case {
    std::vector<wp> values;
    std::string line;
  };
  // Fields are ten columns wide and share one format, set by the largest magnitude regardless of
  // sign. From 10 upwards each further power of ten costs a decimal: 10.0 prints with four, 100.5
  // with three, 100000 with none.
  const std::vector<Case> cases = {
      {{5.2, -1.0}, "   5.20000  -1.00000"},
      {{-5.2, 1.0}, "  -5.20000   1.00000"},
      {{0.00005, -0.00002}, "  0.50E-04 -0.20E-04"},
      {{0.0001, 0.5}, "  0.000100  0.500000"},
      {{10.0, 1.0}, "   10.0000    1.0000"},
      {{100.5, 0.0}, "   100.500     0.000"},
      {{1000.25, 1.0}, "   1000.25      1.00"},
      {{10000.5, 2.0}, "   10000.5       2.0"},
      {{100000.0, 2.0}, "   100000.        2."},
  };
  for (const Case& c : cases) EXPECT_EQ(written(c.values, 0), std::vector<std::string>{c.line});
}

TEST(ValueListing, EightValuesALine) {
  const auto lines = written(std::vector<wp>(17, 1.5), 0);
  // 17 values make rows of 8, 8 and 1; a full row is 8 fields of 10 columns, hence 80.
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0].size(), 80U);
  EXPECT_EQ(lines[1].size(), 80U);
  EXPECT_EQ(lines[2], "   1.50000");
}

TEST(CurvePlot, GoldenCurve) {
  std::vector<wp> squares;
  for (int i = 0; i < 10; ++i) squares.push_back(i * i);
  std::ifstream golden(std::string(MIVERN_TEST_DATA_DIR) + "/results/curve_squares.res");
  ASSERT_TRUE(golden.good());
  std::vector<std::string> expected;
  for (std::string line; std::getline(golden, line);) expected.push_back(line);
  EXPECT_EQ(written(squares, 1), expected);
}

TEST(CurvePlot, ConstantVectorMarksTheFirstLineOnly) {
  const auto lines = written(std::vector<wp>(5, 3.0), 2);
  ASSERT_EQ(lines.size(), 8U);
  EXPECT_EQ(lines[0], " '''''    3.00");
  for (std::size_t i = 1; i < 8; ++i) EXPECT_EQ(lines[i].substr(0, 6), "      ");
}

TEST(CurvePlot, LongVectorsShowEveryFewthValue) {
  // Values 10 at the positions shown, 0 elsewhere: every column is a top mark.
  struct Case {
    i8 n, step, columns;
  };
  // With 141 values and step 2 the positions 0, 2 ... 140 fill 71 columns; with 142 and step 3 the
  // positions 0, 3 ... 141 fill 48. The zeros in between must not show up.
  for (const Case& c : {Case{70, 1, 70}, Case{141, 2, 71}, Case{142, 3, 48}}) {
    std::vector<wp> v(static_cast<std::size_t>(c.n), 0.0);
    for (i8 i = 0; i < c.n; i += c.step) v[static_cast<std::size_t>(i)] = 10.0;
    if (c.step == 1) v[1] = 0.0;  // one low value to keep a range
    const auto lines = written(v, 1);
    ASSERT_EQ(lines.size(), 8U);
    for (const auto& line : lines) EXPECT_EQ(static_cast<i8>(line.size()), 1 + c.columns + 8);
    const std::string top = lines[0].substr(1, static_cast<std::size_t>(c.columns));
    if (c.step == 1) {
      EXPECT_EQ(top, "'" + std::string(" ") + std::string(68, '\''));
      // Index 0 is the leading blank and index 1 is v[0], so the low value v[1] has its mark at
      // index 2.
      EXPECT_EQ(lines[7][2], ',');
    } else {
      EXPECT_EQ(top, std::string(static_cast<std::size_t>(c.columns), '\''));
      EXPECT_EQ(lines[7].find(','), std::string::npos);
    }
  }
}

TEST(CurvePlot, EmptyVectorWritesNothing) {
  // A single blank line would already make the vector non-empty, so this demands no output at all.
  EXPECT_TRUE(written({}, 0).empty());
  EXPECT_TRUE(written({}, 1).empty());
}

}  // namespace
}  // namespace miv
