/*
 * Checks the grid that BISQUARE lays over the ranges of two data columns and the three levels of
 * functions that BISQUBASISFUN evaluates on it. The tests build a grid from a count and six
 * summary values, then compare it with worked numbers or pass it on for evaluation. A slow scan
 * over the whole grid serves as the reference for the function values.
 */
#include "data/bases/bisquare.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/fileio/units.hpp"

namespace miv {
namespace {

// INTER of one bis term: grid count u, x in data column 1, y in column ycol.
fmatrix<i8> inter(i8 u, i8 ycol) { return fmatrix<i8>({0, u, 0, ycol}, 4, 1); }

// Summaries (min, mean, max) of the data columns, one column each.
fmatrix<wp> summaries(std::vector<wp> v) { return fmatrix<wp>(v, 3, static_cast<i8>(v.size() / 3)); }

// s holds min, mean and max of x, then of y. After a failure the grid comes back as BISQUARE left
// it, so eh tells whether it can be used.
BISQUARE_GRID grid_of(i8 u, std::vector<wp> s, ERROR_HANDLER& eh) {
  BISQUARE_GRID g;
  i8 total = -1;
  BISQUARE(eh, false, "bis(x,y)", total, inter(u, 2), 1, summaries(std::move(s)), g);
  if (!eh.terminate) {
    EXPECT_EQ(total, g.c3);
  }
  return g;
}

TEST(Bisquare, GridOverTheDataRange) {
  ERROR_HANDLER eh;
  const BISQUARE_GRID g = grid_of(20, {0.0, 5.0, 10.0, 0.0, 5.0, 10.0}, eh);
  ASSERT_FALSE(eh.terminate);
  // The ranges 10 + 10 over a count of 20 give a spacing of 1. The grid runs from -2 + 1 = -1 to
  // -2 + 13 = 11, one spacing past the data at each end.
  EXPECT_EQ(g.w, 1.0);
  EXPECT_EQ(g.x0, -2.0);
  EXPECT_EQ(g.y0, -2.0);
  EXPECT_EQ(g.nx, 13);
  EXPECT_EQ(g.ny, 13);
  EXPECT_EQ(g.ax, 7);
  // 13 x 13 points give 169 functions; every third point adds 5 x 5 = 25 slots (194), every ninth
  // 2 x 2 = 4 (198).
  EXPECT_EQ(g.c1, 169);
  EXPECT_EQ(g.c2, 194);
  EXPECT_EQ(g.c3, 198);
  // Squares of 1.5, 4.5 and 13.5 spacings: the radius triples from level to level.
  EXPECT_EQ(g.R1sq, 2.25);
  EXPECT_EQ(g.R2sq, 20.25);
  EXPECT_EQ(g.R3sq, 182.25);
}

// The cases expect counts above 100 to be divided by ten until they no longer are: 2000 becomes
// 200, then 20. The counts 3 and 0 give 15, while 5 and 100 are used as they stand.
TEST(Bisquare, GridCountFoldedIntoTheRangeOfSpacings) {
  // Ranges summing to 30: w = 30 / v.
  struct Case {
    i8 u;
    wp v;
  };
  const Case cases[] = {{150, 15.0}, {2000, 20.0}, {100, 100.0}, {101, 10.1}, {3, 15.0}, {0, 15.0}, {5, 5.0}};
  for (const Case& c : cases) {
    ERROR_HANDLER eh;
    const BISQUARE_GRID g = grid_of(c.u, {0.0, 4.0, 10.0, 1.0, 9.0, 21.0}, eh);
    EXPECT_DOUBLE_EQ(g.w, 30.0 / c.v) << c.u;
  }
}

TEST(Bisquare, ErrorsWithoutAUsableYColumn) {
  // Two columns are summarised, so 5 lies beyond them. The -7 values show that the failed call
  // leaves total and g.c3 alone.
  for (const i8 ycol : {0, -1, 5}) {
    ERROR_HANDLER eh;
    BISQUARE_GRID g;
    g.c3 = -7;
    i8 total = -7;
    BISQUARE(eh, false, "bis(x)", total, inter(20, ycol), 1, summaries({0, 5, 10, 0, 5, 10}), g);
    ASSERT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).message, "Need X and Y coords for BISQUARE function");
    EXPECT_EQ(eh.message(1).etype, ETYPE_ERROR);
    EXPECT_EQ(total, -7);
    EXPECT_EQ(g.c3, -7);
  }
  ERROR_HANDLER eh;
  grid_of(20, {3, 3, 3, 4, 4, 4}, eh);
  ASSERT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(1).message, "X and Y coords of BISQUARE function do not vary");
}

// Every function value by visiting every grid point at every level.
std::vector<wp> full_scan(wp x, wp y, const BISQUARE_GRID& g) {
  std::vector<wp> v(static_cast<std::size_t>(g.c3), 0.0);
  const auto cd = [](i8 a, i8 b) { return (a + b - 1) / b; };
  const auto sq = [](wp t) { return t * t; };
  for (i8 i = 1; i <= g.nx; ++i)
    for (i8 j = 1; j <= g.ny; ++j) {
      // The results are compared for exact equality, so these expressions must round just as those
      // of BISQUBASISFUN do.
      const wp D = sq(x - (g.x0 + static_cast<wp>(i) * g.w)) + sq(y - (g.y0 + static_cast<wp>(j) * g.w));
      // For 13 points a side and an offset of 7, i = 2 and 11 pass. Point (11, 2) goes to index
      // 194 + 1 * 2 + 1 - 1 = 196, which is function 197.
      if (D < g.R3sq && (i + g.ax) % 9 == 0 && (j + g.ay) % 9 == 0)
        v[static_cast<std::size_t>(g.c2 + ((i - 1) / 9) * cd(g.ny, 9) + cd(j, 9) - 1)] = sq(1 - D / g.R3sq);
      if (D < g.R2sq && (i + g.ax) % 3 == 0 && (j + g.ay) % 3 == 0)
        v[static_cast<std::size_t>(g.c1 + ((i - 1) / 3) * cd(g.ny, 3) + cd(j, 3) - 1)] = sq(1 - D / g.R2sq);
      if (D < g.R1sq) v[static_cast<std::size_t>((i - 1) * g.ny + j - 1)] = sq(1 - D / g.R1sq);
    }
  return v;
}

TEST(Bisquare, BasisValuesOnAndOffTheGrid) {
  ERROR_HANDLER eh;
  const BISQUARE_GRID g = grid_of(20, {0.0, 5.0, 10.0, 0.0, 5.0, 10.0}, eh);
  BISQUARE_VALUES out;
  // On grid point (5, 6) = (3, 4): its level-1 function is 1, its neighbours
  // one spacing away (1 - 1/2.25)^2.
  BISQUBASISFUN(eh, 3.0, 4.0, out, g);
  ASSERT_FALSE(eh.terminate);
  ASSERT_EQ(out.values.size(), 198);
  EXPECT_EQ(out.values((5 - 1) * 13 + 6), 1.0);
  EXPECT_DOUBLE_EQ(out.values((4 - 1) * 13 + 6), std::pow(1.0 - 1.0 / 2.25, 2));
  // Level 2 and 3 slots whose grid point is not selected stay 0 (level 2 uses
  // i, j in 2, 5, 8, 11: slots 1 ... 16 of 25; level 3 i, j in 2, 11: slots 1 ... 4).
  for (i8 p = 170; p <= 194; ++p)
    if ((p - 170) / 5 > 3 || (p - 170) % 5 > 3) {
      EXPECT_EQ(out.values(p), 0.0) << p;
    }
  // 1.5 spacings or more from every grid point: nothing at level 1.
  BISQUBASISFUN(eh, 13.0, 4.0, out, g);
  // x = 13 is two spacings past the last grid column at 11. Reusing out also shows that the 1 left
  // in slot 58 by the first call is cleared.
  for (i8 p = 1; p <= 169; ++p) EXPECT_EQ(out.values(p), 0.0) << p;
  EXPECT_GT(out.values(197), 0.0);  // level 3 at grid point (11, 2) = (9, 0)
}

TEST(Bisquare, ReducedScanEqualsTheFullScan) {
  ERROR_HANDLER eh;
  const BISQUARE_GRID g = grid_of(37, {-3.0, 1.0, 7.5, 100.0, 104.0, 121.0}, eh);
  ASSERT_FALSE(eh.terminate);
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<wp> x(-8.0, 12.0), y(94.0, 127.0);
  BISQUARE_VALUES out;  // kept from point to point, as the design matrix keeps it
  for (int t = 0; t < 400; ++t) {
    wp px = x(rng), py = y(rng);
    if (t % 7 == 0) {  // exactly on a grid point
      px = g.x0 + static_cast<wp>(1 + t % g.nx) * g.w;
      py = g.y0 + static_cast<wp>(1 + t % g.ny) * g.w;
    }
    BISQUBASISFUN(eh, px, py, out, g);
    ASSERT_FALSE(eh.terminate);
    const std::vector<wp> ref = full_scan(px, py, g);
    for (std::size_t q = 0; q < ref.size(); ++q)
      ASSERT_EQ(out.values.vec()[q], ref[q]) << "function " << q + 1 << " at " << px << " " << py;
  }
}

TEST(Bisquare, ListingOfTheGrid) {
  const std::string path = ::testing::TempDir() + "bisquare_listing_test.res";
  ASSERT_EQ(UNIT_OPEN(11, {.file = path, .status = "replace"}), 0);
  ERROR_HANDLER eh;
  BISQUARE_GRID g;
  i8 total = 0;
  BISQUARE(eh, true, "bis(x,y,20)", total, inter(20, 2), 1, summaries({0.0, 5.0, 10.0, 0.0, 5.0, 10.0}), g);
  // Closed before the file is read back, so that the whole listing is in it.
  UNIT_CLOSE(11);
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(),
            "\n"
            " Setup for model term bis(x,y,20)\n"
            " Bisquare design grid Min Mean Max of X     0.00000     5.00000    10.00000\n"
            "  13 points:     -1.00000     0.00000 ...     11.00000\n"
            " Step 3 and Step 9 grids coincide at base grid point   2\n"
            " Bisquare design grid Min Mean Max of Y     0.00000     5.00000    10.00000\n"
            "  13 points:     -1.00000     0.00000 ...     11.00000\n"
            " Step 3 and Step 9 grids coincide at base grid point   2\n"
            " There are therefore 169 Level 1 basis functions (13x13)\n"
            "                        25 Level 2 basis functions (5x5)\n"
            "                         4 Level 3 basis functions (2x2); Total  198\n");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace miv
