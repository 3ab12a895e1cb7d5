// The residual diagnostics of a fit, with recording doubles of the report
// routines.
#include "drivers/fit_driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fit_driver_support.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "results/diagnostics/directional_variogram.hpp"

namespace miv {
namespace {

using namespace aiwork_test;

class ResidualDiagnostics : public AiworkFixture {
 protected:
  void reset() override {
    AiworkFixture::reset();
    sections_.clear();
    plots_ = directional_ = samples_ = 0;
    seam_.residual_check = [this](ERROR_HANDLER&, AIWORK_STATE& st) {
      sections_.push_back(st.section);
      criteria_.push_back(st.fit.CRITERION);
    };
    seam_.residual_plot = [this](ERROR_HANDLER&, AIWORK_STATE&) { ++plots_; };
    seam_.directional_variogram = [this](ERROR_HANDLER&, AIWORK_STATE&) { ++directional_; };
    seam_.sample_variogram = [this](ERROR_HANDLER&, AIWORK_STATE& st) {
      ++samples_;
      EXPECT_EQ(st.section.label, "Residuals   ");
    };
    f_.SIGMA2 = 2.0;
  }
  bool diagnose(i8 units_order = 0) {
    bool ok = true;
    i8 site = 0;
    AIWORK_STATE st{.cx = {ct_, fo_, store_, known_, timers_, progress_}, .fit = f_, .seam = &seam_, .ok = ok,
                    .failure_site = site};
    st.units_order = units_order;
    return AIWORK_RESIDUAL_DIAGNOSTICS(eh_, st);
  }
  // A residual matrix of m rows and c columns, column 1 holding 1, 2, ...
  void residuals(i8 m, i8 c = 1) {
    std::vector<wp> v(static_cast<std::size_t>(m * c), 0.0);
    for (i8 i = 0; i < m; ++i) v[static_cast<std::size_t>(i)] = static_cast<wp>(i + 1);
    f_.RESIDUALS.adopt(std::move(v), m, c, 1, 1);
  }

  // The lines of a file of the run's folder.
  std::vector<std::string> file_lines(const std::string& name) const {
    std::vector<std::string> lines;
    std::ifstream in(dir_ / name);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The listing and the ".res" file opened for the real report steps.
  void open_listings() {
    ct_.OUTPUT_TO_FILE = true;
    ASSERT_EQ(UNIT_OPEN(UNIT_LISTING, {.file = (dir_ / "run1.miv").string(), .status = "replace"}), IOSTAT_OK);
    ASSERT_EQ(UNIT_OPEN(11, {.file = (dir_ / "run1.res").string(), .status = "replace"}), IOSTAT_OK);
  }

  std::vector<AIWORK_STATE::SECTION> sections_;
  std::vector<wp> criteria_;
  int plots_ = 0, directional_ = 0, samples_ = 0;
};

TEST_F(ResidualDiagnostics, UnitsEffectsAddedBack) {
  // mu (1 level), Variety (1), units (4 levels, kind -9): units from equation 3.
  ct_.OUTPUT_TO_FILE = true;
  ASSERT_EQ(UNIT_OPEN(UNIT_LISTING, {.file = (dir_ / "run1.miv").string(), .status = "replace"}), IOSTAT_OK);
  f_.FACTOR_KINDS = vec<i8>({0, 0, -9});
  f_.FACTOR_LEVELS = vec<i8>({1, 1, 4});
  f_.RESIDUAL_COLUMNS = 1;
  residuals(4);
  f_.RESIDUALS(3, 1) = MISSING_VALUE;
  f_.WORKING_SOLUTIONS.adopt({9, 9, 0.5, 0.25, 0.125, 0.0625}, 6, 1, 1, 1);
  f_.NRSECT(1, 1) = 4;
  ASSERT_TRUE(diagnose(4));
  EXPECT_EQ(f_.RESIDUALS.vec(), (std::vector<wp>{1.5, 2.25, MISSING_VALUE, 4.0625}));
  UNIT_CLOSE(UNIT_LISTING);
  std::ifstream in(dir_ / "run1.miv");
  std::string line;
  ASSERT_TRUE(static_cast<bool>(std::getline(in, line)));
  EXPECT_EQ(line, " Notice:  \"units\" added to \"Residuals\" for plotting");
  EXPECT_FALSE(static_cast<bool>(std::getline(in, line)));

  // Residuals in the order of the residual structures: each takes the units
  // effect of its record.
  reset();
  f_.FACTOR_KINDS = vec<i8>({0, 0, -9});
  f_.FACTOR_LEVELS = vec<i8>({1, 1, 4});
  f_.RESIDUAL_COLUMNS = 1;
  residuals(4);
  f_.VALUE_ROWS = vec<i8>({2, 4, 1, 3});
  f_.WORKING_SOLUTIONS.adopt({9, 9, 0.5, 0.25, 0.125, 0.0625}, 6, 1, 1, 1);
  ASSERT_TRUE(diagnose(4));
  EXPECT_EQ(f_.RESIDUALS.vec(), (std::vector<wp>{1.25, 2.0625, 3.5, 4.125}));

  // Another size, no known matrix 1, or NSPAT 5: nothing changes.
  for (int c = 0; c < 3; ++c) {
    reset();
    f_.FACTOR_KINDS = vec<i8>({0, 0, -9});
    f_.FACTOR_LEVELS = vec<i8>({1, 1, c == 0 ? 5 : 4});
    f_.NSPAT = c == 2 ? 5 : 1;
    residuals(4);
    f_.WORKING_SOLUTIONS.adopt({9, 9, 0.5, 0.25, 0.125, 0.0625}, 6, 1, 1, 1);
    ASSERT_TRUE(diagnose(c == 1 ? 0 : 4));
    EXPECT_EQ(f_.RESIDUALS.vec(), (std::vector<wp>{1, 2, 3, 4})) << c;
  }
}

TEST_F(ResidualDiagnostics, TwoDimensionalSections) {
  ct_.OUTPUT_TO_FILE = true;
  f_.NSPAT = 2;
  f_.NTRT = 1;
  f_.NSECT = 2;
  f_.VARIOGRAM = true;
  // Sections of 20 x 30 and 10 x 12 plots; their residual variances are
  // parameters 5 and 6.
  f_.NRSECT.adopt({600, 5, 0, 120, 6, 0}, 3, 2, 1, 1);
  f_.NSTRUC = 4;
  f_.STRUC.adopt({20, 1, 2, 0, 30, 1, 2, 0, 10, 1, 2, 0, 12, 1, 2, 0}, 4, 4, 1, 1);
  f_.GAMMAS(5) = 1.5;
  f_.GAMMAS(6) = 0.25;
  residuals(720);
  ASSERT_TRUE(diagnose());
  ASSERT_EQ(sections_.size(), 2U);
  EXPECT_EQ(sections_[0].offset, 0);
  EXPECT_EQ(sections_[1].offset, 600);
  EXPECT_EQ(sections_[0].check_rows, 600);
  EXPECT_EQ(sections_[1].check_rows, 120);
  EXPECT_EQ(sections_[1].check_columns, 1);
  EXPECT_EQ(sections_[1].rows, 10);
  EXPECT_EQ(sections_[1].columns, 12);
  EXPECT_FALSE(sections_[0].skip);
  EXPECT_EQ(criteria_, (std::vector<wp>{3.0, 0.5}));
  EXPECT_EQ(plots_, 2);
  EXPECT_EQ(samples_, 2);
  EXPECT_EQ(sections_[0].plot, 1);
  EXPECT_EQ(sections_[1].plot, 2);
}

TEST_F(ResidualDiagnostics, TwoTraitsAndTheirCheckLayouts) {
  ct_.OUTPUT_TO_FILE = true;
  f_.NSPAT = 2;
  f_.NTRT = 2;
  f_.RESIDUAL_COLUMNS = 2;
  f_.NSECT = 2;
  f_.NRSECT.adopt({24, 5, 0, 26, 6, 0}, 3, 2, 1, 1);
  f_.NSTRUC = 4;
  f_.STRUC.adopt({2, 1, 2, 0, 12, 1, 2, 0, 2, 1, 2, 0, 13, 1, 2, 0}, 4, 4, 1, 1);
  f_.CRITERION = 7.0;
  residuals(50, 3);
  ASSERT_TRUE(diagnose());
  ASSERT_EQ(sections_.size(), 2U);
  EXPECT_EQ(sections_[0].check_rows, 2);
  EXPECT_EQ(sections_[0].check_columns, 12);
  EXPECT_EQ(sections_[1].check_rows, 26);
  EXPECT_EQ(sections_[1].check_columns, 1);
  EXPECT_TRUE(sections_[0].skip);
  EXPECT_EQ(sections_[0].check_residuals, (std::array<i8, 3>{1, 2, 3}));
  EXPECT_EQ(criteria_, (std::vector<wp>{7.0, 7.0}));
  EXPECT_EQ(plots_, 0);
  EXPECT_EQ(samples_, 0);  // the variogram switch is off
}

TEST_F(ResidualDiagnostics, PlotNumbersOfElevenSections) {
  ct_.OUTPUT_TO_FILE = true;
  f_.NSECT = 11;
  std::vector<i8> nrsect;
  for (int s = 0; s < 11; ++s) nrsect.insert(nrsect.end(), {2, 1, 0});
  f_.NRSECT.adopt(std::move(nrsect), 3, 11, 1, 1);
  f_.NSTRUC = 11;
  f_.STRUC.adopt(std::vector<i8>(44, 1), 4, 11, 1, 1);
  residuals(22);
  for (const i8 counts : {0, 1}) {
    sections_.clear();
    f_.PLOT_COUNTS = {0, counts};
    ASSERT_TRUE(diagnose());
    ASSERT_EQ(sections_.size(), 11U);
    for (i8 s = 1; s <= 11; ++s) EXPECT_EQ(sections_[static_cast<std::size_t>(s - 1)].plot, s + 100 * counts);
    EXPECT_EQ(sections_[10].check_residuals, (std::array<i8, 3>{1, 1, 1}));
  }
}

TEST_F(ResidualDiagnostics, WithoutListingOnlyTheUnitsAndTheSampleVariogram) {
  f_.NSPAT = 2;
  f_.NTRT = 1;
  f_.VARIOGRAM = true;
  f_.NRSECT.adopt({4, 1, 0}, 3, 1, 1, 1);
  f_.NSTRUC = 2;
  f_.STRUC.adopt({2, 1, 2, 0, 2, 1, 2, 0}, 4, 2, 1, 1);
  f_.FACTOR_KINDS = vec<i8>({0, 0, -9});
  f_.FACTOR_LEVELS = vec<i8>({1, 1, 4});
  residuals(4);
  f_.WORKING_SOLUTIONS.adopt({0, 0, 1, 1, 1, 1}, 6, 1, 1, 1);
  ASSERT_TRUE(diagnose(4));
  EXPECT_EQ(f_.RESIDUALS(1, 1), 2.0);
  EXPECT_EQ(samples_, 1);
  EXPECT_TRUE(sections_.empty());
  EXPECT_EQ(plots_, 0);
  EXPECT_EQ(directional_, 0);
}

TEST_F(ResidualDiagnostics, DirectionalVariogramOfAOneDimensionalSection) {
  ct_.OUTPUT_TO_FILE = true;
  f_.NRSECT.adopt({6, 1, 0}, 3, 1, 1, 1);
  f_.NSTRUC = 1;
  f_.STRUC.adopt({6, 1, 6, 0}, 4, 1, 1, 1);
  residuals(6);
  // Three indexed entries, the third the coordinates of section 1.
  AMTXS_RESERVE_SPACE(known_, eh_, 3);
  for (i8 k = 1; k <= 3; ++k) {
    AMTXS_REGISTER_TO_AINV(known_, eh_);
  }
  ASSERT_FALSE(eh_.terminate);
  i8 target = 0;
  AMTXS_RESOLVE_ID(known_, known_.ainv_id(3), target);
  ASSERT_GT(target, 0);
  known_.entry(target).storage = 6001;
  known_.entry(target).nrow = 6;
  ASSERT_TRUE(diagnose());
  EXPECT_EQ(directional_, 1);
  known_.entry(target).nrow = 5;  // another order: not the section's entry
  ASSERT_TRUE(diagnose());
  EXPECT_EQ(directional_, 1);
}

TEST_F(ResidualDiagnostics, FailedPlotEndsTheDiagnostics) {
  ct_.OUTPUT_TO_FILE = true;
  f_.NSPAT = 2;
  f_.NTRT = 1;
  f_.NSECT = 2;
  f_.NRSECT.adopt({6, 5, 0, 6, 6, 0}, 3, 2, 1, 1);
  f_.NSTRUC = 4;
  f_.STRUC.adopt({3, 1, 2, 0, 2, 1, 2, 0, 3, 1, 2, 0, 2, 1, 2, 0}, 4, 4, 1, 1);
  residuals(5);                   // the first grid of 6 cells is not filled
  seam_.residual_plot = nullptr;  // the real plot fails on it
  EXPECT_FALSE(diagnose());
  EXPECT_TRUE(eh_.terminate);
  EXPECT_EQ(sections_.size(), 1U);
}

// The real sample variogram and check of a two-trait section on the ".res"
// file: the covariance matrix of the traits from the section's residuals
// and the fitted values as data value less residual.
TEST_F(ResidualDiagnostics, CovarianceMatrixAndCheckOfATwoTraitSection) {
  open_listings();
  seam_.residual_check = nullptr;
  seam_.sample_variogram = nullptr;
  f_.NSPAT = 2;
  f_.NTRT = 2;
  f_.RESIDUAL_COLUMNS = 2;
  f_.VARIOGRAM = true;
  f_.DF = 10;
  // Six records (structure 1) of two traits (structure 2): value
  // 2 (record - 1) + trait.  Record 6 holds a large residual of trait 1.
  f_.NRSECT.adopt({12, 1, 0}, 3, 1, 1, 1);
  f_.NSTRUC = 2;
  f_.STRUC.adopt({6, 1, 2, 0, 2, 1, 2, 0}, 4, 2, 1, 1);
  const std::vector<wp> e = {1, -1, -1, 1, 1, 1, -1, -1, 1, 1, 30, -1};
  f_.RESIDUALS.adopt(std::vector<wp>(e), 12, 1, 1, 1);
  W7KITR_ARGS equations;
  equations.N = 12;
  equations.data = vec<wp>({11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 60, 22});
  equations.position = vec<i8>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  f_.EQUATIONS = &equations;
  ASSERT_TRUE(diagnose());
  UNIT_CLOSE(11);
  UNIT_CLOSE(UNIT_LISTING);

  // V = 2 (sum over the records of e e') / 10.
  double s11 = 0, s21 = 0, s22 = 0;
  for (std::size_t t = 0; t < 6; ++t) {
    s11 += e[2 * t] * e[2 * t];
    s21 += e[2 * t] * e[2 * t + 1];
    s22 += e[2 * t + 1] * e[2 * t + 1];
  }
  const double v11 = s11 / 5, v21 = s21 / 5, v22 = s22 / 5;
  char r1[64], r2[64], sd[64];
  std::snprintf(r1, sizeof r1, "  %9.3f%9.3f", v11, v21 / std::sqrt(v11 * v22));
  std::snprintf(r2, sizeof r2, "  %9.3f%9.3f", v21, v22);
  // Trait 1 has residuals 1, -1, 1, -1, 1, 30 at fitted 10, 14, 14, 18, 18, 30;
  // its approximate SD is 35 / 6 / 0.8f; record 6 has the data value 60.
  const double s1 = 35.0 / 6 / static_cast<double>(0.8f);
  std::snprintf(sd, sizeof sd, "%10.2f%10.2f", 30 / s1, -1 / (6.0 / 6 / static_cast<double>(0.8f)));
  const std::vector<std::string> res = file_lines("run1.res");
  ASSERT_GE(res.size(), 4U + 2 * 27 + 4);
  EXPECT_EQ(std::vector<std::string>(res.begin(), res.begin() + 4),
            (std::vector<std::string>{"", "  Covariance/Variance/Correlation matrix of Residuals    Section  1", r1, r2}));
  EXPECT_EQ(res[5], " Plot of Residuals [   -1.0000   30.0000] vs Fitted values [   10.0000   30.0000] _RvE_1");
  EXPECT_EQ(res[32], " Plot of Residuals [   -1.0000    1.0000] vs Fitted values [   13.0000   23.0000] _RvE_1");
  EXPECT_EQ(std::vector<std::string>(res.end() - 4, res.end()),
            (std::vector<std::string>{std::string(" STND RES      6   60.000    ") + sd,
                                      " The preceding lines report the data record number,",
                                      "     a data value to help identify the record, and,",
                                      "     the scaled (by an approximate standard deviation) residual."}));
  EXPECT_EQ(file_lines("run1.miv"), std::vector<std::string>{"       1 possible outliers in Section 1: see .res file"});
  EXPECT_FALSE(eh_.terminate);
  f_.EQUATIONS = nullptr;
}

// The real directional variogram of the second of two one-dimensional
// sections: its coordinates, its six residuals (from position 5) and the
// section number reach the writer, whose listing goes to the ".res" file.
TEST_F(ResidualDiagnostics, DirectionalVariogramOfTheSectionsResiduals) {
  ct_.OUTPUT_TO_FILE = true;
  seam_.directional_variogram = nullptr;
  f_.NSECT = 2;
  f_.NRSECT.adopt({4, 1, 0, 6, 2, 0}, 3, 2, 1, 1);
  f_.NSTRUC = 2;
  f_.STRUC.adopt({4, 1, 1, 0, 6, 1, 6, 0}, 4, 2, 1, 1);
  f_.RESIDUALS.adopt({9, 9, 9, 9, 0.5, -1.25, 2.0, MISSING_VALUE, -0.75, 1.5}, 10, 1, 1, 1);
  AMTXS_RESERVE_SPACE(known_, eh_, 3);
  for (i8 k = 1; k <= 3; ++k) AMTXS_REGISTER_TO_AINV(known_, eh_);
  ASSERT_FALSE(eh_.terminate);
  i8 target = 0;
  AMTXS_RESOLVE_ID(known_, known_.ainv_id(3), target);
  ASSERT_GT(target, 0);
  const std::vector<wp> x = {0.0, 1.5, 2.0, 4.5, 7.0, 7.5};
  known_.entry(target).storage = 6002;
  known_.entry(target).nrow = 6;
  known_.entry(target).nnz = 1;
  known_.entry(target).AINV = fvector<wp>(std::vector<wp>(x));
  auto res_lines = [&] {
    EXPECT_EQ(UNIT_OPEN(11, {.file = (dir_ / "run1.res").string(), .status = "replace"}), IOSTAT_OK);
    EXPECT_TRUE(diagnose());
    UNIT_CLOSE(11);
    return file_lines("run1.res");
  };
  const std::vector<std::string> got = res_lines();
  // The writer's own listing of the same points and values.
  const std::vector<wp> v = {0.5, -1.25, 2.0, MISSING_VALUE, -0.75, 1.5};
  ASSERT_EQ(UNIT_OPEN(11, {.file = (dir_ / "want.res").string(), .status = "replace"}), IOSTAT_OK);
  DIRECTIONAL_VARIOGRAM(2, x.data(), 6, 1, v.data(), 11, false, "", 0, 0);
  UNIT_CLOSE(11);
  const std::vector<std::string> want = file_lines("want.res");
  ASSERT_GE(want.size(), 2U);
  EXPECT_EQ(want[1], " Spatial variogram for section   2");
  EXPECT_EQ(got, want);
  EXPECT_FALSE(eh_.terminate);
  EXPECT_EQ(eh_.n_messages, 0);

  // No coordinate entry of the section's order: no variogram, no message.
  known_.entry(target).nrow = 5;
  EXPECT_TRUE(res_lines().empty());
  EXPECT_EQ(eh_.n_messages, 0);
}

// The real check and spatial diagnostics of a single-response grid section:
// the residuals from the section's offset in rows x columns, the section's
// residual variance (sigma2 = 4: sd 2) and the name of the factor of its
// last structure in the title.
TEST_F(ResidualDiagnostics, SpatialDiagnosticsOfAGridSection) {
  open_listings();
  seam_.residual_check = nullptr;
  seam_.residual_plot = nullptr;
  f_.NSPAT = 2;
  f_.NTRT = 1;
  f_.SIGMA2 = 4.0;
  f_.DF = 40;
  f_.NRSECT.adopt({48, 1, 0}, 3, 1, 1, 1);
  f_.NSTRUC = 2;
  f_.STRUC.adopt({6, 1, 1, 0, 8, 1, 1, 0}, 4, 2, 1, 1);
  f_.STRUCTURE_FACTORS = vec<i8>({2, 3});
  // Small residuals, and 8 = 4 sd at column 5 of row 2.
  std::vector<wp> e(48);
  for (std::size_t k = 0; k < e.size(); ++k) e[k] = 0.2 * std::sin(static_cast<double>(k));
  e[12] = 8.0;
  f_.RESIDUALS.adopt(std::vector<wp>(e), 48, 1, 1, 1);
  ASSERT_TRUE(diagnose());
  UNIT_CLOSE(11);
  UNIT_CLOSE(UNIT_LISTING);
  const std::vector<std::string> res = file_lines("run1.res");
  const auto title = std::find(res.begin(), res.end(), " Spatial diagnostic statistics of Block    6    8");
  ASSERT_NE(title, res.end());
  const auto plot = std::find(title, res.end(), "   <LOo- +xXH>  [se   0.158]");
  ASSERT_NE(plot, res.end());
  ASSERT_GE(res.end() - plot, 7);
  EXPECT_EQ((plot + 2)->substr(0, 12), "  |    >   |");  // row 2: 4 sd at column 5
  // T = sd x 3.3f: 8 / T x 3.3 = 4.0000000578.
  const std::string line = " Residual [section  1, column 5 (of 8), row 2 (of 6)] is  4.00 SD";
  EXPECT_EQ(res.back(), line);
  EXPECT_EQ(file_lines("run1.miv"), std::vector<std::string>{line});
  EXPECT_FALSE(eh_.terminate);
}

}  // namespace
}  // namespace miv
