// Kenward-Roger Lambda and denominator degrees of freedom by term, against a
// dense textbook computation on an unbalanced split-plot design.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "output/tables/title_footnote_type.hpp"
#include "results/wald/denominator_df.hpp"
#include "split_plot_fixture.hpp"

namespace miv {
namespace {

using namespace test_split_plot;

// One call with every argument spelled out; terms 1 ... 4 and a row per
// parameter after them (stratum code 7 for the first parameter).
struct DenDFRun {
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER eh;
  fmatrix<wp> R, result;
  wp largest = -1.0;
  wp record[4] = {0, 0, 0, 0};

  struct In {
    const SplitPlot& sp;
    std::vector<wp> D;  // L x b
    i8 b;
    std::vector<wp> theta;
    std::vector<wp> W;
    i8 f, w;
    i8 mode = 2, method = 6, zero_rule = 0;
    const fmatrix<i8>* pattern = nullptr;
    std::vector<wp> A = {};
    i8 rows = 0;
    bool determination = false;
    i8 Y = 0;
  };

  explicit DenDFRun(In in) {
    const SplitPlot& sp = in.sp;
    const i8 n = 7, L = 28, m = 4;
    if (in.A.empty()) in.A = augmented(inv(sp.K(sp.X, sp.gamma)), sp.sigma2);
    const i8 rows = in.rows > 0 ? in.rows : m + in.f;
    R = fmatrix<wp>(std::vector<wp>(static_cast<std::size_t>(rows * 4), 0.0), rows, 4);
    result = fmatrix<wp>(std::vector<wp>(static_cast<std::size_t>(2 * rows), 0.0), 2, rows);
    std::vector<i8> name_index, code(static_cast<std::size_t>(rows), 0);
    for (i8 k = 1; k <= rows; ++k) name_index.push_back(k);
    code[static_cast<std::size_t>(m)] = 7;
    std::vector<std::string> names{"A:B", "B", "A", "mu"};
    for (i8 k = m + 1; k <= rows; ++k) names.push_back("param" + std::to_string(k - m));
    if (in.determination) {
      record[0] = 5.0;
      record[2] = 3.0;
    }
    L_FALL_LP_20(eh, {.store = store, .D = in.D.data(), .L = L, .b = in.b, .theta = in.theta.data(), .R = R,
                      .mode = in.mode, .A = in.A.data(), .df = sp.df.data(), .nu = sp.nu(), .rows = rows, .m = m,
                      .row_code = code.data(), .stratum_code = 7, .name_index = name_index.data(),
                      .size = sp.size.data(), .last_swept = n, .n = n, .W = in.W.data(), .f = in.f,
                      .s = sp.sigma2, .names = names.data(), .method = in.method, .zero_rule = in.zero_rule,
                      .w = in.w, .pattern = in.pattern, .delta = 9.999999999998899e-05, .H = m, .result = result,
                      .record = record, .determination = in.determination, .Y = in.Y, .largest = largest});
  }
};

// Derivative stack of (gamma, scale): column 1 the derivative matrix, the
// scale's column not read.
DenDFRun::In algebraic(const SplitPlot& sp, i8 mode = 2, const fmatrix<i8>* pattern = nullptr) {
  std::vector<wp> D = augmented(sp.Dg(sp.X), 0.0);
  D.resize(3 * 28, 0.0);
  return {.sp = sp, .D = D, .b = 3, .theta = {sp.gamma, sp.sigma2}, .W = sp.W(), .f = 2, .w = 2, .mode = mode,
          .pattern = pattern};
}

TEST(LFallLp20, UnbalancedSplitPlotMatchesDenseKenwardRoger) {
  const SplitPlot sp(4, true, 0.7, 2.0);
  // The dense reference itself, against values computed for this design.
  const wp about[4] = {11.21226379, 11.16878066, 5.92679801, 5.92019479};
  DenDFRun run(algebraic(sp));
  ASSERT_FALSE(run.eh.terminate);
  EXPECT_EQ(run.eh.n_messages, 0);
  for (i8 t = 1; t <= 4; ++t) {
    std::vector<i8> kept;
    for (i8 k = t; k <= 4; ++k) kept.push_back(k);
    const auto [lambda, dendf] = sp.textbook(t, kept);
    EXPECT_NEAR(dendf, about[t - 1], 5e-8) << t;
    EXPECT_NEAR(run.result(2, t), dendf, 1e-9 * dendf) << t;
    EXPECT_NEAR(run.result(1, t), lambda, 1e-9 * lambda) << t;
    EXPECT_EQ(run.R(t, 4), run.result(2, t));
    EXPECT_EQ(run.R(t, 3), 0.0);
  }
  EXPECT_EQ(run.largest, static_cast<wp>(sp.nu()));
  // The scale is the last component: the stratum table was built.
  EXPECT_NE(OTST_FIND_TABLE(run.store, "TABLE_STRATVAR"), 0);
}

TEST(LFallLp20, BalancedSplitPlotClosedForms) {
  struct Case {
    i8 plots;
    wp gamma, sigma2;
  };
  for (const Case& c : {Case{4, 0.7, 2.0}, Case{4, 3.0, 0.5}, Case{5, 0.2, 1.0}}) {
    const SplitPlot sp(c.plots, false, c.gamma, c.sigma2);
    DenDFRun run(algebraic(sp));
    const wp whole = 2.0 * (c.plots - 1), split = 2.0 * (c.plots - 1) * 2;
    const wp want[4] = {split, split, whole, whole};
    for (i8 t = 1; t <= 4; ++t) {
      EXPECT_NEAR(run.result(2, t), want[t - 1], 1e-8) << c.plots << " " << t;
      EXPECT_NEAR(run.result(1, t), 1.0, 1e-8) << c.plots << " " << t;
    }
  }
  // Three whole plots per level: the whole-plot terms have DenDF exactly 4.
  const SplitPlot sp(3, false, 0.7, 2.0);
  DenDFRun run(algebraic(sp));
  for (i8 t = 3; t <= 4; ++t) {
    EXPECT_EQ(run.result(2, t), 4.0) << t;
    EXPECT_NEAR(run.result(1, t), 1.0, 1e-8) << t;
  }
}

TEST(LFallLp20, ConditionalTestsUseTheModelThePatternKeeps) {
  const SplitPlot sp(4, true, 0.7, 2.0);
  // pattern(k, t): term k stays in the test of t.  The third test keeps A:B,
  // which the second absorbed, so the work starts again from the full matrix.
  const std::vector<std::vector<i8>> keep = {{1, 2, 3, 4}, {2, 3, 4}, {1, 2, 3, 4}, {2, 4}};
  fmatrix<i8> pattern(std::vector<i8>(16, 0), 4, 4);
  for (i8 t = 1; t <= 4; ++t)
    for (i8 k : keep[static_cast<std::size_t>(t - 1)]) pattern(k, t) = 3;
  DenDFRun run(algebraic(sp, 1, &pattern));
  ASSERT_FALSE(run.eh.terminate);
  for (i8 t = 1; t <= 4; ++t) {
    const auto [lambda, dendf] = sp.textbook(t, keep[static_cast<std::size_t>(t - 1)]);
    EXPECT_NEAR(run.result(2, t), dendf, 1e-9 * dendf) << t;
    EXPECT_NEAR(run.result(1, t), lambda, 1e-9 * lambda) << t;
    EXPECT_EQ(run.R(t, 3), run.result(2, t));
  }
  EXPECT_EQ(OTST_FIND_TABLE(run.store, "TABLE_STRATVAR"), 0);
}

// The coefficient matrix (units of the scale) as the driver hands it over:
// eliminated in place from its last row up, so that row r holds its values
// once rows r + 1 ... n are absorbed.
std::vector<wp> eliminated(const Mat& K) {
  Mat k = K;
  for (i8 r = k.r; r >= 2; --r)
    for (i8 i = 1; i < r; ++i)
      for (i8 j = 1; j < r; ++j) k(i, j) -= k(i, r) * k(r, j) / k(r, r);
  return augmented(k, 1.0);
}

TEST(LFallLp20, NumericalDerivativesAgreeWithAlgebraic) {
  const SplitPlot sp(4, true, 0.7, 2.0);
  DenDFRun exact(algebraic(sp));
  // Parameters: 1 gamma, 2 the scale, 3 marked by the driver, 4 a column the
  // driver left zero, 5 at 0 (taking part as H + 5 > rows); column 6 the fit.
  const wp delta = 9.999999999998899e-05;
  const std::vector<wp> at_fit = eliminated(sp.K(sp.X, sp.gamma));
  const std::vector<wp> moved = eliminated(sp.K(sp.X, sp.gamma * (1.0 + delta)));
  std::vector<wp> D;
  for (const auto* col : {&moved, &at_fit, &moved, &at_fit, &moved, &at_fit}) D.insert(D.end(), col->begin(), col->end());
  D[2 * 28] = -1e-37;
  std::fill(D.begin() + 3 * 28, D.begin() + 4 * 28, 0.0);
  // W over the five parameter numbers; the three idle ones get large entries
  // that would show if their columns contributed.
  const auto w2 = sp.W();
  std::vector<wp> W(15, 50.0);
  W[0] = w2[0];
  W[1] = w2[1];
  W[2] = w2[2];
  DenDFRun num({.sp = sp, .D = D, .b = 6, .theta = {sp.gamma, sp.sigma2, 1.5, 2.5, 0.0}, .W = W, .f = 5, .w = 2,
           .method = 1, .rows = 8});
  ASSERT_FALSE(num.eh.terminate);
  EXPECT_EQ(num.eh.n_messages, 0);
  for (i8 t = 1; t <= 4; ++t) {
    EXPECT_NEAR(num.result(2, t), exact.result(2, t), 1e-3 * exact.result(2, t)) << t;
    EXPECT_NEAR(num.result(1, t), exact.result(1, t), 1e-3 * exact.result(1, t)) << t;
  }
}

std::string message_text(const ERROR_HANDLER& eh, i8 k) { return eh.message(k).message; }

TEST(LFallLp20, JointPassOverAllTermsButTheLast) {
  const SplitPlot sp(4, true, 0.7, 2.0);
  DenDFRun::In in = algebraic(sp);
  in.determination = true;
  in.Y = 5;
  DenDFRun run(in);
  ASSERT_FALSE(run.eh.terminate);
  const auto [lambda, dendf] = sp.textbook({1, 2, 3}, {1, 2, 3, 4});
  EXPECT_NEAR(run.record[1], dendf, 1e-9 * dendf);
  EXPECT_NEAR(run.record[3], 100.0 * 15.0 / (15.0 + dendf), 1e-9);
  for (i8 t = 1; t <= 4; ++t) {
    EXPECT_NEAR(run.result(2, t), dendf, 1e-9 * dendf) << t;
    EXPECT_NEAR(run.result(1, t), lambda, 1e-9 * lambda) << t;
  }
  EXPECT_EQ(OTST_FIND_TABLE(run.store, "TABLE_STRATVAR"), 0);
}

// With the scale as the only parameter taking part and W = 2 s^4 / v, the
// sums reduce to A2 = 2q / v and the DenDF to v exactly, with Lambda
// (1 - 2 / v) nu / (nu - 2); above nu this is capped and reported.
TEST(LFallLp20, ParameterListAndScaleOnlyClosedForm) {
  const SplitPlot sp(4, true, 0.7, 2.0);
  const wp nu = static_cast<wp>(sp.nu()), s4 = sp.sigma2 * sp.sigma2;
  struct Case {
    std::vector<wp> theta;
    i8 zero_rule, rows;
    wp v;  // 0: no parameter takes part
  };
  const Case cases[] = {
      {{-1e-37, -1e-37}, 0, 0, 0.0},   // marked out
      {{0.0, 0.0}, 2, 0, 0.0},         // at zero, excluded by the rule
      {{0.0, 0.0}, 0, 6, 0.0},         // at zero, H + e within the rows
      {{0.0, 0.0}, 0, 5, nu},          // the scale at zero past the rows
      {{-1e-37, sp.sigma2}, 0, 0, nu}, // the scale alone
      {{-1e-37, sp.sigma2}, 0, 0, 40.0},
  };
  for (const Case& c : cases) {
    DenDFRun::In in = algebraic(sp);
    in.theta = c.theta;
    in.zero_rule = c.zero_rule;
    in.rows = c.rows;
    in.W = {3.0, 0.5, c.v > 0.0 ? 2.0 * s4 / c.v : 7.0};
    DenDFRun run(in);
    ASSERT_FALSE(run.eh.terminate);
    if (c.v == 0.0) {
      ASSERT_EQ(run.eh.n_messages, 4);
      const char* names[] = {"A:B", "B", "A", "mu"};
      for (i8 t = 1; t <= 4; ++t) {
        EXPECT_EQ(message_text(run.eh, t), std::string("rounding errors calculating DenDF for ") + names[t - 1]);
        EXPECT_EQ(run.eh.message(t).etype, ETYPE_NOTICE);
        EXPECT_EQ(run.result(1, t), 1.0);
        EXPECT_EQ(run.result(2, t), nu);
      }
      continue;
    }
    EXPECT_EQ(run.eh.n_messages, 0);
    for (i8 t = 1; t <= 4; ++t) {
      EXPECT_NEAR(run.result(2, t), std::min(nu, c.v), 1e-9 * nu) << c.v << " " << t;
      const wp d = run.result(2, t);
      EXPECT_NEAR(run.result(1, t), (1.0 - 2.0 / c.v) * d / (d - 2.0), 1e-9) << c.v << " " << t;
    }
    EXPECT_NEAR(run.largest, std::max(nu, c.v), 1e-9 * c.v);
  }
}

// A small W gives DenDF above nu.  Terms of one degree of freedom (A1 = A2,
// so |1 - c2 B1| = 1 - A2 / l) are capped at nu with the unreduced value
// reported as the largest; the terms of two degrees of freedom are not.
TEST(LFallLp20, LargeDenDFCappedOnlyForSingleDegreeTerms) {
  SplitPlot sp(4, true, 0.7, 2.0);
  sp.wscale = 0.05;
  DenDFRun::In in = algebraic(sp);
  for (auto& x : in.W) x *= sp.wscale;
  DenDFRun run(in);
  ASSERT_FALSE(run.eh.terminate);
  const wp nu = static_cast<wp>(sp.nu());
  wp largest = nu;
  for (i8 t = 1; t <= 4; ++t) {
    std::vector<i8> kept;
    for (i8 k = t; k <= 4; ++k) kept.push_back(k);
    const auto [lambda, dendf] = sp.textbook(t, kept);
    ASSERT_GT(dendf, nu) << t;
    if (sp.df[static_cast<std::size_t>(t - 1)] > 1) {
      EXPECT_NEAR(run.result(2, t), dendf, 1e-9 * dendf) << t;
      EXPECT_NEAR(run.result(1, t), lambda, 1e-9 * lambda) << t;
    } else {
      const wp e0 = lambda * (dendf - 2.0) / dendf;  // 1 / E*
      EXPECT_EQ(run.result(2, t), nu) << t;
      EXPECT_NEAR(run.result(1, t), e0 * nu / (nu - 2.0), 1e-9) << t;
      largest = std::max(largest, dendf);
    }
  }
  EXPECT_NEAR(run.largest, largest, 1e-9 * largest);
}

TEST(LFallLp20, DegenerateBlocksFallBack) {
  const SplitPlot sp(4, true, 0.7, 2.0);
  const wp fallback = static_cast<wp>(sp.nu() - 2);
  auto at = [](i8 i, i8 j) { return static_cast<std::size_t>(i * (i - 1) / 2 + j - 1); };
  {
    // The intercept's equation (row 7) is zero: its block is not positive.
    DenDFRun::In in = algebraic(sp);
    in.A = augmented(inv(sp.K(sp.X, sp.gamma)), sp.sigma2);
    for (i8 j = 2; j <= 7; ++j) in.A[at(7, j)] = 0.0;
    DenDFRun run(in);
    ASSERT_FALSE(run.eh.terminate);
    ASSERT_EQ(run.eh.n_messages, 2);
    EXPECT_EQ(message_text(run.eh, 1), "Scale problem calculating DenDF for mu");
    EXPECT_EQ(message_text(run.eh, 2), "rounding errors calculating DenDF for mu");
    EXPECT_EQ(run.result(1, 4), 1.0);
    EXPECT_EQ(run.result(2, 4), fallback);
  }
  {
    // Two equal equations in the first term with two degrees of freedom.
    DenDFRun::In in = algebraic(sp);
    in.A = augmented(inv(sp.K(sp.X, sp.gamma)), sp.sigma2);
    for (i8 j = 4; j <= 7; ++j) in.A[at(j, 3)] = in.A[at(j, 2)];
    in.A[at(3, 3)] = in.A[at(3, 2)] = in.A[at(2, 2)];
    DenDFRun run(in);
    ASSERT_GE(run.eh.n_messages, 1);
    EXPECT_EQ(message_text(run.eh, 1), "Rounding errors calculating DenDF for A:B");
    EXPECT_EQ(run.eh.message(1).etype, ETYPE_NOTICE);
    EXPECT_EQ(run.result(1, 1), 1.0);
    EXPECT_EQ(run.result(2, 1), fallback);
  }
  {
    // A term with no degrees of freedom is skipped.
    SplitPlot skip = sp;
    skip.df[1] = 0;
    DenDFRun run(algebraic(skip));
    EXPECT_EQ(run.result(1, 2), 0.0);
    EXPECT_EQ(run.result(2, 2), 0.0);
    EXPECT_GT(run.result(2, 1), 0.0);
    EXPECT_GT(run.result(2, 3), 0.0);
  }
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

// W7KKWD on the split plot: terms A:B, B, A, mu (array order), parameters
// (gamma, scale), incremental F values 2.5, 1.5, 4.0, 9.0 in column 2 of R.
struct WaldRun {
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER eh;
  fmatrix<wp> R, result;
  std::vector<wp> D, A, W;
  std::vector<i8> size, df, name_index, code;
  std::vector<std::string> names{"A:B", "B", "A", "mu", "param1", "param2"};
  const SplitPlot& sp;
  i8 m = 4, f = 2;

  explicit WaldRun(const SplitPlot& plot) : size(plot.size), df(plot.df), sp(plot) {
    D = augmented(sp.Dg(sp.X), 0.0);
    D.resize(3 * 28, 0.0);
    A = augmented(inv(sp.K(sp.X, sp.gamma)), sp.sigma2);
    W = sp.W();
    R = fmatrix<wp>(std::vector<wp>(6 * 4, -5.0), 6, 4);
    const wp F[4] = {2.5, 1.5, 4.0, 9.0};
    for (i8 t = 1; t <= 4; ++t) R(t, 2) = F[t - 1];
    for (i8 k = 1; k <= 6; ++k) name_index.push_back(k);
    code.assign(6, 0);
    code[4] = 7;
  }
  void run(i8 mode = 2, const fmatrix<i8>* pattern = nullptr) {
    W7KKWD(eh, {.store = store, .D = D.data(), .L = 28, .b = 3, .theta = std::vector<wp>{sp.gamma, sp.sigma2}.data(),
                .R = R, .mode = mode, .A = A.data(), .df = df.data(), .nu = sp.nu(), .rows = 6, .m = m,
                .row_code = code.data(), .stratum_code = 7, .name_index = name_index.data(), .size = size.data(),
                .last_swept = 7, .n = 7, .W = W.data(), .f = f, .s = sp.sigma2, .names = names.data(), .method = 6,
                .zero_rule = 0, .result = result, .w = 2, .pattern = pattern, .delta = 9.999999999998899e-05});
  }
  const OUTPUT_TABLE* table(const char* key) const {
    const i8 k = OTST_FIND_TABLE(store, key);
    return k == 0 ? nullptr : store.table(k);
  }
  // The determination footnote: the last footnote, tied to unit 7.
  std::string footnote(const char* key) const {
    const OUTPUT_TABLE* t = table(key);
    if (t == nullptr || t->nfootnotes == 0) return "";
    const TITLE_FOOTNOTE& last = (*t->footnotes)[static_cast<std::size_t>(t->nfootnotes - 1)];
    if (last.sa_location != 7 || last.type != tft_unknown) return "";
    return *last.txt;
  }
};

std::string f2(wp x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", x);
  return buf;
}

TEST(W7kkwd, SplitPlotTermsTableAndCoefficientOfDetermination) {
  const SplitPlot sp(4, true, 0.7, 2.0);
  WaldRun run(sp);
  run.result = fmatrix<wp>(std::vector<wp>(4, 3.0), 2, 2);  // a result from an earlier call
  run.run();
  ASSERT_FALSE(run.eh.terminate);
  ASSERT_EQ(run.result.rows(), 2);
  ASSERT_EQ(run.result.columns(), 6);
  const OUTPUT_TABLE* t = run.table("TABLE_INCRWALD");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->nrows, 4);
  for (i8 k = 1; k <= 4; ++k) {
    std::vector<i8> kept;
    for (i8 j = k; j <= 4; ++j) kept.push_back(j);
    const auto [lambda, dendf] = sp.textbook(k, kept);
    EXPECT_NEAR(run.R(k, 4), dendf, 1e-9 * dendf) << k;
    EXPECT_EQ(run.R(k, 3), -5.0) << k;
    EXPECT_NEAR(run.result(1, k), lambda, 1e-9) << k;
    // Rows run from the last term to the first: term k is row 5 - k.
    EXPECT_NEAR(t->real_col(4, 5 - k), dendf, 1e-9 * dendf) << k;
  }
  for (i8 k = 5; k <= 6; ++k) EXPECT_EQ(run.result(2, k), 0.0);
  // The joint test of A:B, B and A in the full model.
  const auto [lambda, joint] = sp.textbook({1, 2, 3}, {1, 2, 3, 4});
  (void)lambda;
  const wp ndf = 5.0, fall = (2 * 2.5 + 2 * 1.5 + 1 * 4.0) / 5.0;
  const wp cd = 100.0 * ndf * fall / (ndf * fall + joint);
  EXPECT_EQ(run.footnote("TABLE_INCRWALD"), "Coefficient of Determination: NDF 5.00 DenDF " + f2(joint) + " Fall " +
                                                f2(fall) + " CD " + f2(cd));
  // The stratum table is built in the same call.
  EXPECT_NE(run.table("TABLE_STRATVAR"), nullptr);

  // The conditional tests next: their result replaces the first; the
  // incremental DenDF survive in column 4 of R.
  fmatrix<i8> pattern(std::vector<i8>(16, 0), 4, 4);
  const std::vector<std::vector<i8>> keep = {{1, 2, 3, 4}, {2, 3, 4}, {1, 2, 3, 4}, {2, 4}};
  for (i8 k = 1; k <= 4; ++k)
    for (i8 j : keep[static_cast<std::size_t>(k - 1)]) pattern(j, k) = 1;
  std::vector<wp> incremental;
  for (i8 k = 1; k <= 4; ++k) incremental.push_back(run.R(k, 4));
  run.run(1, &pattern);
  ASSERT_FALSE(run.eh.terminate);
  ASSERT_NE(run.table("TABLE_CONDRWALD"), nullptr);
  EXPECT_NE(run.footnote("TABLE_CONDRWALD"), "");
  for (i8 k = 1; k <= 4; ++k) {
    const auto [lc, dc] = sp.textbook(k, keep[static_cast<std::size_t>(k - 1)]);
    EXPECT_NEAR(run.result(2, k), dc, 1e-9 * dc) << k;
    EXPECT_NEAR(run.result(1, k), lc, 1e-9) << k;
    EXPECT_EQ(run.R(k, 3), run.result(2, k)) << k;
    EXPECT_EQ(run.R(k, 4), incremental[static_cast<std::size_t>(k - 1)]) << k;
  }
}

TEST(W7kkwd, TermsTakingPartAndTheDeterminationFootnote) {
  const SplitPlot sp(4, true, 0.7, 2.0);
  struct Case {
    const char* what;
    std::vector<i8> size, df;
    i8 m, H;
    bool footnote;
  };
  const Case cases[] = {
      {"all terms", {2, 2, 1, 1}, {2, 2, 1, 1}, 4, 4, true},
      {"sizes filling n", {2, 2, 1, 2}, {2, 2, 1, 1}, 4, 3, true},
      {"intercept and one term", {2, 2, 1, 1}, {2, 2, 1, 1}, 2, 2, false},
      {"last term of df 0", {2, 2, 1, 1}, {2, 2, 1, 0}, 4, 4, false},
      {"last term of two equations", {2, 2, 2}, {2, 2, 1}, 3, 3, false},
  };
  // Conditional tests in the full model: no stratum rows are written into R.
  fmatrix<i8> all(std::vector<i8>(16, 1), 4, 4);
  for (const Case& c : cases) {
    WaldRun run(sp);
    run.size = c.size;
    run.df = c.df;
    run.m = c.m;
    run.run(1, &all);
    ASSERT_FALSE(run.eh.terminate) << c.what;
    const std::string note = run.footnote("TABLE_CONDRWALD");
    EXPECT_EQ(note.starts_with("Coefficient of Determination: NDF "), c.footnote) << c.what;
    for (i8 k = 1; k <= 4; ++k) {
      const bool reached = k <= c.H && c.df[static_cast<std::size_t>(k - 1)] > 0;
      EXPECT_EQ(run.result(2, k) > 0.0, reached) << c.what << " " << k;
      if (k > c.H) {
        EXPECT_EQ(run.result(1, k), 0.0) << c.what << " " << k;
        EXPECT_EQ(run.R(k, 3), -5.0) << c.what << " " << k;
      }
    }
  }
  {
    // Incremental tests with fewer terms taking part than terms: the strata
    // are looked up from row H + 1 on, never past the parameters.
    WaldRun run(sp);
    run.m = 2;
    run.run();
    ASSERT_FALSE(run.eh.terminate);
    const OUTPUT_TABLE* strata = run.table("TABLE_STRATVAR");
    ASSERT_NE(strata, nullptr);
    ASSERT_EQ(strata->nrows, 2);
    std::vector<std::string> named;
    for (i8 r = 1; r <= 2; ++r) named.push_back(*(*strata->string_col)[0].element(r).TEXT);
    // Row H + j of parameter j: no row up to the last holds code 7.
    EXPECT_EQ(named, (std::vector<std::string>{"Residual Variance", "Residual Variance"}));
  }
  // No numerator df before the intercept: NDF 0 and Fall 0, so the joint
  // DenDF and CD are no numbers and the footnote is left out; the table
  // stays.
  WaldRun run(sp);
  run.df = {0, 0, 0, 1};
  run.run();
  ASSERT_FALSE(run.eh.terminate);
  ASSERT_NE(run.table("TABLE_INCRWALD"), nullptr);
  EXPECT_EQ(run.footnote("TABLE_INCRWALD"), "");
}

TEST(W7kkwd, SingleComponentAndAllocationFailure) {
  const SplitPlot sp(4, true, 0.7, 2.0);
  {
    WaldRun run(sp);
    run.f = 1;
    run.size = {2, 2, 1, 2};  // H = 3
    run.run();
    EXPECT_EQ(run.eh.n_messages, 0);
    for (i8 k = 1; k <= 6; ++k) {
      EXPECT_EQ(run.result(1, k), k <= 3 ? 1.0 : 0.0) << k;
      EXPECT_EQ(run.result(2, k), k <= 3 ? static_cast<wp>(sp.nu()) : 0.0) << k;
      EXPECT_EQ(run.R(k, 4), -5.0) << k;
    }
    EXPECT_EQ(OTST_FIND_TABLE(run.store, "TABLE_INCRWALD"), 0);
    EXPECT_EQ(run.store.ntables, 0);
  }
  {
    WaldRun run(sp);
    run.result = fmatrix<wp>(std::vector<wp>(4, 3.0), 2, 2);
    EHT_INITIALISE(run.eh);
    inject_allocation_failure(1);
    run.run();
    inject_allocation_failure(0);
    ASSERT_TRUE(run.eh.terminate);
    EXPECT_EQ(run.eh.message(1).ecode, ehc_alloc_fail);
    EXPECT_EQ(run.eh.message(1).iv, 12);
    EXPECT_FALSE(run.result.allocated());
    EXPECT_EQ(run.R(1, 4), -5.0);
  }
}

}  // namespace
}  // namespace miv
