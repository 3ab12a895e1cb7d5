/*
 * Checks the printed table of each model term's size and its first and last equation numbers. A
 * helper writes the table to a temporary file and reads it back, and the tests compare every line
 * exactly, blanks included.
 */
#include "results/report/term_equation_ranges.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../report_files.hpp"

namespace miv {
namespace {

std::string blanks(std::size_t n) { return std::string(n, ' '); }

// Entries of order are one-based indices into names, while rlevel follows the order of printing:
// with order {2, 1, ...} the first size belongs to mu, the second name.
std::vector<std::string> listed(const std::vector<std::string>& names, const std::vector<i8>& order,
                                const std::vector<i8>& rlevel, const std::vector<i8>& status) {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  // The test's name keeps the files of different tests apart.
  const std::string path = testing::TempDir() + "term_ranges_" + test->name() + ".miv";
  const i4 unit = 41;
  EXPECT_EQ(UNIT_OPEN(unit, {.file = path, .action = "write", .status = "replace"}), 0);
  PRINT_TERM_EQUATION_RANGES(
      {.nfact = static_cast<i8>(rlevel.size()), .rlevel = rlevel, .status = status, .names = names, .order = order, .unit = unit});
  UNIT_CLOSE(unit);
  return test::read_lines(path);
}

TEST(TermEquationRanges, ShortNamesAndADroppedTerm) {
  // Names by name index, padded as the name table holds them; block (status
  // 1) keeps its equations 6 and 7 but gets no line.
  const auto lines = listed({"variety   ", "mu", "block", "plot  "}, {2, 1, 3, 4}, {1, 3, 2, 4}, {0, 0, 1, 0});
  // Equations start at 2 and run on: variety has 3 levels, so 3 to 3 + 3 - 1 = 5.
  const std::vector<std::string> want = {
      " Model Term Size      First:Last",
      blanks(9) + "mu" + blanks(9) + "1" + blanks(8) + "2" + blanks(8) + "2",
      blanks(4) + "variety" + blanks(9) + "3" + blanks(8) + "3" + blanks(8) + "5",
      blanks(7) + "plot" + blanks(9) + "4" + blanks(8) + "8" + blanks(7) + "11",
  };
  EXPECT_EQ(lines, want);
}

TEST(TermEquationRanges, LongNameWidensEveryNameField) {
  const auto lines = listed({"mu", "variety.nitrog"}, {1, 2}, {1, 12}, {0, 0});
  // The 14-character name widens the name field from 10 to 14, so mu gets 13 blanks instead of 9.
  const std::vector<std::string> want = {
      " Model Term     Size      First:Last",
      blanks(13) + "mu" + blanks(9) + "1" + blanks(8) + "2" + blanks(8) + "2",
      " variety.nitrog" + blanks(8) + "12" + blanks(8) + "3" + blanks(7) + "14",
  };
  EXPECT_EQ(lines, want);
}

}  // namespace
}  // namespace miv
