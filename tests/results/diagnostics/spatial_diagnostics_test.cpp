// The spatial diagnostics of a residual grid: layouts of the plot, symbols,
// autocorrelations against lag sums formed here, percentages and the
// gross-residual and outlier tests.
#include "results/diagnostics/spatial_diagnostics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/fileio/units.hpp"
#include "../report_files.hpp"
#include "results/diagnostics/sample_variogram.hpp"

namespace miv {
namespace {

// Cells are compared with this value by exact equality, so a missing cell has to be stored as this
// very constant and never as a computed one.
constexpr wp MISSING = -1e-37;

std::string fmt(const char* f, double v) { return test::printf_field(f, v); }

using test::read_lines;

// A grid of W columns by S rows, column index fastest, of varied residuals.
std::vector<wp> grid(i8 S, i8 W, double scale = 1.0) {
  // Cell (i, j), both counted from 1, lands at index i - 1 + W (j - 1). The squared row number in
  // the phase keeps the rows from being evenly shifted copies of one another.
  std::vector<wp> R;
  for (i8 j = 1; j <= S; ++j)
    for (i8 i = 1; i <= W; ++i) R.push_back(scale * std::sin(1.3 * static_cast<double>(i) + 0.7 * static_cast<double>(j * j)));
  return R;
}

// Runs AUTO2D once in its constructor and keeps the lines of both output files in memory: res for
// the full report, miv for the short listing. The other methods only search res.
struct Grid {
  ERROR_HANDLER eh;
  std::vector<std::string> res, miv;
  Grid(AUTO2D_ARGS a) {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    // The file names come from the test name, so different tests don't share files. Several grids
    // in one test reuse the same two files, which works because they are opened with replace and
    // read back before the constructor ends.
    const std::string root = testing::TempDir() + "auto2d_" + test->name();
    EXPECT_EQ(UNIT_OPEN(11, {.file = root + ".res", .action = "write", .status = "replace"}), 0);
    EXPECT_EQ(UNIT_OPEN(7, {.file = root + ".miv", .action = "write", .status = "replace"}), 0);
    a.unit = 11;
    a.listing = 7;
    // plot and percentages look for headings that contain this label, so they find nothing under a
    // different one.
    if (a.label.empty()) a.label = "Residuals";
    AUTO2D(eh, a);
    // Both units are closed before the files are read, so that buffered output has reached them.
    UNIT_CLOSE(11);
    UNIT_CLOSE(7);
    res = read_lines(root + ".res");
    miv = read_lines(root + ".miv");
  }
  // Gives the index of the first line at or after from that begins with start, or -1. Leading
  // blanks count, which is what separates " Residual [" from "  Residual Plot" and "   Residuals
  // [".
  long find(const std::string& start, std::size_t from = 0) const {
    for (std::size_t i = from; i < res.size(); ++i)
      if (res[i].rfind(start, 0) == 0) return static_cast<long>(i);
    return -1;
  }
  // The lines after the plot heading up to the empty line of the percentages.
  std::vector<std::string> plot() const {
    const long h = find("   <LOo- +xXH>  [se");
    const long e = find("   Residuals [Percentage of sigma");
    // Without both headings there is no plot to cut out, and the empty result makes the size
    // checks of the callers fail before they index into it.
    if (h < 0 || e < 1) return {};
    // The end e - 1 is exclusive and so drops the empty line before the percentage heading.
    return std::vector<std::string>(res.begin() + h + 1, res.begin() + e - 1);
  }
  // The percentage lines.
  std::vector<std::string> percentages() const {
    const long e = find("   Residuals [Percentage of sigma");
    std::vector<std::string> out;
    // Reading stops at the first line that is empty or holds anything but blanks, minus signs and
    // digits. If the heading was not found, e is -1 and the loop doesn't start.
    for (std::size_t i = static_cast<std::size_t>(e) + 1; e >= 0 && i < res.size() && res[i].rfind(" ", 0) == 0 &&
                                                           res[i].find_first_not_of(" -0123456789") == std::string::npos &&
                                                           res[i].find_first_of("0123456789") != std::string::npos;
         ++i)
      out.push_back(res[i]);
    return out;
  }
};

// The default variance of 4 gives a standard deviation of 2, on which the worked numbers of the
// tests below rest.
AUTO2D_ARGS args(const std::vector<wp>& R, i8 S, i8 W, wp variance = 4.0, i8 df = 1000) {
  return {.section = 3, .R = R, .variance = variance, .nrows = S, .ncols = W, .df = df};
}

TEST(Auto2d, TitleAloneForTinyGridsAndVariancesWithoutScale) {
  const std::vector<wp> two = {1, -1, 0.5, 2};
  const Grid tiny(args(two, 2, 2));
  EXPECT_EQ(tiny.res, (std::vector<std::string>{"", " Spatial diagnostic statistics of Residuals    2    2"}));
  const std::vector<wp> R = grid(6, 8);
  for (const wp variance : {0.0, -1.0}) {
    const Grid none(args(R, 6, 8, variance));
    EXPECT_EQ(none.res, (std::vector<std::string>{"", " Spatial diagnostic statistics of Residuals    6    8"}));
    EXPECT_TRUE(none.miv.empty());
  }
}

TEST(Auto2d, PlotLayouts) {
  struct Case {
    const char* what;
    i8 S, W;
    std::vector<std::size_t> widths;  // symbols of each plot line (between the first two bars)
    std::size_t beside;               // lines carrying autocorrelations
    std::size_t after;                // autocorrelation lines after the plot
    std::size_t values;               // values on each of those
  };
  // Widths show how the grid is laid out: 20 x 3 is turned into three lines of 20, 30 x 80 is cut
  // at 75 columns, and the 200 cells of one column are folded into 67 + 67 + 66.
  const std::vector<Case> cases = {
      {"6 x 8", 6, 8, std::vector<std::size_t>(6, 8), 3, 0, 5},
      {"12 x 40", 12, 40, std::vector<std::size_t>(12, 40), 0, 10, 7},
      {"20 x 3 transposed", 20, 3, std::vector<std::size_t>(3, 20), 0, 3, 11},
      {"30 x 80: 75 columns shown", 30, 80, std::vector<std::size_t>(30, 75), 0, 10, 11},
      {"200 x 1", 200, 1, {67, 67, 66}, 0, 1, 11},
      {"2 x 30", 2, 30, {30, 30}, 2, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<wp> R = grid(c.S, c.W);
    const Grid run(args(R, c.S, c.W));
    const std::vector<std::string> plot = run.plot();
    ASSERT_EQ(plot.size(), c.widths.size() + c.after);
    for (std::size_t l = 0; l < c.widths.size(); ++l) {
      const std::string& line = plot[l];
      ASSERT_EQ(line.substr(0, 3), "  |");
      // The symbols start at position 3, after two blanks and the first bar, so close - 3 is their
      // number.
      const std::size_t close = line.find('|', 3);
      EXPECT_EQ(close - 3, c.widths[l]) << l;
      const std::string rest = line.substr(close + 1);
      if (l < c.beside) {
        // A line number of width 4 is followed by values of width 7: for 6 x 8 that makes 4 + 7 x
        // 5 = 39 characters. Lines below the plot use width 6 instead.
        EXPECT_EQ(rest.size(), 4 + 7 * c.values) << l;
        EXPECT_EQ(rest.substr(0, 4), "   " + std::to_string(l + 1));
      } else {
        EXPECT_TRUE(rest.empty()) << l;
      }
    }
    for (std::size_t k = 0; k < c.after; ++k)
      EXPECT_EQ(plot[c.widths.size() + k].size(), 4 + 6 * c.values) << k;
  }

  // 80 rows of 5 columns fold into 7 lines of up to 12 blocks of 5: line 1
  // rows 1, 8, ..., 78 and line 4 rows 4, 11, ..., 74.
  std::vector<wp> R(400, 0.0);
  // Only column 1 is filled, with 2 or -2 by row number, so a block shows which row it came from;
  // the zeros elsewhere print as blanks.
  for (i8 j = 1; j <= 80; ++j) R[static_cast<std::size_t>(5 * (j - 1))] = (j % 3 == 0) ? 2.0 : -2.0;  // column 1
  // Column 2 of row 1 at 1.5 sd marks that row alone with an 'X', which fixes where the first
  // block starts.
  R[1] = 3.0;
  const Grid folded(args(R, 80, 5));
  const std::vector<std::string> plot = folded.plot();
  ASSERT_GE(plot.size(), 7U);
  auto blocks = [](const std::string& line) {
    std::vector<std::string> out;
    // The scan needs a bar at the very end of the line: p then becomes the line's length and the
    // loop ends.
    for (std::size_t p = 3; p < line.size();) {
      const std::size_t q = line.find('|', p);
      out.push_back(line.substr(p, q - p));
      p = q + 1;
    }
    return out;
  };
  auto rows_of = [](i8 first, i8 last) {
    std::vector<i8> out;
    for (i8 r = first; r <= last; r += 7) out.push_back(r);
    return out;
  };
  for (const auto& [line, rows] : {std::pair{0, rows_of(1, 78)}, std::pair{3, rows_of(4, 74)}}) {
    const std::vector<std::string> b = blocks(plot[static_cast<std::size_t>(line)]);
    ASSERT_EQ(b.size(), rows.size()) << line;
    for (std::size_t k = 0; k < b.size(); ++k) {
      // Column 1 of row r: 2 / sd = 1 -> 'x' (sd 2), -1 -> 'o'.
      const i8 r = rows[k];
      EXPECT_EQ(b[k].size(), 5U);
      EXPECT_EQ(b[k][0], r % 3 == 0 ? 'x' : 'o') << r;
      EXPECT_EQ(b[k][1], r == 1 ? 'X' : ' ') << r;
    }
  }
}

TEST(Auto2d, SymbolsAtTheBandEdgesAndMissingCells) {
  // sd = 2: x / sd of -2.26, -2.25, -0.25, 0.25, 2.25 and a missing cell.
  std::vector<wp> R = {-4.52, -4.5, -0.5, 0.5, 4.5, MISSING};
  const Grid run(args(R, 2, 3));
  const std::vector<std::string> plot = run.plot();
  ASSERT_GE(plot.size(), 2U);
  EXPECT_EQ(plot[0].substr(0, 7), "  |<L |");
  EXPECT_EQ(plot[1].substr(0, 7), "  |+> |");
  // Percentages by rows (S <= W <= 25): nearest integers of 100 x / sd.
  EXPECT_EQ(run.percentages(), (std::vector<std::string>{"  -226 -225  -25", "    25  225    0"}));
  EXPECT_EQ(run.res[static_cast<std::size_t>(run.find("   Residuals [Percentage"))],
            "   Residuals [Percentage of sigma =   2.000    ]");
}

TEST(Auto2d, AutocorrelationsOverPresentPairs) {
  // 6 rows x 8 columns with two missing cells: Rl = Zc = 3, shown beside the
  // plot lines 1 ... 3 (lags -2 ... 2 along the rows).
  const i8 S = 6, W = 8;
  std::vector<wp> R = grid(S, W);
  // Index 9 is column 2 of row 2 and index 30 is column 7 of row 4, so both gaps lie inside the
  // grid and drop out of pairs on either side.
  R[9] = MISSING;
  R[30] = MISSING;
  auto at = [&](i8 i, i8 j) { return R[static_cast<std::size_t>(i - 1 + W * (j - 1))]; };
  double sum = 0;
  int n = 0;
  for (wp x : R)
    if (x != MISSING) sum += x, ++n;
  // The mean is taken over the 46 present cells; counting the two missing ones would shift each
  // product below.
  const double m = sum / n;
  // Column lag c, row lag r (negative: the mirrored pairs).
  auto lag = [&](int c, int r) {
    double s = 0;
    const int a = std::abs(r);
    for (i8 i = 1; i <= W - c; ++i)
      for (i8 j = 1; j <= S - a; ++j) {
        // For a negative r the row offset moves to the first cell of the pair: c = 1, r = -2 pairs
        // (i, j + 2) with (i + 1, j). A pair counts only if both cells are present.
        const wp x = r >= 0 ? at(i, j) : at(i, j + a), y = r >= 0 ? at(i + c, j + a) : at(i + c, j);
        if (x != MISSING && y != MISSING) s += (x - m) * (y - m);
      }
    return s;
  };
  const double c0 = lag(0, 0);
  const Grid run(args(R, S, W));
  const std::vector<std::string> plot = run.plot();
  ASSERT_EQ(plot.size(), 6U);
  // The 0.032 equals 1 / sqrt(1000) to three places, 1000 being the default df of args.
  EXPECT_EQ(run.res[static_cast<std::size_t>(run.find("   <LOo"))], "   <LOo- +xXH>  [se   0.032]");
  for (int c = 0; c < 3; ++c) {
    std::string want = fmt("%4.0f", c + 1.0);
    // The lag sums are divided by the full sum of squares and not by their own number of pairs, so
    // the value at c = 0, r = 0 is 1.
    for (int r = -2; r <= 2; ++r) want += fmt("%7.3f", lag(c, r) / c0);
    EXPECT_EQ(plot[static_cast<std::size_t>(c)].substr(plot[static_cast<std::size_t>(c)].find('|', 3) + 1), want) << c;
  }
}

TEST(Auto2d, AllEqualGridStopsAfterTheGrossScan) {
  std::vector<wp> R(48, 1.5);
  const Grid run(args(R, 6, 8, 0.01, 100));
  // The variogram of an all-equal grid writes nothing; every cell is a gross
  // residual (1.5 / 0.1 = 15 SD).
  ASSERT_EQ(run.res.size(), 2U + 48U);
  EXPECT_EQ(run.res[2], " Residual [section  3, column 1 (of 8), row 1 (of 6)] is 15.00 SD");
  EXPECT_EQ(run.find("  Residual Plot"), -1);
  EXPECT_TRUE(run.miv.empty());
}

TEST(Auto2d, GrossResidualsAndOutliers) {
  // sd = 2 (T = 2 x 3.3f); a 6 x 8 grid of small residuals.
  const i8 S = 6, W = 8;
  std::vector<wp> R(48, 0.0);
  for (std::size_t k = 0; k < R.size(); ++k) R[k] = 0.1 * std::sin(static_cast<double>(k));
  // The factor is the single-precision 3.3 widened to double, which makes T 6.59999990463. With a
  // double 3.3 the cell set to -T below would no longer sit exactly on the limit.
  const wp T = 2.0 * static_cast<wp>(3.3f);
  {
    SCOPED_TRACE("4.5 sd is no gross residual, T itself no outlier, 4 sd one outlier");
    std::vector<wp> g = R;
    g[2] = 9.0;  // 4.5 sd: column 3, row 1, an outlier only
    g[10] = -T;  // column 3, row 2: at T, no outlier
    const Grid exact(args(g, S, W));
    std::vector<std::string> lines;
    for (const std::string& l : exact.res)
      if (l.rfind(" Residual [", 0) == 0) lines.push_back(l);
    EXPECT_EQ(lines, std::vector<std::string>{" Residual [section  3, column 3 (of 8), row 1 (of 6)] is  4.50 SD"});
    g[2] = 8.0;  // 4 sd
    const Grid run(args(g, S, W));
    // The first residual line is also the last line of the report, so exactly one was written.
    EXPECT_EQ(run.find(" Residual ["), static_cast<long>(run.res.size()) - 1);
    const std::string line = " Residual [section  3, column 3 (of 8), row 1 (of 6)] is  4.00 SD";
    EXPECT_EQ(run.res.back(), line);
    // The printed figure is the residual over T times 3.3, not the residual over sd. The
    // single-precision factor leaves a trace of 6e-8, which two decimals hide.
    EXPECT_NEAR(8.0 / T * 3.3, 4.0000000578, 1e-10);
    EXPECT_EQ(run.miv, std::vector<std::string>{line});
  }
  {
    SCOPED_TRACE("two outliers: count and summary; and a gross residual");
    std::vector<wp> g = R;
    g[5] = 10.0;   // column 6, row 1: 5 sd
    // At 3.5 sd this cell is past T and so an outlier, but it doesn't appear among the gross
    // residuals before the plot.
    g[47] = -7.0;  // column 8, row 6
    const Grid run(args(g, S, W));
    const long gross = run.find(" Residual [");
    EXPECT_LT(gross, run.find("  Residual Plot"));
    EXPECT_EQ(run.res[static_cast<std::size_t>(gross)], " Residual [section  3, column 6 (of 8), row 1 (of 6)] is  5.00 SD");
    // The next residual line after the gross one is the first one after the plot heading, so the
    // gross scan reported a single cell.
    EXPECT_EQ(run.find(" Residual [", static_cast<std::size_t>(gross) + 1), run.find(" Residual [", static_cast<std::size_t>(run.find("  Residual Plot"))));
    const std::vector<std::string> tail(run.res.end() - 3, run.res.end());
    EXPECT_EQ(tail, (std::vector<std::string>{" Residual [section  3, column 6 (of 8), row 1 (of 6)] is" + fmt("%6.2f", 10.0 / T * 3.3) + " SD",
                                              " Residual [section  3, column 8 (of 8), row 6 (of 6)] is" + fmt("%6.2f", -7.0 / T * 3.3) + " SD",
                                              "2 possible outliers in section 3: test value 6.59999990463"}));
    // With two outliers the listing gets only the count and a pointer to the report; with one, as
    // above, it gets the line itself.
    EXPECT_EQ(run.miv, std::vector<std::string>{"         2 possible outliers: in section   3 (see .res file)"});
  }
}

TEST(Auto2d, ThresholdsOfPresentResiduals) {
  {
    SCOPED_TRACE("30 x 4: each column against 4.125 times its mean absolute residual");
    const i8 S = 30, W = 4;
    std::vector<wp> R(static_cast<std::size_t>(S * W), 0.0);
    for (i8 j = 1; j <= S; ++j)
      for (i8 i = 1; i <= W; ++i) R[static_cast<std::size_t>(i - 1 + W * (j - 1))] = (j % 2 ? 1.0 : -1.0) * static_cast<double>(i);
    // Column 2, row 5 at 12: column 2's threshold (29 x 2 + 12) / 30 x 4.125
    // = 9.625; column 4's residuals of 4 stay below 3.3 sd = 6.6.
    R[static_cast<std::size_t>(1 + W * 4)] = 12.0;
    // The 9 exceeds the grid-wide limit of 6.6 but not the limit of its own column, so it would be
    // reported if one limit served the whole grid.
    R[static_cast<std::size_t>(3 + W * 9)] = 9.0;  // column 4: (29 x 4 + 9) / 30 x 4.125 = 17.19
    const Grid run(args(R, S, W));
    const double T2 = (29 * 2.0 + 12) / 30 * 4.125;
    // The figure is scaled by the column's limit: 12 / 9.625 x 3.3 = 4.11.
    EXPECT_EQ(run.miv, std::vector<std::string>{" Residual [section  3, column 2 (of 4), row 5 (of 30)] is" +
                                                fmt("%6.2f", 12 / T2 * 3.3) + " SD"});
  }
  {
    SCOPED_TRACE("a variance of 1: the root mean square and T of the present residuals");
    const i8 S = 6, W = 8;
    std::vector<wp> R(48, 0.0);
    for (std::size_t k = 0; k < R.size(); ++k) R[k] = (k % 2 ? 1.0 : -1.0) * (1.0 + 0.01 * static_cast<double>(k % 5));
    R[7] = MISSING;
    R[20] = MISSING;
    // Index 33 is column 2 of row 5. The other cells stay between 1 and 1.04 in size, so this is
    // the one outlier.
    R[33] = 6.0;
    double ss = 0;
    int n = 0;
    for (wp x : R)
      if (x != MISSING) ss += x * x, ++n;
    // No mean is removed, and the divisor is the 46 present cells. The result is about 1.34, which
    // puts T near 4.43, below the 6 planted above.
    const double sd = std::sqrt(ss / n);
    const Grid run(args(R, S, W, 1.0));
    EXPECT_EQ(run.res[static_cast<std::size_t>(run.find("   Residuals [Percentage"))],
              "   Residuals [Percentage of sigma = " + fmt("%7.3f", sd) + "    ]");
    // sd is not 1, so T = sd x 3.3f.
    const double T = sd * static_cast<double>(3.3f);
    ASSERT_GT(6.0, T);
    EXPECT_EQ(run.miv, std::vector<std::string>{" Residual [section  3, column 2 (of 8), row 5 (of 6)] is" +
                                                fmt("%6.2f", 6.0 / T * 3.3) + " SD"});
    // The missing cells print blank and 0.
    const std::vector<std::string> p = run.percentages();
    ASSERT_EQ(p.size(), 6U);
    // A line has one leading blank and then fields of width 5, so this offset picks the eighth
    // field: column 8 of row 1, the cell at index 7 that was set missing.
    EXPECT_EQ(p[0].substr(1 + 5 * 7, 5), "    0");
  }
}

}  // namespace
}  // namespace miv
