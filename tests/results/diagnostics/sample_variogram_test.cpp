/*
 * Checks two text writers for values on a grid: S2DSVG, which prints a variogram as a character
 * map and a table, and PRINT_GRID_PROFILE, which draws grid values as strips of marks. For random
 * grids the variogram is compared with a reference summed here over pairs of cells and laid out
 * with format strings, so both the numbers and the text must agree. Small fixed grids cover
 * headings, early ends, line wrapping and a failed allocation. The writers are run through
 * lines_written, which hands back their output as lines.
 */
#include "results/diagnostics/sample_variogram.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "core/text/edit_format.hpp"
#include "../report_files.hpp"

namespace miv {
namespace {

using test::lines_written;

// The lag classes as listed: lags 0-7 alone, then these ranges.
i8 listed_class(i8 lag) {
  // Classes count from 1: lag 7 is class 8, lags 10 to 13 are class 10, and lags above 163 fall
  // into class 21, which the reference sum leaves out.
  if (lag <= 7) return lag + 1;
  const i8 upper[] = {9, 13, 19, 27, 37, 49, 63, 79, 97, 117, 139, 163};
  for (i8 c = 0; c < 12; ++c)
    if (lag <= upper[c]) return 9 + c;
  return 21;
}
// The reverse of listed_class for classes 1 to 20, giving the lag printed in front of a table row:
// class 10 gives 13. Class 21 has no upper end and must not be passed.
i8 listed_largest_lag(i8 cls) { return cls <= 8 ? cls - 1 : std::vector<i8>{9, 13, 19, 27, 37, 49, 63, 79, 97, 117, 139, 163}[cls - 9]; }

TEST(Variogram, LagClassesFollowTheList) {
  const std::vector<i8> cls = VARIOGRAM_LAG_CLASSES(400);
  for (i8 d = 1; d <= 400; ++d) EXPECT_EQ(cls[d - 1], listed_class(d - 1)) << "lag " << d - 1;
}

// The variogram of the grid by brute force over all pairs of cells.
struct Expected {
  std::vector<std::string> table;  // the table lines after the multiplier line
  std::string range;               // the second heading line
  std::string multiplier;
};

Expected brute_force(const std::vector<wp>& g, i8 u, i8 t, wp s, bool sgn, wp skip) {
  // Column classes run from -t to t, so a row needs 2t + 1 places and C + t is the offset in it. A
  // class is at most the lag plus 1, hence at most t, and stays inside.
  const i8 w = 2 * t + 1;
  std::vector<wp> sum(static_cast<std::size_t>(21 * w), 0.0);
  std::vector<i8> n(static_cast<std::size_t>(21 * w), 0);
  for (i8 a = 0; a < u * t; ++a)
    for (i8 b = 0; b < u * t; ++b) {
      const i8 i = a / t, j = a % t, i2 = b / t, j2 = b % t;
      // Row lags are taken in one direction only. Within a row both orders of a pair are visited,
      // so those pairs count twice, which matters for the limit of five pairs below.
      if (i2 > i || g[a] == skip || g[b] == skip || std::abs(j - j2) > 164) continue;
      const i8 R = listed_class(i - i2);
      if (R >= 21) continue;
      // Signed classes are shifted down by one so that lag 0 becomes 0 and the sign can tell left
      // from right. Unsigned classes start at 1.
      const i8 C = sgn ? (j >= j2 ? 1 : -1) * (listed_class(std::abs(j - j2)) - 1) : listed_class(std::abs(j - j2));
      sum[(R - 1) * w + C + t] += (g[a] - g[b]) * (g[a] - g[b]);
      ++n[(R - 1) * w + C + t];
    }
  // Gives how many classes are displayed, which is one less than the class of the largest lag.
  // Twelve columns have largest lag 11, class 10, so nine are shown.
  auto shown = [](i8 c) { return c == 21 ? 20 : c < 3 ? 1 : c - 1; };
  i8 H = shown(listed_class(u - 1));
  const i8 D = shown(listed_class(t - 1));
  const i8 c0 = sgn ? -(D - 1) : 1, c1 = sgn ? D - 1 : D;
  // Row lag 0 with column lag 0 holds each cell paired with itself. Clearing the count keeps this
  // 0 out of the range.
  n[(sgn ? 0 : 1) + t] = 0;
  auto value = [&](i8 R, i8 C) {
    const std::size_t p = (R - 1) * w + C + t;
    return n[p] > 0 ? sum[p] / (2 * s * s * n[p]) : 0.0;
  };
  wp lo = 1e300, hi = -1e300;
  for (i8 R = 1; R <= H; ++R)
    for (i8 C = c0; C <= c1; ++C)
      if (n[(R - 1) * w + C + t] > 5) {
        lo = std::min(lo, value(R, C));
        hi = std::max(hi, value(R, C));
      }
  Expected e;
  // Without two different usable values there is no scale, and the reference stays empty.
  if (!(lo < hi)) return e;
  const wp top = hi <= lo + 1e-8 ? 1 + lo : hi;
  e.range = format_text("(' range',F12.3,' <LOo-.+xXH>',F12.3,' as Percent of max')", {lo * s * s, hi * s * s});
  // Values are printed as they are when the largest lies between 1 and 10. Otherwise they are
  // scaled so that the middle of the range becomes 1: 0.2 to 0.8 gives a multiplier of 2.
  const wp m = top > 1 && top < 10 ? 1.0 : 2 / (lo + top);
  e.multiplier = format_text("(' Variogram values (times ',G11.4,')')", {m});
  for (i8 R = 1; R <= H; ++R) {
    bool any = false;
    std::vector<FORMAT_VALUE> items{listed_largest_lag(R)};
    for (i8 C = c0; C <= c1; ++C) {
      any = any || n[(R - 1) * w + C + t] > 5;
      // Cells with five pairs or fewer are still printed. They just do not keep the row alive, and
      // the first row without a better cell ends the table.
      items.emplace_back(value(R, C) * m);
    }
    if (!any) break;
    const auto lines = format_lines("(' Lag',I3,41F5.2)", items);
    e.table.insert(e.table.end(), lines.begin(), lines.end());
  }
  return e;
}

TEST(Variogram, RandomGridsMatchABruteForcePairSum) {
  // A fixed seed gives the same grids on each run, so a failure can be repeated.
  std::mt19937_64 gen(7);
  std::normal_distribution<wp> normal(0.0, 2.0);
  std::uniform_real_distribution<wp> unit(0.0, 1.0);
  const std::pair<i8, i8> sizes[] = {{1, 12}, {3, 5}, {12, 10}, {30, 40}, {25, 7}};
  for (const auto& [u, t] : sizes) {
    for (bool sgn : {false, true}) {
      std::vector<wp> g(static_cast<std::size_t>(u * t));
      // About one cell in ten is missing, which exercises the skipping of pairs.
      for (wp& x : g) x = unit(gen) < 0.1 ? MISSING_VALUE : normal(gen);
      const wp s = 1.3;
      const Expected e = brute_force(g, u, t, s, sgn, MISSING_VALUE);
      const auto lines = lines_written([&](i4 unit_number) {
        ERROR_HANDLER eh;
        S2DSVG(eh, "resid", g, u, t, s, unit_number, true, sgn, MISSING_VALUE);
        EXPECT_EQ(eh.n_messages, 0);
      });
      ASSERT_FALSE(e.table.empty());
      ASSERT_GE(lines.size(), 2U);
      EXPECT_EQ(lines[0], " Abbreviated Variogram of resid;");
      EXPECT_EQ(lines[1], e.range);
      const auto at = std::find(lines.begin(), lines.end(), e.multiplier);
      ASSERT_NE(at, lines.end()) << u << "x" << t;
      EXPECT_EQ(std::vector<std::string>(at + 1, lines.end()), e.table) << u << "x" << t << " signed " << sgn;
      // One map line per table row (at most 25 cells here).
      EXPECT_EQ(at - lines.begin(), static_cast<std::ptrdiff_t>(2 + e.table.size() + 2));
    }
  }
}

TEST(Variogram, MapRowsAndHeadings) {
  // A single row forms one map row; signed lags with D = 3 show -2 .. 2.
  std::vector<wp> row = {1.0, 3.0, 2.0, 5.0, 4.0, 4.5};
  auto lines = lines_written([&](i4 u) {
    ERROR_HANDLER eh;
    S2DSVG(eh, "Site.row", row, 1, 6, 1.0, u, true, false, MISSING_VALUE);
  });
  ASSERT_GE(lines.size(), 3U);
  // The part of the name before the dot is repeated as the row factor. A name without a dot, such
  // as "resid", gets no such addition.
  EXPECT_EQ(lines[0], " Abbreviated Variogram of Site.row; rows relate to Site.");
  EXPECT_EQ(lines[2].substr(0, 8), " Lag  0 ");
  EXPECT_EQ(lines[3].substr(0, 9), " Legend: ");

  const std::vector<wp> g4 = {1.0, 2.0, 4.0, 3.0, 2.0, 5.0, 1.0, 0.5, 3.0, 1.0, 2.5, 4.0};
  lines = lines_written([&](i4 u) {
    ERROR_HANDLER eh;
    S2DSVG(eh, "r", g4, 3, 4, 1.0, u, true, true, MISSING_VALUE);
  });
  ASSERT_GE(lines.size(), 3U);
  EXPECT_EQ(lines[2].substr(0, 8), " Lag  0 ");
  EXPECT_EQ(lines[2].find(' ', 8), 13U);  // five marks

  // Nothing when the print flag is off.
  EXPECT_TRUE(lines_written([&](i4 u) {
                ERROR_HANDLER eh;
                S2DSVG(eh, "r", g4, 3, 4, 1.0, u, false, true, MISSING_VALUE);
              }).empty());
}

TEST(Variogram, ARowOfFewPairsEndsMapAndTable) {
  // Rows 2 and 3 hold one value each: row lag 1 never reaches 6 pairs.
  const wp x = MISSING_VALUE;
  // Row lag 1 has seven pairs in all, but they spread over several column classes and no class
  // gets more than two.
  const std::vector<wp> g = {1, 4, 2, 6, 3, 5, x, 2, x, x, x, x, x, x, x, 7, x, x};
  const auto lines = lines_written([&](i4 u) {
    ERROR_HANDLER eh;
    S2DSVG(eh, "r", g, 3, 6, 1.0, u, true, false, x);
  });
  // Two headings, one map row, two lines after the map, the multiplier line and one table row.
  ASSERT_EQ(lines.size(), 2U + 1U + 2U + 1U + 1U);
  EXPECT_EQ(lines[2].substr(0, 7), " Lag  0");
  EXPECT_EQ(lines[6].substr(0, 7), " Lag  0");
}

TEST(Variogram, AllocationFailureWritesNothing) {
  const std::vector<wp> g(12, 1.0);
  ERROR_HANDLER eh;
  { MIV_ROUTINE(eh, "TEST"); }
  inject_allocation_failure(1);
  const auto lines = lines_written([&](i4 u) { S2DSVG(eh, "r", g, 3, 4, 1.0, u, true, false, MISSING_VALUE); });
  inject_allocation_failure(0);
  EXPECT_TRUE(lines.empty());
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).iv, 12);
}

// The profile lines of a grid given column by column.
std::vector<std::string> profile(const std::vector<wp>& g, i8 r, i8 c) {
  return lines_written([&](i4 u) { PRINT_GRID_PROFILE(g, r, c, u); });
}

TEST(GridProfile, MarksOfOneStrip) {
  // One row: -2 bottom star, 0 comma on line 4, 2 top star, missing '-' only.
  const auto lines = profile({-2.0, 0.0, 2.0, MISSING_VALUE}, 1, 4);
  auto line = [](std::string body) {
    body.resize(77, ' ');
    return " " + body;
  };
  // A block is a "  " line and seven levels from top to bottom. The fourth level is the zero line,
  // drawn with dashes where no mark stands.
  EXPECT_EQ(lines, (std::vector<std::string>{"  ", line("|  * |"), line("|    |"), line("|    |"),
                                             line("|-,--|"), line("|    |"), line("|    |"), line("|*   |")}));
}

TEST(GridProfile, AllZeroGridPlotsCommas) {
  const auto lines = profile(std::vector<wp>(6, 0.0), 2, 3);
  ASSERT_EQ(lines.size(), 8U);
  // The largest absolute value is 0 here, so there is nothing to scale by, and the zeros must
  // still land on the middle line.
  EXPECT_EQ(lines[4].substr(0, 11), " |,,,|,,,| ");
  for (const auto& l : lines) EXPECT_EQ(l.find('*'), std::string::npos);
}

TEST(GridProfile, StripsPerBlock) {
  struct Case {
    i8 r, c, blocks, bars;
  };
  // In these cases the strips run along the longer side, so 30 by 4 gives four strips of 30.
  // Strips share a block while they and their bars fit in 77 characters: three of 20 need 64, but
  // three of 25 need 79, so the third starts a new block.
  for (const Case& k : {Case{3, 20, 1, 4}, Case{4, 20, 2, 4}, Case{2, 25, 1, 3}, Case{3, 25, 2, 3},
                        Case{30, 4, 2, 3}}) {
    std::vector<wp> g(static_cast<std::size_t>(k.r * k.c));
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = std::sin(static_cast<wp>(i));
    const auto lines = profile(g, k.r, k.c);
    ASSERT_EQ(static_cast<i8>(lines.size()), 8 * k.blocks) << k.r << "x" << k.c;
    EXPECT_EQ(std::count(lines[1].begin(), lines[1].end(), '|'), k.bars) << k.r << "x" << k.c;
  }
}

TEST(GridProfile, LongStripsWrapAt77) {
  // A strip of 100 values fills positions 2..77, then goes on from 1.
  const auto lines = profile(std::vector<wp>(100, 1.0), 1, 100);
  ASSERT_EQ(lines.size(), 16U);
  EXPECT_EQ(lines[8], "  ");
  // The first block takes the opening bar and 76 values, which leaves 100 - 76 = 24 stars and the
  // closing bar.
  EXPECT_EQ(lines[9].substr(1, 25), std::string(24, '*') + "|");
}

}  // namespace
}  // namespace miv
