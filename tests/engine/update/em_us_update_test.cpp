#include "engine/update/em_us_update.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../../support/dense_em.hpp"
#include "../../support/dense_reference.hpp"
#include "model/parameters/variance_structures.hpp"

namespace miv {
namespace {

using testref::Dense;
using testref::dense_refinement;
using testref::DenseRefinement;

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
  EM_PARAMETER_STATE state{map, 4, ai.span(), scores, current.span(), next.span(), codes, marked};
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

TEST(EmRefinedStep, IteratesMatchTheDenseFormulas) {
  const i8 n = 3, q = 4;
  const std::vector<wp> vp = {2.0, 0.6, 1.5, -0.3, 0.4, 1.2};
  const Dense V = sym(n, vp);
  std::vector<std::vector<wp>> Cp, u;
  std::vector<Dense> C;
  for (i8 j = 0; j < q; ++j) {
    // C_j = (V^-1 + M_j)^-1 with M_j positive definite: a proper level block.
    Dense m(n);
    for (i8 a = 1; a <= n; ++a)
      for (i8 b = 1; b <= n; ++b) m(a, b) = (a == b ? 1.0 + 0.5 * static_cast<wp>(j) : 0.2 * std::cos(static_cast<wp>(a + 2 * b + j)));
    for (i8 a = 1; a <= n; ++a)
      for (i8 b = 1; b < a; ++b) m(a, b) = m(b, a);
    Dense vi = testref::inverse(V);
    for (std::size_t k = 0; k < vi.v.size(); ++k) vi.v[k] += m.v[k];
    C.push_back(testref::inverse(vi));
    Cp.push_back(testref::pack(C.back()));
    u.push_back({0.9 * static_cast<wp>(j) - 1.2, 3.0 * std::sin(static_cast<wp>(j)), 1.5 - 0.3 * static_cast<wp>(j * j)});
  }
  const std::vector<wp> basic = {1.8, 0.5, 1.4, -0.2, 0.3, 1.1};
  const std::vector<wp> not_pd = {1.0, 1.2, 1.0, 0.0, 0.0, 1.0};
  struct Case {
    i8 mode;
    bool expanded, from_v;
    const std::vector<wp>* start;
  };
  bool restored = false;
  for (const Case& c :
       std::vector<Case>{{1, false, false, &basic}, {2, true, false, &basic}, {6, true, true, &basic},
                         {9, false, false, &basic}, {12, true, false, &basic}, {9, false, false, &not_pd}}) {
    ERROR_HANDLER eh;
    std::vector<wp> sigma = *c.start;
    const EM_REFINE_RESULT r = em_refined_step(eh, vp, Cp, u, n, c.mode, sigma);
    EXPECT_EQ(eh.n_messages, 0);
    EXPECT_FALSE(r.aborted);
    const DenseRefinement d = dense_refinement(V, C, u, sym(n, *c.start), c.mode, c.expanded, c.from_v);
    const Dense& want = d.sigma;
    const i8 steps = d.steps, code = d.code;
    restored = restored || code == 8;
    EXPECT_EQ(r.c, code) << c.mode;
    EXPECT_EQ(r.steps, steps) << c.mode;
    // One step to 1e-10; twelve expanded steps compound the rounding of
    // twelve solves of order n^2.
    const wp tol = steps > 1 ? 1e-8 : 1e-10;
    EXPECT_LT(testref::max_abs_diff(sym(n, sigma), want), tol * testref::max_abs(want)) << c.mode;
  }
  EXPECT_TRUE(restored);  // a start that is not positive definite gives way to V
  {  // V not positive definite: warning, the basic values stand.
    ERROR_HANDLER eh;
    std::vector<wp> sigma = basic;
    const std::vector<wp> bad = {1.0, 2.0, 1.0, 0.0, 0.0, 1.0};
    const EM_REFINE_RESULT r = em_refined_step(eh, bad, Cp, u, n, 1, sigma);
    EXPECT_TRUE(r.aborted);
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).message, "NonPosDef US matrix: EM update aborted");
    EXPECT_EQ(eh.message(1).etype, ETYPE_WARNING);
    EXPECT_EQ(sigma, basic);
  }
}


// The driver over a model with a G term us(2) x id(5) (parameters 1..3),
// and a residual section id(7) x us(2) (parameters 4..6): each structure it
// updates takes the basic step V + V F V / q from the scores at its AI
// positions, q the partner's order, and is marked (+60).
struct Driver {
  fmatrix<i8> map{std::vector<i8>{1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6}, 2, 6};
  fvector<wp> ai;
  fvector<wp> scores{std::vector<wp>{0.3, -0.1, 0.2, 0.05, 0.1, -0.04}};
  std::vector<wp> current{2.0, 0.5, 1.0, 3.0, -0.4, 0.8}, next = current;
  fvector<i8> codes{std::vector<i8>(6, 1)};
  fmatrix<i8> struc{std::vector<i8>(16 * 4, 0), 16, 4};
  std::vector<i8> terms{20001}, sections{3};
  i8 marked = 0, updates = 0, stop = 0;
  ERROR_HANDLER eh;
  Driver() {
    std::vector<wp> a;
    for (i8 i = 1; i <= 6; ++i)
      for (i8 j = 1; j <= i; ++j) a.push_back(i == j ? 4.0 + static_cast<wp>(i) : 0.1 * static_cast<wp>(i * j));
    ai = fvector<wp>(a);
    const i8 cols[4][4] = {{2, 3, 9, 1}, {5, 0, 0, 0}, {7, 0, 0, 0}, {2, 3, 9, 4}};
    for (i8 s = 1; s <= 4; ++s) {
      for (i8 r = 1; r <= 4; ++r) struc(r, s) = cols[s - 1][r - 1];
      struc(15, s) = 1;
    }
  }
  void run(i8 t, i8 o, i8 selector) {
    EM_PARAMETER_STATE state{map, 6, ai.span(), scores, current, next, codes, marked};
    W7KEMU_ARGS a{.t = t, .o = o, .STRUC = struc, .SECTION_STRUCTURES = sections, .selector = selector,
                  .TERM_CODES = terms, .state = state, .updates = updates, .stop = stop};
    W7KEMU(eh, a);
  }
  // The basic step of the parameters first..first+2 with q replicates.
  std::vector<wp> basic(i8 first, i8 q) const {
    std::vector<wp> g, v, out(3);
    for (i8 k = 0; k < 3; ++k) {
      g.push_back(scores.vec()[static_cast<std::size_t>(first - 1 + k)]);
      v.push_back(current[static_cast<std::size_t>(first - 1 + k)]);
    }
    const Dense V = sym(2, v);
    Dense F = sym(2, g);
    F(1, 1) *= 2.0, F(2, 2) *= 2.0;
    const Dense P = testref::multiply(testref::multiply(V, F), V);
    for (i8 i = 1; i <= 2; ++i)
      for (i8 j = 1; j <= i; ++j) {
        const auto k = static_cast<std::size_t>(i * (i - 1) / 2 + j - 1);
        out[k] = v[k] + P(i, j) / static_cast<wp>(q);
      }
    return out;
  }
};

TEST(W7KEMU, BasicStepsOfTermsAndSections) {
  {  // option 0 without restriction: the term (q = 5), no sections unselected
    Driver d;
    const std::vector<wp> want = d.basic(1, 5);
    d.run(0, 0, 0);
    ASSERT_FALSE(d.eh.terminate);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(d.next[k], want[k], 1e-14) << k;
    for (std::size_t k = 3; k < 6; ++k) EXPECT_EQ(d.next[k], d.current[k]) << k;
    EXPECT_EQ(d.codes.vec(), (std::vector<i8>{61, 61, 61, 1, 1, 1}));
    EXPECT_EQ(d.updates, 1);
    EXPECT_EQ(d.marked, 3);
    EXPECT_EQ(d.stop, 0);
  }
  {  // selector 2 with the restriction on parameter 5: the section alone
     // (q = 7, the identity's order), and the update stops after it
    Driver d;
    const std::vector<wp> want = d.basic(4, 7);
    d.run(0, 5, 2);
    ASSERT_FALSE(d.eh.terminate);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(d.next[k], d.current[k]) << k;
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(d.next[k + 3], want[k], 1e-14) << k;
    EXPECT_EQ(d.updates, 1);
  }
  {  // a restriction outside every US changes nothing
    Driver d;
    d.run(0, 9, 2);
    EXPECT_EQ(d.next, d.current);
    EXPECT_EQ(d.updates, 0);
    EXPECT_EQ(d.codes.vec(), std::vector<i8>(6, 1));
  }
  {  // a partner that is not an identity takes the basic step in any mode;
     // option 5 with a restriction raises the stop flag
    for (const i8 t : {1, 5}) {
      Driver d;
      if (t == 1) d.struc(3, 2) = 1;  // AR partner
      const std::vector<wp> want = d.basic(1, 5);
      d.run(t, 2, 0);
      ASSERT_FALSE(d.eh.terminate) << t;
      for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(d.next[k], want[k], 1e-14) << t << " " << k;
      EXPECT_EQ(d.stop, t == 5 ? 1 : 0);
    }
  }
  {  // an identity partner in a refining option without the inverse
     // coefficient matrix at hand: a terminating error
    Driver d;
    d.run(1, 0, 0);
    EXPECT_TRUE(d.eh.terminate);
    EXPECT_NE(d.eh.message(d.eh.n_messages).message.find("needs the inverse coefficient matrix"), std::string::npos);
  }
}

// A model y = X b + Z u + e with two fixed equations and a term whose
// variance is US(n) x ID(q) (us_first) or ID(q) x US(n): equation 1 the
// response, 2..3 the fixed effects, then the term.  C^-1 is formed densely
// and laid out as the pass leaves it: equations 1..ndense packed (row 1
// zero), the later ones as cells with falling columns; the solutions are
// those of the equations times sqrt(scale).
struct RefinedModel {
  i8 n, q, nu, neq, ndense;
  bool us_first;
  wp scale = 1.7;
  Dense Ci;                   // equations 1..neq, row and column 1 zero
  std::vector<wp> solutions;  // by equation
  fvector<wp> dense;
  SPARSE_MTX_LLIST cells;
  fvector<i8> pointers;
  i8 eq(i8 j, i8 d) const { return 3 + (us_first ? (d - 1) * q + j : (j - 1) * n + d); }

  RefinedModel(i8 order, i8 levels, bool first, const Dense& V, bool all_dense)
      : n(order), q(levels), nu(order * levels), neq(3 + order * levels), ndense(all_dense ? neq : 3),
        us_first(first), Ci(neq), solutions(static_cast<std::size_t>(neq), 0.0) {
    const i8 nobs = 3 * nu, p = 2 + nu;
    Dense W(nobs);  // square storage, the leading p columns used
    std::vector<wp> y(static_cast<std::size_t>(nobs));
    for (i8 r = 1; r <= nobs; ++r) {
      W(r, 1) = 1.0;
      W(r, 2) = std::cos(0.37 * static_cast<wp>(r));
      const i8 j = (r - 1) % q + 1;
      for (i8 d = 1; d <= n; ++d) W(r, eq(j, d) - 1) = 1.0 / static_cast<wp>(d) + 0.4 * std::sin(static_cast<wp>(r * d));
      y[static_cast<std::size_t>(r - 1)] = std::sin(1.3 * static_cast<wp>(r)) + 0.1 * static_cast<wp>(r);
    }
    const Dense Vi = testref::inverse(V);
    Dense M(p);
    for (i8 a = 1; a <= p; ++a)
      for (i8 b = 1; b <= p; ++b)
        for (i8 r = 1; r <= nobs; ++r) M(a, b) += W(r, a) * W(r, b);
    for (i8 j = 1; j <= q; ++j)
      for (i8 d = 1; d <= n; ++d)
        for (i8 e = 1; e <= n; ++e) M(eq(j, d) - 1, eq(j, e) - 1) += Vi(d, e);
    const Dense Mi = testref::inverse(M);
    for (i8 a = 1; a <= p; ++a) {
      wp b = 0.0;
      for (i8 c = 1; c <= p; ++c)
        for (i8 r = 1; r <= nobs; ++r) b += Mi(a, c) * W(r, c) * y[static_cast<std::size_t>(r - 1)];
      solutions[static_cast<std::size_t>(a)] = b * std::sqrt(scale);
      for (i8 c = 1; c <= p; ++c) Ci(a + 1, c + 1) = Mi(a, c);
    }
    std::vector<wp> d;
    for (i8 i = 1; i <= ndense; ++i)
      for (i8 j = 1; j <= i; ++j) d.push_back(Ci(i, j));
    dense = fvector<wp>(d);
    // Cells of the later rows, the diagonal first; an exact zero is left out.
    std::vector<i8> ptr = {0}, ix;
    std::vector<wp> x;
    for (i8 e = ndense + 1; e <= neq; ++e) {
      for (i8 c = e; c >= 1; --c) {
        if (Ci(e, c) == 0.0) continue;
        ix.push_back(c);
        ix.push_back(0);
        x.push_back(Ci(e, c));
      }
      ptr.push_back(static_cast<i8>(x.size()));
    }
    pointers = fvector<i8>(ptr, ndense);
    cells.STORAGE_KIND = sm_compressed;
    cells.IX = fmatrix<i8>(ix, 2, static_cast<i8>(x.size()));
    cells.X = fvector<wp>(x);
    cells.LX = cells.SIZE = static_cast<i8>(x.size());
  }
  // Level j's block of C^-1 and its solutions over sqrt(scale).
  Dense block(i8 j) const {
    Dense c(n);
    for (i8 a = 1; a <= n; ++a)
      for (i8 b = 1; b <= n; ++b) c(a, b) = Ci(eq(j, a), eq(j, b));
    return c;
  }
  std::vector<wp> u(i8 j) const {
    std::vector<wp> v;
    for (i8 d = 1; d <= n; ++d) v.push_back(solutions[static_cast<std::size_t>(eq(j, d) - 1)] / std::sqrt(scale));
    return v;
  }
};

// The refined and parameter-expanded steps through the driver read each
// level's block and solutions from where the pass leaves them, and give the
// iterates of the dense formulas from the basic estimate (mode 6: from V);
// the parameters are marked once, the count of EM steps is the basic step
// plus the iterations, and the update stops after the term.
TEST(W7KEMU, RefinedStepsFromTheInverseCoefficientMatrix) {
  struct Case {
    i8 n;
    bool us_first, all_dense;
    i8 mode;
    bool expanded;
  };
  for (const Case& c : std::vector<Case>{{2, true, false, 1, false},
                                         {2, true, true, 2, true},
                                         {2, true, false, 9, false},
                                         {3, false, false, 1, false},
                                         {3, false, true, 6, true},
                                         {3, false, false, 12, true}}) {
    const i8 n = c.n, q = 5, np = n * (n + 1) / 2;
    std::vector<wp> vp;
    for (i8 a = 1; a <= n; ++a)
      for (i8 b = 1; b <= a; ++b) vp.push_back(a == b ? 0.8 + 0.3 * static_cast<wp>(a) : 0.25 * static_cast<wp>(a - b));
    const Dense V = sym(n, vp);
    const RefinedModel m(n, q, c.us_first, V, c.all_dense);
    const INVERSE_BLOCKS inv{m.dense, m.ndense, m.cells, m.pointers};

    std::vector<i8> mapv;
    for (i8 g = 1; g <= np; ++g) mapv.insert(mapv.end(), {g, g});
    const fmatrix<i8> map(mapv, 2, np);
    std::vector<wp> a;
    for (i8 i = 1; i <= np; ++i)
      for (i8 j = 1; j <= i; ++j) a.push_back(i == j ? 3.0 + static_cast<wp>(i) : 0.2);
    const fvector<wp> ai(a);
    std::vector<wp> g;
    for (i8 k = 1; k <= np; ++k) g.push_back(0.05 * std::cos(static_cast<wp>(3 * k)));
    fvector<wp> scores(g);
    std::vector<wp> current = vp, next = vp;
    fvector<i8> codes(std::vector<i8>(static_cast<std::size_t>(np), 1));
    fmatrix<i8> struc(std::vector<i8>(16 * 2, 0), 16, 2);
    const i8 us = c.us_first ? 1 : 2, id = 3 - us;
    struc(1, us) = n, struc(2, us) = np, struc(3, us) = KIND_US, struc(4, us) = 1;
    struc(1, id) = q;
    struc(15, 1) = struc(15, 2) = 1;
    const std::vector<i8> terms{0, 20001}, sizes{2, n * q}, sections;
    i8 marked = 0, updates = 0, stop = 0;
    ERROR_HANDLER eh;
    EM_PARAMETER_STATE state{map, np, ai.span(), scores, current, next, codes, marked};
    W7KEMU_ARGS x{.t = c.mode, .o = 0, .STRUC = struc, .SECTION_STRUCTURES = sections, .selector = 0,
                  .TERM_CODES = terms, .state = state, .updates = updates, .stop = stop, .inverse = &inv,
                  .SOLUTIONS = m.solutions, .TERM_SIZES = sizes, .scale = m.scale};
    W7KEMU(eh, x);
    ASSERT_FALSE(eh.terminate) << EHT_LAST_MESSAGE_TEXT(eh);
    EXPECT_EQ(eh.n_messages, 0) << c.mode;

    // The basic estimate V + V F V / q, then the dense refinement.
    Dense F = sym(n, g);
    for (i8 d = 1; d <= n; ++d) F(d, d) *= 2.0;
    Dense start = testref::multiply(testref::multiply(V, F), V);
    for (std::size_t k = 0; k < start.v.size(); ++k) start.v[k] = V.v[k] + start.v[k] / static_cast<wp>(q);
    std::vector<Dense> C;
    std::vector<std::vector<wp>> u;
    for (i8 j = 1; j <= q; ++j) {
      C.push_back(m.block(j));
      u.push_back(m.u(j));
    }
    const DenseRefinement d = dense_refinement(V, C, u, start, c.mode, c.expanded, c.mode == 6);
    ASSERT_EQ(d.code, 61) << c.mode;
    const wp tol = d.steps > 1 ? 1e-8 : 1e-10;
    EXPECT_LT(testref::max_abs_diff(sym(n, next), d.sigma), tol * testref::max_abs(d.sigma)) << c.mode;
    // The refinement moved the matrix away from the basic estimate.
    EXPECT_GT(testref::max_abs_diff(sym(n, next), start), 1e-6) << c.mode;
    EXPECT_EQ(codes.vec(), std::vector<i8>(static_cast<std::size_t>(np), 61)) << c.mode;
    EXPECT_EQ(marked, np);
    EXPECT_EQ(updates, 1 + d.steps) << c.mode;
    EXPECT_EQ(stop, 1);
  }
}

}  // namespace
}  // namespace miv
