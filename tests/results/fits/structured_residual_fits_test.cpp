// Correlated residuals fitted end to end: a job with an AR1 residual
// structure through the exported calls, its residual variance, correlations
// and log-likelihood against a dense REML of the same model, whose V is
// sigma2 times the direct product of the structures' correlation matrices.
// The data lie in the order the residual structure runs (its last factor
// fastest).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../../support/dense_kenward_roger.hpp"
#include "../../support/dense_reml.hpp"
#include "../../support/example_run.hpp"
#include "../../support/field_grid.hpp"
#include "../../support/first_pass.hpp"
#include "../../support/recorded_run.hpp"

namespace miv::testref {
namespace {

// The 6 x 5 grid (rows slowest).
const std::vector<wp>& kGrid = kGridYields;
constexpr i8 kRows = kGridRows, kCols = kGridCols;

std::string grid_csv() {
  std::string s = "row,col,yield\n";
  for (i8 r = 1; r <= kRows; ++r)
    for (i8 c = 1; c <= kCols; ++c)
      s += std::to_string(r) + "," + std::to_string(c) + "," + std::to_string(kGrid[static_cast<std::size_t>((r - 1) * kCols + c - 1)]) +
           "\n";
  return s;
}

std::string grid_job(const std::string& fixed, const std::string& residual) {
  return R"({"data_file": {"name": "grid.csv", "skip": 1},
    "dataset": {"variables": [
      {"name": "row", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 6},
      {"name": "col", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 5},
      {"name": "yield"}]},
    "model": {"response": "yield", "fixed": ")" +
         fixed + R"(", "residual": ")" + residual + R"("}})";
}

Dense dense_of(const Mat& m) {
  Dense d(m.r);
  d.v = m.v;
  return d;
}

Dense scaled(Dense d, wp s) {
  for (wp& x : d.v) x *= s;
  return d;
}

// max(0, 1 - |i - j| / theta) over the positions 1 ... n (the spatial form
// linear in its range theta), or its derivative in theta.
Mat linear_range(i8 n, wp theta, bool derivative) {
  Mat m(n, n);
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= n; ++j) {
      const wp h = static_cast<wp>(std::abs(i - j));
      if (h < theta) m(i, j) = derivative ? h / (theta * theta) : 1.0 - h / theta;
    }
  return m;
}

// V = sigma2 A(rho_a) (x) B(rho_b), each factor AR1 of its order or the
// identity (order given, no parameter), the second one linear in its range
// rho_b instead of AR1 when `range_second`; theta = (sigma2, then the
// parameters of the correlated factors in order).
StructuredModel kron_model(const std::vector<wp>& y, const Mat& X, i8 n1, bool ar1_first, i8 n2, bool ar1_second,
                           bool range_second = false) {
  const auto correlation = [range_second](i8 n, wp rho, bool second, bool derivative) {
    return second && range_second ? linear_range(n, rho, derivative) : ar1(n, rho, derivative);
  };
  const auto factor = [correlation](i8 n, bool ar, const std::vector<wp>& t, std::size_t& k, bool derivative,
                                    bool second = false) {
    if (!ar) return identity(n);
    return correlation(n, t[k++], second, derivative);
  };
  StructuredModel m;
  m.y = y;
  m.X = X;
  m.v = [=](const std::vector<wp>& t) {
    std::size_t k = 1;
    const Mat a = factor(n1, ar1_first, t, k, false);
    const Mat b = factor(n2, ar1_second, t, k, false, true);
    return scaled(dense_of(kron(a, b)), t[0]);
  };
  m.derivatives = [=](const std::vector<wp>& t) {
    std::size_t k = 1;
    const Mat a = factor(n1, ar1_first, t, k, false);
    const Mat b = factor(n2, ar1_second, t, k, false, true);
    std::vector<Dense> d{dense_of(kron(a, b))};
    if (ar1_first) d.push_back(scaled(dense_of(kron(ar1(n1, t[1], true), b)), t[0]));
    if (ar1_second)
      d.push_back(scaled(dense_of(kron(a, correlation(n2, t[ar1_first ? 2 : 1], true, true))), t[0]));
    return d;
  };
  m.admissible = [range_second](const std::vector<wp>& t) {
    if (t[0] <= 0.0) return false;
    for (std::size_t k = 1; k < t.size(); ++k) {
      const bool range = range_second && k + 1 == t.size();
      if (range ? t[k] <= 0.0 : std::abs(t[k]) >= 0.999) return false;
    }
    return true;
  };
  return m;
}

struct Case {
  std::string name, fixed, residual;
  bool ar1_rows, ar1_cols;
  std::size_t correlations;  // AR1 correlations, in the order of the structures
  bool range_cols = false;  // the columns' correlation is linear in its range
};

// Every pass hands its update the dense log-likelihood, scores and AI
// matrix at its own parameters; the fitted residual variance and
// correlations (TABLE_VARCOMP) and the log-likelihood match the dense REML
// optimum, and the fit ends without a warning.  The tolerances are those of
// the stopping rule: the fit converges once the log-likelihood changes by
// less than 0.002 times the iteration number after a full step, and for a
// correlation the AI matrix is not the curvature of the log-likelihood (near
// the optimum a full step overshoots it about twofold), so the fit stops
// within about 1e-3 of the optimum in a correlation and 1e-5 in the
// log-likelihood.  Working variables formed from the derivative of R's
// inverse instead of R's stopped the AR1 x AR1 fit at correlations
// (0.12, 0.07) against (0.45, 0.51).  The denominator df of the Wald tests
// are the dense Kenward-Roger ones at the last pass.
TEST(StructuredResidualFits, Ar1ResidualsReachTheDenseOptimum) {
  const std::vector<Case> cases = {
      {"ar1 x ar1", "mu", "ar1(row):ar1(col)", true, true, 2},
      {"ar1 x id", "mu", "ar1(row):id(col)", true, false, 1},
      // The exponential form on the column positions 1 ... 5 is the AR1
      // correlation theta^|i - j|, formed as a spatial R structure.
      {"ar1 x exp", "mu", "ar1(row):exp(col)", true, true, 2},
      // The cut-off form linear in its range on the same positions:
      // max(0, 1 - |i - j| / theta); the passes alone are compared.
      {"ar1 x lvr", "mu", "ar1(row):lvr(col)", true, true, 2, true},
      // An AR1 on the five times within each of six subjects, with the
      // times as fixed effects.
      {"id x ar1 within subjects", "mu + col", "id(row):ar1(col)", false, true, 1},
  };
  const std::vector<i8> cols = [] {
    std::vector<i8> c;
    for (i8 r = 1; r <= kRows; ++r)
      for (i8 k = 1; k <= kCols; ++k) c.push_back(k);
    return c;
  }();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mat X = c.fixed == "mu" ? ones(kRows * kCols) : join(ones(kRows * kCols), indicator(cols, kCols, true));
    const StructuredModel m = kron_model(kGrid, X, kRows, c.ar1_rows, kCols, c.ar1_cols, c.range_cols);
    std::vector<wp> start{2.0};
    for (std::size_t k = 0; k < c.correlations; ++k) start.push_back(0.1);
    if (c.range_cols) start.back() = 2.5;  // a range spanning some pairs
    const StructuredFit ref = dense_reml_structured(m, start);
    ASSERT_TRUE(ref.converged);

    RecordedRun run(grid_job(c.fixed, c.residual), {{"grid.csv", grid_csv()}});
    // Every pass hands its update the dense log-likelihood, scores and AI
    // matrix at the parameters it was formed at (the update's order: the
    // scale, whose score is folded into the others, then the correlations).
    ASSERT_FALSE(run.all.empty()) << run.json("ERROR_INFORMATION");
    for (const FirstPass& p : run.all) {
      SCOPED_TRACE("pass " + std::to_string(p.iteration));
      expect_pass_of(m, p);
    }
    // The cut-off form's likelihood has a kink wherever the range passes a
    // distance, so the passes need not end at the dense optimum (which sits
    // on such a kink); their values at each pass are what is compared.
    if (c.range_cols) {
      EXPECT_GE(run.all.size(), 2u);
      continue;
    }
    // Notes and notices only: no warning (a fit that did not converge says so).
    ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
    ASSERT_GE(run.status, -2) << run.json("ERROR_INFORMATION");
    // The rows: the residual variance, then the correlations of the
    // structures in order.
    const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
    const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA");
    ASSERT_EQ(labels.size(), 1 + c.correlations) << run.json("TABLE_VARCOMP");
    EXPECT_NE(labels[0].find("SCA_V"), std::string::npos) << labels[0];
    expect_rel(sigma[0], ref.theta[0], 5e-3, "sigma2");
    for (std::size_t k = 1; k <= c.correlations; ++k) {
      const bool exp_form = k == c.correlations && c.residual.find("exp(") != std::string::npos;
      const char* key = exp_form ? "EXP_R" : k == c.correlations && c.range_cols ? "LVR" : "AR_R";
      EXPECT_NE(labels[k].find(key), std::string::npos) << labels[k];
      EXPECT_NEAR(sigma[k], ref.theta[k], 3e-3) << labels[k];
    }
    EXPECT_NEAR(run.real_scalar("SCALAR_LOGLIK"), ref.loglik, 1e-4);

    // The Wald tests (each term after those fitted before it) on the dense
    // Kenward-Roger denominator df at the last pass, with the uncertainty of
    // the scale and of the correlations.  (A model with the mean alone gets
    // no denominator df.)
    if (c.fixed == "mu") continue;
    const std::vector<wp> t = theta_at(run.all.back());
    std::vector<Mat> dV;
    for (const Dense& d : m.derivatives(t)) dV.push_back(mat_of(d));
    const DenseKenwardRoger kr(m.y, X, mat_of(m.v(t)), dV);
    const std::vector<std::string> tested = run.texts("TABLE_WALD:LABEL");
    const std::vector<wp> dendf = run.reals("TABLE_WALD:DENDF");
    ASSERT_EQ(dendf.size(), 2u) << run.json("TABLE_WALD");
    expect_rel(dendf[row_of(tested, "mu")], kr.kenward_roger(ones(kRows * kCols), 1).second, 1e-8, "DenDF of mu");
    expect_rel(dendf[row_of(tested, "col")], kr.kenward_roger(X, kCols - 1).second, 1e-8, "DenDF of col");
  }
}

}  // namespace
}  // namespace miv::testref

namespace miv::testref {
namespace {

std::string dyestuff_job(const std::string& yield_transformation) {
  return R"({"data_file": {"name": "examples/dyestuff/dyestuff.txt", "skip": 1},
    "dataset": {"variables": [{"name": "batch", "field_type": "vt_string_factor"},
      {"name": "yield")" +
         yield_transformation + R"(}]},
    "options": {"extra": 1},
    "model": {"response": "yield", "fixed": "mu", "random": "batch"}})";
}

// The information criteria of the balanced one-way fit: its REML
// log-likelihood (the closed form of the dense REML test) with the two
// estimated parameters, AIC = -2 LogL + 2 p and BIC = p ln(df) - 2 LogL on
// the 29 residual degrees of freedom.
TEST(FitCriteria, DyestuffAicAndBic) {
  TextJobRun run(dyestuff_job(""), {});
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  const wp logl = run.real_scalar("SCALAR_LOGLIK");
  EXPECT_NEAR(logl, -133.1779, 5e-5);
  EXPECT_NEAR(run.real_scalar("SCALAR_AIC"), 270.3558, 5e-5);
  EXPECT_NEAR(run.real_scalar("SCALAR_AIC"), -2.0 * logl + 4.0, 1e-9);
  EXPECT_NEAR(run.real_scalar("SCALAR_BIC"), 273.0904, 5e-5);
  EXPECT_NEAR(run.real_scalar("SCALAR_BIC"), 2.0 * std::log(29.0) - 2.0 * logl, 1e-9);
  EXPECT_NE(run.json("SCALAR_AIC_NPARAM").find("\"SCALAR_AIC_NPARAM\": 2"), std::string::npos)
      << run.json("SCALAR_AIC_NPARAM");
}

// The same fit with the response in other units (times 1e6): the
// components scale by 1e12 and the fit runs as many passes; the tests for
// singular parameters do not see a small information as a zero one.
TEST(FitCriteria, ComponentsFollowTheUnitsOfTheResponse) {
  TextJobRun plain(dyestuff_job(""), {});
  TextJobRun scaled(dyestuff_job(R"(, "transformations": ["*1000000"])"), {});
  ASSERT_LE(plain.status, 0) << plain.json("ERROR_INFORMATION");
  ASSERT_LE(scaled.status, 0) << scaled.json("ERROR_INFORMATION");
  ASSERT_GE(scaled.status, -2) << scaled.json("ERROR_INFORMATION");
  const std::vector<wp> a = plain.reals("TABLE_VARCOMP:SIGMA"), b = scaled.reals("TABLE_VARCOMP:SIGMA");
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  for (std::size_t k = 0; k < a.size(); ++k) expect_rel(b[k], 1e12 * a[k], 1e-8, "component " + std::to_string(k));
}

}  // namespace
}  // namespace miv::testref

namespace miv::testref {
namespace {

std::string split_plot_job(const std::string& random) {
  return R"({"data_file": {"name": "examples/split_plot/split_plot.txt", "skip": 1},
    "dataset": {"variables": [
      {"name": "block", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 4},
      {"name": "plot", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 12},
      {"name": "variety", "field_type": "vt_string_factor"},
      {"name": "nitrogen", "field_type": "vt_integer_factor"}, {"name": "yield"}]},
    "options": {"extra": 1},
    "model": {"response": "yield", "fixed": "variety*nitrogen", "random": ")" +
         random + R"("}})";
}

// A third random term whose component goes to the boundary leaves the AI
// matrix; the Wald tests then address the inverse AI matrix and the
// derivative stack by the parameters still in it, so the denominator df
// and F statistics are those of the model without that term.
TEST(WaldWithABoundaryComponent, DenominatorDfOfTheModelWithoutTheTerm) {
  TextJobRun three(split_plot_job("block + plot + block:nitrogen"), {});
  TextJobRun two(split_plot_job("block + plot"), {});
  ASSERT_LE(three.status, 0) << three.json("ERROR_INFORMATION");
  ASSERT_LE(two.status, 0) << two.json("ERROR_INFORMATION");
  const std::vector<std::string> bounds = three.texts("TABLE_VARCOMP:BOUND");
  ASSERT_EQ(bounds.size(), 4u);
  EXPECT_EQ(bounds[2], "B") << three.json("TABLE_VARCOMP");
  EXPECT_EQ(three.texts("TABLE_WALD:LABEL"), two.texts("TABLE_WALD:LABEL"));
  for (const char* column : {"TABLE_WALD:DENDF", "TABLE_WALD:FINC", "TABLE_WALD:PINC"}) {
    const std::vector<wp> got = three.reals(column), want = two.reals(column);
    ASSERT_EQ(got.size(), 4u) << column;
    ASSERT_EQ(want.size(), 4u) << column;
    for (std::size_t k = 0; k < got.size(); ++k) expect_rel(got[k], want[k], 1e-5, std::string(column) + " " + std::to_string(k));
  }
}

}  // namespace
}  // namespace miv::testref

namespace miv::testref {
namespace {

// Balanced randomised blocks: the Wald F statistics of mu and variety are
// exact F tests (the REML components are the ANOVA ones), for which the
// Kenward-Roger scaled statistic Lambda F* equals the plain one.  The
// adjustment (kadj 1) must not move them.  The fit weighs the parameter
// pairs of the derivative matrices with the inverse AI matrix of the pass
// before the last, so it runs a few extra passes to settle it.
TEST(KenwardRogerAdjustment, BalancedBlocksKeepTheExactF) {
  const std::string job = R"({"data_file": {"name": "examples/rcb/rcb.txt", "skip": 1},
    "dataset": {"variables": [{"name": "block", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 4},
      {"name": "variety", "field_type": "vt_string_factor"}, {"name": "yield"}]},
    "options": {"extra": 6OPTIONS},
    "model": {"response": "yield", "fixed": "variety", "random": "block"}})";
  const auto with = [&](const std::string& options) {
    std::string s = job;
    s.replace(s.find("OPTIONS"), 7, options);
    return s;
  };
  TextJobRun plain(with(""), {});
  TextJobRun adjusted(with(R"(, "kadj": 1, "testmode": 1)"), {});
  ASSERT_LE(plain.status, 0) << plain.json("ERROR_INFORMATION");
  ASSERT_LE(adjusted.status, 0) << adjusted.json("ERROR_INFORMATION");
  EXPECT_EQ(adjusted.texts("TABLE_WALD:LABEL"), plain.texts("TABLE_WALD:LABEL"));
  const std::vector<wp> f = plain.reals("TABLE_WALD:FINC"), fa = adjusted.reals("TABLE_WALD:FINC");
  ASSERT_EQ(f.size(), 2u);
  ASSERT_EQ(fa.size(), 2u);
  for (std::size_t k = 0; k < f.size(); ++k) expect_rel(fa[k], f[k], 1e-8, "adjusted F " + std::to_string(k));
}

}  // namespace
}  // namespace miv::testref
