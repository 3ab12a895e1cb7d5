// The Wald step after a fit: its checks, the incremental F statistics, the
// numerical-derivative passes and the details-file header.
#include "results/wald/wald_tests.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/dense_reference.hpp"
#include "../report_files.hpp"
#include "split_plot_fixture.hpp"

#ifndef MIVERN_TEST_DATA_DIR
#define MIVERN_TEST_DATA_DIR "tests/data"
#endif

namespace miv {
namespace {

using testref::Dense;

// A small fit state: NF tested terms of sizes `size`, the augmented matrix
// of order n = 1 + their equations, the parameters after them.
struct Step {
  ERROR_HANDLER eh;
  OUTPUT_TABLE_STORE store;
  i8 KENWRD = 0, IFAULT = 0;
  fmatrix<wp> DOTD, W, kwd;
  fvector<wp> AXX, GAMMAS;
  fmatrix<i8> T{std::vector<i8>(16, 0), 4, 4};
  fvector<i8> model_code;
  std::vector<i8> DF{2, 2, 1, 1}, size{2, 2, 1, 1}, codes, status, order;
  std::vector<wp> SS{8.0, 6.0, 5.0, 40.0}, P, solutions, marks, ainv{1.0, 0.0, 1.0};
  std::vector<i8> aiopt = std::vector<i8>(80, 0);
  std::vector<std::string> names;
  i8 NF = 4, NFACT = 5, NGAMMA = 6, NV = 2, r = 6, KENADJ = 0, NCOND = 0, NSECT = 1, NTRT = 1, n = 7;
  wp sigma2 = 2.0;
  bool marginality = false;
  W7KAOVCALC_PASS pass;

  Step() {
    W = fmatrix<wp>(std::vector<wp>(static_cast<std::size_t>(8 * 4), 7.0), 8, 4);
    GAMMAS = fvector<wp>(std::vector<wp>{0, 0, 0, 0, 0.5, 1.0});
    codes.assign(12, 1);
    status.assign(8, 0);
    for (i8 k = 1; k <= 8; ++k) {
      order.push_back(k);
      names.push_back("term" + std::to_string(k));
    }
    P.assign(28, 0.0);
    for (i8 k = 1; k <= 7; ++k) P[static_cast<std::size_t>(k * (k + 1) / 2 - 1)] = 1.0;
    solutions.assign(7, 0.5);
    marks.assign(7, 1.0);
    T(1, 1) = 2;
    T(2, 1) = 4;
  }
  void run() {
    W7KAOVCALC(eh, {.KENWRD = KENWRD, .KENADJ = KENADJ, .NCOND = NCOND, .DOTD = DOTD, .AXX = AXX, .W = W, .NF = NF,
                    .NFACT = NFACT, .NGAMMA = NGAMMA, .NV = NV, .DF = DF.data(), .SS = SS.data(), .GAMMAS = GAMMAS,
                    .codes = codes.data(), .r = r, .NSECT = NSECT, .NTRT = NTRT, .sigma2 = sigma2, .resid_df = 15,
                    .eqn_bound = n, .status = status.data(), .current_code = 0, .store = store, .P = P.data(),
                    .n = n, .solutions = solutions.data(), .zero_marks = marks.data(), .ainv = ainv.data(),
                    .zero_rule = 0, .size = size.data(), .AIOPT = std::span<i8>(aiopt), .T = T,
                    .order = order.data(), .names = names.data(), .marginality = marginality,
                    .output_to_file = false, .unit = 6,
                    .conditional = {.model_code = &model_code}, .kwd_result = kwd, .IFAULT = IFAULT,
                    .pass = pass});
  }
  bool W_all(wp v) const {
    for (wp x : W.vec())
      if (x != v) return false;
    return true;
  }
};

TEST(W7kaovcalc, ChecksBeforeAnyStatistic) {
  // Missing stacks: an internal message; with DOTD missing W is not touched.
  struct Missing {
    i8 kenwrd, kenadj;
    const char* text;
  };
  for (const Missing& m : {Missing{6, 0, "expected DOTD to be setup prior to calling W7KAOVCALC, KENWRD = 6, KENADJ = 0"},
                           Missing{0, 1, "expected AXX to be setup prior to calling W7KAOVCALC"}}) {
    Step s;
    s.KENWRD = m.kenwrd;
    s.KENADJ = m.kenadj;
    s.run();
    ASSERT_EQ(s.eh.n_messages, 1);
    EXPECT_EQ(s.eh.message(1).message, m.text);
    EXPECT_EQ(s.eh.message(1).etype, ETYPE_INTERNAL);
    if (m.kenwrd == 6) {
      EXPECT_TRUE(s.W_all(7.0));
    }
  }
  // The marginality check: no statistic, an all-zero W, the flag cleared.
  struct Case {
    const char* what;
    std::vector<i8> df;
    i8 t11, ntp;
  };
  const Case cases[] = {{"no numerator df", {0, 0, 0, 0}, 2, 4},
                        {"table not formed", {2, 2, 1, 1}, -113, 4},
                        {"no terms", {2, 2, 1, 1}, 2, 0},
                        {"more terms than the model", {2, 2, 1, 1}, 2, 6}};
  for (const Case& c : cases) {
    Step s;
    s.marginality = true;
    s.DF = c.df;
    s.T(1, 1) = c.t11;
    s.T(2, 1) = c.ntp;
    s.run();
    EXPECT_TRUE(s.W_all(0.0)) << c.what;
    EXPECT_FALSE(W7KAOVCALC_SUCCESS()) << c.what;
    EXPECT_EQ(s.eh.n_messages, 0) << c.what;
  }
  Step s;
  s.marginality = true;
  s.T(2, 1) = 5;
  s.run();
  EXPECT_TRUE(W7KAOVCALC_SUCCESS());
}

TEST(W7kaovcalc, ComponentLimitAndWorkspace) {
  struct Case {
    i8 kenwrd, nv, aiopt42;
    const char* notice;  // nullptr: none
  };
  const Case cases[] = {{0, 100, 0, nullptr},
                        {0, 101, 0, "too many components to calculate Denominator DF"},
                        {1, 101, 0, "too many components to calculate Denominator DF"},
                        {6, 2, -1, "insufficient workspace to calculate Denominator DF"}};
  for (const Case& c : cases) {
    Step s;
    s.KENWRD = c.kenwrd;
    s.NV = c.nv;
    s.aiopt[41] = c.aiopt42;
    if (c.kenwrd == 6) s.DOTD = fmatrix<wp>(std::vector<wp>(28 * 3, 0.0), 28, 3, 1, 0);
    s.run();
    ASSERT_FALSE(s.eh.terminate);
    if (c.notice == nullptr) {
      EXPECT_EQ(s.eh.n_messages, 0);
      EXPECT_EQ(s.KENWRD, c.kenwrd);
    } else {
      ASSERT_EQ(s.eh.n_messages, 1) << c.notice;
      EXPECT_EQ(s.eh.message(1).message, c.notice);
      EXPECT_EQ(s.eh.message(1).etype, ETYPE_NOTICE);
      EXPECT_EQ(s.KENWRD, 0);
    }
    EXPECT_FALSE(s.DOTD.allocated());
    // The incremental F statistics are formed before: SS / DF / sigma2.
    EXPECT_DOUBLE_EQ(s.W(1, 2), 2.0);
    EXPECT_DOUBLE_EQ(s.W(4, 2), 20.0);
  }
}

TEST(W7kaovcalc, IncrementalFScale) {
  struct Case {
    i8 nsect, ntrt, rcode;
    wp scale;
  };
  // The parameters are ratios to sigma2 only with one section and trait and
  // a residual that is not fixed.
  for (const Case& c : {Case{1, 1, 1, 2.0}, Case{2, 1, 1, 1.0}, Case{1, 2, 1, 1.0}, Case{1, 1, 4, 1.0}}) {
    Step s;
    s.NSECT = c.nsect;
    s.NTRT = c.ntrt;
    s.codes[5] = c.rcode;
    s.DF = {2, 0, 1, 1};
    s.run();
    EXPECT_DOUBLE_EQ(s.W(1, 2), 4.0 / c.scale);
    EXPECT_EQ(s.W(2, 2), 0.0);
    EXPECT_DOUBLE_EQ(s.W(3, 2), 5.0 / c.scale);
    EXPECT_EQ(s.W(5, 2), 0.0);
  }
}

// Numerical derivatives: position 5 a ratio (perturbed), 6 at 0 within the
// terms (zero column), 7 fixed (code 4) and 8 at a boundary (code 7), both
// marked, 9 the residual at 1 (a pass without perturbation).
struct Numerical : Step {
  struct Seen {
    std::vector<wp> gammas;
    i8 mode;
  };
  std::vector<Seen> seen;
  std::vector<wp> dotd_at_last;
  i8 fail_at = 0;

  Numerical() {
    KENWRD = 1;
    NFACT = 6;
    NGAMMA = 9;
    NV = 1;
    r = 9;
    GAMMAS = fvector<wp>(std::vector<wp>{0, 0, 0, 0, 0.5, 0.0, 0.3, 0.2, 1.0});
    codes = {1, 1, 1, 1, 1, 1, 4, 7, 1};
    aiopt[0] = 3;
    aiopt[2] = -2;
    aiopt[19] = 5;
    pass = [this](ERROR_HANDLER& e, wp* column) -> i8 {
      seen.push_back({GAMMAS.vec(), aiopt[4]});
      for (i8 k = 0; k < 28; ++k) column[k] = 100.0 + static_cast<wp>(seen.size());
      if (static_cast<i8>(seen.size()) == fail_at) {
        EHT_ADD_MESSAGE(e, {.message = "the pass failed", .ecode = ehc_invalid_input});
        return 3;
      }
      if (aiopt[4] == 0) dotd_at_last = DOTD.vec();
      return 0;
    };
  }
};

TEST(W7kaovcalc, NumericalPassesPerturbEligibleComponents) {
  // The residual is the scale, never moved: its column is that of the pass
  // at the fit (two passes), unless the absorption perturbs its pivots
  // (AIOPT(13) or AIOPT(35) positive), when each pass draws its own and the
  // residual gets a pass of its own (three).
  for (const i8 perturb : {0, 13, 35}) {
    SCOPED_TRACE(perturb);
    Numerical s;
    s.IFAULT = 9;
    if (perturb > 0) s.aiopt[static_cast<std::size_t>(perturb - 1)] = 1;
    s.run();
    ASSERT_FALSE(s.eh.terminate);
    const std::size_t passes = perturb > 0 ? 3u : 2u;
    ASSERT_EQ(s.seen.size(), passes);
    const std::vector<wp> entry{0, 0, 0, 0, 0.5, 0.0, 0.3, 0.2, 1.0};
    std::vector<wp> first = entry;
    first[4] = 0.5 * 1.0001;
    EXPECT_EQ(s.seen[0].gammas, first);
    EXPECT_EQ(s.seen[0].mode, 1);
    if (perturb > 0) {
      EXPECT_EQ(s.seen[1].gammas, entry);  // the residual, not perturbed
      EXPECT_EQ(s.seen[1].mode, 1);
    }
    EXPECT_EQ(s.seen[passes - 1].gammas, entry);
    EXPECT_EQ(s.seen[passes - 1].mode, 0);
    EXPECT_EQ(s.aiopt[0], 0);
    EXPECT_EQ(s.aiopt[2], 2);
    EXPECT_EQ(s.aiopt[19], 0);
    // Columns 1 ... 6 of 28 rows as the last pass finds them: the passes in
    // 1, 6 and (with perturbation) 5; a zero column 2; columns 3 and 4
    // marked in their first row.
    ASSERT_EQ(s.dotd_at_last.size(), 28u * 6u);
    const wp fit = 100.0 + static_cast<wp>(passes);
    auto at = [&s](i8 row, i8 col) { return s.dotd_at_last[static_cast<std::size_t>((col - 1) * 28 + row - 1)]; };
    for (i8 row = 1; row <= 28; ++row) {
      EXPECT_EQ(at(row, 1), 101.0);
      EXPECT_EQ(at(row, 2), 0.0);
      EXPECT_EQ(at(row, 6), fit);
      if (perturb > 0) EXPECT_EQ(at(row, 5), 102.0);
    }
    EXPECT_EQ(at(1, 3), -1e-37);
    EXPECT_EQ(at(1, 4), -1e-37);
    EXPECT_EQ(s.GAMMAS.vec(), entry);
    EXPECT_EQ(s.IFAULT, 0);
    EXPECT_FALSE(s.DOTD.allocated());
    // One component: Lambda 1 and DenDF nu for every term.
    ASSERT_TRUE(s.kwd.allocated());
    for (i8 t = 1; t <= 4; ++t) {
      EXPECT_EQ(s.kwd(1, t), 1.0);
      EXPECT_EQ(s.kwd(2, t), 15.0);
    }
  }
}

TEST(W7kaovcalc, AFailingPassLeavesTheParametersAsTheyCame) {
  // Passes 1 and 2 without pivot perturbation; 1 to 3 with it.
  for (const i8 perturb : {0, 1})
    for (i8 fail_at = 1; fail_at <= 2 + perturb; ++fail_at) {
      Numerical s;
      s.fail_at = fail_at;
      s.aiopt[12] = perturb;
      s.run();
      EXPECT_TRUE(s.eh.terminate);
      EXPECT_EQ(s.seen.size(), static_cast<std::size_t>(fail_at));
      EXPECT_EQ(s.GAMMAS.vec(), (std::vector<wp>{0, 0, 0, 0, 0.5, 0.0, 0.3, 0.2, 1.0})) << fail_at;
      EXPECT_EQ(s.IFAULT, 3);
      EXPECT_FALSE(W7KAOVCALC_SUCCESS());
      EXPECT_FALSE(s.DOTD.allocated());
      EXPECT_FALSE(s.kwd.allocated());
    }
}

// Balanced randomised blocks: 4 blocks, treatments A (2 levels) x B (3
// levels), blocks random.  At the ANOVA estimates of the two variances the
// adjusted incremental Wald F of A:B, B and A (formed from the inverse
// coefficient block with the AXX road, AXX = P) are the sequential ANOVA F
// ratios.
TEST(W7kaovcalc, IncrementalFOfBalancedBlocksAreAnovaRatios) {
  const i8 nb = 4, na = 2, nc = 3, N = nb * na * nc;
  std::vector<wp> y;
  std::vector<i8> blk, fa, fb;
  unsigned seed = 12345;
  auto noise = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return static_cast<wp>((seed >> 16) % 1000) / 1000.0 - 0.5;
  };
  const wp block_effect[4] = {-3.0, 1.5, 4.0, -2.0};
  for (i8 k = 1; k <= nb; ++k)
    for (i8 i = 1; i <= na; ++i)
      for (i8 j = 1; j <= nc; ++j) {
        blk.push_back(k);
        fa.push_back(i);
        fb.push_back(j);
        y.push_back(10.0 + 0.8 * i - 0.5 * j + 0.3 * i * j + block_effect[k - 1] + 2.0 * noise());
      }
  // ANOVA.
  auto mean = [&](auto pred) {
    wp s = 0.0;
    i8 c = 0;
    for (i8 r = 0; r < N; ++r)
      if (pred(r)) {
        s += y[static_cast<std::size_t>(r)];
        ++c;
      }
    return s / static_cast<wp>(c);
  };
  const wp g = mean([](i8) { return true; });
  wp ssa = 0, ssb = 0, ssab = 0, ssblk = 0, sst = 0;
  for (i8 i = 1; i <= na; ++i) {
    const wp mi = mean([&](i8 r) { return fa[r] == i; });
    ssa += nb * nc * (mi - g) * (mi - g);
  }
  for (i8 j = 1; j <= nc; ++j) {
    const wp mj = mean([&](i8 r) { return fb[r] == j; });
    ssb += nb * na * (mj - g) * (mj - g);
  }
  for (i8 i = 1; i <= na; ++i)
    for (i8 j = 1; j <= nc; ++j) {
      const wp mij = mean([&](i8 r) { return fa[r] == i && fb[r] == j; });
      const wp mi = mean([&](i8 r) { return fa[r] == i; }), mj = mean([&](i8 r) { return fb[r] == j; });
      ssab += nb * (mij - mi - mj + g) * (mij - mi - mj + g);
    }
  for (i8 k = 1; k <= nb; ++k) {
    const wp mk = mean([&](i8 r) { return blk[r] == k; });
    ssblk += na * nc * (mk - g) * (mk - g);
  }
  for (wp v : y) sst += (v - g) * (v - g);
  const wp mse = (sst - ssa - ssb - ssab - ssblk) / static_cast<wp>((nb - 1) * (na * nc - 1));
  const wp msblk = ssblk / static_cast<wp>(nb - 1);
  ASSERT_GT(msblk, 5.0 * mse);
  const wp sigma_b = (msblk - mse) / static_cast<wp>(na * nc);

  // Mixed-model equations in units of sigma2: fixed columns A:B (2), B (2),
  // A (1), mu (1), then the 4 blocks with 1/gamma on their diagonal.
  const i8 p = 6, q = p + nb;
  Dense C(q);
  std::vector<wp> rhs(static_cast<std::size_t>(q), 0.0);
  for (i8 r = 0; r < N; ++r) {
    std::vector<wp> x(static_cast<std::size_t>(q), 0.0);
    const wp a2 = fa[r] == 2, b2 = fb[r] == 2, b3 = fb[r] == 3;
    x = {a2 * b2, a2 * b3, b2, b3, a2, 1.0, 0, 0, 0, 0};
    x[static_cast<std::size_t>(p + blk[r] - 1)] = 1.0;
    for (i8 u = 1; u <= q; ++u) {
      rhs[static_cast<std::size_t>(u - 1)] += x[static_cast<std::size_t>(u - 1)] * y[static_cast<std::size_t>(r)];
      for (i8 v = 1; v <= q; ++v) C(u, v) += x[static_cast<std::size_t>(u - 1)] * x[static_cast<std::size_t>(v - 1)];
    }
  }
  for (i8 k = p + 1; k <= q; ++k) C(k, k) += mse / sigma_b;
  const Dense Ci = testref::inverse(C);

  Step s;
  s.KENADJ = 1;
  s.sigma2 = mse;
  s.solutions.assign(7, 0.0);
  for (i8 e = 1; e <= p; ++e) {
    wp b = 0.0;
    for (i8 v = 1; v <= q; ++v) b += Ci(e, v) * rhs[static_cast<std::size_t>(v - 1)];
    s.solutions[static_cast<std::size_t>(e)] = b;
  }
  for (i8 i = 2; i <= 7; ++i)
    for (i8 j = 2; j <= i; ++j) s.P[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)] = Ci(i - 1, j - 1);
  s.AXX = fvector<wp>(s.P);
  s.run();
  ASSERT_FALSE(s.eh.terminate);
  const wp want[3] = {ssab / 2.0 / mse, ssb / 2.0 / mse, ssa / 1.0 / mse};
  for (i8 t = 1; t <= 3; ++t) EXPECT_NEAR(s.W(t, 2), want[t - 1], 1e-9 * want[t - 1]) << t;
  EXPECT_FALSE(s.AXX.allocated());
}

// The derivative stack of the split plot (28 rows): column 0 as given, the
// whole-plot ratio's derivative, and a zero column for the scale.
fmatrix<wp> split_plot_stack(const test_split_plot::SplitPlot& sp, std::vector<wp> column0) {
  const std::vector<wp> dg = test_split_plot::augmented(sp.Dg(sp.X), 0.0);
  column0.insert(column0.end(), dg.begin(), dg.end());
  column0.resize(28 * 3, 0.0);
  return fmatrix<wp>(std::move(column0), 28, 3, 1, 0);
}

// Algebraic DenDF through the driver on the unbalanced split plot: terms
// A:B, B, A, mu, the whole plots random (ratio gamma) and the residual
// parameter at 1 playing the part of the scale.  Column 4 of W and the
// result hold the dense textbook Kenward-Roger values.
TEST(W7kaovcalc, AlgebraicDenDFOfTheSplitPlot) {
  using namespace test_split_plot;
  const SplitPlot sp(4, true, 0.7, 2.0);
  Step s;
  s.KENWRD = 6;
  s.NV = 2;
  s.sigma2 = sp.sigma2;
  s.GAMMAS = fvector<wp>(std::vector<wp>{0, 0, 0, 0, sp.gamma, 1.0});
  s.ainv = sp.W();
  s.P = augmented(inv(sp.K(sp.X, sp.gamma)), 99.0);
  s.DOTD = split_plot_stack(sp, std::vector<wp>(28, 0.0));  // column 0 not read without adjustment
  s.run();
  ASSERT_FALSE(s.eh.terminate);
  EXPECT_EQ(s.P[0], sp.sigma2);
  for (i8 t = 1; t <= 4; ++t) {
    std::vector<i8> kept;
    for (i8 k = t; k <= 4; ++k) kept.push_back(k);
    const auto [lambda, dendf] = sp.textbook(t, kept);
    EXPECT_NEAR(s.W(t, 4), dendf, 1e-9 * dendf) << t;
    EXPECT_NEAR(s.kwd(2, t), dendf, 1e-9 * dendf) << t;
    EXPECT_NEAR(s.kwd(1, t), lambda, 1e-9) << t;
  }
  EXPECT_NE(OTST_FIND_TABLE(s.store, "TABLE_INCRWALD"), 0);
  EXPECT_EQ(OTST_FIND_TABLE(s.store, "TABLE_CONDRWALD"), 0);
  EXPECT_FALSE(s.DOTD.allocated());
}

// The same split plot with a parameter ahead of the others that takes no
// part (-1e-37, as a term's parameter handed over to its structure is): the
// stack holds a column for each parameter taking part only, and W a zero row
// for the other.  The denominator df stay the textbook ones and the adjusted
// F statistics those of the layout without it.
TEST(W7kaovcalc, AParameterThatTakesNoPartHasNoStackColumn) {
  using namespace test_split_plot;
  const SplitPlot sp(4, true, 0.7, 2.0);
  const std::vector<wp> w = sp.W();
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<wp> u(-0.1, 0.1);
  std::vector<wp> x0(28, 0.0);
  for (i8 i = 2; i <= 7; ++i)
    for (i8 j = 2; j <= i; ++j) x0[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)] = u(rng);
  fmatrix<wp> adjusted[2];
  for (const bool leading : {false, true}) {
    SCOPED_TRACE(leading ? "a leading parameter out" : "every parameter in");
    Step s;
    s.KENWRD = 6;
    s.KENADJ = 1;
    s.sigma2 = sp.sigma2;
    if (leading) {
      s.NGAMMA = 7;
      s.NV = 3;
      s.r = 7;
      s.GAMMAS = fvector<wp>(std::vector<wp>{0, 0, 0, 0, -1e-37, sp.gamma, 1.0});
      s.ainv = {0.0, 0.0, w[0], 0.0, w[1], w[2]};
    } else {
      s.GAMMAS = fvector<wp>(std::vector<wp>{0, 0, 0, 0, sp.gamma, 1.0});
      s.ainv = w;
    }
    s.P = augmented(inv(sp.K(sp.X, sp.gamma)), 99.0);
    s.DOTD = split_plot_stack(sp, x0);
    s.run();
    ASSERT_FALSE(s.eh.terminate);
    for (i8 t = 1; t <= 4; ++t) {
      std::vector<i8> kept;
      for (i8 k = t; k <= 4; ++k) kept.push_back(k);
      const auto [lambda, dendf] = sp.textbook(t, kept);
      EXPECT_NEAR(s.W(t, 4), dendf, 1e-9 * dendf) << t;
      EXPECT_NEAR(s.kwd(1, t), lambda, 1e-9) << t;
    }
    adjusted[leading ? 1 : 0] = s.W;
  }
  for (i8 t = 1; t <= 4; ++t) EXPECT_NEAR(adjusted[1](t, 2), adjusted[0](t, 2), 1e-12 * std::abs(adjusted[0](t, 2))) << t;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(W7kaovcalc, DetailsHeaderMatchesGoldenFiles) {
  {
    // Three terms: order 3, 1, 2; names of fixed length 24.
    fmatrix<i8> T(std::vector<i8>(9, 0), 3, 3);
    T(1, 1) = 2;
    T(1, 2) = T(2, 2) = 3;
    T(1, 3) = T(2, 3) = 6;
    T(3, 3) = 4;
    const std::vector<i8> order{3, 1, 2};
    const std::vector<std::string> names{"Variety                 ", "Nitrogen                ",
                                         "Variety:Nitrogen        "};
    const auto lines = test::lines_written(
        [&](i4 unit) { W7KAOVCALC_DETAILS_HEADER(unit, T, 3, order.data(), names.data()); });
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    EXPECT_EQ(text, file_text(std::string(MIVERN_TEST_DATA_DIR) + "/results/aov_header_3.txt"));
  }
  {
    fmatrix<i8> T(std::vector<i8>(26 * 26, 0), 26, 26);
    std::vector<i8> order;
    std::vector<std::string> names;
    for (i8 p = 1; p <= 26; ++p) {
      order.push_back(p);
      names.push_back("term_with_a_long_name_" + std::string(p < 10 ? "0" : "") + std::to_string(p));
      for (i8 q = 1; q <= p; ++q) T(q, p) = (q + p) % 7;
    }
    const auto lines = test::lines_written(
        [&](i4 unit) { W7KAOVCALC_DETAILS_HEADER(unit, T, 26, order.data(), names.data()); });
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    EXPECT_EQ(text, file_text(std::string(MIVERN_TEST_DATA_DIR) + "/results/aov_header_26.txt"));
  }
}

}  // namespace
}  // namespace miv
