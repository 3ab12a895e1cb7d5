// Factors defined by the job's contrast statements (a contrast covariate, a
// subset and a grouping of the levels of a factor), fitted end to end
// through the exported calls: the variance components and log-likelihood
// against a dense REML fit written here from the model's own X and Z, and the
// solution labels of the defined levels.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../../support/dense_reml.hpp"
#include "../../support/example_run.hpp"

namespace miv::testref {
namespace {

// Six blocks of four treatments, three plots missing.
struct TRIAL {
  std::vector<i8> block, trt;
  std::vector<wp> y;
  std::string text = "block trt y\n";

  TRIAL() {
    const wp effect[] = {0.0, 1.2, 2.9, 3.4};
    for (i8 b = 1; b <= 6; ++b)
      for (i8 t = 1; t <= 4; ++t) {
        if ((b == 2 && t == 3) || (b == 5 && t == 1) || (b == 6 && t == 4)) continue;
        const wp u = 1.7 * std::sin(1.9 * b + 0.3);
        const wp e = 0.8 * std::cos(2.3 * b * t + 0.7 * t);
        const wp v = std::round((10.0 + effect[t - 1] + u + e) * 1e4) / 1e4;
        block.push_back(b);
        trt.push_back(t);
        y.push_back(v);
        text += std::to_string(b) + " " + std::to_string(t) + " " + std::to_string(v) + "\n";
      }
  }
  i8 n() const { return static_cast<i8>(y.size()); }

  // The option design keeps the model as written; without it the main
  // effect of trt, whose data column the defined factor reads, is added.
  static std::string job(const std::string& statement, const std::string& term, bool as_written = true) {
    return R"({"data_file": {"name": "trial.txt", "skip": 1},
      "dataset": {"variables": [
        {"name": "block", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 6},
        {"name": "trt", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 4},
        {"name": "y"}]},
      "options": {"extra": 2)" +
           std::string(as_written ? R"(, "design": true)" : "") + R"(},
      "contrast": ")" +
           statement + R"(",
      "model": {"response": "y", "fixed": "mu + )" +
           term + R"(", "random": "block"}})";
  }
};

// The column of each record: f(treatment).
Mat column_of(const TRIAL& d, const std::vector<wp>& f) {
  Mat m(d.n(), 1);
  for (i8 i = 1; i <= d.n(); ++i) m(i, 1) = f[static_cast<std::size_t>(d.trt[static_cast<std::size_t>(i - 1)] - 1)];
  return m;
}

TEST(DefinitionFits, ContrastSubsetAndGroupTermsFitAsTheirColumns) {
  const TRIAL d;
  struct CASE {
    std::string statement, term;
    std::vector<std::vector<wp>> columns;  // of X after mu, by treatment
    bool as_written = true;
    // The solution labels of the defined factor's levels: a subset's level
    // g is base level (value g), a group's the first base level of group g.
    std::vector<std::string> labels = {};
  };
  const CASE cases[] = {
      // The linear contrast of the treatments: one covariate.
      {"!CON Clin trt -3 -1 1 3", "Clin", {{-3, -1, 1, 3}}},
      // Treatments 2 and 4 as two levels; the others in neither.
      {"!SUB Sb trt 2 4", "Sb", {{0, 1, 0, 0}, {0, 0, 0, 1}}, true, {"Sb_2", "Sb_4"}},
      // Treatments 1, 2 against 3, 4: with mu, one column.
      {"!GRO Gp trt 1 1 2 2", "Gp", {{0, 0, 1, 1}}, true, {"Gp_1", "Gp_3"}},
      // The main effect of trt added: the contrast lies in its span.
      {"!CON Clin trt -3 -1 1 3", "Clin", {{0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}, false},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.statement + (c.as_written ? "" : " with the main effect"));
    Mat X = ones(d.n());
    for (const std::vector<wp>& col : c.columns) X = join(X, column_of(d, col));
    const RemlModel m{d.y, X, {1, static_cast<i8>(c.columns.size())}, {indicator(d.block, 6)}};
    const RemlFit ref = dense_reml(m, {1.0, 1.0});
    ASSERT_TRUE(ref.converged);
    TextJobRun run(TRIAL::job(c.statement, c.term, c.as_written), {{"trial.txt", d.text}});
    ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
    expect_term_and_residual(run, "block", ref.theta[0], ref.theta[1], ref.loglik, 1e-6);
    if (!c.labels.empty()) {
      std::vector<std::string> defined;
      for (const std::string& l : run.texts("TABLE_SLN:LABEL"))
        if (l.rfind(c.term + "_", 0) == 0) defined.push_back(l);
      EXPECT_EQ(defined, c.labels) << run.json("TABLE_SLN");
    }
  }
}

}  // namespace
}  // namespace miv::testref
