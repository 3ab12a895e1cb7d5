#include "engine/em_us_update.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../support/dense_reference.hpp"

namespace miv {
namespace {

using testref::Dense;

Dense sym(i8 n, const std::vector<wp>& packed) { return testref::unpack(packed, n); }

TEST(EmBasicStep, OrderOneAndProductAgainstDense) {
  ERROR_HANDLER eh;
  const wp v = 2.0, g = 0.3;
  wp out = 0.0;
  ASSERT_TRUE(em_basic_step(eh, &v, &g, &out, 1, 5));
  EXPECT_DOUBLE_EQ(out, 2.0 + 2.0 * g * v * v / 5.0);
  // V F V for order 3 against dense products.
  const std::vector<wp> V = {2.0, 0.5, 1.5, -0.3, 0.2, 1.1}, F = {0.4, -0.7, 0.1, 0.25, 0.9, -0.6};
  std::vector<wp> P(6, -1.0);
  W7KEMP(eh, V.data(), F.data(), P.data(), 3);
  const Dense want = testref::multiply(testref::multiply(sym(3, V), sym(3, F)), sym(3, V));
  EXPECT_LT(testref::max_abs_diff(sym(3, P), want), 1e-14);
  EXPECT_EQ(eh.n_messages, 0);
}

// y = X b + Z u + e with u = (u_1, ..., u_q), u_j ~ N(0, S) of order 2
// (ID(q) x US(2)), e ~ N(0, s2 I).  The REML scores of the three
// parameters of S, from the dense formula -tr(P dV)/2 + y'P dV P y/2, put
// through the basic step must give the classical EM update
// (1/q) sum_j (u_j u_j' + C_jj) of the same dense fit.
TEST(EmBasicStep, ScoresOfADenseRemlFitGiveTheClassicalEmUpdate) {
  const i8 q = 4, nt = 2, nu = q * nt, nobs = 14;
  const std::vector<wp> S = {1.3, 0.4, 0.8};
  const wp s2 = 0.7;
  Dense Z(nobs), X(nobs);  // square storage, only the leading columns used
  std::vector<wp> y(nobs);
  for (i8 r = 1; r <= nobs; ++r) {
    const i8 level = (r - 1) % q + 1;
    Z(r, (level - 1) * nt + 1) = 1.0;
    Z(r, (level - 1) * nt + 2) = 0.3 * static_cast<wp>(r % 3) - 0.2;
    X(r, 1) = 1.0;
    X(r, 2) = static_cast<wp>(r) / 7.0;
    y[r - 1] = std::sin(1.7 * static_cast<wp>(r)) + 0.2 * static_cast<wp>(r);
  }
  auto G_of = [&](const std::vector<wp>& s) {
    Dense G(nu);
    for (i8 j = 0; j < q; ++j)
      for (i8 a = 1; a <= nt; ++a)
        for (i8 b = 1; b <= nt; ++b) G(j * nt + a, j * nt + b) = s[static_cast<std::size_t>(a >= b ? a * (a - 1) / 2 + b - 1 : b * (b - 1) / 2 + a - 1)];
    return G;
  };
  auto zgz = [&](const Dense& G) {
    Dense V(nobs);
    for (i8 r = 1; r <= nobs; ++r)
      for (i8 c = 1; c <= nobs; ++c) {
        wp t = 0.0;
        for (i8 a = 1; a <= nu; ++a)
          for (i8 b = 1; b <= nu; ++b) t += Z(r, a) * G(a, b) * Z(c, b);
        V(r, c) = t;
      }
    return V;
  };
  const Dense G = G_of(S);
  Dense V = zgz(G);
  for (i8 r = 1; r <= nobs; ++r) V(r, r) += s2;
  const Dense Vi = testref::inverse(V);
  // P = Vi - Vi X (X'Vi X)^-1 X' Vi, X with two columns.
  Dense XtViX(2);
  for (i8 a = 1; a <= 2; ++a)
    for (i8 b = 1; b <= 2; ++b) {
      wp t = 0.0;
      for (i8 r = 1; r <= nobs; ++r)
        for (i8 c = 1; c <= nobs; ++c) t += X(r, a) * Vi(r, c) * X(c, b);
      XtViX(a, b) = t;
    }
  const Dense W = testref::inverse(XtViX);
  Dense ViX(nobs);
  for (i8 r = 1; r <= nobs; ++r)
    for (i8 a = 1; a <= 2; ++a) {
      wp t = 0.0;
      for (i8 c = 1; c <= nobs; ++c) t += Vi(r, c) * X(c, a);
      ViX(r, a) = t;
    }
  Dense P = Vi;
  for (i8 r = 1; r <= nobs; ++r)
    for (i8 c = 1; c <= nobs; ++c)
      for (i8 a = 1; a <= 2; ++a)
        for (i8 b = 1; b <= 2; ++b) P(r, c) -= ViX(r, a) * W(a, b) * ViX(c, b);
  std::vector<wp> Py(nobs, 0.0);
  for (i8 r = 1; r <= nobs; ++r)
    for (i8 c = 1; c <= nobs; ++c) Py[r - 1] += P(r, c) * y[c - 1];
  // Scores by parameter: dV = Z dG Z'.
  std::vector<wp> g(3);
  for (i8 k = 0; k < 3; ++k) {
    std::vector<wp> e(3, 0.0);
    e[static_cast<std::size_t>(k)] = 1.0;
    const Dense dV = zgz(G_of(e));
    const Dense PdV = testref::multiply(P, dV);
    wp tr = 0.0, quad = 0.0;
    for (i8 r = 1; r <= nobs; ++r) tr += PdV(r, r);
    for (i8 r = 1; r <= nobs; ++r)
      for (i8 c = 1; c <= nobs; ++c) quad += Py[r - 1] * dV(r, c) * Py[c - 1];
    g[static_cast<std::size_t>(k)] = -0.5 * tr + 0.5 * quad;
  }
  // u = G Z' P y and C = G - G Z' P Z G.
  std::vector<wp> zpy(nu, 0.0), u(nu, 0.0);
  for (i8 a = 1; a <= nu; ++a)
    for (i8 r = 1; r <= nobs; ++r) zpy[a - 1] += Z(r, a) * Py[r - 1];
  for (i8 a = 1; a <= nu; ++a)
    for (i8 b = 1; b <= nu; ++b) u[a - 1] += G(a, b) * zpy[b - 1];
  Dense ZPZ(nu);
  for (i8 a = 1; a <= nu; ++a)
    for (i8 b = 1; b <= nu; ++b) {
      wp t = 0.0;
      for (i8 r = 1; r <= nobs; ++r)
        for (i8 c = 1; c <= nobs; ++c) t += Z(r, a) * P(r, c) * Z(c, b);
      ZPZ(a, b) = t;
    }
  Dense C = G;
  const Dense GZPZG = testref::multiply(testref::multiply(G, ZPZ), G);
  for (std::size_t k = 0; k < C.v.size(); ++k) C.v[k] -= GZPZG.v[k];
  std::vector<wp> em(3, 0.0);
  for (i8 j = 0; j < q; ++j)
    for (i8 a = 1; a <= nt; ++a)
      for (i8 b = 1; b <= a; ++b)
        em[static_cast<std::size_t>(a * (a - 1) / 2 + b - 1)] +=
            (u[j * nt + a - 1] * u[j * nt + b - 1] + C(j * nt + a, j * nt + b)) / static_cast<wp>(q);
  ERROR_HANDLER eh;
  std::vector<wp> got(3);
  ASSERT_TRUE(em_basic_step(eh, S.data(), g.data(), got.data(), nt, q));
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], em[k], 1e-12) << k;
}

struct Fixture {
  // Five parameters: a US(2) at 2..4, others at 1 and 5; AI positions
  // follow the parameters except parameter 5, which is fixed (position 0).
  fmatrix<i8> map{std::vector<i8>{1, 1, 2, 2, 3, 3, 4, 4, 0, 0}, 2, 5};
  fvector<wp> ai{std::vector<wp>{4, 1, 5, 0.5, 2, 6, 0.25, -1, 3, 7}};
  fvector<wp> scores{std::vector<wp>{0.1, 0.2, 0.3, 0.4}};
  fvector<wp> current{std::vector<wp>{1.0, 2.0, 0.5, 1.5, 9.0}};
  fvector<wp> next{std::vector<wp>{1.0, 2.5, 0.25, 1.75, 9.0}};
  fvector<i8> codes{std::vector<i8>{1, 1, 61, 1, 4}};
  i8 marked = 0;
  EM_PARAMETER_STATE state{map, 4, ai, scores, current, next, codes, marked};
};

TEST(MarkEmParameters, RaisesCodesCountsOnceAndCorrectsOtherScores) {
  Fixture f;
  MARK_EM_PARAMETERS(f.state, 2, 3, 61);
  EXPECT_EQ(f.codes.vec(), (std::vector<i8>{1, 61, 121, 61, 4}));
  EXPECT_EQ(f.marked, 2);  // parameter 3 was already marked
  // Only position 1 keeps a code of at most 9: AI(1, 2..4) = 1, 0.5, 0.25,
  // changes 0.5, -0.25, 0.25.
  EXPECT_DOUBLE_EQ(f.scores(1), 0.1 - (1.0 * 0.5 + 0.5 * -0.25 + 0.25 * 0.25));
  EXPECT_EQ(f.scores(2), 0.2);
  EXPECT_EQ(f.scores(3), 0.3);
  EXPECT_EQ(f.scores(4), 0.4);
}

TEST(FinishUsEmUpdate, AlmostSingularOrSingularIsFixedWithANotice) {
  struct Case {
    std::vector<wp> us;
    bool fixed;
  };
  const std::vector<Case> cases = {
      {{2.0, 1.0, 3.0}, false},
      {{1.0, 1.0, 1.0 + 1e-9}, true},  // (S^-1)_11 S_11 = 1e9
      {{1.0, 1.0, 1.0}, true},         // exactly singular: a pivot is dropped
  };
  for (const Case& c : cases) {
    Fixture f;
    for (int k = 0; k < 3; ++k) f.next(2 + k) = c.us[static_cast<std::size_t>(k)];
    f.codes(3) = 1;
    ERROR_HANDLER eh;
    FINISH_US_EM_UPDATE(eh, f.state, 2, 2, 61);
    EXPECT_FALSE(eh.terminate);
    const i8 rise = c.fixed ? 7 : 60;
    EXPECT_EQ(f.codes.vec(), (std::vector<i8>{1, 1 + rise, 1 + rise, 1 + rise, 4}));
    EXPECT_EQ(f.marked, 3);
    if (c.fixed) {
      ASSERT_EQ(eh.n_messages, 1);
      EXPECT_EQ(eh.message(1).message, "US structure fixed; almost SINGULAR");
      EXPECT_EQ(eh.message(1).etype, ETYPE_NOTICE);
      // Codes 8 are still at most 9: every other position is corrected with
      // the full change of each updated parameter.
      wp want1 = 0.1;
      for (i8 m = 2; m <= 4; ++m) want1 -= f.ai(static_cast<i8>(m * (m - 1) / 2 + 1)) * (f.next(m) - f.current(m));
      EXPECT_NEAR(f.scores(1), want1, 1e-15);
    } else {
      EXPECT_EQ(eh.n_messages, 0);
    }
  }
}

}  // namespace
}  // namespace miv
