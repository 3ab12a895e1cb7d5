// Statements that only refer to a model term, and prediction points of a
// basis term's covariate, fitted end to end through the exported calls: the
// fit must be the one without them, against a dense REML fit written here
// from the model's own X and Z.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../../support/basis_trial.hpp"
#include "../../support/dense_reml.hpp"
#include "../../support/example_run.hpp"

namespace miv::testref {
namespace {

// The text of a message as the error information lists it.
bool lists(const std::string& info, const std::string& text) {
  return info.find("\"message\": \"" + text + "\"") != std::string::npos;
}

// A split-plot trial: six blocks of three varieties (whole plots) by four
// nitrogen levels, plots of a variance for each variety, with effects and
// errors drawn from a small congruential generator (so the text is the
// same on every platform).
struct SPLIT_PLOT {
  std::vector<i8> block, variety, nitrogen;
  std::vector<wp> y;
  std::string text = "block variety nitrogen yield\n";
  SPLIT_PLOT() {
    std::uint64_t state = 7;
    const auto u = [&state] {
      state = (1103515245u * state + 12345u) % 2147483648u;
      return static_cast<wp>(state) / 2147483648.0;
    };
    const auto z = [&u] {
      wp s = u();
      s += u();
      s += u();
      s += u();
      return s - 2.0;
    };
    std::vector<wp> blocks, plots;
    for (int b = 0; b < 6; ++b) blocks.push_back(3.0 * z());
    for (int b = 0; b < 6; ++b)
      for (int v = 0; v < 3; ++v) plots.push_back((1.0 + 1.5 * v) * z());
    for (i8 b = 1; b <= 6; ++b)
      for (i8 v = 1; v <= 3; ++v)
        for (i8 n = 1; n <= 4; ++n) {
          wp value = 60.0 + 3.0 * v + 4.0 * n + blocks[static_cast<std::size_t>(b - 1)] +
                     plots[static_cast<std::size_t>(3 * (b - 1) + v - 1)];
          value += z();
          char line[64];
          std::snprintf(line, sizeof line, "%lld %lld %lld %.4f\n", static_cast<long long>(b),
                        static_cast<long long>(v), static_cast<long long>(n), value);
          const std::string row(line);
          text += row;
          block.push_back(b);
          variety.push_back(v);
          nitrogen.push_back(n);
          y.push_back(std::stod(row.substr(row.rfind(' ') + 1)));  // the value as the file holds it
        }
  }

  // Fixed variety and nitrogen, random block and diag(variety):block, one
  // more job member given as `extra`.
  static std::string job(const std::string& extra) {
    return R"({"data_file": {"name": "oats.txt", "skip": 1},
      "dataset": {"variables": [
        {"name": "block", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 6},
        {"name": "variety", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 3},
        {"name": "nitrogen", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 4},
        {"name": "yield"}]},
      "options": {"extra": 4},)" +
           extra + R"(
      "model": {"response": "yield", "fixed": "variety + nitrogen", "random": "block + diag(variety):block"}})";
  }

  // X = [1, variety 2 and 3, nitrogen 2 to 4]; Z = the blocks, then one
  // block indicator per variety on its own records.
  RemlModel model() const {
    const i8 n = static_cast<i8>(y.size());
    const Mat X = join(join(ones(n), indicator(variety, 3, true)), indicator(nitrogen, 4, true));
    std::vector<Mat> Z{indicator(block, 6)};
    for (i8 v = 1; v <= 3; ++v) {
      Mat z = indicator(block, 6);
      for (i8 i = 1; i <= n; ++i)
        if (variety[static_cast<std::size_t>(i - 1)] != v)
          for (i8 j = 1; j <= 6; ++j) z(i, j) = 0.0;
      Z.push_back(z);
    }
    return {y, X, {1, 2, 3}, Z};
  }
};

// A gindex or contrast statement about the term diag(variety):block (or about
// a name that is no model term) leaves the model as written: the same
// equations and the same fit as without it; what cannot be used is said.
TEST(StatementTermFits, StatementsAboutATermLeaveItAsTheModelWritesIt) {
  const SPLIT_PLOT d;
  const RemlFit ref = dense_reml(d.model(), {1.7, 0.3, 1.2, 3.9, 0.3}, 200, 1e-11);
  ASSERT_TRUE(ref.converged);
  struct CASE {
    std::string extra;
    std::vector<std::string> messages;  // listed in the error information
    bool fits;
  } cases[] = {
      {"", {}, true},
      {R"("gindex": "!GIN diag(variety):block 1 1 1",)", {}, true},
      {R"("gindex": "!GIN foo 1 2",)", {"gindex ignored as foo is not in the model."}, true},
      {R"("gindex": "!GIN variety 1 -1 0",)", {"gindex ignored as variety is not an interaction in the model."},
       true},
      // A contrast on a factor of the data that the model does not use.
      {R"("contrast": "!CON C variety 1 2 3",)", {}, true},
      {R"("contrast": "!CON C diag(variety):block 1 2 3",)",
       {"issue processing contrast", "contrast C is based on diag(variety):block, which is not a factor of the data"},
       false},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.extra);
    TextJobRun run(SPLIT_PLOT::job(c.extra), {{"oats.txt", d.text}});
    const std::string info = run.json("ERROR_INFORMATION");
    for (const std::string& text : c.messages) EXPECT_TRUE(lists(info, text)) << info;
    EXPECT_EQ(info.find("gindex ignored") != std::string::npos,
              !c.messages.empty() && c.messages[0].starts_with("gindex ignored"))
        << info;
    if (!c.fits) {
      EXPECT_GT(run.status, 0) << info;
      EXPECT_FALSE(run.has("TABLE_VARCOMP"));
      continue;
    }
    ASSERT_LE(run.status, 0) << info;
    const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
    const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA");
    ASSERT_EQ(labels.size(), 5u) << run.json("TABLE_VARCOMP");
    expect_rel(sigma[row_of(labels, "block")], ref.theta[0], 1e-5, "block");
    for (std::size_t v = 1; v <= 3; ++v)
      expect_rel(sigma[row_of(labels, "diag(variety):block!variety_" + std::to_string(v))], ref.theta[v], 1e-5,
                 "variety " + std::to_string(v));
    expect_rel(sigma[row_of(labels, "Residual")], ref.theta[4], 1e-5, "residual");
    EXPECT_NEAR(run.real_scalar("SCALAR_LOGLIK"), ref.loglik, 1e-8 * std::abs(ref.loglik));
  }
}

std::string basis_job(const std::string& pval, const std::string& fixed, const std::string& random) {
  return R"({"data_file": {"name": "basis.txt", "skip": 1},)" + pval + R"(
    "dataset": {"variables": [{"name": "block", "field_type": "vt_string_factor"}, {"name": "x"}, {"name": "y"}]},
    "model": {"response": "y", "fixed": ")" +
         fixed + R"(", "random": ")" + random + R"("}})";
}

// Prediction points of x (below, between and far above the data, x from 1
// to 13) join the design points of the basis terms but never move the
// basis at the data: a cubic pol keeps its columns (against the dense fit
// of 1, x, x^2, x^3 with random blocks), and the equal-spaced knots of
// spl(x,7) stay on the data's range (the fit without points).
TEST(StatementTermFits, PredictionPointsLeaveTheBasisOfTheFitAlone) {
  const BasisTrial d;
  const std::vector<std::string> points = {"", R"( "pval": "!PVAL x 1e4",)", R"( "pval": "!PVAL x -2",)",
                                           R"( "pval": "!PVAL x 0.5 6 20",)"};
  const RemlFit ref = dense_reml({d.y, d.powers(3), {1, 3}, {indicator(d.block, 4)}}, {3.0, 1.3}, 200, 1e-11);
  ASSERT_TRUE(ref.converged);
  std::vector<wp> pol_fit, spline_fit;  // the log-likelihood; the components and the log-likelihood
  for (const std::string& pval : points) {
    SCOPED_TRACE(pval);
    {
      TextJobRun run(basis_job(pval, "mu + pol(x,3)", "block"), {{"basis.txt", d.text}});
      ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
      const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA");
      ASSERT_EQ(sigma.size(), 2u);
      expect_rel(sigma[0], ref.theta[0], 1e-5, "block");
      expect_rel(sigma[1], ref.theta[1], 1e-5, "residual");
      // The log-likelihood depends on how the fixed columns are scaled: the
      // same as without points.
      const wp loglik = run.real_scalar("SCALAR_LOGLIK");
      if (pol_fit.empty()) pol_fit.push_back(loglik);
      EXPECT_NEAR(loglik, pol_fit[0], 1e-9 * std::abs(pol_fit[0]));
    }
    {
      TextJobRun run(basis_job(pval, "mu + x", "block + spl(x,7)"), {{"basis.txt", d.text}});
      ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
      std::vector<wp> fit = run.reals("TABLE_VARCOMP:SIGMA");
      ASSERT_EQ(fit.size(), 3u);
      fit.push_back(run.real_scalar("SCALAR_LOGLIK"));
      if (spline_fit.empty()) {
        spline_fit = fit;
        continue;
      }
      for (std::size_t k = 0; k < fit.size(); ++k) expect_rel(fit[k], spline_fit[k], 1e-9, "value " + std::to_string(k));
    }
  }
}

}  // namespace
}  // namespace miv::testref
