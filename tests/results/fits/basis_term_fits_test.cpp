// Terms whose columns the data summary forms from the design points of a
// covariate, fitted end to end through the exported calls: pol in the fixed
// model, fac and spl as random terms.  The variance components (and the
// log-likelihood where the fixed design is the same) against a dense REML fit
// written here from the model's own X and Z: the orthogonal polynomials span
// the columns 1, x, x^2; fac is the incidence of the distinct values; the
// spline's Z at its knots (every distinct value) satisfies
// Z Z' = Q (Q'Q)^-1 R (Q'Q)^-1 Q'.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../../support/basis_trial.hpp"
#include "../../support/dense_reml.hpp"
#include "../../support/example_run.hpp"
#include "mivern_api.h"

namespace miv::testref {
namespace {

void quiet(std::int32_t* code, const char*, std::int32_t) { *code = 0; }

class BasisRun : public ExampleRun {
 public:
  BasisRun(const std::string& job, const std::string& data) : ExampleRun("basis_term_fit_") {
    open_job(job, {{"basis.txt", data}}, quiet);
    cmiv_process(&status, &h_, "", 0);
  }
  ~BasisRun() override { close(); }
  // The component labelled `label` (or label + "!...").
  wp sigma(const std::string& label) {
    const std::vector<std::string> labels = texts("TABLE_VARCOMP:LABEL");
    return reals("TABLE_VARCOMP:SIGMA")[row_of(labels, label)];
  }
};

struct Trial : BasisTrial {
  static std::string job(const std::string& fixed, const std::string& random) {
    return R"({"data_file": {"name": "basis.txt", "skip": 1},
  "dataset": {"variables": [{"name": "block", "field_type": "vt_string_factor"}, {"name": "x"}, {"name": "y"}]},
  "options": {"extra": 2},
  "model": {"response": "y", "fixed": ")" +
           fixed + R"(", "random": ")" + random + R"("}})";
  }
};

TEST(BasisTermFits, PolynomialFixedTerm) {
  const Trial d;
  BasisRun run(Trial::job("mu + pol(x,2)", "block"), d.text);
  // The constant and linear polynomials are aliased with mu and the main
  // effect x that the set-up adds: a notice of two singularities (status -2).
  ASSERT_EQ(run.status, -2) << run.json("ERROR_INFORMATION");
  EXPECT_NE(run.json("ERROR_INFORMATION").find("2 singularities detected in design matrix"), std::string::npos);
  const RemlModel m{d.y, d.powers(2), {3}, {indicator(d.block, 4)}};
  const RemlFit ref = dense_reml(m, {1.0, 1.0});
  ASSERT_TRUE(ref.converged);
  expect_rel(run.sigma("block"), ref.theta[0], 1e-6, "block");
  expect_rel(run.sigma("Residual"), ref.theta[1], 1e-6, "Residual");
}

TEST(BasisTermFits, PointFactorAndSplineRandomTerms) {
  const Trial d;
  struct CASE {
    const char* term;
    Mat z;
  };
  for (const CASE& k : {CASE{"fac(x)", indicator(d.point, 9)}, CASE{"spl(x)", d.spline_z()}}) {
    SCOPED_TRACE(k.term);
    BasisRun run(Trial::job("mu + x", std::string("block + ") + k.term), d.text);
    ASSERT_TRUE(run.status == 0 || run.status == -1) << run.json("ERROR_INFORMATION");  // notes at most
    const RemlModel m{d.y, d.powers(1), {1, 1}, {indicator(d.block, 4), k.z}};
    const RemlFit ref = dense_reml(m, {1.0, 0.5, 1.0});
    ASSERT_TRUE(ref.converged);
    expect_rel(run.sigma("block"), ref.theta[0], 1e-6, "block");
    expect_rel(run.sigma(k.term), ref.theta[1], 1e-6, k.term);
    expect_rel(run.sigma("Residual"), ref.theta[2], 1e-6, "Residual");
    EXPECT_NEAR(run.real_scalar("SCALAR_LOGLIK"), ref.loglik, 1e-8 * std::abs(ref.loglik));
  }
}

// Two records at each of the values 1 ... n with a trend and a deterministic
// scatter, x written by `x_of(v, r)` (the value itself unless it says
// otherwise) and the value again as the factor xf.
std::string two_records_a_value(int n, const std::function<double(int, int)>& x_of) {
  std::string text = "x xf y\n";
  for (int v = 1; v <= n; ++v)
    for (int r = 0; r < 2; ++r) {
      const wp e = 1.2 * std::sin(0.37 * v * v + 1.9 * r) + 0.9 * std::cos(2.3 * v);
      char line[80];
      std::snprintf(line, sizeof line, "%.2f %d %.4f\n", x_of(v, r), v, 5.0 + 0.01 * v + e);
      text += line;
    }
  return text;
}

// The job of those records: the fixed terms and one random term.
std::string value_job(const std::string& fixed, const std::string& random) {
  return R"({"data_file": {"name": "basis.txt", "skip": 1},
  "dataset": {"variables": [{"name": "x"}, {"name": "xf", "field_type": "vt_integer_factor"}, {"name": "y"}]},
  "model": {"response": "y", "fixed": ")" +
         fixed + R"(", "random": ")" + random + R"("}})";
}

// More distinct points than the merge resolution's cap (1020 values one
// apart, two records each): fac(x) keeps a level per value and fits as the
// same values read as a factor.
TEST(BasisTermFits, PointFactorOfManyPointsEqualsTheFactorOfItsValues) {
  const std::string text = two_records_a_value(1020, [](int v, int) { return v; });
  const auto job = [](const std::string& random) { return value_job("mu + x", random); };
  BasisRun points(job("fac(x)"), text);
  ASSERT_TRUE(points.status == 0 || points.status == -1) << points.json("ERROR_INFORMATION");
  BasisRun factor(job("xf"), text);
  ASSERT_TRUE(factor.status == 0 || factor.status == -1) << factor.json("ERROR_INFORMATION");
  expect_rel(points.sigma("fac(x)"), factor.sigma("xf"), 1e-7, "fac(x)");
  expect_rel(points.sigma("Residual"), factor.sigma("Residual"), 1e-7, "Residual");
  const wp loglik = factor.real_scalar("SCALAR_LOGLIK");
  EXPECT_NEAR(points.real_scalar("SCALAR_LOGLIK"), loglik, 1e-9 * std::abs(loglik));
}

// Values closer than the merge reach (a thousandth of the range, 0.039 here)
// share a point: fac(x) fits as the factor of the merged values, and the
// merge is said in the messages, not only in a listing.
TEST(BasisTermFits, MergedPointsAreAnnouncedAndFitAsTheirMergedFactor) {
  // the second record of point 10 lies 0.01 from it, within the reach
  const std::string text = two_records_a_value(40, [](int v, int r) { return v == 10 && r == 1 ? 10.01 : v; });
  const auto job = [](const std::string& random) { return value_job("mu", random); };
  BasisRun points(job("fac(x)"), text);
  ASSERT_LE(points.status, 0) << points.json("ERROR_INFORMATION");
  const std::string messages = points.json("ERROR_INFORMATION");
  EXPECT_NE(messages.find("closer than 0.039000 have been merged: 1 distinct value(s) share a point with a nearby value"),
            std::string::npos)
      << messages;
  EXPECT_NE(messages.find("Use !POLPOINTS 100000 on the data file line to increase the resolution."), std::string::npos);
  EXPECT_EQ(messages.find("have been merged"), messages.rfind("have been merged")) << "said once";
  BasisRun factor(job("xf"), text);
  ASSERT_LE(factor.status, 0) << factor.json("ERROR_INFORMATION");
  expect_rel(points.sigma("fac(x)"), factor.sigma("xf"), 1e-7, "fac(x)");
  expect_rel(points.sigma("Residual"), factor.sigma("Residual"), 1e-7, "Residual");
  const wp loglik = factor.real_scalar("SCALAR_LOGLIK");
  EXPECT_NEAR(points.real_scalar("SCALAR_LOGLIK"), loglik, 1e-9 * std::abs(loglik));
  // values one apart are never merged, and nothing is said
  BasisRun apart(job("fac(xf)"), text);
  EXPECT_EQ(apart.json("ERROR_INFORMATION").find("have been merged"), std::string::npos);
}

}  // namespace
}  // namespace miv::testref
