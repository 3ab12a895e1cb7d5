// Correlated residuals fitted end to end through the exported calls: the
// autoregressive forms of order 1 and 2, the moving average, the power forms
// of distance, one- and two-dimensional, isotropic and anisotropic, and the
// cut-off forms of distance, as the whole residual and in products, with
// complete records, with a response missing and with the records shuffled.
// The reference is a dense REML written here: V = sigma2 C over the records
// whose response is observed, C_ij the form's correlation of records i and
// j (for the power forms the product of rho_k^D_k(i, j) over the distances
// D_k of the form).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../../support/dense_reml.hpp"
#include "../../support/example_run.hpp"
#include "../../support/field_grid.hpp"
#include "../../support/first_pass.hpp"
#include "../../support/recorded_run.hpp"

namespace miv::testref {
namespace {

constexpr i8 kRows = kGridRows, kCols = kGridCols;

// The extra passes the fits here run after their log-likelihood settled.
// The average-information step converges linearly in a correlation of a
// distance-based form, the AI matrix falling short of the curvature there:
// in iexp of this field by 14 %, so that each pass leaves -0.56 times the
// error of the one before and the default stop ends 1e-3 from the optimum;
// these passes bring such a fit to the optimum's leading digits.  Where the
// AI matrix is below half the curvature (ieuc of this field: -1.33 times
// the error each pass) the full step overshoots further each pass and the
// fit swings about the optimum; once the swing shows, the updates take half
// steps, the error contracts again and the same passes reach the optimum.
// With full steps only, such fits ended 0.1 to 0.3 % off in the parameters
// and up to 1e-4 below the optimal log-likelihood, whatever the passes.
const std::string kExtra = R"("extra": 14)";

// A plot: its number along the series, its field column and row, and its
// yield (missing when `missing`).
struct Plot {
  i8 idx = 0;
  wp fx = 0.0, fy = 0.0, y = 0.0;
  bool missing = false;
};

std::vector<Plot> field_plots() {
  std::vector<Plot> p;
  for (i8 r = 1; r <= kRows; ++r)
    for (i8 c = 1; c <= kCols; ++c) {
      const i8 i = (r - 1) * kCols + c;
      p.push_back({i, static_cast<wp>(c), static_cast<wp>(r), kGridYields[static_cast<std::size_t>(i - 1)]});
    }
  return p;
}

std::string plots_csv(const std::vector<Plot>& plots) {
  // The field row and column twice: as factors (R, C) and as coordinates.
  std::string s = "idx,R,C,fx,fy,yield\n";
  char line[160];
  for (const Plot& p : plots) {
    std::snprintf(line, sizeof line, "%lld,%.0f,%.0f,%.0f,%.0f,", static_cast<long long>(p.idx), p.fy, p.fx, p.fx,
                  p.fy);
    s += line;
    if (p.missing) {
      s += "NA\n";
    } else {
      std::snprintf(line, sizeof line, "%.2f\n", p.y);
      s += line;
    }
  }
  return s;
}

// The job of plots.csv; with `trials`, of a file whose records lead with
// their trial (rep, 2 levels, a fixed effect).  The fixed part is mu (rep
// with `trials`) unless `fixed` is given.
std::string plots_job(const std::string& residual, bool trials = false, const std::string& extra = kExtra,
                      const std::string& fixed = "") {
  return std::string(R"({"data_file": {"name": "plots.csv", "skip": 1},
    "dataset": {"variables": [)") +
         (trials ? R"({"name": "rep", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 2},)" : "") +
         R"(
      {"name": "idx", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 30},
      {"name": "R", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 6},
      {"name": "C", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 5},
      {"name": "fx"}, {"name": "fy"}, {"name": "yield"}]},
    "options": {)" + extra + R"(},
    "model": {"response": "yield", "fixed": ")" +
         (!fixed.empty() ? fixed : trials ? "rep" : "mu") + R"(", "residual": ")" + residual + R"("}})";
}

using DISTANCE = std::function<wp(const Plot&, const Plot&)>;

// A correlation form: the correlation of two plots at the form's parameters
// rho, with its derivatives in each of them in d.
using FORM = std::function<wp(const Plot&, const Plot&, const std::vector<wp>& rho, std::vector<wp>& d)>;

// The power forms: the product over k of rho_k^D_k, one distance for a
// single structure, one per factor for a product.
FORM power_form(const std::vector<DISTANCE>& distances) {
  return [distances](const Plot& a, const Plot& b, const std::vector<wp>& rho, std::vector<wp>& d) {
    std::vector<wp> D;
    wp c = 1.0;
    for (std::size_t k = 0; k < distances.size(); ++k) {
      D.push_back(distances[k](a, b));
      c *= std::pow(rho[k], D[k]);
    }
    for (std::size_t k = 0; k < D.size(); ++k) d[k] = c * D[k] / rho[k];
    return c;
  };
}

// V = sigma2 C over the observed plots, C_ij the form's correlation of
// plots i and j, theta = (sigma2, rho_1, ...); X the column of ones, or
// with `through_origin` that of fx alone.
StructuredModel correlation_model(const std::vector<Plot>& plots, std::size_t nrho, const FORM& form,
                                  const std::function<bool(const std::vector<wp>&)>& admissible,
                                  bool through_origin = false) {
  std::vector<Plot> seen;
  for (const Plot& p : plots)
    if (!p.missing) seen.push_back(p);
  const i8 n = static_cast<i8>(seen.size());
  StructuredModel m;
  for (const Plot& p : seen) m.y.push_back(p.y);
  m.X = ones(n);
  if (through_origin)
    for (i8 i = 1; i <= n; ++i) m.X(i, 1) = seen[static_cast<std::size_t>(i - 1)].fx;
  // C, then dC/drho_k, at theta.
  const auto correlation = [seen, n, nrho, form](const std::vector<wp>& t) {
    std::vector<Dense> c(nrho + 1, Dense(n));
    const std::vector<wp> rho(t.begin() + 1, t.end());
    std::vector<wp> d(nrho);
    for (i8 i = 1; i <= n; ++i)
      for (i8 j = 1; j <= n; ++j) {
        c[0](i, j) = form(seen[static_cast<std::size_t>(i - 1)], seen[static_cast<std::size_t>(j - 1)], rho, d);
        for (std::size_t k = 0; k < nrho; ++k) c[k + 1](i, j) = d[k];
      }
    return c;
  };
  m.v = [correlation](const std::vector<wp>& t) {
    Dense c = correlation(t)[0];
    for (wp& x : c.v) x *= t[0];
    return c;
  };
  m.derivatives = [correlation](const std::vector<wp>& t) {
    std::vector<Dense> d = correlation(t);
    for (std::size_t k = 1; k < d.size(); ++k)
      for (wp& x : d[k].v) x *= t[0];
    return d;
  };
  m.admissible = [admissible](const std::vector<wp>& t) {
    return t[0] > 0.0 && admissible(std::vector<wp>(t.begin() + 1, t.end()));
  };
  return m;
}

// How near a fit comes to the dense optimum: its log-likelihood to 1e-6 and
// its parameters to 1e-4 of their values.
constexpr wp kLoglikBound = 1e-6;
wp parameter_bound(const StructuredFit& ref, std::size_t k) { return 1e-4 * std::abs(ref.theta[k]); }

// The fit ended with notes and notices only (or, with `warning`, that one
// warning besides them), at the dense optimum: its log-likelihood, and with
// `parameters` the SIGMA column of the variance table, row by row, against
// theta.
void expect_dense_optimum(RecordedRun& run, const StructuredFit& ref, bool parameters = true,
                          const std::string& warning = "") {
  const std::string messages = run.json("ERROR_INFORMATION");
  if (warning.empty()) {
    EXPECT_LE(run.status, 0) << messages;
    EXPECT_GE(run.status, -2) << messages;
  } else {
    EXPECT_EQ(run.status, -3) << messages;
    std::size_t warnings = 0;
    for (std::size_t at = messages.find(R"("etype": "warning")"); at != std::string::npos;
         at = messages.find(R"("etype": "warning")", at + 1))
      ++warnings;
    EXPECT_EQ(warnings, 1u) << messages;
    EXPECT_NE(messages.find(warning), std::string::npos) << messages;
  }
  EXPECT_NEAR(run.real_scalar("SCALAR_LOGLIK"), ref.loglik, kLoglikBound);
  const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
  const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA");
  ASSERT_EQ(labels.size(), ref.theta.size()) << run.json("TABLE_VARCOMP");
  if (!parameters) return;
  for (std::size_t k = 0; k < ref.theta.size(); ++k)
    EXPECT_NEAR(sigma[k], ref.theta[k], parameter_bound(ref, k))
        << labels[k] << " is " << sigma[k] << " where the dense optimum is " << ref.theta[k];
}

// Pass k + 1 of a fit moved its correlations by `scale` times the AI step
// of the dense scores and AI matrix at the parameters of pass k.
void expect_ai_step(const StructuredModel& m, const std::vector<FirstPass>& passes, std::size_t k, wp scale) {
  const std::vector<wp> t = theta_at(passes[k]), next = theta_at(passes[k + 1]);
  const dense_reml_detail::AtTheta at = dense_reml_detail::evaluate_v(m.y, m.X, m.v(t));
  ASSERT_TRUE(at.ok);
  std::vector<wp> score;
  Dense ai;
  structured_scores(m, t, at, score, ai);
  const std::vector<wp> step = dense_reml_detail::times(inverse(ai), score);
  for (std::size_t j = 1; j < t.size(); ++j)
    EXPECT_NEAR(next[j], t[j] + scale * step[j], 1e-7 * (std::abs(step[j]) + 1e-6))
        << "parameter " << j << " after pass " << passes[k].iteration;
}

// From pass 4 on (the first passes shrink their steps by design), each
// pass of a contracting fit moved its correlations by the full AI step of
// the dense scores and AI matrix of the pass before: nothing bounds, halves
// or damps the update near the optimum.
void expect_full_ai_steps(const StructuredModel& m, const std::vector<FirstPass>& passes) {
  for (std::size_t k = 3; k + 1 < passes.size(); ++k) expect_ai_step(m, passes, k, 1.0);
}

// A fit that swings about the optimum (the full AI step overshooting more
// than twofold) was handed half steps, and each pass handed one moved its
// correlations by half the AI step of the dense scores and AI matrix.
void expect_half_steps_while_swinging(const StructuredModel& m, const std::vector<FirstPass>& passes) {
  std::size_t halved = 0;
  for (std::size_t k = 0; k + 1 < passes.size(); ++k) {
    if (passes[k].step != 0.5) continue;
    ++halved;
    expect_ai_step(m, passes, k, 0.5);
  }
  EXPECT_GE(halved, 1u) << "no half step";
}

// Every pass hands its update the dense log-likelihood, scores and AI
// matrix at its own parameters, and the fit ends at the dense optimum,
// without a warning, whether the records come in order, shuffled or with a
// response missing.  A residual of one structure with a parameter of its
// own once took the working variables of a plain residual: the pass had
// none for the correlation, the AI matrix was singular and the fit stopped
// in pass 1 at the start value.  A missing response once counted as an
// observation of zero, and the coordinates of the distance-based forms
// were taken in file order.  The forms whose full AI step overshoots
// (`swings`) once kept swinging about the optimum with full steps.  The
// cut-off forms end with the warning that their likelihood is not smooth in
// the range, which they give whatever the fit.
TEST(CorrelatedResidualFits, ReachTheDenseOptimumInAnyRecordOrder) {
  const DISTANCE along = [](const Plot& a, const Plot& b) { return static_cast<wp>(std::abs(a.idx - b.idx)); };
  const DISTANCE rows = [](const Plot& a, const Plot& b) { return std::abs(a.fy - b.fy); };
  const DISTANCE cols = [](const Plot& a, const Plot& b) { return std::abs(a.fx - b.fx); };
  const DISTANCE city = [](const Plot& a, const Plot& b) { return std::abs(a.fx - b.fx) + std::abs(a.fy - b.fy); };
  const DISTANCE euclid = [](const Plot& a, const Plot& b) { return std::hypot(a.fx - b.fx, a.fy - b.fy); };
  const DISTANCE squared = [](const Plot& a, const Plot& b) {
    return (a.fx - b.fx) * (a.fx - b.fx) + (a.fy - b.fy) * (a.fy - b.fy);
  };
  const DISTANCE cols2 = [](const Plot& a, const Plot& b) { return (a.fx - b.fx) * (a.fx - b.fx); };
  const DISTANCE rows2 = [](const Plot& a, const Plot& b) { return (a.fy - b.fy) * (a.fy - b.fy); };
  // The autoregression of order 2 along the series, rho = (phi1, phi2):
  // the autocorrelations of the stationary process, r_0 = 1, r_1 = phi1 /
  // (1 - phi2), r_k = phi1 r_(k-1) + phi2 r_(k-2), and their derivatives by
  // the same recurrence differentiated.
  const FORM ar2 = [](const Plot& a, const Plot& b, const std::vector<wp>& rho, std::vector<wp>& d) {
    const wp p1 = rho[0], p2 = rho[1];
    const i8 lag = std::abs(a.idx - b.idx);
    wp r0 = 1.0, r1 = p1 / (1.0 - p2);
    wp a0 = 0.0, a1 = 1.0 / (1.0 - p2), b0 = 0.0, b1 = p1 / ((1.0 - p2) * (1.0 - p2));  // d/dphi1, d/dphi2
    if (lag == 0) {
      d = {0.0, 0.0};
      return 1.0;
    }
    for (i8 k = 2; k <= lag; ++k) {
      const wp r2 = p1 * r1 + p2 * r0, a2 = p1 * a1 + r1 + p2 * a0, b2 = p1 * b1 + r0 + p2 * b0;
      r0 = r1, r1 = r2, a0 = a1, a1 = a2, b0 = b1, b1 = b2;
    }
    d = {a1, b1};
    return r1;
  };
  // The moving average of order 1, y_k = e_k - theta e_(k-1): the
  // correlation -theta / (1 + theta^2) of neighbours, none beyond.
  const FORM ma1 = [](const Plot& a, const Plot& b, const std::vector<wp>& rho, std::vector<wp>& d) {
    const wp t = rho[0], s = 1.0 + t * t;
    const i8 lag = std::abs(a.idx - b.idx);
    d = {lag == 1 ? -(1.0 - t * t) / (s * s) : 0.0};
    return lag == 0 ? 1.0 : lag == 1 ? -t / s : 0.0;
  };
  // One correlation between every two records.
  const FORM uniform = [](const Plot& a, const Plot& b, const std::vector<wp>& rho, std::vector<wp>& d) {
    d = {a.idx == b.idx ? 0.0 : 1.0};
    return a.idx == b.idx ? 1.0 : rho[0];
  };
  // The cut-off forms of the Euclidean distance h, with t = h / phi for a
  // range phi and no correlation from t = 1 on: spherical 1 - 1.5 t +
  // 0.5 t^3, circular 1 - (2/pi) (t sqrt(1 - t^2) + asin t), pi taken to
  // ten digits in 2/pi as the circular form defines it.  Their likelihood
  // is not smooth in the range, and each form says so in a warning.
  const wp two_over_pi = 2.0 / 3.141592654;
  const auto cutoff = [euclid, two_over_pi](bool spherical) {
    return FORM([euclid, spherical, two_over_pi](const Plot& a, const Plot& b, const std::vector<wp>& rho,
                                                 std::vector<wp>& d) {
      const wp h = euclid(a, b), phi = rho[0], t = h / phi;
      d = {0.0};
      if (t >= 1.0) return 0.0;
      const wp s = std::sqrt(1.0 - t * t);
      // d/dphi = -(t / phi) d/dt.
      d[0] = spherical ? 1.5 * t * (1.0 - t * t) / phi : 2.0 * two_over_pi * t * s / phi;
      return spherical ? 1.0 - 1.5 * t + 0.5 * t * t * t : 1.0 - two_over_pi * (t * s + std::asin(t));
    });
  };
  using ADMISSIBLE = std::function<bool(const std::vector<wp>&)>;
  const ADMISSIBLE correlations = [](const std::vector<wp>& rho) {
    for (const wp r : rho)
      if (r <= 0.0 || r >= 0.999) return false;
    return true;
  };
  // The stationary region that the autoregression of order 2 keeps to.
  const ADMISSIBLE stationary = [](const std::vector<wp>& rho) {
    return std::abs(rho[0] + rho[1]) < 0.99 && std::abs(rho[1] - rho[0]) < 0.99;
  };
  const ADMISSIBLE invertible = [](const std::vector<wp>& rho) { return std::abs(rho[0]) < 0.99; };
  const ADMISSIBLE range = [](const std::vector<wp>& rho) { return rho[0] > 0.0; };
  struct Case {
    std::string residual;
    std::vector<std::string> keys;  // of the correlations' labels, in order
    FORM form;
    bool swings = false;
    ADMISSIBLE admissible;
    std::vector<wp> start = {};  // of the dense fit's correlations (all 0.3 when empty)
    std::string warning = "";    // that the form draws whatever the fit
    bool through_origin = false;  // fixed fx alone, the yields taken 8 lower
  };
  const std::string rough = "does not have a smooth Likelihood function because of the range parameter";
  const bool swinging = true;
  const std::vector<Case> cases = {
      {"ar1(idx)", {"AR_R"}, power_form({along}), false, correlations},
      {"exp(idx)", {"EXP_R"}, power_form({along}), false, correlations},
      {"iexp(fx,fy)", {"EXP_R"}, power_form({city}), false, correlations},
      {"ieuc(fx,fy)", {"EUC_R"}, power_form({euclid}), swinging, correlations},
      {"igau(fx,fy)", {"GAU_R"}, power_form({squared}), false, correlations},
      // Anisotropic forms: a correlation across the columns, one across the
      // rows; both shown as correlations, not times the residual variance.
      {"aexp(fx,fy)", {"EXP_R", "EXP_R"}, power_form({cols, rows}), swinging, correlations},
      {"agau(fx,fy)", {"GAU_R", "GAU_R"}, power_form({cols2, rows2}), false, correlations},
      {"ar1(R):ar1(C)", {"AR_R", "AR_R"}, power_form({rows, cols}), swinging, correlations},
      {"exp(R):exp(C)", {"EXP_R", "EXP_R"}, power_form({rows, cols}), swinging, correlations},
      // Of covariates: each size measured from the data, no warning of a
      // structure on a single level.
      {"exp(fy):exp(fx)", {"EXP_R", "EXP_R"}, power_form({rows, cols}), swinging, correlations},
      {"ar1(R):exp(fx)", {"AR_R", "EXP_R"}, power_form({rows, cols}), swinging, correlations},
      // The autoregressive coefficients themselves.
      {"ar2(idx)", {"AR_R", "AR_R"}, ar2, false, stationary},
      {"ma1(idx)", {"MA_R"}, ma1, false, invertible, {-0.3}},
      {"sph(fx,fy)", {"SPH_U"}, cutoff(true), false, range, {3.0}, rough},
      {"cir(fx,fy)", {"CIR_U"}, cutoff(false), false, range, {3.0}, rough},
      // With an intercept a uniform correlation is one with the mean (the
      // fit aborts, FitsThatStopShortEndWithAWarning); through the origin
      // in fx, it holds the level of the yields that fx leaves over.
      {"corv(idx)", {"COR_R"}, uniform, false, correlations, {}, "", true},
  };
  struct Layout {
    std::string name;
    bool shuffled;
    i8 missing;  // the plot whose yield is missing (0: none)
  };
  const std::vector<Layout> layouts = {
      {"in order", false, 0}, {"shuffled", true, 0}, {"a response missing", false, 8}, {"both", true, 23}};
  for (const Case& c : cases) {
    for (const Layout& l : layouts) {
      SCOPED_TRACE(c.residual + ", " + l.name);
      std::vector<Plot> plots = field_plots();
      if (c.through_origin)
        for (Plot& p : plots) p.y -= 8.0;
      if (l.missing > 0) plots[static_cast<std::size_t>(l.missing - 1)].missing = true;
      const StructuredModel m = correlation_model(plots, c.keys.size(), c.form, c.admissible, c.through_origin);
      std::vector<wp> start{2.0};
      if (c.start.empty()) {
        start.resize(1 + c.keys.size(), 0.3);
      } else {
        start.insert(start.end(), c.start.begin(), c.start.end());
      }
      const StructuredFit ref = dense_reml_structured(m, start);
      ASSERT_TRUE(ref.converged);
      // An inner optimum: each parameter 0.05 from the edge of its region.
      for (std::size_t k = 1; k < ref.theta.size(); ++k)
        for (const wp shift : {-0.05, 0.05}) {
          std::vector<wp> near = ref.theta;
          near[k] += shift;
          ASSERT_TRUE(m.admissible(near)) << "parameter " << k << " at " << ref.theta[k];
        }
      if (l.shuffled) std::shuffle(plots.begin(), plots.end(), std::mt19937(11));

      RecordedRun run(plots_job(c.residual, false, kExtra, c.through_origin ? "fx-1" : ""),
                      {{"plots.csv", plots_csv(plots)}});
      ASSERT_GE(run.all.size(), 3u) << run.json("ERROR_INFORMATION");
      for (const FirstPass& p : run.all) {
        SCOPED_TRACE("pass " + std::to_string(p.iteration));
        ASSERT_EQ(p.params.size(), start.size());
        expect_pass_of(m, p);
      }
      if (c.swings) {
        expect_half_steps_while_swinging(m, run.all);
      } else {
        expect_full_ai_steps(m, run.all);
      }
      expect_dense_optimum(run, ref, true, c.warning);
      const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
      ASSERT_EQ(labels.size(), start.size());
      EXPECT_NE(labels[0].find("SCA_V"), std::string::npos) << labels[0];
      for (std::size_t k = 1; k < start.size(); ++k)
        EXPECT_NE(labels[k].find(c.keys[k - 1]), std::string::npos) << labels[k];
    }
  }
}

// Two trials of the 30 plots, from the default start values and with the
// records shuffled.  Sectioned residuals at(rep):f give each section its
// own variance and correlation: the dense REML of V = diag over the
// sections of sigma2_s C(rho_s), theta = (sigma2_1, rho_1, sigma2_2, rho_2),
// in the order of the variance table.  The product id(rep):f shares them:
// V = I (x) sigma2 C(rho), theta = (sigma2, rho).  Its points of two
// coordinates once counted as one column of the product, so that the
// layout failed.
TEST(CorrelatedResidualFits, TrialsOfOneFieldSectionedOrInAProduct) {
  const DISTANCE along = [](const Plot& a, const Plot& b) { return static_cast<wp>(std::abs(a.idx - b.idx)); };
  const DISTANCE city = [](const Plot& a, const Plot& b) { return std::abs(a.fx - b.fx) + std::abs(a.fy - b.fy); };
  const DISTANCE euclid = [](const Plot& a, const Plot& b) { return std::hypot(a.fx - b.fx, a.fy - b.fy); };
  // The trials of the model (trial by trial), then as the file holds them.
  // The second trial: the yields of the first in reverse order, one higher.
  std::vector<std::pair<i8, Plot>> ordered;
  const std::vector<Plot> plots = field_plots();
  for (const Plot& p : plots) ordered.emplace_back(1, p);
  for (const Plot& p : plots) {
    Plot q = p;
    q.y = plots[static_cast<std::size_t>(kRows * kCols - p.idx)].y + 1.0;
    ordered.emplace_back(2, q);
  }
  const i8 n = static_cast<i8>(ordered.size());
  std::vector<wp> y;
  std::vector<i8> reps;
  for (const auto& [rep, p] : ordered) {
    y.push_back(p.y);
    reps.push_back(rep);
  }
  std::vector<std::pair<i8, Plot>> records = ordered;
  std::shuffle(records.begin(), records.end(), std::mt19937(5));
  const std::string header = "idx,R,C,fx,fy,yield\n";
  std::string csv = "rep," + header;
  for (const auto& [rep, p] : records) csv += std::to_string(rep) + "," + plots_csv({p}).substr(header.size());
  struct Case {
    std::string residual;
    DISTANCE distance;
    bool shared;  // one variance and correlation for both trials
  };
  const std::vector<Case> cases = {{"at(rep):ar1(idx)", along, false},
                                   {"at(rep):iexp(fx,fy)", city, false},
                                   {"at(rep):ieuc(fx,fy)", euclid, false},
                                   {"id(rep):iexp(fx,fy)", city, true}};
  for (const auto& [residual, distance, shared] : cases) {
    SCOPED_TRACE(residual);
    const i8 nparams = shared ? 2 : 4;
    const auto correlation = [&](const std::vector<wp>& t, i8 derivative) {
      // derivative 0: V; k = 1 ... nparams: dV/dtheta_k.
      Dense v(n);
      for (i8 i = 1; i <= n; ++i)
        for (i8 j = 1; j <= n; ++j) {
          const auto& [ri, pi] = ordered[static_cast<std::size_t>(i - 1)];
          const auto& [rj, pj] = ordered[static_cast<std::size_t>(j - 1)];
          if (ri != rj) continue;
          const std::size_t k = shared ? 0 : static_cast<std::size_t>(2 * (ri - 1));
          const wp d = distance(pi, pj), c = std::pow(t[k + 1], d);
          if (derivative == 0) v(i, j) = t[k] * c;
          if (derivative == static_cast<i8>(k) + 1) v(i, j) = c;
          if (derivative == static_cast<i8>(k) + 2) v(i, j) = i == j ? 0.0 : t[k] * d * c / t[k + 1];
        }
      return v;
    };
    StructuredModel m;
    m.y = y;
    m.X = join(ones(n), indicator(reps, 2, true));
    m.v = [&](const std::vector<wp>& t) { return correlation(t, 0); };
    m.derivatives = [&](const std::vector<wp>& t) {
      std::vector<Dense> d;
      for (i8 k = 1; k <= nparams; ++k) d.push_back(correlation(t, k));
      return d;
    };
    m.admissible = [](const std::vector<wp>& t) {
      for (std::size_t k = 0; k < t.size(); k += 2)
        if (t[k] <= 0.0 || t[k + 1] <= 0.0 || t[k + 1] >= 0.999) return false;
      return true;
    };
    std::vector<wp> start{2.0, 0.3, 2.0, 0.3};
    start.resize(static_cast<std::size_t>(nparams));
    const StructuredFit ref = dense_reml_structured(m, start);
    ASSERT_TRUE(ref.converged);

    RecordedRun run(plots_job(residual, true), {{"plots.csv", csv}});
    expect_dense_optimum(run, ref);
  }
}

// Four trials within each of 30 plots: plot effects and a residual
// variance growing with the trial, the records trial by trial.
constexpr i8 kPlots = 30, kTrials = 4;
struct TrialRecord {
  i8 idx, rep;
  wp y;
};

std::vector<TrialRecord> simulated_trials() {
  std::vector<TrialRecord> records;
  std::mt19937 gen(245);
  std::normal_distribution<wp> z(0.0, 1.0);
  std::vector<wp> plot(kPlots);
  for (wp& u : plot) u = 1.2 * z(gen);
  for (i8 r = 1; r <= kTrials; ++r)
    for (i8 i = 1; i <= kPlots; ++i)
      records.push_back({i, r, std::round(100.0 * (10.0 + 0.5 * static_cast<wp>(r) + plot[static_cast<std::size_t>(i - 1)] +
                                                    (0.6 + 0.2 * static_cast<wp>(r)) * z(gen))) /
                                   100.0});
  return records;
}

std::string trials_csv(const std::vector<TrialRecord>& records) {
  std::string csv = "rep,idx,yield\n";
  for (const TrialRecord& r : records) {
    char line[64];
    std::snprintf(line, sizeof line, "%lld,%lld,%.2f\n", static_cast<long long>(r.rep), static_cast<long long>(r.idx), r.y);
    csv += line;
  }
  return csv;
}

// The job of trials.csv with the residual id(idx):form; `extra` goes
// before the model (initial values, ...).
std::string trials_job(const std::string& form, const std::string& extra = "") {
  return R"J({"data_file": {"name": "trials.csv", "skip": 1},
      "dataset": {"variables": [
        {"name": "rep", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 4},
        {"name": "idx", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 30}, {"name": "yield"}]},
      "options": {)J" + kExtra + R"J(}, )J" +
         extra + R"J("model": {"response": "yield", "fixed": "rep", "residual": "id(idx):)J" + form + R"J("}})J";
}

// A residual whose structure has variances of its own (unstructured,
// Cholesky, antedependence, correlations with variances) over 4 trials
// within each of 30 plots: the residual variance would be confounded with
// them, so it is held at 1 and the structure fitted alone, from the default
// start values.  The four forms span the same matrices, so they reach the
// same optimum: the dense REML of V = I (x) Sigma, Sigma unstructured; the
// unstructured one shows Sigma's elements themselves.  The records come
// trial by trial and are taken plot by plot.
TEST(CorrelatedResidualFits, StructuresWithVariancesHoldTheResidualScale) {
  const std::vector<TrialRecord> records = simulated_trials();
  const std::string csv = trials_csv(records);
  const i8 n = static_cast<i8>(records.size());
  std::vector<wp> y;
  std::vector<i8> reps;
  for (const TrialRecord& r : records) {
    y.push_back(r.y);
    reps.push_back(r.rep);
  }
  const Mat X = join(ones(n), indicator(reps, kTrials, true));
  // D_k for the element (a, b) of Sigma, the lower triangle row by row.
  std::vector<Dense> D;
  for (i8 a = 1; a <= kTrials; ++a)
    for (i8 b = 1; b <= a; ++b) {
      Dense d(n);
      for (i8 i = 1; i <= n; ++i)
        for (i8 j = 1; j <= n; ++j) {
          const TrialRecord &p = records[static_cast<std::size_t>(i - 1)], &q = records[static_cast<std::size_t>(j - 1)];
          if (p.idx == q.idx && ((p.rep == a && q.rep == b) || (p.rep == b && q.rep == a))) d(i, j) = 1.0;
        }
      D.push_back(d);
    }
  const auto sigma_of = [](const std::vector<wp>& t) {
    Dense S(kTrials);
    std::size_t k = 0;
    for (i8 a = 1; a <= kTrials; ++a)
      for (i8 b = 1; b <= a; ++b) S(a, b) = S(b, a) = t[k++];
    return S;
  };
  const StructuredModel m =
      linear_model(y, X, D, [&](const std::vector<wp>& t) { return !cholesky_pivots(sigma_of(t)).empty(); });
  std::vector<wp> start;
  for (i8 a = 1; a <= kTrials; ++a)
    for (i8 b = 1; b <= a; ++b) start.push_back(a == b ? 2.0 : 1.0);
  const StructuredFit ref = dense_reml_structured(m, start);
  ASSERT_TRUE(ref.converged);

  // Cholesky and antedependence forms of full order.
  for (const std::string form : {"us(rep)", "chol(rep,3)", "ante(rep,3)", "corgh(rep)"}) {
    SCOPED_TRACE(form);
    RecordedRun run(trials_job(form), {{"trials.csv", csv}});
    // The structure's parameters alone: the held scale is no row.
    expect_dense_optimum(run, ref, form == "us(rep)");
  }
}

// Initial values of a Cholesky or antedependence residual that form no
// covariance matrix (a covariance of 10 between trials whose variances are
// near 1) stop the fit with a failure that names the structure and what to
// change, not with a failure of the absorption alone.
TEST(CorrelatedResidualFits, StartsThatAreNoCovarianceMatrixAreNamed) {
  const std::string csv = trials_csv(simulated_trials());
  for (const std::string kind : {"chol", "ante"}) {
    SCOPED_TRACE(kind);
    const std::string form = kind + "(rep,1)";
    std::string tag = kind + "_V";
    for (char& ch : tag) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string start = R"("initial_values": [{"term": "id(idx):)" + form + "!rep,1_2_1!" + tag +
                              R"(", "value": 10.0}], )";
    RecordedRun run(trials_job(form, start), {{"trials.csv", csv}});
    const std::string messages = run.json("ERROR_INFORMATION");
    EXPECT_GT(run.status, 0) << messages;
    EXPECT_NE(messages.find("the initial values of " + form + " in id(idx):" + form +
                            " do not form a positive definite covariance matrix"),
              std::string::npos)
        << messages;
    EXPECT_NE(messages.find("change its initial values to a positive definite matrix of order 4"), std::string::npos)
        << messages;
  }
}

// A fit that stops short or aborts ends with a warning (the host exits 3),
// whatever the residual: stopped by its iteration limit before the
// log-likelihood settled, or aborted for a parameter the data cannot tell
// from the mean (a uniform correlation over the whole series, with or
// without a variance of its own, which a whole residual leaves to the
// residual variance; a variance per record).
TEST(CorrelatedResidualFits, FitsThatStopShortEndWithAWarning) {
  struct Case {
    std::string residual, options, expected;
    bool trials;
  };
  const std::string limit = R"("maxiterations": 2)";
  const std::string not_converged = "LogL not converged", aborted = "iteration aborted because of singularities";
  const std::vector<Case> cases = {{"ar1(idx)", limit, not_converged, false},
                                   {"iexp(fx,fy)", limit, not_converged, false},
                                   {"ar1(R):ar1(C)", limit, not_converged, false},
                                   {"at(rep):ar1(idx)", limit, not_converged, true},
                                   {"cor(idx)", "", aborted, false},
                                   {"corv(idx)", "", aborted, false},
                                   {"diag(idx)", "", aborted, false}};
  const std::vector<Plot> plots = field_plots();
  std::string trials = "rep,idx,R,C,fx,fy,yield\n";
  const std::string rows = plots_csv(plots).substr(trials.size() - 4);
  for (const char* rep : {"1,", "2,"}) {
    for (std::size_t at = 0; at < rows.size();) {
      const std::size_t end = rows.find('\n', at) + 1;
      trials += rep + rows.substr(at, end - at);
      at = end;
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.residual);
    std::string job = plots_job(c.residual, c.trials);
    if (!c.options.empty()) job.replace(job.find(kExtra), kExtra.size(), kExtra + ", " + c.options);
    RecordedRun run(job, {{"plots.csv", c.trials ? trials : plots_csv(plots)}});
    const std::string messages = run.json("ERROR_INFORMATION");
    EXPECT_EQ(run.status, -3) << messages;
    EXPECT_NE(messages.find(c.expected), std::string::npos) << messages;
  }
}

// The range of a cut-off form is no variance: the table shows it as fitted
// (SIGMA equal to GAMMA) and labels it as a parameter of the form, not as a
// variance scaled by the residual variance.
TEST(CorrelatedResidualFits, RangesAreShownAsFitted) {
  for (const std::string form : {"sph", "cir"}) {
    SCOPED_TRACE(form);
    RecordedRun run(plots_job(form + "(fx,fy)"), {{"plots.csv", plots_csv(field_plots())}});
    ASSERT_FALSE(run.all.empty()) << run.json("ERROR_INFORMATION");
    const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
    const std::vector<wp> gamma = run.reals("TABLE_VARCOMP:GAMMA"), sigma = run.reals("TABLE_VARCOMP:SIGMA");
    ASSERT_EQ(labels.size(), 2u) << run.json("TABLE_VARCOMP");
    ASSERT_EQ(sigma.size(), 2u);
    EXPECT_GT(sigma[0], 1.0);  // the residual variance, far from 1
    std::string tag = form + "_U";
    for (char& ch : tag) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_NE(labels[1].find(tag), std::string::npos) << labels[1];
    EXPECT_EQ(sigma[1], gamma[1]) << labels[1];
    EXPECT_GT(sigma[1], 1.0);  // a range spanning neighbours
  }
}

}  // namespace
}  // namespace miv::testref

namespace miv::testref {
namespace {

// The Euclidean distances between the plots, in their order.
Dense euclidean_distances(const std::vector<Plot>& plots) {
  const i8 n = static_cast<i8>(plots.size());
  Dense h(n);
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= n; ++j) {
      const Plot &a = plots[static_cast<std::size_t>(i - 1)], &b = plots[static_cast<std::size_t>(j - 1)];
      h(i, j) = std::hypot(a.fx - b.fx, a.fy - b.fy);
    }
  return h;
}

// The fit of a Matern term ended without a warning at the dense optimum:
// its log-likelihood, and the SIGMA rows `rows` (theta's parameters in
// order, the fixed nu between them at row nu_row) to the bounds
// above; nu exactly as given.
void expect_matern_optimum(RecordedRun& run, const StructuredFit& ref, const std::vector<std::size_t>& rows,
                           std::size_t nu_row, wp nu) {
  ASSERT_FALSE(run.all.empty()) << run.json("ERROR_INFORMATION");
  EXPECT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  EXPECT_GE(run.status, -2) << run.json("ERROR_INFORMATION");
  EXPECT_NEAR(run.real_scalar("SCALAR_LOGLIK"), ref.loglik, kLoglikBound);
  const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
  const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA");
  ASSERT_EQ(labels.size(), rows.size() + 1) << run.json("TABLE_VARCOMP");
  ASSERT_EQ(sigma.size(), rows.size() + 1);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const std::size_t r = rows[k];
    EXPECT_NEAR(sigma[r], ref.theta[k], parameter_bound(ref, k))
        << labels[r] << " is " << sigma[r] << " where the dense optimum is " << ref.theta[k];
  }
  EXPECT_EQ(sigma[nu_row], nu) << labels[nu_row];
  EXPECT_NE(labels[nu_row].find("MAT"), std::string::npos) << labels[nu_row];
}

// The dense model of a Matern residual with a closed form rho of t = h/phi
// (and t d rho/dt) over the distances h: V = sigma2 rho(h/phi), theta =
// (sigma2, phi).
StructuredModel matern_residual_model(const Dense& h, std::vector<wp> y, const std::function<wp(wp)>& rho,
                                      const std::function<wp(wp)>& drho_dt) {
  StructuredModel m;
  m.y = std::move(y);
  m.X = ones(h.n);
  m.v = [h, rho](const std::vector<wp>& t) {
    Dense v = h;
    for (wp& x : v.v) x = t[0] * rho(x / t[1]);
    return v;
  };
  m.derivatives = [h, rho, drho_dt](const std::vector<wp>& t) {
    Dense d1 = h, d2 = h;
    for (wp& x : d1.v) x = rho(x / t[1]);
    // d rho(h/phi)/d phi = -(t d rho/dt)/phi.
    for (wp& x : d2.v) x = -t[0] * drho_dt(x / t[1]) / t[1];
    return std::vector<Dense>{d1, d2};
  };
  m.admissible = [](const std::vector<wp>& t) { return t[0] > 0.0 && t[1] > 0.0; };
  return m;
}

// The Matern form mtrn(fx,fy,nu=...) as the residual, its smoothness held
// at nu and its range phi estimated, against the dense REML of
// V = sigma2 C, C_ij = rho(h_ij/phi) with h the Euclidean distance:
// rho(t) = exp(-t) at nu = 0.5 and (1 + t) exp(-t) at nu = 1.5, the closed
// forms of t^nu K_nu(t) / (2^(nu-1) Gamma(nu)); theta = (sigma2, phi).
// The call was once refused as an unknown term; its settings must reach the
// structure (nu fixed at the value given, not started at a default and
// estimated), in any record order.
TEST(CorrelatedResidualFits, MaternFormsReachTheDenseOptimum) {
  struct Case {
    std::string call;
    wp nu;
    std::function<wp(wp)> rho, drho_dt;  // rho(t) and t d rho/dt
  };
  // At nu = 0.5 the form is ieuc in another parameter: its fit swings
  // about the optimum as that one does, and reaches it by half steps.
  const std::vector<Case> cases = {
      {"mtrn(fx,fy)", 0.5, [](wp t) { return std::exp(-t); }, [](wp t) { return -t * std::exp(-t); }},
      {"mtrn(fx,fy,nu=1.5)", 1.5, [](wp t) { return (1.0 + t) * std::exp(-t); },
       [](wp t) { return -t * t * std::exp(-t); }},
      {"mtrn(fx,fy,phi=2,nu=1.5)", 1.5, [](wp t) { return (1.0 + t) * std::exp(-t); },
       [](wp t) { return -t * t * std::exp(-t); }},
  };
  for (const Case& c : cases) {
    for (const bool shuffled : {false, true}) {
      SCOPED_TRACE(c.call + (shuffled ? ", shuffled" : ""));
      std::vector<Plot> plots = field_plots();
      std::vector<wp> y;
      for (const Plot& p : plots) y.push_back(p.y);
      const StructuredModel m = matern_residual_model(euclidean_distances(plots), y, c.rho, c.drho_dt);
      const StructuredFit ref = dense_reml_structured(m, {2.0, 1.0});
      ASSERT_TRUE(ref.converged);
      ASSERT_GT(ref.theta[1], 0.2);  // a range reaching the neighbours
      if (shuffled) std::shuffle(plots.begin(), plots.end(), std::mt19937(5));

      RecordedRun run(plots_job(c.call), {{"plots.csv", plots_csv(plots)}});
      expect_matern_optimum(run, ref, {0, 1}, 2, c.nu);  // sigma2, phi, nu
    }
  }
}

}  // namespace
}  // namespace miv::testref

namespace miv::testref {
namespace {

// A Matern call whose range or smoothness is not positive is refused with
// its reason, and the job fails.
TEST(CorrelatedResidualFits, MaternSettingsOutOfRangeAreRefused) {
  for (const auto& [call, reason] : {std::pair{"mtrn(fx,fy,nu=0)", "the smoothness nu must be positive"},
                                     std::pair{"mtrn(fx,fy,phi=-1)", "the range phi must be positive"}}) {
    SCOPED_TRACE(call);
    RecordedRun run(plots_job(call), {{"plots.csv", plots_csv(field_plots())}});
    EXPECT_GT(run.status, 0);
    const std::string messages = run.json("ERROR_INFORMATION");
    EXPECT_NE(messages.find("invalid function call in model"), std::string::npos) << messages;
    EXPECT_NE(messages.find(reason), std::string::npos) << messages;
  }
}

}  // namespace
}  // namespace miv::testref

namespace miv::testref {
namespace {

// The Matern form as a random term with a variance of its own,
// mtrnv(fx,fy,nu=1.5,init=0.8), on two records of each plot (the second
// shifted by a fixed pattern, so that the plot effects and the residual
// part): the dense REML of V = sigma2_g C + sigma2 I, C_ij = (1 + t) exp(-t)
// with t = h_ij/phi over the records, theta = (sigma2, phi, sigma2_g).  The
// form's settings lead its parameters and the initial value is the
// variance's; the variance once showed as its ratio to the residual
// variance.
TEST(CorrelatedResidualFits, MaternFormAsARandomTermReachesTheDenseOptimum) {
  std::vector<Plot> plots = field_plots();
  const std::size_t first = plots.size();
  for (std::size_t k = 0; k < first; ++k) {
    Plot p = plots[k];
    p.idx += static_cast<i8>(first);
    p.y += static_cast<wp>(static_cast<i8>(k * 7 % 5) - 2) * 0.6;
    plots.push_back(p);
  }
  const i8 n = static_cast<i8>(plots.size());
  const Dense h = euclidean_distances(plots);
  const auto rho = [](wp t) { return (1.0 + t) * std::exp(-t); };
  StructuredModel m;
  for (const Plot& p : plots) m.y.push_back(p.y);
  m.X = ones(n);
  m.v = [h, rho, n](const std::vector<wp>& t) {
    Dense v = h;
    for (wp& x : v.v) x = t[2] * rho(x / t[1]);
    for (i8 i = 1; i <= n; ++i) v(i, i) += t[0];
    return v;
  };
  m.derivatives = [h, rho, n](const std::vector<wp>& t) {
    Dense e(n), d_phi = h, d_g = h;
    for (i8 i = 1; i <= n; ++i) e(i, i) = 1.0;
    for (wp& x : d_phi.v) {
      const wp s = x / t[1];
      x = t[2] * s * s * std::exp(-s) / t[1];
    }
    for (wp& x : d_g.v) x = rho(x / t[1]);
    return std::vector<Dense>{e, d_phi, d_g};
  };
  m.admissible = [](const std::vector<wp>& t) { return t[0] > 0.0 && t[1] > 0.0 && t[2] > 0.0; };
  const StructuredFit ref = dense_reml_structured(m, {0.5, 1.0, 2.0});
  ASSERT_TRUE(ref.converged);
  ASSERT_GT(ref.theta[1], 0.2);
  ASSERT_GT(ref.theta[2], 5.0 * ref.theta[0]);  // an interior optimum, the plot effects dominant

  const std::string job = R"J({"data_file": {"name": "plots.csv", "skip": 1},
    "dataset": {"variables": [
      {"name": "idx", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 60},
      {"name": "R", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 6},
      {"name": "C", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 5},
      {"name": "fx"}, {"name": "fy"}, {"name": "yield"}]},
    "options": {"extra": 14},
    "model": {"response": "yield", "fixed": "mu", "random": "mtrnv(fx,fy,nu=1.5,init=0.8)"}})J";
  RecordedRun run(job, {{"plots.csv", plots_csv(plots)}});
  expect_matern_optimum(run, ref, {0, 1, 3}, 2, 1.5);  // sigma2, phi, nu, sigma2_g
  ASSERT_FALSE(run.all.empty());
  // The first pass started from the given initial variance (as a ratio to
  // the residual variance, which starts at 1).
  bool started = false;
  for (const wp g : run.all.front().gammas) started = started || g == 0.8;
  EXPECT_TRUE(started);
}

}  // namespace
}  // namespace miv::testref

namespace miv::testref {
namespace {

// A one-dimensional series of 30 points along x, unevenly spaced (a gap
// after the 19th), with a smooth trend and a deterministic scatter.
struct SeriesPoint {
  i8 idx = 0;
  wp x = 0.0, y = 0.0;
};

std::vector<SeriesPoint> series_points(wp scatter = 2.0) {
  std::vector<SeriesPoint> p;
  std::uint32_t state = 12345u;
  for (i8 i = 1; i <= 30; ++i) {
    state = state * 1103515245u + 12345u;
    const wp u = static_cast<wp>((state >> 8) % 10000u) / 10000.0 - 0.5;
    const wp x = 1.5 * static_cast<wp>(i) + (i >= 20 ? 2.0 : 0.0) + 0.3 * static_cast<wp>(i % 3);
    p.push_back({i, x, 2.0 * std::sin(x / 4.0) + scatter * u});
  }
  return p;
}

std::string series_csv(const std::vector<SeriesPoint>& points) {
  std::string s = "idx,x,y\n";
  char line[96];
  for (const SeriesPoint& p : points) {
    std::snprintf(line, sizeof line, "%lld,%.2f,%.4f\n", static_cast<long long>(p.idx), p.x, p.y);
    s += line;
  }
  return s;
}

std::string series_job(const std::string& model) {
  return R"({"data_file": {"name": "series.csv", "skip": 1},
    "dataset": {"variables": [{"name": "idx", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 30},
      {"name": "x"}, {"name": "y"}]},
    "options": {"extra": 14},
    "model": {"response": "y", "fixed": "mu", )" +
         model + "}}";
}

// The x distances of the points, rounded as the data file holds them.
Dense series_distances(const std::vector<SeriesPoint>& points) {
  const i8 n = static_cast<i8>(points.size());
  Dense h(n);
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= n; ++j)
      h(i, j) = std::abs(std::round(100.0 * points[static_cast<std::size_t>(i - 1)].x) / 100.0 -
                         std::round(100.0 * points[static_cast<std::size_t>(j - 1)].x) / 100.0);
  return h;
}

// The Matern form on one coordinate, mtrn(fac(x)): the call leaves y out
// because its x is a fac() of the coordinate, and the points are the x
// values of the records.  As the residual and as a random term with its
// own variance (mtrnv, a residual beside it), nu fixed, against the dense
// REML with C_ij = rho(|x_i - x_j| / phi).  The residual once failed while
// its positions were set up, and a named nu once wrapped x twice in fac().
TEST(CorrelatedResidualFits, OneDimensionalMaternFormsReachTheDenseOptimum) {
  struct Case {
    std::string call;
    wp nu;
    std::function<wp(wp)> rho, drho_dt;  // rho(t) and t d rho/dt
  };
  const auto exp_rho = [](wp t) { return std::exp(-t); };
  const auto exp_d = [](wp t) { return -t * std::exp(-t); };
  const auto m15_rho = [](wp t) { return (1.0 + t) * std::exp(-t); };
  const auto m15_d = [](wp t) { return -t * t * std::exp(-t); };
  const std::vector<Case> cases = {{"mtrn(fac(x))", 0.5, exp_rho, exp_d},
                                   {"mtrn(fac(x),nu=1.5)", 1.5, m15_rho, m15_d},
                                   {"mtrn(fac(x),phi=3,nu=1.5)", 1.5, m15_rho, m15_d}};
  for (const Case& c : cases) {
    for (const bool shuffled : {false, true}) {
      SCOPED_TRACE(c.call + (shuffled ? ", shuffled" : ""));
      std::vector<SeriesPoint> points = series_points();
      std::vector<wp> y;
      for (const SeriesPoint& p : points) y.push_back(std::round(1e4 * p.y) / 1e4);
      const StructuredModel m = matern_residual_model(series_distances(points), y, c.rho, c.drho_dt);
      const StructuredFit ref = dense_reml_structured(m, {2.0, 2.0});
      ASSERT_TRUE(ref.converged);
      ASSERT_GT(ref.theta[1], 0.5);  // a range reaching the neighbours
      if (shuffled) std::shuffle(points.begin(), points.end(), std::mt19937(7));

      RecordedRun run(series_job(R"("residual": ")" + c.call + '"'), {{"series.csv", series_csv(points)}});
      expect_matern_optimum(run, ref, {0, 1}, 2, c.nu);  // sigma2, phi, nu
    }
  }

  // mtrnv(fac(x),nu=1.5) as a random term, on a series with more scatter:
  // V = sigma2_g C + sigma2 I, theta = (sigma2, phi, sigma2_g).
  const std::vector<SeriesPoint> points = series_points(3.0);
  const i8 n = static_cast<i8>(points.size());
  const Dense h = series_distances(points);
  StructuredModel m;
  for (const SeriesPoint& p : points) m.y.push_back(std::round(1e4 * p.y) / 1e4);
  m.X = ones(n);
  m.v = [h, m15_rho, n](const std::vector<wp>& t) {
    Dense v = h;
    for (wp& x : v.v) x = t[2] * m15_rho(x / t[1]);
    for (i8 i = 1; i <= n; ++i) v(i, i) += t[0];
    return v;
  };
  m.derivatives = [h, m15_rho, m15_d, n](const std::vector<wp>& t) {
    Dense e(n), d_phi = h, d_g = h;
    for (i8 i = 1; i <= n; ++i) e(i, i) = 1.0;
    for (wp& x : d_phi.v) x = -t[2] * m15_d(x / t[1]) / t[1];
    for (wp& x : d_g.v) x = m15_rho(x / t[1]);
    return std::vector<Dense>{e, d_phi, d_g};
  };
  m.admissible = [](const std::vector<wp>& t) { return t[0] > 0.0 && t[1] > 0.0 && t[2] > 0.0; };
  const StructuredFit ref = dense_reml_structured(m, {0.5, 2.0, 2.0});
  ASSERT_TRUE(ref.converged);
  ASSERT_GT(ref.theta[1], 0.5);
  ASSERT_GT(ref.theta[0], 0.05);  // an interior optimum with both variances
  RecordedRun run(series_job(R"j("random": "mtrnv(fac(x),nu=1.5)")j"), {{"series.csv", series_csv(points)}});
  SCOPED_TRACE("mtrnv(fac(x),nu=1.5)");
  // The range is loosely determined here (its standard error is most of
  // it): the extra passes carry the fit to the flat optimum.
  expect_matern_optimum(run, ref, {0, 1, 3}, 2, 1.5);  // sigma2, phi, nu, sigma2_g
}

}  // namespace
}  // namespace miv::testref

namespace miv::testref {
namespace {

// The Matern correlation c(nu) t^nu K_nu(t), t = h / phi, with its limit 1
// at h = 0.
wp matern(wp h, wp phi, wp nu) {
  if (h == 0.0) return 1.0;
  const wp t = h / phi;
  return std::pow(2.0, 1.0 - nu) / std::tgamma(nu) * std::pow(t, nu) * std::cyl_bessel_k(nu, t);
}

// The smoothness estimated with the range: the job frees nu by giving its
// parameter the constraint P under initial_values.  Each pass of the fit
// then forms the REML scores and AI matrix of theta = (sigma2, phi, nu) as
// the dense REML of V = sigma2 C(phi, nu) gives them, with the derivatives
// in phi and nu as central differences of the correlation, the nu
// derivative taken as 0 where the correlation is below 1e-4 and nu is no
// whole number, as the form does; the entries of nu to 1e-5, since the
// form takes its nu derivative as a forward difference where
// t^nu + t^-nu > 5.
TEST(CorrelatedResidualFits, MaternSmoothnessIsEstimatedWhenFreed) {
  const std::vector<SeriesPoint> points = series_points();
  const i8 n = static_cast<i8>(points.size());
  const Dense h = series_distances(points);
  StructuredModel m;
  for (const SeriesPoint& p : points) m.y.push_back(std::round(1e4 * p.y) / 1e4);
  m.X = ones(n);
  m.v = [h](const std::vector<wp>& t) {
    Dense v = h;
    for (wp& x : v.v) x = t[0] * matern(x, t[1], t[2]);
    return v;
  };
  m.derivatives = [h](const std::vector<wp>& t) {
    Dense d1 = h, d2 = h, d3 = h;
    const wp e1 = 1e-5 * t[1], e2 = 1e-5 * t[2];
    const bool whole = std::abs(t[2] - std::round(t[2])) <= 1e-6;
    for (wp& x : d1.v) x = matern(x, t[1], t[2]);
    for (wp& x : d2.v) x = t[0] * (matern(x, t[1] + e1, t[2]) - matern(x, t[1] - e1, t[2])) / (2 * e1);
    for (wp& x : d3.v) {
      const wp r = matern(x, t[1], t[2]);
      x = std::abs(r) < 1e-4 && !whole ? 0.0
                                       : t[0] * (matern(x, t[1], t[2] + e2) - matern(x, t[1], t[2] - e2)) / (2 * e2);
    }
    return std::vector<Dense>{d1, d2, d3};
  };

  // From a fractional start and from an integer one, whose nu derivative
  // the form takes from its closed sum.
  for (const std::string nu : {"0.8", "1"}) {
    SCOPED_TRACE("nu = " + nu);
    const std::string call = "mtrn(fac(x),nu=" + nu + ")";
    const std::string job = series_job(R"("residual": ")" + call + R"("}, "initial_values": [{"term": ")" + call +
                                       "!fac(x),nu=" + nu + R"(_2!MAT_U", "constraint": "P"}])");
    RecordedRun run(job.substr(0, job.size() - 2) + "}", {{"series.csv", series_csv(points)}});
    ASSERT_GE(run.all.size(), 2u) << run.json("ERROR_INFORMATION");
    for (std::size_t k = 0; k < 2; ++k) {
      const FirstPass& p = run.all[k];
      SCOPED_TRACE("pass " + std::to_string(p.iteration));
      const std::vector<wp> t = theta_at(p);
      ASSERT_EQ(t.size(), 3u);
      if (k == 0) {
        EXPECT_EQ(t[2], std::stod(nu));
      }
      expect_pass_of(m, p, 2, 1e-5);
    }
    // The parameter is shown as estimated, not fixed.
    const std::vector<std::string> bounds = run.texts("TABLE_VARCOMP:BOUND");
    ASSERT_EQ(bounds.size(), 3u);
    EXPECT_NE(bounds[2].rfind("F", 0), 0u) << bounds[2];
  }
}

}  // namespace
}  // namespace miv::testref
