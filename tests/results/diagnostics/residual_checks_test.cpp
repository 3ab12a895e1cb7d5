// The residual checks of a section: plots, approximate standard deviations,
// log-log slopes against sums formed here, and the record listing.
#include "results/diagnostics/residual_checks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "core/fileio/units.hpp"
#include "../report_files.hpp"
#include "results/diagnostics/column_histograms.hpp"

namespace miv {
namespace {

// Marks a residual as absent. The marker is tiny but not 0, so a residual of exactly 0 still
// counts as data, as variable 3 of the golden test shows.
constexpr wp MISSING = -1e-37;

std::string fmt(const char* f, double v) { return test::printf_field(f, v); }
std::string dashes(std::size_t n) { return std::string(n, '-'); }
// A plot line: five blanks and the 60 characters.
std::string plot(const std::string& cells) { return "     " + cells; }
std::string blank_line() { return plot("." + std::string(58, ' ') + "."); }
// Columns count from 1 to 60 inside the plot and the five leading blanks are added here, so column
// 60 is character 64. The line is taken by value, which lets calls be nested to set several marks.
std::string with(std::string line, std::size_t column, char c) {
  line[5 + column - 1] = c;
  return line;
}

using test::read_lines;

// One check with its ".res" (unit 11) and ".miv" (unit 7) lines.
struct Check {
  ERROR_HANDLER eh;
  i8 nvar = 1, nrec = 0;
  std::vector<wp> E, F, B2, B3;
  std::vector<std::string> res, miv;
  // Empty B2 and B3 are filled from E and then stay filled. A test that wants other values, or
  // that changes E, has to do so before the first call.
  RESCHK_ARGS args() {
    if (B2.empty()) B2 = E;
    if (B3.empty()) B3 = E;
    return {.section = 7, .E = E, .B2 = B2, .B3 = B3, .F = F, .nrec = nrec, .nvar = nvar};
  }
  // Runs the checks with real files and reads them back. The names come from the current test, so
  // a second run in the same test replaces the files of the first. A failed ASSERT here leaves
  // this function only, and the calling test goes on.
  void run(RESCHK_ARGS a) {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string root = testing::TempDir() + "reschk_" + test->name();
    ASSERT_EQ(UNIT_OPEN(11, {.file = root + ".res", .action = "write", .status = "replace"}), 0);
    ASSERT_EQ(UNIT_OPEN(7, {.file = root + ".miv", .action = "write", .status = "replace"}), 0);
    // The argument set is a copy, so the unit numbers set here do not reach the caller. They must
    // match the two units opened above.
    a.unit = 11;
    a.listing = 7;
    RESCHK(eh, a);
    UNIT_CLOSE(11);
    UNIT_CLOSE(7);
    // Read after both units are closed, so that buffered output has reached the files.
    res = read_lines(root + ".res");
    miv = read_lines(root + ".miv");
  }
  void run() { run(args()); }
  // Index of the first ".res" line that starts with the text (-1 none).
  long find(const std::string& start) const {
    // Searching backwards from position 0 can match nowhere but at the start of the line, which
    // makes this a prefix test.
    for (std::size_t i = 0; i < res.size(); ++i)
      if (res[i].rfind(start, 0) == 0) return static_cast<long>(i);
    return -1;
  }
};

const std::vector<std::string> NOTICE = {
    " Notice: The second [set of] slope[s] are derived after splitting",
    "         the X (PV) space into 8 regions and regressing the",
    "         log(StandardDeviation within region) against log(Mean PV in region)",
    "         One-slope is a suggested power transformation to remove any dependence",
    "         of variance on mean: i.e. 0==> OK, 0.5 ==> SQRT, 1.0 ==> log.",
    "         Transformation will not reduce the slope if the heterogeneity",
    "         is not mean dependent."};

TEST(Reschk, SectionLabels) {
  struct Case {
    i8 t;
    const char* label;
    const char* histogram;
  };
  // The label pads a short section number with underscores, drops them for three digits and leaves
  // the number out for section 0. The histogram name loses the leading underscore and gains a
  // suffix for the variable.
  for (const Case c : {Case{7, "_RvE_7  ", " Histogram of RvE_7_A:"}, Case{42, "_RvE42  ", " Histogram of RvE42_A:"},
                       Case{123, "RvE123  ", " Histogram of RvE123_A:"}, Case{0, "_RvE    ", " Histogram of RvE_A:"}}) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(RESCHK_LABEL(c.t), c.label);
    Check k;
    // Nine or fewer records give no histogram, so twelve are needed for the last check of the
    // loop.
    k.nrec = 12;
    for (int j = 1; j <= 12; ++j) {
      k.E.push_back(j % 3 - 1.0);
      k.F.push_back(j);
    }
    RESCHK_ARGS a = k.args();
    a.section = c.t;
    k.run(a);
    ASSERT_GE(k.res.size(), 2U);
    // The plot heading ends with the first six characters of the label. For section 0 these are
    // "_RvE" and two blanks, so trailing blanks must survive both writing and reading.
    EXPECT_EQ(k.res[1].substr(k.res[1].size() - 6), std::string(c.label).substr(0, 6));
    EXPECT_GE(k.find(c.histogram), 0);
  }
}

TEST(Reschk, PlotRangesBandsAndCells) {
  // Twelve residuals of 1 at fitted 2 (top right cell), nine of -1 at fitted
  // 1 (bottom left): the zero band is the middle line.
  Check k;
  // The comma operator keeps both calls inside the loop body. Twelve residuals in one cell print
  // as '*', whereas the nine in the other cell print as the digit 9.
  for (int j = 0; j < 12; ++j) k.E.push_back(1.0), k.F.push_back(2.0);
  for (int j = 0; j < 9; ++j) k.E.push_back(-1.0), k.F.push_back(1.0);
  k.nrec = 21;
  k.run();
  std::vector<std::string> expected = {
      "", " Plot of Residuals [   -1.0000    1.0000] vs Fitted values [    1.0000    2.0000] _RvE_7",
      with(plot(dashes(60)), 60, '*')};
  for (int i = 1; i <= 23; ++i) expected.push_back(i == 12 ? plot(dashes(60)) : blank_line());
  expected.push_back(with(plot(dashes(60)), 1, '9'));
  ASSERT_GE(k.res.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(k.res.begin(), k.res.begin() + static_cast<long>(expected.size())), expected);
  EXPECT_FALSE(k.eh.terminate);

  // Residuals of one sign still reach 0: the range starts at 0, the zero
  // band is band 0 (no middle line), and a fitted range of one value is
  // widened by the single-precision 1e-5.
  Check p;
  p.E = {0.5, 1.0, 2.0};
  p.F = {3.0, 3.0, 3.0};
  p.nrec = 3;
  p.run();
  ASSERT_GE(p.res.size(), 27U);
  EXPECT_EQ(p.res[1], " Plot of Residuals [    0.0000    2.0000] vs Fitted values [    3.0000    3.0000] _RvE_7");
  // Bands: 0.5 -> 7, 1.0 -> 13, 2.0 -> 25; the fitted column is 30.
  EXPECT_EQ(p.res[2], with(plot(dashes(60)), 30, '1'));
  EXPECT_EQ(p.res[2 + 25 - 13], with(blank_line(), 30, '1'));
  EXPECT_EQ(p.res[2 + 25 - 7], with(blank_line(), 30, '1'));
  for (int i = 1; i <= 23; ++i)
    if (i != 12 && i != 18) EXPECT_EQ(p.res[static_cast<std::size_t>(2 + i)], blank_line()) << i;
  EXPECT_EQ(p.res[26], plot(dashes(60)));
  EXPECT_EQ(p.res.size(), 27U);  // nine or fewer records: no slopes, no histogram

  // A variable without residuals gets no plot.
  Check none;
  none.E = {MISSING, MISSING};
  none.F = {1.0, 2.0};
  none.nrec = 2;
  none.run();
  // Not even the blank line or the heading is written.
  EXPECT_TRUE(none.res.empty());
}

// Residuals (-1)^j f^beta at fitted values f = 1 + j (j = 1 ... n) for each
// of the powers, variable k of record j at k + nvar (j - 1).
Check powers(const std::vector<double>& beta, int n, const std::function<double(int)>& fitted) {
  Check k;
  k.nvar = static_cast<i8>(beta.size());
  k.nrec = n;
  for (int j = 1; j <= n; ++j)
    for (double b : beta) {
      const double f = fitted(j);
      // ln|x| equals b ln f exactly, so the first slope has to come out as the power itself. The
      // absolute value lets a test pass negative fitted values without getting a NaN from a
      // fractional power.
      k.E.push_back((j % 2 == 0 ? 1.0 : -1.0) * std::pow(std::abs(f), b));
      k.F.push_back(f);
    }
  return k;
}

// The two slopes of one variable by the definitions: the least-squares slope
// of ln|x| on ln f, and over the eight regions of the fitted range (with more
// than one residual) the slope of half the log mean square on the log mean.
struct Slopes {
  // b2 stays 0 when fewer than three regions count, which matches what the routine prints in that
  // case.
  double b1 = 0, b2 = 0;
  int regions = 0;
};
Slopes slopes_of(const std::vector<double>& x, const std::vector<double>& f) {
  const double n = static_cast<double>(x.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0, lo = 1e300, hi = -1e300;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Needs positive fitted values and residuals other than 0, since there is no check before the
    // logarithms. The tests that call this function supply such data.
    const double a = std::log(f[i]), b = std::log(std::abs(x[i]));
    sx += a, sy += b, sxx += a * a, sxy += a * b;
    lo = std::min(lo, f[i]);
    hi = std::max(hi, f[i]);
  }
  Slopes s;
  // The usual least-squares slope from running sums: the covariance sum divided by the variance
  // sum, both corrected for the means.
  s.b1 = (sxy - sx * sy / n) / (sxx - sx * sx / n);
  double cnt[8] = {}, sf[8] = {}, sq[8] = {};
  for (std::size_t i = 0; i < x.size(); ++i) {
    // The fitted range is cut into tenths, and the two lowest and the two highest tenths are
    // merged to leave eight regions. A value 15% up the range gives 1 and stays region 1, 35%
    // gives region 3, and the maximum gives 10 and is pulled back to 8.
    int r = static_cast<int>(std::floor((f[i] - lo) / (hi - lo) * 10));
    r = r < 2 ? 1 : (r > 8 ? 8 : r);
    cnt[r - 1] += 1, sf[r - 1] += f[i], sq[r - 1] += x[i] * x[i];
  }
  double rx = 0, ry = 0, rxx = 0, rxy = 0;
  for (int r = 0; r < 8; ++r) {
    if (cnt[r] <= 1) continue;
    // Half the log of the mean square is the log of the root mean square, taken about 0 and not
    // about the mean of the region.
    const double a = std::log(sf[r] / cnt[r]), b = 0.5 * std::log(sq[r] / cnt[r]);
    rx += a, ry += b, rxx += a * a, rxy += a * b;
    ++s.regions;
  }
  if (s.regions >= 3) {
    const double m = s.regions;
    s.b2 = (rxy - rx * ry / m) / (rxx - rx * rx / m);
  }
  return s;
}

// One field of width 7 with two decimals per variable, joined without separators as in the slope
// lines of the listing.
std::string f72(std::initializer_list<double> v) {
  std::string s;
  for (double x : v) s += fmt("%7.2f", x);
  return s;
}

TEST(Reschk, SlopesAgainstLeastSquares) {
  // Noisy spreads: the slopes are the least-squares fits formed here.
  Check k;
  k.nvar = 2;
  k.nrec = 50;
  std::vector<double> x1, x2, f;
  for (int j = 1; j <= 50; ++j) {
    // Each step adds 3 and the sine term can take back at most 1, so the fitted values rise
    // steadily and stay positive.
    const double fj = 2.0 + 3.0 * j + 0.5 * std::sin(j);
    // The cosine factor stays between 0.7 and 1.3, so no residual is 0 and its logarithm is
    // finite. The sign pattern does not affect either slope.
    const double a = (j % 2 ? -1 : 1) * std::pow(fj, 0.7) * (1.0 + 0.3 * std::cos(1.7 * j));
    const double b = (j % 3 ? 1 : -1) * std::pow(fj, 0.25) * (1.0 + 0.4 * std::sin(2.3 * j));
    x1.push_back(a), x2.push_back(b), f.push_back(fj);
    // Values are stored record by record: both variables of record j come before those of record j
    // + 1, in E and F alike.
    k.E.push_back(a), k.E.push_back(b), k.F.push_back(fj), k.F.push_back(fj);
  }
  const Slopes s1 = slopes_of(x1, f), s2 = slopes_of(x2, f);
  // With fewer regions the second slope would be a plain 0 and the comparison below would show
  // little.
  ASSERT_GE(s1.regions, 3);
  k.run();
  const long at = k.find(" SLOPES FOR LOG(ABS(RES))");
  ASSERT_GE(at, 0);
  const std::size_t i = static_cast<std::size_t>(at);
  ASSERT_GE(k.res.size(), i + 4 + NOTICE.size());
  EXPECT_EQ(k.res[i], " SLOPES FOR LOG(ABS(RES)) on LOG(PV) for Section   7");
  EXPECT_EQ(k.res[i + 1], f72({s1.b1, s2.b1}));
  EXPECT_EQ(k.res[i + 2], " SLOPES FOR LOG(SDi) on LOG(PVBari) for Section   7");
  EXPECT_EQ(k.res[i + 3], f72({s1.b2, s2.b2}));
  EXPECT_GT(s1.b1, 0.4);  // the notice follows
  EXPECT_EQ(std::vector<std::string>(k.res.begin() + at + 4, k.res.begin() + at + 4 + 7), NOTICE);
}

TEST(Reschk, SlopeLinesGoWhereTheFirstSlopesSay) {
  auto f = [](int j) { return 1.0 + j; };
  struct Case {
    double a, b;
    bool notice;
  };
  // The first slopes decide where the lines go. With 0.45 the notice follows and the first two
  // lines are repeated in the ".miv" file; with 0.3 the slopes are printed in ".res" alone.
  for (const Case c : {Case{0.45, 0.1, true}, Case{0.3, 0.1, false}}) {
    SCOPED_TRACE(c.a);
    Check k = powers({c.a, c.b}, 40, f);
    std::vector<double> fs, x1, x2;
    // Picks the variables apart again: with two per record, record j has variable 1 at 2j - 2 and
    // variable 2 at 2j - 1, counted from 0.
    for (int j = 1; j <= 40; ++j) fs.push_back(f(j)), x1.push_back(k.E[2 * j - 2]), x2.push_back(k.E[2 * j - 1]);
    const Slopes s1 = slopes_of(x1, fs), s2 = slopes_of(x2, fs);
    k.run();
    // The powers themselves serve as the expected first slopes, because the residuals are exact
    // powers of the fitted values.
    const std::vector<std::string> first = {" SLOPES FOR LOG(ABS(RES)) on LOG(PV) for Section   7", f72({c.a, c.b})};
    std::vector<std::string> expected = first;
    expected.push_back(" SLOPES FOR LOG(SDi) on LOG(PVBari) for Section   7");
    expected.push_back(f72({s1.b2, s2.b2}));
    if (c.notice) expected.insert(expected.end(), NOTICE.begin(), NOTICE.end());
    const long at = k.find(" SLOPES");
    ASSERT_GE(at, 0);
    ASSERT_GE(k.res.size(), static_cast<std::size_t>(at) + expected.size());
    EXPECT_EQ(std::vector<std::string>(k.res.begin() + at, k.res.begin() + at + static_cast<long>(expected.size())),
              expected);
    // After the two plots of 27 lines each.
    EXPECT_EQ(at, 54);
    if (!c.notice) EXPECT_NE(k.res[static_cast<std::size_t>(at) + 4].rfind(" Notice", 0), 0U);
    EXPECT_EQ(k.miv, c.notice ? first : std::vector<std::string>{});
  }
}

TEST(Reschk, TooFewResidualsOrRegionsForSlopes) {
  auto f = [](int j) { return 1.0 + j; };
  {
    SCOPED_TRACE("nine residuals: no slopes");
    Check k = powers({0.9}, 9, f);
    k.run();
    EXPECT_EQ(k.find(" SLOPES"), -1);
  }
  // Two clusters of fitted values (regions 1 and 8): b2 = 0, and b1 = 0
  // when it is below 0.2.
  auto clusters = [](int j) { return j <= 10 ? 1.0 + 0.01 * j : 10.0 + 0.01 * j; };
  {
    SCOPED_TRACE("two regions, slope 0.1: nothing left to show");
    Check k = powers({0.1}, 20, clusters);
    k.run();
    EXPECT_EQ(k.find(" SLOPES"), -1);
  }
  {
    SCOPED_TRACE("two regions, slope 0.3: kept, b2 = 0");
    Check k = powers({0.3}, 20, clusters);
    k.run();
    const long at = k.find(" SLOPES");
    ASSERT_GE(at, 0);
    EXPECT_EQ(k.res[static_cast<std::size_t>(at) + 1], "   0.30");
    EXPECT_EQ(k.res[static_cast<std::size_t>(at) + 3], "   0.00");
  }
  {
    SCOPED_TRACE("all fitted values at or below 0: no logarithms");
    Check k = powers({0.9}, 30, [](int j) { return -1.0 * j; });
    k.run();
    EXPECT_EQ(k.find(" SLOPES"), -1);
    EXPECT_FALSE(k.eh.terminate);
  }
}

// Nineteen residuals of +-1 and one of a at record 12, fitted values f;
// the approximate SD is (19 + a) / 20 / 0.8f.
Check outlier(double a, double f12) {
  Check k;
  k.nrec = 20;
  for (int j = 1; j <= 20; ++j) {
    // The alternating signs do not matter for the approximate SD, which is formed from absolute
    // values.
    k.E.push_back(j == 12 ? a : (j % 2 ? 1.0 : -1.0));
    k.F.push_back(j == 12 ? f12 : 10.0);
  }
  return k;
}

TEST(Reschk, RecordListingOfLargeScaledResiduals) {
  // With 20 records the SD is (19 + a) / 16. Setting a = 3.8 (19 + a) / 16 and solving for a gives
  // 72.2 / 12.2, about 5.918, with an SD of about 1.557.
  const double a = 3.8 * 19 / (16 - 3.8);  // a = 3.8 s
  // The divisor is the single-precision 0.8, which differs slightly from the 0.8 used in solving
  // for a. That is why the next line allows a small tolerance.
  const double s = (19 + a) / 20 / static_cast<double>(0.8f);
  ASSERT_NEAR(a / s, 3.8, 1e-6);
  // The data value shown is the residual plus the fitted value, about 15.918 here, followed by the
  // scaled residual 3.80.
  const std::string line = " STND RES     12" + fmt("%9.3f    ", a + 10.0) + fmt("%10.2f", a / s);
  {
    SCOPED_TRACE("positive fitted value, flag -1: listed");
    Check k = outlier(a, 10.0);
    k.run();
    const long at = k.find(" STND RES");
    ASSERT_GE(at, 0);
    // Comparing up to the end of the file also shows that the record list is the last thing
    // written.
    EXPECT_EQ(std::vector<std::string>(k.res.begin() + at, k.res.end()),
              (std::vector<std::string>{line, " The preceding lines report the data record number,",
                                        "     a data value to help identify the record, and,",
                                        "     the scaled (by an approximate standard deviation) residual."}));
    EXPECT_EQ(k.miv, std::vector<std::string>{"       1 possible outliers in Section 7: see .res file"});
  }
  {
    SCOPED_TRACE("flag 0 (a spatial section): not listed");
    Check k = outlier(a, 10.0);
    RESCHK_ARGS args = k.args();
    args.spatial = 0;
    k.run(args);
    EXPECT_EQ(k.find(" STND RES"), -1);
    EXPECT_TRUE(k.miv.empty());
  }
  {
    SCOPED_TRACE("fitted value 0: not listed");
    Check k = outlier(a, 0.0);
    k.run();
    EXPECT_EQ(k.find(" STND RES"), -1);
  }
  {
    SCOPED_TRACE("3.6 s: not listed");
    // Solved in the same way as a, giving about 5.516. Together with the listed case this places
    // the limit between 3.6 and 3.8 SDs.
    const double b = 3.6 * 19 / (16 - 3.6);
    Check k = outlier(b, 10.0);
    k.run();
    EXPECT_EQ(k.find(" STND RES"), -1);
  }
  {
    SCOPED_TRACE("level 3 with the detail switch: the B2 and B3 lines");
    Check k = outlier(a, 10.0);
    // Constants that differ from E make the two extra lines easy to tell apart. They are printed
    // as they are, not divided by the SD.
    k.B2.assign(20, 0.25);
    k.B3.assign(20, -1.5);
    RESCHK_ARGS args = k.args();
    args.detail = true;
    args.level = 3;
    k.run(args);
    const long at = k.find(" STND RES");
    ASSERT_GE(at, 0);
    const std::string head = " STND RES     12" + fmt("%9.3f    ", a + 10.0);
    EXPECT_EQ(k.res[static_cast<std::size_t>(at) + 1], head + "      0.25");
    EXPECT_EQ(k.res[static_cast<std::size_t>(at) + 2], head + "     -1.50");
    // The detail switch stays on, so this run shows that the switch alone does not bring the extra
    // lines: the closing text follows the record line directly.
    args.level = 2;
    k.run(args);
    EXPECT_EQ(k.res[static_cast<std::size_t>(k.find(" STND RES")) + 1], " The preceding lines report the data record number,");
  }
}

TEST(Reschk, RecordLineOfTenVariables) {
  // Variable 1 carries the outlier at record 3; variables 2 ... 10 are 0.
  Check k;
  k.nvar = 10;
  k.nrec = 10;
  for (int j = 1; j <= 10; ++j)
    for (int v = 1; v <= 10; ++v) {
      // Nine residuals of 1 and one of 30 give an SD of 39 / 10 / 0.8 = 4.875, so record 3 scales
      // to about 6.15. The data value is 30 + 5 = 35.
      k.E.push_back(v > 1 ? 0.0 : (j == 3 ? 30.0 : 1.0));
      k.F.push_back(5.0);
    }
  k.run();
  const double s = (9 + 30.0) / 10 / static_cast<double>(0.8f);
  const long at = k.find(" STND RES");
  ASSERT_GE(at, 0);
  std::string first = " STND RES      3   35.000    " + fmt("%10.2f", 30.0 / s);
  // The first line has room for eight scaled values. Variables 9 and 10 continue on the next line,
  // where the field widths differ.
  for (int v = 2; v <= 8; ++v) first += "      0.00";
  EXPECT_EQ(k.res[static_cast<std::size_t>(at)], first);
  EXPECT_EQ(k.res[static_cast<std::size_t>(at) + 1], "     0.00  0.00");
}

TEST(Reschk, GoldenThreeVariablesOfSixtyRecords) {
  // Variable 1: +-1 at fitted 1 (records 1-30) and 2 (31-60).
  // Variable 2: +-0.5 at fitted 1, record 60 at 20 (s = 49.5 / 60 / 0.8f).
  // Variable 3: all 0 at fitted 3 (s = 1).
  Check k;
  k.nvar = 3;
  k.nrec = 60;
  for (int j = 1; j <= 60; ++j) {
    const double sign = j % 2 ? 1.0 : -1.0;
    k.E.insert(k.E.end(), {sign, j == 60 ? 20.0 : 0.5 * sign, 0.0});
    k.F.insert(k.F.end(), {j <= 30 ? 1.0 : 2.0, 1.0, 3.0});
  }
  k.run();
  std::vector<std::string> expected;
  auto plot_of = [&](const std::string& heading, const std::vector<std::string>& lines) {
    expected.push_back("");
    expected.push_back(heading);
    expected.insert(expected.end(), lines.begin(), lines.end());
  };
  std::vector<std::string> one(25, blank_line()), two(25, blank_line()), three(25, blank_line());
  // Each corner cell holds 15 of the 60 residuals and so prints as '*'. Top and bottom lines are
  // the same because both signs are equally frequent at each fitted value.
  one[0] = with(with(plot(dashes(60)), 1, '*'), 60, '*');
  one[12] = plot(dashes(60));
  one[24] = one[0];
  plot_of(" Plot of Residuals [   -1.0000    1.0000] vs Fitted values [    1.0000    2.0000] _RvE_7", one);
  // Bands: 20 -> 25, 0.5 -> 2, -0.5 -> 1; zero band nint(12.5 / 20.5) = 1.
  two[0] = with(plot(dashes(60)), 30, '1');
  // Index 23 is band 2 with the thirty values of 0.5, and index 24 is band 1 with the 29 values of
  // -0.5. As the zero band falls on the bottom border, no dashed line is drawn inside.
  two[23] = with(blank_line(), 30, '*');
  two[24] = with(plot(dashes(60)), 30, '*');
  plot_of(" Plot of Residuals [   -0.5000   20.0000] vs Fitted values [    1.0000    1.0000] _RvE_7", two);
  three[0] = plot(dashes(60));
  // Residuals that are all 0 sit in the middle band. The heading's "-0.0000" shows that the
  // plotted range reaches slightly below 0.
  three[12] = with(plot(dashes(60)), 30, '*');
  three[24] = plot(dashes(60));
  plot_of(" Plot of Residuals [   -0.0000    0.0000] vs Fitted values [    3.0000    3.0000] _RvE_7", three);
  // The histograms as the histogram writer gives them for these columns.
  const std::vector<std::string> histograms =
      test::lines_written([&](i4 u) { PRINT_COLUMN_HISTOGRAMS(k.E, 60, 3, u, true, "RvE_7   "); });
  // Without this check an empty result would drop the histograms from the expected text unnoticed.
  ASSERT_FALSE(histograms.empty());
  expected.insert(expected.end(), histograms.begin(), histograms.end());
  // Record 60 has residual -1 at fitted value 2, hence the data value 1 and the scaled value -1 *
  // 0.8. Variable 2 gives 20 / 1.03125 = 19.39. The data value keeps five significant digits, so
  // it shows four decimals here but three for 35.000.
  expected.push_back(" STND RES     60   1.0000         -0.80     19.39      0.00");
  expected.push_back(" The preceding lines report the data record number,");
  expected.push_back("     a data value to help identify the record, and,");
  expected.push_back("     the scaled (by an approximate standard deviation) residual.");
  // Compares the complete file, so the order of plots, histograms and record list is fixed as
  // well, and so is the absence of slope lines for these data.
  EXPECT_EQ(k.res, expected);
  EXPECT_EQ(k.miv, std::vector<std::string>{"       1 possible outliers in Section 7: see .res file"});
}

TEST(Reschk, AllocationFailureWritesNothing) {
  // The residual of 20 would normally be plotted and listed, so empty files mean that the routine
  // stopped before writing.
  Check k = outlier(20.0, 10.0);
  k.nvar = 1;
  RESCHK_ARGS args = k.args();
  RESCHK(k.eh, {.nrec = 0});  // the handler's routine stack in place first
  inject_allocation_failure(1);
  k.run(args);
  // Switched off before the checks, so that later allocations do not fail too.
  inject_allocation_failure(0);
  EXPECT_TRUE(k.res.empty());
  EXPECT_TRUE(k.miv.empty());
  ASSERT_TRUE(k.eh.terminate);
  EXPECT_EQ(k.eh.message(1).ecode, ehc_alloc_fail);
  EXPECT_EQ(k.eh.message(1).iv, 1701);
}

}  // namespace
}  // namespace miv
