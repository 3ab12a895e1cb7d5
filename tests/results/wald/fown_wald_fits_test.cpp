// The job's fown statements define test models of their own for the
// conditional Wald F statistics, fitted end to end through the exported
// calls: the F of a term a list tests is that of its test model (the list's
// terms alone) at the fitted variance components, against a dense REML and
// GLS written here from the model's own X and Z.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../../support/dense_reml.hpp"
#include "../../support/example_run.hpp"

namespace miv::testref {
namespace {

// Six blocks of four treatments, two plots missing, with a plot covariate.
struct TRIAL {
  std::vector<i8> block, trt;
  std::vector<wp> x, y;
  std::string text = "block trt x y\n";

  TRIAL() {
    const wp effect[] = {0.0, 1.2, 2.9, 3.4};
    for (i8 b = 1; b <= 6; ++b)
      for (i8 t = 1; t <= 4; ++t) {
        if ((b == 2 && t == 3) || (b == 5 && t == 1)) continue;
        const wp c = std::round(10.0 * std::cos(1.7 * b + 2.1 * t)) / 10.0 + 0.4 * t;
        const wp u = 1.7 * std::sin(1.9 * b + 0.3);
        const wp e = 0.8 * std::cos(2.3 * b * t + 0.7 * t);
        const wp v = std::round((10.0 + effect[t - 1] + 0.6 * c + u + e) * 1e4) / 1e4;
        block.push_back(b);
        trt.push_back(t);
        x.push_back(c);
        y.push_back(v);
        text += std::to_string(b) + " " + std::to_string(t) + " " + std::to_string(c) + " " + std::to_string(v) + "\n";
      }
  }
  i8 n() const { return static_cast<i8>(y.size()); }
};

// y'V^-1 X (X'V^-1 X)^-1 X'V^-1 y: what the fixed design X explains at V.
wp explained(const Mat& X, const Dense& vinv, const std::vector<wp>& y) {
  using namespace dense_reml_detail;
  const std::vector<wp> vy = times(vinv, y);
  std::vector<wp> r(static_cast<std::size_t>(X.c));
  for (i8 j = 1; j <= X.c; ++j) r[static_cast<std::size_t>(j - 1)] = dot(column(X, j), vy);
  return dot(r, times(spd_inverse(xt_a_x(X, vinv)), r));
}

TEST(FownWaldFits, ListedTermsAreTestedInTheirOwnTestModel) {
  const TRIAL d;
  const Mat one = ones(d.n()), trt = indicator(d.trt, 4, true);
  Mat cov(d.n(), 1);
  cov.v = d.x;
  const Mat X = join(join(one, cov), trt);
  const RemlModel m{d.y, X, {1, 1, 3}, {indicator(d.block, 6)}};
  const RemlFit ref = dense_reml(m, {1.0, 1.0});
  ASSERT_TRUE(ref.converged);
  const wp all = explained(X, ref.vinv, d.y);
  // trt tested with mu alone (x left out of its test model); x tested after
  // mu and trt, as the usual conditional test has it.
  const wp f_trt = (explained(join(one, trt), ref.vinv, d.y) - explained(one, ref.vinv, d.y)) / 3.0;
  const wp f_x = all - explained(join(one, trt), ref.vinv, d.y);
  const wp f_trt_full = (all - explained(join(one, cov), ref.vinv, d.y)) / 3.0;
  ASSERT_GT(std::abs(f_trt - f_trt_full), 1e-3 * f_trt);  // the two test models differ

  struct CASE {
    const char* fown;  // the statement; none: no fown
    wp f_trt;
    const char* flag;     // the code of trt's test
    const char* message;  // a message the run must hold
  };
  const CASE cases[] = {
      // trt tested, mu its background
      {"!FOWN trt ![ mu !]", f_trt, "O", ""},
      // testing mu in a model with trt would change the df of trt: the list
      // is dropped and the usual tests run
      {"!FOWN mu trt", f_trt_full, "A", "The FOWN test of mu is not calculated.  Move trt"},
      {nullptr, f_trt_full, "A", ""},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.fown != nullptr ? k.fown : "no fown");
    const std::string job = R"({"data_file": {"name": "trial.txt", "skip": 1},
      "dataset": {"variables": [
        {"name": "block", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 6},
        {"name": "trt", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 4},
        {"name": "x"}, {"name": "y"}]},
      "options": {"fcon": true},)" + (k.fown != nullptr ? " \"fown\": \"" + std::string(k.fown) + "\"," : "") +
                            R"( "model": {"response": "y", "fixed": "mu + x + trt", "random": "block"}})";
    TextJobRun run(job, {{"trial.txt", d.text}});
    const std::string info = run.json("ERROR_INFORMATION");
    ASSERT_LE(run.status, 0) << info;
    EXPECT_NE(info.find(k.message), std::string::npos) << info;
    // the fit's components agree to the engine's convergence
    expect_rel(run.component("block"), ref.theta[0], 1e-4, "block");
    const std::vector<std::string> labels = run.texts("TABLE_WALD:LABEL"), flags = run.texts("TABLE_WALD:FLG");
    const std::vector<wp> fcon = run.reals("TABLE_WALD:FCON");
    ASSERT_EQ(labels.size(), 3u) << run.json("TABLE_WALD");
    const std::size_t t = row_of(labels, "trt"), c = row_of(labels, "x");
    expect_rel(fcon[t], k.f_trt, 2e-4, "trt");
    expect_rel(fcon[c], f_x, 2e-4, "x");
    EXPECT_EQ(flags[t], k.flag) << run.json("TABLE_WALD");
  }
}

}  // namespace
}  // namespace miv::testref
