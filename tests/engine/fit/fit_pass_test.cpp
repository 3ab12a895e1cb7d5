// One pass of the iteration on a one-way random model with the library's own
// structure, equation, ordering, absorption and AI-step routines: the
// log-likelihood, sigma^2, the solutions and the inverse of the equations
// against the closed forms of a balanced one-way layout.
#include "engine/pass/reml_iteration.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "../../support/fvector_of.hpp"
#include "run/communication_type.hpp"
#include "engine/fit/fit_state.hpp"
#include "engine/fit/fit_report_fill.hpp"
#include "engine/fit/fit_report_inverse.hpp"

namespace miv {
namespace {

template <class T>
fvector<T> vec(std::vector<T> v) {
  return fvector_of(std::move(v));
}
fmatrix<i8> mat(i8 r, i8 c) { return fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(r * c), 0), r, c); }

// Six batches of five yields.
const std::vector<std::vector<wp>> BATCHES = {{1545, 1440, 1440, 1520, 1580}, {1540, 1555, 1490, 1560, 1495},
                                              {1595, 1550, 1605, 1510, 1560}, {1445, 1440, 1595, 1465, 1545},
                                              {1595, 1630, 1515, 1635, 1625}, {1520, 1455, 1450, 1480, 1445}};
constexpr i8 B = 6, K = 5, N = B * K;

// The closed forms of y = mu + batch + e with var(batch) = gamma sigma^2:
// V = I + gamma Z Z' is block diagonal, V_b^-1 = I - c J with c = gamma /
// (1 + K gamma).
struct OneWay {
  wp gamma;
  wp ypy = 0, L = 0, sigma2 = 0, logl = 0, mean = 0;
  explicit OneWay(wp g) : gamma(g) {
    const wp c = g / (1.0 + K * g);
    wp yy = 0, total = 0, between = 0;
    for (const auto& b : BATCHES) {
      const wp s = std::accumulate(b.begin(), b.end(), 0.0);
      for (const wp v : b) yy += v * v;
      total += s;
      between += s * s;
    }
    const wp xvy = total * (1.0 - K * c), xvx = N * (1.0 - K * c);
    ypy = yy - c * between - xvy * xvy / xvx;
    // ln|C| + ln|G| = ln|V| + ln|X'V^-1 X|.
    L = B * std::log(1.0 + K * g) + std::log(xvx);
    const wp d = N - 1;
    sigma2 = ypy / d;
    logl = -0.5 * (d * std::log(sigma2) + L + d);
    mean = xvy / xvx;
  }
};

// The equations of the model as the preprocessing describes them: equation
// 1 the response, 2 the mean (sparse, with the six batches: too few sparse
// equations for an ordering), parameter 2 the batch ratio, 3 the residual.
struct Fit {
  COMMUNICATION comm;
  FIT_OPTIONS fo;
  AINV_MTXS known;
  SAVED_SIZES sizes;
  W7KITR_FIT_RECORDS r;
  std::vector<i8> aiopt = std::vector<i8>(80, 0);
  std::vector<wp> itstat = std::vector<wp>(20, 0.0);
  W7KITR_STEPS steps;
  ERROR_HANDLER eh;

  explicit Fit(wp gamma) {
    W7KITR_AIOPT().fill(0);
    r.link();
    W7KITR_ARGS& a = r.args;
    r.structures.comm = &comm;
    known.M.resize(2);
    known.AINV_IDS.assign(2, AMTXS_NO_ENTRY);
    known.allocated = true;
    a.fo = &fo;
    a.known = &known;
    a.sizes = &sizes;
    a.NEQ = 2 + B;
    a.NEQD = 1;
    a.N = N;
    std::vector<wp> data, dv;
    std::vector<i8> position, first, de;
    for (i8 b = 1; b <= B; ++b) {
      for (const wp y : BATCHES[static_cast<std::size_t>(b - 1)]) {
        data.push_back(y);
        position.push_back(static_cast<i8>(position.size()) + 1);
        first.push_back(static_cast<i8>(dv.size()) + 1);
        dv.insert(dv.end(), {y, 1.0, 1.0});
        de.insert(de.end(), {1, 2, 2 + b});
      }
    }
    dv.push_back(0.0);
    de.push_back(0);
    a.data = vec<wp>(data);
    a.position = vec<i8>(position);
    a.design_values = vec<wp>(dv);
    a.design_eqns = vec<i8>(de);
    a.row_first = vec<i8>(first);
    a.NFACT = 2;
    a.RLEVEL = vec<i8>({1, B});
    a.VCODE = vec<i8>({0, 2});
    a.term_status = vec<i8>({0, 0});
    a.df_counts = vec<i8>({0, 0});
    a.term_names = {"mu", "batch"};
    a.name_index = vec<i8>({1, 2});
    a.NSECT = 1;
    a.NRSECT = mat(3, 1);
    a.NRSECT(1, 1) = N;
    a.NRSECT(2, 1) = 3;
    a.NRSECT(3, 1) = 1;
    a.NSTRUC = 1;
    a.STRUC = mat(16, 1);
    a.STRUC(1, 1) = N;
    a.NGAMMA = 3;
    a.GAMMAS = vec<wp>({0.0, gamma, 1.0});
    a.PREVIOUS = a.GAMMAS;
    a.SCODE = vec<i8>({0, 0, 0});
    a.CONSTRAINT = vec<i8>({1, 1, 1});
    a.equation_list = mat(2, a.NEQ);
    a.SOLUTIONS = vec<wp>(std::vector<wp>(static_cast<std::size_t>(2 * a.NEQ), 0.0));
    a.RESIDUALS = vec<wp>(std::vector<wp>(N, 0.0));
    a.AIOPT = std::span<i8>(aiopt);
    a.ITSTAT = std::span<wp>(itstat);

    // The working variables of the data values and the G structures, the
    // scores and the update are other routines' work; ln|G| (six levels at
    // gamma) is the share of the G structures' step in the log-determinant.
    auto none = [](ERROR_HANDLER&, W7KITR_PASS&) {};
    for (auto m : {&W7KITR_STEPS::g_extra, &W7KITR_STEPS::value_wv, &W7KITR_STEPS::wvc, &W7KITR_STEPS::g_scores,
                   &W7KITR_STEPS::r_scores, &W7KITR_STEPS::update}) {
      steps.*m = none;
    }
    steps.g_wv = [](ERROR_HANDLER&, W7KITR_PASS& p) { p.a.LOGL += B * std::log(p.a.GAMMAS(2)); };
  }
};

TEST(W7kitrFit, OneWayRandomModelAbsorbedAndInverted) {
  for (const wp gamma : {0.1, 0.72}) {
    SCOPED_TRACE(gamma);
    Fit f(gamma);
    const W7KITR_PASS* seen = nullptr;
    const SPARSE_MTX_LLIST* inverse = nullptr;
    const fvector<wp>* diagonal = nullptr;
    const fvector<i8>* pointers = nullptr;
    f.steps.r_scores = [&](ERROR_HANDLER&, W7KITR_PASS& p) {
      seen = &p;
      inverse = p.inverse_sparse;
      diagonal = p.inverse_diagonal;
      pointers = p.inverse_pointers;
      ASSERT_NE(p.factor, nullptr);
    };
    W7KITR(f.eh, f.r.args, &f.steps);
    ASSERT_FALSE(f.eh.terminate) << f.eh.message(f.eh.n_messages).message;
    const OneWay ref(gamma);
    const W7KITR_ARGS& a = f.r.args;
    EXPECT_EQ(a.DF, N - 1);  // the mean absorbed, counted for its term
    EXPECT_EQ(a.df_counts(1), 1);
    EXPECT_NEAR(a.XSMD(1), ref.ypy, 1e-9 * ref.ypy);
    EXPECT_NEAR(a.SIGMA2, ref.sigma2, 1e-9 * ref.sigma2);
    EXPECT_NEAR(a.LOGL, ref.logl, 1e-9 * std::fabs(ref.logl));
    EXPECT_NEAR(a.SOLUTIONS(2), ref.mean, 1e-9 * ref.mean);
    // The batch effects shrink the batch means towards the mean.
    const wp shrink = K * gamma / (1.0 + K * gamma);
    for (i8 b = 1; b <= B; ++b) {
      const auto& v = BATCHES[static_cast<std::size_t>(b - 1)];
      const wp m = std::accumulate(v.begin(), v.end(), 0.0) / K;
      EXPECT_NEAR(a.SOLUTIONS(2 + b), shrink * (m - ref.mean), 1e-8) << b;
    }
    // The inverse of C: the mean 1 / X'V^-1X, each batch 1 / (K + 1/gamma)
    // plus its share of the mean's uncertainty.
    ASSERT_NE(seen, nullptr);
    ASSERT_NE(diagonal, nullptr);
    ASSERT_NE(inverse, nullptr);
    const wp q = K + 1.0 / gamma;
    const wp cmm = 1.0 / (N - B * K * K / q);
    EXPECT_NEAR((*diagonal)(2), cmm, 1e-12);
    for (i8 e = 3; e <= 2 + B; ++e) {
      EXPECT_NEAR((*diagonal)(e), 1.0 / q + (K / q) * (K / q) * cmm, 1e-12) << e;
      // Its column: the diagonal first, then the mean's row.
      ASSERT_NE(pointers, nullptr);
      const i8 first = (*pointers)(e - 1) + 1, last = (*pointers)(e);
      ASSERT_LT(first, last);
      EXPECT_NEAR(inverse->X(first), (*diagonal)(e), 1e-12);
      bool mean_row = false;
      for (i8 c = first + 1; c <= last; ++c) {
        if (inverse->IX(1, c) != 2) continue;
        mean_row = true;
        EXPECT_NEAR(inverse->X(c), -(K / q) * cmm, 1e-12) << e;
      }
      EXPECT_TRUE(mean_row) << e;
    }
  }
}

// After the pass the fit's reports read the inverse in equation order: the
// dense block, the sparse rows with their ends, the diagonal and the
// solutions from row 0.
TEST(W7kitrFit, ReportsReadTheInverseOfTheLastPass) {
  const wp gamma = 0.72;
  Fit f(gamma);
  AIWORK_FIT fit;
  fit.EQUATIONS = &f.r.args;
  ERROR_HANDLER eh;
  AIWORK_REPORT_INVERSE(eh, fit);  // before any pass: nothing to read
  EXPECT_FALSE(eh.terminate);
  EXPECT_FALSE(fit.REPORT.EQUATION_VARIANCES.allocated());

  W7KITR(f.eh, f.r.args, &f.steps);
  ASSERT_FALSE(f.eh.terminate) << f.eh.message(f.eh.n_messages).message;
  AIWORK_REPORT_INVERSE(eh, fit);
  ASSERT_FALSE(eh.terminate);
  const AIWORK_REPORT_INPUTS& r = fit.REPORT;
  const wp q = K + 1.0 / gamma, cmm = 1.0 / (N - B * K * K / q);
  ASSERT_EQ(r.DENSE_INVERSE.size(), 1);
  ASSERT_EQ(r.EQUATION_VARIANCES.size(), 2 + B);
  EXPECT_EQ(r.EQUATION_VARIANCES.lbound(), 0);
  EXPECT_NEAR(r.EQUATION_VARIANCES(1), cmm, 1e-12);
  EXPECT_EQ(r.SOLN.rlbound(), 0);
  EXPECT_NEAR(r.SOLN(1, 1), OneWay(gamma).mean, 1e-9 * OneWay(gamma).mean);
  EXPECT_EQ(r.SOLN(1, 2), 0.0);
  for (i8 e = 3; e <= 2 + B; ++e) {
    const i8 first = r.INVERSE_ENDS(e - 1) + 1, last = r.INVERSE_ENDS(e);
    ASSERT_LT(first, last) << e;
    EXPECT_EQ(r.INVERSE_COLUMNS(first), e);
    EXPECT_NEAR(r.INVERSE_CELLS(first), r.EQUATION_VARIANCES(e - 1), 1e-12);
    for (i8 c = first + 1; c <= last; ++c) {
      EXPECT_LT(r.INVERSE_COLUMNS(c), r.INVERSE_COLUMNS(c - 1));  // columns falling
      if (r.INVERSE_COLUMNS(c) == 2) {
        EXPECT_NEAR(r.INVERSE_CELLS(c), -(K / q) * cmm, 1e-12);
      }
    }
  }
}

TEST(W7kitrFit, AbsorptionAndAiStepNeedTheirRecord) {
  for (const bool absorption : {false, true}) {
    Fit f(0.1);
    if (!absorption) f.r.args.absorption = nullptr;
    else f.steps.absorb = [](ERROR_HANDLER&, W7KITR_PASS&) {};
    W7KITR(f.eh, f.r.args, &f.steps);
    ASSERT_TRUE(f.eh.terminate);
    EXPECT_EQ(f.eh.message(f.eh.n_messages).message,
              absorption ? "the working variables of the average-information step (W7KWVA) is not connected to the "
                           "iteration in this build"
                         : "the absorption of the mixed-model equations (W7KXXAIL) is not connected to the iteration "
                           "in this build");
    EXPECT_EQ(f.eh.message(f.eh.n_messages).ecode, ehc_not_implemented);
  }
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

// A whole pass with every step real, at the REML optimum of the batches
// (gamma = 1764.05 / 2451.25): the reports receive the inverse AI matrix of
// (gamma, sigma^2) that the update leaves, which is there the inverse of the
// dense average information 1/2 y'P V_i P V_j P y (V_gamma = sigma^2 ZZ',
// V_sigma2 = gamma ZZ' + I), formed apart on the full 30 x 30 V.
TEST(W7kitrFit, ReportsReceiveTheInverseAiOfTheLastUpdate) {
  Fit f(1764.05 / 2451.25);
  W7KITR_ARGS& a = f.r.args;
  a.GAMMAS(1) = 0.0;
  f.r.structures.types = vec<i8>({0, 1, 1});
  f.r.update.GAMMA_TYPES = f.r.structures.types;
  f.r.update.CONSTRAINT_LINKS = vec<i8>({0, 0, 0});
  f.r.update.CONSTRAINT_COEFFICIENTS = vec<wp>({0.0, 0.0, 0.0});
  f.r.update.LOWER_BOUNDS = vec<wp>({0.0, 0.0, 0.0});
  W7KITR(f.eh, a);
  ASSERT_FALSE(f.eh.terminate) << f.eh.message(f.eh.n_messages).message;
  AIWORK_FIT fit;
  fit.NGAMMA = 3;
  fit.EQUATIONS = &a;
  AIWORK_REPORT_FILL(f.eh, fit);
  ASSERT_FALSE(f.eh.terminate);
  const AIWORK_REPORT_INPUTS& r = fit.REPORT;
  ASSERT_EQ(r.AI_ORDER, 2);
  ASSERT_EQ(r.AI_POSITIONS(2), 1);
  ASSERT_EQ(r.AI_POSITIONS(3), 2);
  EXPECT_EQ(r.AI_POSITIONS(1), 0);
  const std::vector<wp> dense{0.4087850045737, -187.8583333333, 500718.8802083};
  for (std::size_t k = 0; k < dense.size(); ++k)
    EXPECT_NEAR(r.AI_VARIANCE(static_cast<i8>(k) + 1), dense[k], 1e-8 * std::fabs(dense[k])) << k;
}

}  // namespace
}  // namespace miv
