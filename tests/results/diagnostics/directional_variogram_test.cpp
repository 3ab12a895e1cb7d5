// The directional sample variogram over point coordinates.
#include "results/diagnostics/directional_variogram.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../report_files.hpp"

#ifndef MIVERN_TEST_DATA_DIR
// Fallback used when the build defines no data directory. It is a relative path, so the golden
// file test then has to run from the directory that holds tests/data.
#define MIVERN_TEST_DATA_DIR "tests/data"
#endif

namespace miv {
namespace {

struct Listing {
  std::vector<std::string> lines;
  i8 S = 0;
  // Listing of points (x, y) or (x) with values v.
  Listing(const std::vector<wp>& X, i8 dim, const std::vector<wp>& v, i8 direction = 5, i8 number = 2) {
    const i8 n = static_cast<i8>(v.size());
    lines = test::lines_written([&](i4 unit) {
      DIRECTIONAL_VARIOGRAM(number, X.data(), n, dim, v.data(), unit, false, "Effects", direction, 7);
    });
    // S repeats the routine's choice of sector count, since filled() and plot() need it to find
    // their lines. A direction of 7 with two coordinates gives 6 sectors, while one coordinate
    // gives 1 whatever the direction.
    S = dim != 2 ? 1 : (direction <= 5 ? 4 : (direction <= 7 ? 6 : 8));
  }
  // Sector s: its label, its 13 percentages and its 13 counts.
  i8 angle(i8 s) const { return std::stoi(lines[static_cast<std::size_t>(2 * s)].substr(0, 4)); }
  // Classes c run from 0 to 12 in fields of seven characters after the four-character angle, so
  // class 2 starts at character 4 + 14 = 18. The counts on the next line start two characters
  // earlier.
  wp percent(i8 s, i8 c) const {
    return std::stod(lines[static_cast<std::size_t>(2 * s)].substr(static_cast<std::size_t>(4 + 7 * c), 7));
  }
  i8 count(i8 s, i8 c) const {
    return std::stoi(lines[static_cast<std::size_t>(2 * s + 1)].substr(static_cast<std::size_t>(2 + 7 * c), 7));
  }
  // The (sector, class) cells holding pairs.
  std::vector<std::pair<i8, i8>> filled() const {
    std::vector<std::pair<i8, i8>> out;
    // Cells come out by sector and then by class, so the expected lists in the tests must be
    // written in that order.
    for (i8 s = 1; s <= S; ++s)
      for (i8 c = 0; c < 13; ++c)
        if (count(s, c) > 0) out.emplace_back(s, c);
    return out;
  }
  // Plot lines: label and text.
  std::vector<std::string> plot() const {
    return std::vector<std::string>(lines.begin() + 2 + 2 * S, lines.end() - 1);
  }
};

TEST(DirectionalVariogram, SectorsAndLegendByDirectionOption) {
  const std::vector<wp> X{0, 0, 3, 1, 1, 4};
  const std::vector<wp> v{1.0, 2.0, 4.0};
  struct Case {
    i8 dim, direction;
    std::vector<i8> angles;
    const char* legend;
  };
  // Shared by the one-coordinate case too, which prints the eight-angle legend although it has a
  // single sector.
  const char* eight = " Angles: 157  135  112  90  68  45  22  0";
  const Case cases[] = {{2, 5, {135, 90, 45, 0}, " Angles: 135  90  45  0"},
                        {2, 6, {150, 120, 90, 60, 30, 0}, " Angles:  150  120   90   60   30   0"},
                        {2, 7, {150, 120, 90, 60, 30, 0}, " Angles:  150  120   90   60   30   0"},
                        {2, 8, {157, 135, 112, 90, 68, 45, 22, 0}, eight},
                        {2, 11, {157, 135, 112, 90, 68, 45, 22, 0}, eight},
                        {1, 5, {0}, eight}};
  for (const Case& c : cases) {
    const Listing l(c.dim == 2 ? X : std::vector<wp>{0, 3, 1}, c.dim, v, c.direction);
    ASSERT_EQ(l.S, static_cast<i8>(c.angles.size()));
    EXPECT_EQ(l.lines[0], "");
    EXPECT_EQ(l.lines[1], " Spatial variogram for section   2");
    for (i8 s = 1; s <= l.S; ++s) EXPECT_EQ(l.angle(s), c.angles[static_cast<std::size_t>(s - 1)]) << c.direction;
    EXPECT_EQ(l.lines.back(), c.legend);
    // Three points form 3 * 2 / 2 = 3 pairs. The sum shows that no pair is lost or counted in two
    // cells.
    i8 pairs = 0;
    for (const auto& sc : l.filled()) pairs += l.count(sc.first, sc.second);
    EXPECT_EQ(pairs, 3) << c.direction;
  }
  // One coordinate: the largest distance falls into class 11.
  const Listing one({0, 3, 1}, 1, v);
  // The distances are 1, 2 and 3, which land in classes 3, 7 and 11.
  EXPECT_EQ(one.filled(), (std::vector<std::pair<i8, i8>>{{1, 3}, {1, 7}, {1, 11}}));
  // A negative number puts the title text in the heading in place of "section" and the number.
  EXPECT_EQ(Listing(X, 2, v, 5, -1).lines[1], " Spatial variogram for Effects");
}

TEST(DirectionalVariogram, DistanceClassesAndSectors) {
  using Cells = std::vector<std::pair<i8, i8>>;
  struct Case {
    const char* what;
    std::vector<wp> X;
    i8 direction;
    Cells want;
  };
  // Vertical pairs have no finite slope and must still reach the 90 degree sector, which is number
  // 2, 3 or 4 depending on the sector count. Slope 0.42 is about 22.8 degrees, just past the 22.5
  // degree border between 0 and 45. Slope 1 lies midway between 30 and 60 and goes to 30, sector
  // 5.
  const Case cases[] = {
      {"r = 10: class 12", {0, 0, 10, 0}, 5, {{4, 12}}},
      {"r = 20: class 6", {0, 0, 10, 0, 0, 20}, 5, {{1, 12}, {2, 12}, {4, 6}}},
      {"dx = 0, 4 sectors", {0, 0, 0, 5}, 5, {{2, 12}}},
      {"dx = 0, 6 sectors", {0, 0, 0, 5}, 6, {{3, 12}}},
      {"dx = 0, 8 sectors", {0, 0, 0, 5}, 8, {{4, 12}}},
      {"slope 0.42", {0, 0, 100, 42}, 5, {{3, 12}}},
      {"slope 1, 6 sectors", {0, 0, 7, 7}, 6, {{5, 12}}},
  };
  for (const Case& c : cases) {
    const Listing l(c.X, 2, std::vector<wp>(c.X.size() / 2, 1.0), c.direction);
    EXPECT_EQ(l.filled(), c.want) << c.what;
  }
}

TEST(DirectionalVariogram, EmptyClassesMissingValuesAndCoincidentPoints) {
  // Points 0, 1, 10 on a line: classes 1, 10 and 11 hold one pair each.
  const Listing l({0, 1, 10}, 1, {1.0, 3.0, -1.0});
  // The percentages are semivariances relative to the mean square, here 11 / 3. Classes 1 and 11
  // each hold a squared difference of 4, so 0.5 * 4 / (11 / 3) prints as 54.5 after rounding to
  // one decimal.
  const wp ms = (1.0 + 9.0 + 1.0) / 3.0;
  EXPECT_NEAR(l.percent(1, 1), std::round(1000.0 * 0.5 * 4.0 / ms) / 10.0, 1e-9);
  EXPECT_NEAR(l.percent(1, 11), std::round(1000.0 * 0.5 * 4.0 / ms) / 10.0, 1e-9);
  EXPECT_EQ(l.percent(1, 2), 0.0);
  EXPECT_EQ(l.count(1, 2), 0);
  // Plot: the largest semivariance (8, class 10) at the top line; the empty
  // class 0 at line 1 (label 2) in its column, the empty classes nowhere.
  const auto p = l.plot();
  EXPECT_EQ(p.front().substr(0, 5), "  101");
  EXPECT_EQ(p.back().substr(0, 5), "    2");
  EXPECT_EQ(p.back()[6 + 1 + 0], '1');
  for (const auto& line : p) EXPECT_EQ(line[6 + 1 + 6 * 5], ' ');

  // A missing value leaves its pairs out of the counts and the mean square.
  const Listing m({0, 1, 10}, 1, {1.0, -1e-37, -1.0});
  EXPECT_EQ(m.filled(), (std::vector<std::pair<i8, i8>>{{1, 11}}));
  EXPECT_NEAR(m.percent(1, 11), 200.0, 1e-9);  // 0.5 * 4 / ((1 + 1) / 2)

  // All points at one place: no pair, the whole listing still written.
  const Listing same({2, 2, 2, 2}, 2, {1.0, 2.0});
  EXPECT_TRUE(same.filled().empty());
  // Two heading lines, two lines for each of four sectors, 35 plot lines and the legend.
  EXPECT_EQ(same.lines.size(), 2u + 8u + 35u + 1u);
  EXPECT_EQ(same.lines.back(), " Angles: 135  90  45  0");
}

TEST(DirectionalVariogram, GridListingMatchesGoldenFile) {
  std::vector<wp> X, v;
  for (i8 i = 1; i <= 4; ++i)
    for (i8 j = 1; j <= 5; ++j) {
      X.push_back(static_cast<wp>(i));
      X.push_back(static_cast<wp>(j) * 1.5);
      v.push_back(std::sin(static_cast<wp>(i) * 1.3 + static_cast<wp>(j) * 0.7) * 2.0 + 0.1 * static_cast<wp>(i * j));
    }
  const auto lines = test::lines_written([&](i4 unit) {
    DIRECTIONAL_VARIOGRAM(-3, X.data(), 20, 2, v.data(), unit, false, "Plot effects and more", 8, 12);
  });
  std::ifstream golden(std::string(MIVERN_TEST_DATA_DIR) + "/results/directional_variogram_grid.res");
  // Stops here if the file cannot be opened, so the comparison below does not run against an empty
  // list.
  ASSERT_TRUE(golden.good());
  std::vector<std::string> want;
  for (std::string line; std::getline(golden, line);) want.push_back(line);
  EXPECT_EQ(lines, want);
}

}  // namespace
}  // namespace miv
