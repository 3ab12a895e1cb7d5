#include "model/parameters/parameter_codes.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/fileio/units.hpp"
#include "job/vocabulary/constraint_codes.hpp"

#ifndef MIVERN_TEST_DATA_DIR
#define MIVERN_TEST_DATA_DIR "tests/data"
#endif

namespace miv {
namespace {

TEST(ConstraintCodeToLetter, EveryCodeHasItsLetter) {
  const std::pair<i8, char> cases[] = {{-3, '.'}, {0, '.'}, {1, 'P'}, {2, 'Z'}, {3, 'U'}, {4, 'F'}, {5, 'C'},
                                       {6, 'S'},  {7, 'B'}, {8, 'H'}, {9, 'H'}, {77, 'H'}};
  for (const auto& [code, letter] : cases) EXPECT_EQ(CONSTRAINT_CODE_TO_LETTER(code), letter) << code;
}

TEST(FormatComponentCode, LettersAndFlag) {
  struct Case {
    i8 code;
    wp weight;
    const char* text;
    i8 flag;  // 5 when the flag must stay as the caller set it
  };
  const Case cases[] = {
      {2, 1.0, "?   ", -1}, {1, 0.0, "?   ", -1}, {1, 1.0, "P   ", 5},  {3, 1.0, "U   ", 5},
      {4, 1.0, "F   ", 5},  {5, 1.0, "C   ", -1}, {6, 1.0, "S   ", -1}, {7, 1.0, "B   ", -1},
      {11, 1.0, "?   ", -1}, {21, 1.0, "?   ", -1}, {17, 1.0, "B   ", -1}, {8, 1.0, "B   ", -1},
      {0, 1.0, ".   ", 5},  {-3, 1.0, ".   ", 5},
  };
  for (const Case& c : cases) {
    i8 flag = 5, percent = 0, changed = 0;
    std::string text = "junk";
    wp change = 0.0;
    FORMAT_COMPONENT_CODE_AND_CHANGE(flag, text, change, percent, c.code, c.weight, 1.0, 1.0, 1.0, std::nullopt,
                                     changed);
    EXPECT_EQ(text, c.text) << c.code;
    EXPECT_EQ(flag, c.flag) << c.code;
  }
}

TEST(FormatComponentCode, ChangeAndPercentage) {
  struct Case {
    wp weight, x, x0, multiplier;
    std::optional<i8> kind;
    wp change;
    i8 percent;
  };
  const Case cases[] = {
      {1.0, 0.1, 0.0, 1.0, std::nullopt, 0.1, 10},        // exactly 10 per cent
      {1.0, -12.5, 0.0, 1.0, std::nullopt, -12.5, 999},   // too large to show
      {1.0, 0.004, 0.0, 1.0, std::nullopt, 0.004, 0},     // rounds to nothing
      {2.0, 3.0, 1.0, 0.5, std::nullopt, 2.0, 200},       // multiplier applies when kind is absent
      {2.0, 3.0, 1.0, 0.5, 2, 2.0, 200},                  // ... and for kind 2
      {2.0, 3.0, 1.0, 0.5, 1, 4.0, 400},                  // kind 1 ignores it
      {2.0, 7.0, 1.0, 1.0, 1, 12.0, 999},
      {1.0, -0.0437, 0.0, 1.0, 1, -0.0437, -4},           // truncated toward zero
      {0.0, 1.5, 0.0, 7.0, std::nullopt, 0.0, 0},         // no weight, previous 0
      {0.0, 1.5, 1e-10, 7.0, std::nullopt, 0.0, 0},       // previous within 1e-10 of 0
      {0.0, 1.5, 2.0, 7.0, std::nullopt, -0.25, -25},     // relative change
      {-1.0, 3.0, 2.0, 7.0, std::nullopt, 0.5, 50},
  };
  for (const Case& c : cases) {
    i8 flag = 0, percent = -77, changed = 3;
    std::string text;
    wp change = -1.0;
    FORMAT_COMPONENT_CODE_AND_CHANGE(flag, text, change, percent, 3, c.weight, c.x, c.x0, c.multiplier, c.kind,
                                     changed);
    EXPECT_DOUBLE_EQ(change, c.change) << c.x;
    EXPECT_EQ(percent, c.percent) << c.x;
    EXPECT_EQ(changed, c.percent == 0 ? 3 : 4) << c.x;
  }
}

// PRINT_XFA_VARIANCE_PARTITION run on a file; the lines written.
std::vector<std::string> xfa_lines(const std::vector<wp>& block, i8 d, i8 k, std::string_view name = "xfa") {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  // Named after the test: ctest runs the tests of this file side by side.
  const std::string path = testing::TempDir() + "xfa_partition_" + test->test_suite_name() + "_" + test->name() + ".res";
  const i4 unit = 11;
  EXPECT_EQ(UNIT_OPEN(unit, {.file = path, .action = "write", .status = "replace"}), 0);
  PRINT_XFA_VARIANCE_PARTITION(block, d, k, unit, name);
  UNIT_CLOSE(unit);
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string bar_of(const std::string& line) { return line.substr(6, 51); }

TEST(XfaVariancePartition, GoldenListing) {
  // Four levels, two factors: psi, then the loadings of each factor.
  const std::vector<wp> block = {0.5, 1.0, 0.2, 0.0, 1.0, 0.5, -0.8, 2.0, 0.3, 1.2, 0.4, 0.0};
  std::ifstream golden(std::string(MIVERN_TEST_DATA_DIR) + "/results/xfa_partition.res");
  ASSERT_TRUE(golden.good());
  std::vector<std::string> expected;
  for (std::string line; std::getline(golden, line);) expected.push_back(line);
  EXPECT_EQ(xfa_lines(block, 6, 2, "G1.fa2 xfa(Site,2)"), expected);
}

TEST(XfaVariancePartition, MarksShareAndFormat) {
  struct Case {
    std::vector<wp> block;  // one level
    i8 k;
    std::size_t mark;       // 1-based position of the mark '1'
    std::string total;      // the total as written
  };
  const Case cases[] = {
      {{0.0, 2.0}, 1, 51, "    4.0000"},     // the factor explains everything
      {{3.0, 0.0}, 1, 1, "    3.0000"},      // ... or nothing
      {{1.0, 10.0}, 1, 51, "     101.0"},    // above 100: one decimal
      {{-0.5, 1.0}, 1, 51, "    0.5000"},    // a negative psi keeps the mark on the bar
      {{-0.999, 1.0}, 1, 51, "    0.0010"},  // ... however far past it the share lies
  };
  for (const Case& c : cases) {
    const auto lines = xfa_lines(c.block, 1 + c.k, c.k);
    ASSERT_EQ(lines.size(), 5U);
    const std::string& line = lines[3];
    EXPECT_EQ(line.substr(0, 6), "   1  ");
    const std::string bar = bar_of(line);
    EXPECT_EQ(bar[c.mark - 1], '1') << bar;
    EXPECT_EQ(std::count(bar.begin(), bar.end(), '1'), 1) << bar;
    EXPECT_EQ(line.substr(57, 10), c.total) << line;
  }
}

TEST(XfaVariancePartition, AtMostTenFactorsAreShown) {
  // One level, psi 1 and twelve loadings of 1: the total counts ten of them.
  std::vector<wp> block(13, 1.0);
  const auto lines = xfa_lines(block, 13, 12);
  ASSERT_EQ(lines.size(), 5U);
  const std::string& line = lines[3];
  EXPECT_EQ(line.substr(57, 10), "   11.0000");
  EXPECT_EQ(line.size(), 57 + 10 + 6 + 11 * 10U);
  const std::string bar = bar_of(line);
  EXPECT_EQ(bar.find(';'), std::string::npos);  // no mark of an eleventh factor
  EXPECT_NE(bar.find(':'), std::string::npos);  // the tenth factor's mark
}

}  // namespace
}  // namespace miv
