// Factor-analytic structures (FA, FACV, XFA) through the evaluation driver:
// the matrices and derivative records read back row by row, against dense
// algebra, LAPACK and central differences; the starting values; and the XFA
// schedule of held, released and rotated loadings.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "../../support/dense_reference.hpp"
#include "model/structure_evaluation/structure_rows.hpp"
#include "model/structure_evaluation/time_series_structures.hpp"
#include "../structure_fixture.hpp"

namespace miv {
namespace {

using testfit::Fit;
using testref::Dense;

// The n x n matrix of a record (form, scale reference, matrix reference) read
// through W7KVRW with the given mode, as the score routines read it.
Dense rows_of(Fit& f, i8 column, std::array<i8, 3> rec, i8 mode) {
  const i8 n = f.struc(STRUC_DIMENSION, column);
  Dense d(n);
  std::vector<wp> v(static_cast<std::size_t>(n));
  std::vector<i8> cols(static_cast<std::size_t>(n)), work;
  const std::span<const i8> desc(f.struc.column(column), 16);
  for (i8 r = 1; r <= n; ++r) {
    std::fill(v.begin(), v.end(), 0.0);
    SPARSE_ROW sr{v, cols};
    i8 k = r - 1;
    std::array<i8, 3> copy = rec;
    W7KVRW(f.eh, sr, k, n, copy, desc, f.work, mode, 0, f.known, work);
    for (i8 c = 1; c <= n; ++c) d(r, c) = v[static_cast<std::size_t>(c - 1)];
  }
  return d;
}

std::array<i8, 3> triple(fmatrix<i8>& m, i8 column, i8 first_row) {
  return {m(first_row, column), m(first_row + 1, column), m(first_row + 2, column)};
}

struct Evaluated {
  bool ok = false;
  Dense r, ri;
  std::vector<Dense> dr, dri;
  wp logdet = 0.0;
  std::vector<wp> dlogdet, theta;
  std::vector<i8> codes;
};

// Structure 1 of an evaluated fit with p parameters, read back as the
// score routines read it: a parameter past STRUC row 5 is a scale term,
// read with its selector.
Evaluated read_back(Fit& f, i8 p) {
  Evaluated e;
  EXPECT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
  if (f.eh.terminate) return e;
  e.ok = true;
  e.r = rows_of(f, 1, triple(f.md, 1, 7), 0);
  e.ri = rows_of(f, 1, triple(f.md, 1, 10), 0);
  e.logdet = f.logdet(1);
  const i8 ncorr = f.struc(STRUC_NCORR, 1);
  for (i8 t = 1; t <= p; ++t) {
    const i8 selector = std::max<i8>(t - ncorr, 0);
    e.dr.push_back(rows_of(f, 1, triple(f.dd, t, 1), selector));
    e.dri.push_back(rows_of(f, 1, triple(f.dd, t, 4), -selector));
    e.dlogdet.push_back(f.dlogdet(t));
    e.theta.push_back(f.gammas(t));
    e.codes.push_back(f.codes(t));
  }
  return e;
}

// An FA or FACV structure of order n with k factors in factor layout,
// evaluated at the given iteration (the first settles the starting values,
// which turns the loadings of two or more factors to lower-trapezoidal form).
Evaluated evaluate(i8 kind, i8 n, i8 k, const std::vector<wp>& theta, i8 iteration = 1) {
  Fit f;
  const i8 p = static_cast<i8>(theta.size());
  f.add(n, p, kind, {{STRUC_OPTION, k}, {STRUC_FACTOR_FORM, 1}});
  for (i8 t = 1; t <= p; ++t) f.gammas(t) = theta[static_cast<std::size_t>(t - 1)];
  f.evaluate(nullptr, iteration);
  return read_back(f, p);
}

void expect_close(const Dense& got, const Dense& want, const std::string& what) {
  const wp scale = std::max(1.0, testref::max_abs(want));
  EXPECT_LT(testref::max_abs_diff(got, want), 1e-6 * scale) << what;
}

// The structure's matrix written densely from its parameters.
Dense dense_structure(i8 kind, i8 n, i8 k, const std::vector<wp>& t) {
  Dense g(n);
  for (i8 i = 1; i <= n; ++i)
    for (i8 m = 1; m <= n; ++m) {
      wp s = 0.0;
      for (i8 j = 1; j <= k; ++j) s += t[static_cast<std::size_t>((j - 1) * n + i - 1)] * t[static_cast<std::size_t>((j - 1) * n + m - 1)];
      const wp wi = t[static_cast<std::size_t>(k * n + i - 1)], wm = t[static_cast<std::size_t>(k * n + m - 1)];
      g(i, m) = kind == KIND_FACV ? s + (i == m ? wi : 0.0) : (i == m ? wi : s * std::sqrt(wi * wm));
    }
  return g;
}

// Past the first iteration, so that the loadings stay as given.
void check(i8 kind, i8 n, i8 k, const std::vector<wp>& theta) {
  SCOPED_TRACE((kind == KIND_FA ? "FA n=" : "FACV n=") + std::to_string(n) + " k=" + std::to_string(k));
  const Evaluated e = evaluate(kind, n, k, theta, 2);
  if (!e.ok) return;
  expect_close(e.r, dense_structure(kind, n, k, theta), "R against Lambda Lambda' + Psi");
  const Dense inv = testref::inverse(e.r);
  expect_close(e.ri, inv, "Ri against the LAPACK inverse");
  EXPECT_NEAR(e.logdet, testref::log_abs_det(e.r), 1e-9 * std::max(1.0, std::abs(e.logdet)));
  for (std::size_t q = 0; q < theta.size(); ++q) {
    const wp h = 1e-6 * std::max(1.0, std::abs(theta[q]));
    std::vector<wp> up = theta, down = theta;
    up[q] += h;
    down[q] -= h;
    const Evaluated eu = evaluate(kind, n, k, up, 2), ed = evaluate(kind, n, k, down, 2);
    if (!eu.ok || !ed.ok) return;
    Dense fd(n), fdi(n);
    for (std::size_t z = 0; z < fd.v.size(); ++z) {
      fd.v[z] = (eu.r.v[z] - ed.r.v[z]) / (2 * h);
      fdi.v[z] = -(eu.ri.v[z] - ed.ri.v[z]) / (2 * h);
    }
    const std::string what = " parameter " + std::to_string(q + 1);
    expect_close(e.dr[q], fd, "dR against a central difference" + what);
    expect_close(e.dri[q], testref::multiply(testref::multiply(inv, e.dr[q]), inv), "dRi against R^-1 dR R^-1" + what);
    expect_close(e.dri[q], fdi, "dRi against a central difference of -R^-1" + what);
    const wp fl = (eu.logdet - ed.logdet) / (2 * h);
    EXPECT_NEAR(e.dlogdet[q], fl, 1e-6 * std::max(1.0, std::abs(fl))) << "trace against ln|R|" << what;
  }
}

// Loadings that keep every communality well below the cap, with mixed signs.
std::vector<wp> parameters(i8 n, i8 k) {
  std::vector<wp> t;
  for (i8 j = 1; j <= k; ++j)
    for (i8 i = 1; i <= n; ++i) {
      const wp x = (0.25 + 0.05 * static_cast<wp>((3 * i + 5 * j) % 7)) / std::sqrt(static_cast<wp>(k));
      t.push_back((i + j) % 3 == 0 ? -x : x);
    }
  for (i8 i = 1; i <= n; ++i) t.push_back(0.8 + 0.3 * static_cast<wp>(i));
  return t;
}

TEST(FactorAnalyticStructure, MatricesDerivativesAndTracesAgainstDenseAlgebra) {
  for (i8 kind : {KIND_FA, KIND_FACV})
    for (i8 n = 2; n <= 8; ++n)
      for (i8 k = 1; k < n && k <= 3; ++k) check(kind, n, k, parameters(n, k));
}

TEST(FactorAnalyticStructure, CorrelationFormAndCappedLoadings) {
  // The Part's example: unit diagonal, C21 0.72, C31 0.63, C32 0.56 under the
  // scales (2, 3, 4).
  {
    Fit f;
    f.add(3, 6, KIND_FA, {{STRUC_OPTION, 1}, {STRUC_FACTOR_FORM, 1}});
    const std::vector<wp> t{0.9, 0.8, 0.7, 4, 9, 16};
    for (i8 q = 1; q <= 6; ++q) f.gammas(q) = t[static_cast<std::size_t>(q - 1)];
    f.evaluate();
    ASSERT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
    const std::vector<wp> c = f.values(f.md(9, 1), 6);
    EXPECT_EQ(c[0], 1.0);
    EXPECT_NEAR(c[1], 0.72, 1e-15);
    EXPECT_EQ(c[2], 1.0);
    EXPECT_NEAR(c[3], 0.63, 1e-15);
    EXPECT_NEAR(c[4], 0.56, 1e-15);
    EXPECT_EQ(c[5], 1.0);
    EXPECT_EQ(f.values(f.md(8, 1), 3), (std::vector<wp>{2, 3, 4}));
    const std::vector<wp> ri = f.values(f.md(12, 1), 6);
    EXPECT_NEAR(f.dlogdet(1), 2 * (ri[1] * 0.8 + ri[3] * 0.7), 1e-14);
    EXPECT_EQ(f.dd(1, 1), 10001);
    EXPECT_EQ(f.dd(6, 3), -f.md(12, 1));
    EXPECT_EQ(f.struc(STRUC_NCORR, 1), 3);
    // The variances are scale terms: their records are the structure's, and
    // the log-determinant is that of S C S.
    for (i8 r = 1; r <= 6; ++r) EXPECT_EQ(f.dd(r, 5), f.md(6 + r, 1));
    EXPECT_NEAR(f.dlogdet(5), 1.0 / 9.0, 1e-15);
  }
  // A loading past the communality cap with code P is pulled back to it with
  // code B; code F keeps it.  The cap applies to the communality so far.
  const wp capped = std::sqrt(0.9990000128746033);
  {
    const Evaluated e = evaluate(KIND_FA, 3, 1, {1.2, 0.5, 0.4, 1, 2, 3});
    ASSERT_TRUE(e.ok);
    EXPECT_DOUBLE_EQ(e.theta[0], capped);
    EXPECT_EQ(e.codes[0], CONSTRAINT_B);
    EXPECT_NEAR(e.r(2, 1), capped * 0.5 * std::sqrt(2.0), 1e-14);
    expect_close(e.ri, testref::inverse(e.r), "Ri of the capped structure");
  }
  {
    Fit f;
    f.add(3, 6, KIND_FA, {{STRUC_OPTION, 1}, {STRUC_FACTOR_FORM, 1}});
    const std::vector<wp> t{-1.2, 0.5, 0.4, 1, 2, 3};
    for (i8 q = 1; q <= 6; ++q) f.gammas(q) = t[static_cast<std::size_t>(q - 1)];
    f.codes(1) = CONSTRAINT_F;
    f.evaluate();
    EXPECT_EQ(f.gammas(1), -1.2);
    EXPECT_EQ(f.codes(1), CONSTRAINT_F);
  }
  {
    // Two factors: the second loading of variate 1 is capped against the
    // communality 0.64 of the first; negative signs are kept (past the
    // first iteration, whose starting values would rotate the loadings).
    const Evaluated e = evaluate(KIND_FA, 3, 2, {0.8, 0.3, 0.2, -0.7, 0.1, 0.2, 1, 1, 1}, 2);
    ASSERT_TRUE(e.ok);
    EXPECT_DOUBLE_EQ(e.theta[3], -std::sqrt(0.9990000128746033 - 0.64));
    EXPECT_EQ(e.codes[3], CONSTRAINT_B);
  }
  // A variance below 1e-8: not positive definite (id 4), nothing formed.
  {
    Fit f;
    f.add(3, 6, KIND_FA, {{STRUC_OPTION, 1}, {STRUC_FACTOR_FORM, 1}});
    const std::vector<wp> t{0.5, 0.5, 0.5, 1, 1e-9, 1};
    for (i8 q = 1; q <= 6; ++q) f.gammas(q) = t[static_cast<std::size_t>(q - 1)];
    f.evaluate();
    ASSERT_TRUE(f.eh.terminate);
    EXPECT_EQ(EHT_LAST_MESSAGE_TEXT(f.eh), "Variance structure is not positive definite");
    EXPECT_EQ(f.eh.message(f.eh.n_messages).iv, 1010);
    EXPECT_EQ(f.eh.message(f.eh.n_messages).id, 4);
    EXPECT_EQ(f.md(9, 1), 0);
  }
}

// The starting loadings of two or more free factors: turned to
// lower-trapezoidal form with the zeros above the diagonal fixed, Lambda
// Lambda' kept; a factor that lies in the span of those before it (as with
// the default starts, every loading of a factor alike) gets loadings of its
// own; loadings the user constrained stay as given.
TEST(FactorAnalyticStructure, StartingLoadingsOfSeveralFactorsAreIdentifiable) {
  const auto product = [](const Evaluated& e, i8 n, i8 k) {
    Dense l(n);
    for (i8 i = 1; i <= n; ++i)
      for (i8 m = 1; m <= n; ++m)
        for (i8 j = 1; j <= k; ++j)
          l(i, m) += e.theta[static_cast<std::size_t>((j - 1) * n + i - 1)] * e.theta[static_cast<std::size_t>((j - 1) * n + m - 1)];
    return l;
  };
  const auto expect_lower = [](const Evaluated& e, i8 n, i8 k) {
    for (i8 j = 2; j <= k; ++j)
      for (i8 i = 1; i < j; ++i) {
        const std::size_t t = static_cast<std::size_t>((j - 1) * n + i - 1);
        EXPECT_EQ(e.theta[t], 0.0) << "loading (" << i << ", " << j << ")";
        EXPECT_EQ(e.codes[t], CONSTRAINT_F) << "loading (" << i << ", " << j << ")";
      }
  };
  for (const i8 kind : {KIND_FA, KIND_FACV}) {
    SCOPED_TRACE(kind == KIND_FA ? "FA" : "FACV");
    // Distinct loadings: rotated, Lambda Lambda' and the diagonal of the
    // loadings' factor kept.
    const std::vector<wp> given{0.5, 0.3, -0.2, 0.4, 0.1, -0.3, 0.25, 0.2, 0.2, 0.1, 0.3, -0.1, 1, 2, 3, 4};
    const Evaluated e = evaluate(kind, 4, 3, given);
    ASSERT_TRUE(e.ok);
    expect_lower(e, 4, 3);
    Evaluated g;
    g.theta = given;
    expect_close(product(e, 4, 3), product(g, 4, 3), "Lambda Lambda' of the rotated loadings");
    for (i8 j = 1; j <= 3; ++j) EXPECT_GT(e.theta[static_cast<std::size_t>((j - 1) * 4 + j - 1)], 0.0) << j;
    for (std::size_t t = 12; t < 16; ++t) EXPECT_EQ(e.theta[t], given[t]);
    // The default starts: the two factors alike.  The second gets loadings
    // of its own, so that the matrix of loadings has rank two.
    const Evaluated d = evaluate(kind, 4, 2, {0.3, 0.3, 0.3, 0.3, 0.1, 0.1, 0.1, 0.1, 1, 1, 1, 1});
    ASSERT_TRUE(d.ok);
    expect_lower(d, 4, 2);
    wp second = 0.0;
    for (std::size_t t = 5; t < 8; ++t) second += d.theta[t] * d.theta[t];
    EXPECT_GT(second, 1e-4) << "the second factor has no loadings";
    for (std::size_t t = 0; t < 4; ++t) EXPECT_NEAR(d.theta[t], std::sqrt(0.1), 1e-12) << "first factor";
  }
  // A loading fixed by the user: nothing is rotated or fixed.
  Fit f;
  f.add(3, 9, KIND_FACV, {{STRUC_OPTION, 2}, {STRUC_FACTOR_FORM, 1}});
  const std::vector<wp> t{0.5, 0.4, 0.3, 0.2, 0.1, 0.3, 1, 1, 1};
  for (i8 q = 1; q <= 9; ++q) f.gammas(q) = t[static_cast<std::size_t>(q - 1)];
  f.codes(2) = CONSTRAINT_F;
  f.evaluate();
  ASSERT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
  for (i8 q = 1; q <= 9; ++q) EXPECT_EQ(f.gammas(q), t[static_cast<std::size_t>(q - 1)]) << q;
  EXPECT_EQ(f.codes(4), CONSTRAINT_P);
}

TEST(FactorAnalyticStructure, CovarianceFormRecordsAndSingularity) {
  Fit f;
  f.add(2, 4, KIND_FACV, {{STRUC_OPTION, 1}, {STRUC_FACTOR_FORM, 1}});
  const std::vector<wp> t{1, 2, 0.5, 0.5};
  for (i8 q = 1; q <= 4; ++q) f.gammas(q) = t[static_cast<std::size_t>(q - 1)];
  f.evaluate();
  ASSERT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
  EXPECT_EQ(f.values(f.md(9, 1), 3), (std::vector<wp>{1.5, 2, 4.5}));
  EXPECT_EQ(f.md(8, 1), 0);
  const std::array<i8, 6> psi2{102, 0, 0, 1003, 0, -f.md(12, 1)};
  for (i8 r = 1; r <= 6; ++r) EXPECT_EQ(f.dd(r, 4), psi2[static_cast<std::size_t>(r - 1)]);
  EXPECT_EQ(f.dd(1, 2), 13002);
  EXPECT_NEAR(f.logdet(1), std::log(1.5 * 4.5 - 4.0), 1e-14);

  // Rank one: two singular pivots.
  Fit g;
  g.add(3, 6, KIND_FACV, {{STRUC_OPTION, 1}, {STRUC_FACTOR_FORM, 1}});
  const std::vector<wp> u{1, 1, 1, 0, 0, 0};
  for (i8 q = 1; q <= 6; ++q) g.gammas(q) = u[static_cast<std::size_t>(q - 1)];
  g.evaluate();
  ASSERT_TRUE(g.eh.terminate);
  EXPECT_EQ(EHT_LAST_MESSAGE_TEXT(g.eh), "Failed absorbing C matrix: FCTA singular");
  EXPECT_EQ(g.eh.message(g.eh.n_messages).iv, 1102);
  EXPECT_NE(g.md(9, 1), 0);  // the structure's record is written
  EXPECT_EQ(g.dd(1, 1), 0);  // the derivative records are not

  // Order 1: a one-parameter structure.
  Fit h;
  h.add(1, 2, KIND_FA, {{STRUC_OPTION, 1}, {STRUC_FACTOR_FORM, 1}});
  h.evaluate();
  EXPECT_FALSE(h.eh.terminate);
  EXPECT_EQ(h.struc(STRUC_KIND, 1), KIND_ID);
  EXPECT_EQ(h.struc(STRUC_NPARAM, 1), 1);
}

// Starting values given as a full packed covariance matrix (layout flag 0).
struct Start {
  std::vector<wp> theta;
  std::vector<i8> codes, types;
  i8 k = 0, p = 0, flag = 0;
  bool terminated = false;
  i8 id = 0;
};

Start start(i8 kind, i8 n, i8 k, const std::vector<wp>& packed, int evaluations = 1) {
  Fit f;
  f.add(n, static_cast<i8>(packed.size()), kind, {{STRUC_OPTION, k}, {STRUC_FACTOR_FORM, 0}});
  for (std::size_t q = 0; q < packed.size(); ++q) {
    f.gammas(static_cast<i8>(q + 1)) = packed[q];
    f.types(static_cast<i8>(q + 1)) = PTYPE_GAMMA;
  }
  for (int e = 0; e < evaluations && !f.eh.terminate; ++e) f.evaluate();
  Start s;
  s.terminated = f.eh.terminate;
  if (s.terminated) s.id = f.eh.message(f.eh.n_messages).id;
  for (i8 q = 1; q <= f.ngamma(); ++q) {
    s.theta.push_back(f.gammas(q));
    s.codes.push_back(f.codes(q));
    s.types.push_back(f.types(q));
  }
  s.k = f.struc(STRUC_OPTION, 1);
  s.p = f.struc(STRUC_NPARAM, 1);
  s.flag = f.struc(STRUC_FACTOR_FORM, 1);
  return s;
}

TEST(FactorAnalyticStructure, StartingValuesFromAFullMatrix) {
  // Equal correlations 0.36 with variances (4, 9, 16), the second covariance
  // negative: loadings 0.6 signed by the correlation with the leading variate.
  const std::vector<wp> a{2, 3, 4};
  const auto cov = [&](i8 i, i8 m, wp r) { return r * a[static_cast<std::size_t>(i - 1)] * a[static_cast<std::size_t>(m - 1)]; };
  const std::vector<wp> packed{4, cov(2, 1, 0.36), 9, cov(3, 1, -0.36), cov(3, 2, -0.36), 16};
  {
    const Start s = start(KIND_FA, 3, 1, packed);
    ASSERT_FALSE(s.terminated);
    EXPECT_EQ(s.k, 1);
    EXPECT_EQ(s.p, 6);
    EXPECT_EQ(s.flag, 1);
    EXPECT_NEAR(s.theta[0], 0.6, 1e-14);
    EXPECT_NEAR(s.theta[1], 0.6, 1e-14);
    EXPECT_NEAR(s.theta[2], -0.6, 1e-14);
    for (i8 i = 0; i < 3; ++i) {
      EXPECT_NEAR(s.theta[static_cast<std::size_t>(3 + i)], a[static_cast<std::size_t>(i)] * a[static_cast<std::size_t>(i)], 1e-12);
      EXPECT_EQ(s.types[static_cast<std::size_t>(i)], PTYPE_LOADING);
      EXPECT_EQ(s.types[static_cast<std::size_t>(3 + i)], PTYPE_VARIANCE);
    }
  }
  {
    // Every evaluation of the first iteration runs the starting values: the
    // second takes the derived values as they are.
    const Start once = start(KIND_FA, 3, 1, packed), twice = start(KIND_FA, 3, 1, packed, 2);
    ASSERT_FALSE(twice.terminated);
    EXPECT_EQ(twice.theta, once.theta);
  }
  {
    const Start s = start(KIND_FACV, 3, 1, packed);
    ASSERT_FALSE(s.terminated);
    for (i8 i = 0; i < 3; ++i) {
      const wp ai = a[static_cast<std::size_t>(i)];
      EXPECT_NEAR(std::abs(s.theta[static_cast<std::size_t>(i)]), 0.6 * ai, 1e-13);
      EXPECT_NEAR(s.theta[static_cast<std::size_t>(3 + i)], 0.64 * ai * ai, 1e-12);
    }
  }
  // A zero second diagonal: id 3.  A zero last value: the values are read
  // as factor layout, without a message.
  {
    const Start s = start(KIND_FA, 3, 1, {4, 1, 0, 1, 1, 16});
    EXPECT_TRUE(s.terminated);
    EXPECT_EQ(s.id, 3);
  }
  {
    const Start s = start(KIND_FACV, 3, 1, {0.5, 0.4, 0.3, 2, 3, 0});
    EXPECT_FALSE(s.terminated);
    EXPECT_EQ(s.flag, 1);
    EXPECT_EQ(s.theta[0], 0.5);
    EXPECT_EQ(s.theta[3], 2.0);
  }
  // Four variates, three factors asked: one is fitted; the packed values
  // beyond the factor layout are fixed at zero.
  {
    std::vector<wp> p4;
    for (i8 i = 1; i <= 4; ++i)
      for (i8 m = 1; m <= i; ++m) p4.push_back(i == m ? 1.0 : 0.3 + 0.05 * static_cast<wp>(i + m));
    const Start s = start(KIND_FA, 4, 3, p4);
    ASSERT_FALSE(s.terminated);
    EXPECT_EQ(s.k, 1);
    EXPECT_EQ(s.p, 8);
    EXPECT_EQ(s.theta[8], 0.0);
    EXPECT_EQ(s.codes[9], CONSTRAINT_F);
  }
  // Two variates: no factor from a full matrix; the variances are kept.
  {
    const Start s = start(KIND_FA, 2, 1, {4, 1, 9});
    EXPECT_TRUE(s.terminated || s.k == 0);
    if (!s.terminated) {
      EXPECT_EQ(s.theta[0], 4.0);
      EXPECT_EQ(s.theta[1], 9.0);
    }
  }
}

// ---------------------------------------------------------------------------
// User-supplied (OWN) structures: the program's answer placed by hand in the
// structure's known-matrix entry (kind 7001), as the exchange leaves it.

// A user-supplied structure of order n with the given answer; returns the
// fit after the evaluation.
void own_fit(Fit& f, i8 n, i8 storage, i8 form, const std::vector<wp>& answer, const std::vector<wp>& theta) {
  f.add(n, static_cast<i8>(theta.size()), KIND_OWN);
  for (std::size_t q = 0; q < theta.size(); ++q) f.gammas(static_cast<i8>(q + 1)) = theta[q];
  const i8 id = AMTXS_REGISTER_TO_AINV(f.known, f.eh);
  AINV_MTX& e = f.known.entry(id);
  e.nrow = n;
  e.storage = 7001;
  e.AINV = fvector<wp>(answer);
  e.LAINV = fvector<i8>(std::vector<i8>{storage, form});
  f.evaluate();
}

// The test function G(theta) of order n and its derivatives: a diagonal
// theta_1 + theta_2 i, or theta_1 I + theta_2 T + theta_3 11' with
// T(i, j) = 1 / (1 + |i - j|).
struct OwnModel {
  bool diagonal;
  i8 n;
  Dense g(const std::vector<wp>& t) const {
    Dense d(n);
    for (i8 i = 1; i <= n; ++i)
      for (i8 j = 1; j <= n; ++j)
        for (std::size_t m = 0; m < t.size(); ++m) d(i, j) += t[m] * basis(m + 1)(i, j);
    return d;
  }
  Dense basis(std::size_t m) const {
    Dense d(n);
    for (i8 i = 1; i <= n; ++i)
      for (i8 j = 1; j <= n; ++j) {
        if (diagonal) {
          d(i, j) = i != j ? 0.0 : m == 1 ? 1.0 : static_cast<wp>(i);
        } else {
          d(i, j) = m == 1 ? (i == j ? 1.0 : 0.0) : m == 2 ? 1.0 / static_cast<wp>(1 + std::abs(i - j)) : 1.0;
        }
      }
    return d;
  }
  // The answer of the program: G (or G^-1 and -dG^-1), in the form's layout.
  std::vector<wp> answer(const std::vector<wp>& t, bool inverse) const {
    const Dense g0 = this->g(t), gi = testref::inverse(g0);
    std::vector<wp> out;
    const auto put = [&](const Dense& d) {
      for (i8 i = 1; i <= n; ++i)
        for (i8 j = 1; j <= (diagonal ? 1 : i); ++j) out.push_back(diagonal ? d(i, i) : d(i, j));
    };
    put(inverse ? gi : g0);
    for (std::size_t m = 1; m <= t.size(); ++m)
      put(inverse ? testref::multiply(testref::multiply(gi, basis(m)), gi) : basis(m));
    return out;
  }
};

Evaluated own_evaluate(const OwnModel& model, i8 form, const std::vector<wp>& t) {
  Fit f;
  const bool inverse = model.diagonal ? form == -2 : form < 0;
  own_fit(f, model.n, model.diagonal ? 8 : 9, form, model.answer(t, inverse), t);
  return read_back(f, static_cast<i8>(t.size()));
}

TEST(OwnStructure, ThreeFormsAgainstDenseAlgebra) {
  const struct {
    bool diagonal;
    i8 n, form;
    std::vector<wp> theta;
  } rows[] = {
      {true, 4, 0, {0.7, 0.4}},   {true, 3, -2, {1.5, -0.2}}, {true, 2, -1, {2.0, 0.5}},
      {false, 3, 0, {1.2, 0.5, 0.3}}, {false, 5, 1, {2.0, 0.8, -0.1}}, {false, 4, -1, {1.1, 0.6, 0.25}},
  };
  for (const auto& row : rows) {
    const OwnModel model{row.diagonal, row.n};
    SCOPED_TRACE(std::string(row.diagonal ? "diagonal" : "unstructured") + " n=" + std::to_string(row.n) +
                 " form " + std::to_string(row.form));
    const Evaluated e = own_evaluate(model, row.form, row.theta);
    if (!e.ok) continue;
    expect_close(e.r, model.g(row.theta), "R against G(theta)");
    const Dense inv = testref::inverse(e.r);
    expect_close(e.ri, inv, "Ri against the LAPACK inverse");
    EXPECT_NEAR(e.logdet, testref::log_abs_det(e.r), 1e-10);
    for (std::size_t q = 0; q < row.theta.size(); ++q) {
      const wp h = 1e-6;
      std::vector<wp> up = row.theta, down = row.theta;
      up[q] += h;
      down[q] -= h;
      const Evaluated eu = own_evaluate(model, row.form, up), ed = own_evaluate(model, row.form, down);
      if (!eu.ok || !ed.ok) return;
      Dense fd(row.n), fdi(row.n);
      for (std::size_t z = 0; z < fd.v.size(); ++z) {
        fd.v[z] = (eu.r.v[z] - ed.r.v[z]) / (2 * h);
        fdi.v[z] = -(eu.ri.v[z] - ed.ri.v[z]) / (2 * h);
      }
      const std::string what = " parameter " + std::to_string(q + 1);
      expect_close(e.dr[q], fd, "dR against a central difference" + what);
      expect_close(e.dri[q], fdi, "dRi against a central difference of -R^-1" + what);
      EXPECT_NEAR(e.dlogdet[q], (eu.logdet - ed.logdet) / (2 * h), 1e-6) << "trace against ln|G|" << what;
    }
  }
}

TEST(OwnStructure, TheExamplesOfEachForm) {
  {
    // Diagonal (2, 4) with one derivative (1, 0).
    Fit f;
    own_fit(f, 2, 8, 0, {2, 4, 1, 0}, {0.3});
    ASSERT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
    EXPECT_EQ(f.values(f.md(12, 1), 2), (std::vector<wp>{0.5, 0.25}));
    EXPECT_NEAR(f.logdet(1), std::log(8.0), 1e-15);
    EXPECT_EQ(f.values(f.dd(6, 1), 2), (std::vector<wp>{0.25, 0.0}));
    EXPECT_EQ(f.dlogdet(1), 0.5);
    EXPECT_EQ(f.md(7, 1), 8);
    i8 target = 0;
    ASSERT_NE(AMTXS_RESOLVE_ID(f.work, f.dd(3, 1), target), 0);
    EXPECT_EQ(f.work.entry(target).name, "dR1 (diagonal OWN 1)");
    ASSERT_NE(AMTXS_RESOLVE_ID(f.work, f.md(9, 1), target), 0);
    EXPECT_EQ(f.work.entry(target).name, "R (diagonal OWN)");
  }
  {
    // Form -2 is the inverse; -1 is the direct form; a zero has reciprocal 0
    // and stays out of the log-determinant.
    Fit f;
    own_fit(f, 2, 8, -2, {0.5, 0.25, 1, 1}, {0.3});
    ASSERT_FALSE(f.eh.terminate);
    EXPECT_EQ(f.values(f.md(9, 1), 2), (std::vector<wp>{2, 4}));
    EXPECT_NEAR(f.logdet(1), std::log(8.0), 1e-15);
    Fit g;
    own_fit(g, 3, 8, -1, {0.5, 0.0, 2.0, 1, 1, 1}, {0.3});
    ASSERT_FALSE(g.eh.terminate);
    EXPECT_EQ(g.values(g.md(12, 1), 3), (std::vector<wp>{2, 0, 0.5}));
    EXPECT_NEAR(g.logdet(1), 0.0, 1e-15);
  }
  {
    // G = [[2, 1], [1, 2]] with D = I.
    Fit f;
    own_fit(f, 2, 9, 0, {2, 1, 2, 1, 0, 1}, {0.4});
    ASSERT_FALSE(f.eh.terminate);
    const std::vector<wp> ri = f.values(f.md(12, 1), 3);
    EXPECT_NEAR(ri[0], 2.0 / 3.0, 1e-15);
    EXPECT_NEAR(ri[1], -1.0 / 3.0, 1e-15);
    EXPECT_NEAR(f.logdet(1), std::log(3.0), 1e-15);
    EXPECT_NEAR(f.dlogdet(1), 4.0 / 3.0, 1e-15);
    EXPECT_EQ(f.md(7, 1), 9);
  }
  {
    // Inverse form: a parameter exactly 0 is fixed.
    Fit f;
    own_fit(f, 2, 9, -1, {2, 1, 2, 1, 0, 1, 0, 1, 0}, {0.0, 0.5});
    ASSERT_FALSE(f.eh.terminate);
    EXPECT_EQ(f.codes(1), CONSTRAINT_F);
    EXPECT_EQ(f.codes(2), CONSTRAINT_P);
    EXPECT_NEAR(f.logdet(1), -std::log(3.0), 1e-15);
  }
  {
    // A singular G: the structure fails; its order is unchanged.
    Fit f;
    own_fit(f, 2, 9, 0, {1, 1, 1, 1, 0, 1}, {0.4});
    ASSERT_TRUE(f.eh.terminate);
    EXPECT_EQ(EHT_LAST_MESSAGE_TEXT(f.eh), "Variance structure is not positive definite");
    EXPECT_EQ(f.eh.message(f.eh.n_messages).iv, 1007);
    EXPECT_EQ(f.struc(STRUC_DIMENSION, 1), 2);
  }
}

// ---------------------------------------------------------------------------
// Reduced-rank XFA: m variates then k factor levels; parameters psi_1 ...
// psi_m, then the loadings column by column (variate i, factor j at j m + i).

// The schedule state of the fit and a record of the rotations asked for.
struct Schedule {
  i8 w[2] = {0, 0};
  i8 w3 = 0;
  wp x = 0.0;
  fvector<i8> counters;
  bool keep = false;
};

struct Rotation {
  i8 m = 0, k = 0;
  std::vector<wp> loadings;
};
std::vector<Rotation> g_rotations;

void record_rotation(ERROR_HANDLER&, std::span<wp> loadings, i8 m, i8 k) {
  g_rotations.push_back({m, k, std::vector<wp>(loadings.begin(), loadings.end())});
}

// Structure 1 of the fit: XFA with m variates and k factors.
void add_xfa(Fit& f, i8 m, i8 k, const std::vector<wp>& theta) {
  f.add(m + k, (k + 1) * m, KIND_XFA, {{STRUC_OPTION, k}});
  for (std::size_t q = 0; q < theta.size(); ++q) f.gammas(static_cast<i8>(q + 1)) = theta[q];
}

void evaluate_xfa(Fit& f, i8 iteration, Schedule& s) {
  W7KVSF_ARGS a = f.args(iteration);
  if (!s.counters.allocated()) s.counters = fvector<i8>(std::vector<i8>(static_cast<std::size_t>(f.ngamma()), 0));
  a.xfa_boundary_counters = &s.counters;
  a.xfa_schedule = s.w;
  a.xfa_mode = &s.w3;
  a.xfa_change = &s.x;
  a.keep_boundary = s.keep;
  a.xfa_rotation = record_rotation;
  W7KVSF(f.eh, a);
}

// An XFA evaluated in iteration 2 with the schedule off (element 12 = 0), so
// that the parameters are taken as they are.
Evaluated evaluate_xfa(i8 m, i8 k, const std::vector<wp>& theta) {
  Fit f;
  add_xfa(f, m, k, theta);
  Schedule s;
  evaluate_xfa(f, 2, s);
  return read_back(f, static_cast<i8>(theta.size()));
}

// LL' + Psi, L and I, written densely.
Dense dense_xfa(i8 m, i8 k, const std::vector<wp>& t) {
  Dense r(m + k);
  const auto lam = [&](i8 i, i8 j) { return t[static_cast<std::size_t>(j * m + i - 1)]; };
  for (i8 i = 1; i <= m; ++i) {
    for (i8 c = 1; c <= m; ++c) {
      for (i8 j = 1; j <= k; ++j) r(i, c) += lam(i, j) * lam(c, j);
      if (i == c) r(i, c) += t[static_cast<std::size_t>(i - 1)];
    }
    for (i8 j = 1; j <= k; ++j) r(i, m + j) = r(m + j, i) = lam(i, j);
  }
  for (i8 j = 1; j <= k; ++j) r(m + j, m + j) = 1.0;
  return r;
}

void check_xfa(i8 m, i8 k, const std::vector<wp>& theta) {
  SCOPED_TRACE("XFA m=" + std::to_string(m) + " k=" + std::to_string(k));
  const Evaluated e = evaluate_xfa(m, k, theta);
  if (!e.ok) return;
  const i8 n = m + k;
  expect_close(e.r, dense_xfa(m, k, theta), "R against [[LL' + Psi, L], [L', I]]");
  bool zero = false;
  for (i8 i = 1; i <= m; ++i) zero = zero || theta[static_cast<std::size_t>(i - 1)] == 0.0;
  if (!zero) {
    expect_close(e.ri, testref::inverse(e.r), "Ri against the LAPACK inverse");
    EXPECT_NEAR(e.logdet, testref::log_abs_det(e.r), 1e-9 * std::max(1.0, std::abs(e.logdet)));
  } else {
    expect_close(testref::multiply(testref::multiply(e.r, e.ri), e.r), e.r, "R Ri R = R");
    expect_close(testref::multiply(testref::multiply(e.ri, e.r), e.ri), e.ri, "Ri R Ri = Ri");
  }
  for (std::size_t q = 0; q < theta.size(); ++q) {
    const std::string what = " parameter " + std::to_string(q + 1);
    const i8 i = static_cast<i8>(q) % m + 1;  // the parameter's variate
    const bool zero_psi = theta[static_cast<std::size_t>(i - 1)] == 0.0;
    if (static_cast<i8>(q) < m && zero_psi) {
      EXPECT_EQ(testref::max_abs(e.dr[q]), 0.0) << "no derivative of a zero psi" << what;
      continue;
    }
    const wp h = 1e-6 * std::max(1.0, std::abs(theta[q]));
    std::vector<wp> up = theta, down = theta;
    up[q] += h;
    down[q] -= h;
    const Evaluated eu = evaluate_xfa(m, k, up), ed = evaluate_xfa(m, k, down);
    if (!eu.ok || !ed.ok) return;
    Dense fd(n), fdi(n);
    for (std::size_t z = 0; z < fd.v.size(); ++z) {
      fd.v[z] = (eu.r.v[z] - ed.r.v[z]) / (2 * h);
      fdi.v[z] = -(eu.ri.v[z] - ed.ri.v[z]) / (2 * h);
    }
    if (zero_psi) {
      // A loading of a variate without specific variance: its record leaves
      // out the variate-factor element of dR, which the known-inverse path
      // forms itself.
      const i8 j = static_cast<i8>(q) / m + m;
      EXPECT_EQ(e.dr[q](i, j), 0.0) << what;
      EXPECT_EQ(e.dr[q](j, i), 0.0) << what;
      fd(i, j) = fd(j, i) = 0.0;
    }
    expect_close(e.dr[q], fd, "dR against a central difference" + what);
    if (!zero) expect_close(e.dri[q], fdi, "dRi against a central difference of -Ri" + what);
    const wp fl = (eu.logdet - ed.logdet) / (2 * h);
    EXPECT_NEAR(e.dlogdet[q], fl, 1e-6 * std::max(1.0, std::abs(fl))) << "trace against ln|R|" << what;
  }
}

std::vector<wp> xfa_parameters(i8 m, i8 k, i8 zeros) {
  std::vector<wp> t;
  for (i8 i = 1; i <= m; ++i) t.push_back(i <= zeros ? 0.0 : 0.4 + 0.3 * static_cast<wp>(i));
  for (i8 j = 1; j <= k; ++j)
    for (i8 i = 1; i <= m; ++i) {
      const wp x = 0.3 + 0.1 * static_cast<wp>((3 * i + 5 * j) % 7);
      t.push_back((i + j) % 3 == 0 ? -x : x);
    }
  // The zero psi of the table are not the first variates only.
  if (zeros > 0 && m > 2) std::swap(t[0], t[static_cast<std::size_t>(m - 1)]);
  return t;
}

TEST(XfaStructure, MatricesDerivativesAndTracesAgainstDenseAlgebra) {
  for (i8 m = 2; m <= 8; ++m)
    for (i8 k = 1; k <= 3; ++k)
      for (i8 zeros : {0, 1, 2}) {
        if (zeros >= m) continue;
        check_xfa(m, k, xfa_parameters(m, k, zeros));
      }
}

TEST(XfaStructure, TheExampleWithAZeroSpecificVariance) {
  Fit f;
  add_xfa(f, 3, 1, {1, 2, 0, 1, 1, 1});
  Schedule s;
  evaluate_xfa(f, 1, s);
  ASSERT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
  EXPECT_EQ(f.values(f.md(9, 1), 10), (std::vector<wp>{2, 1, 3, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(f.values(f.md(12, 1), 10), (std::vector<wp>{1, 0, 0.5, 0, 0, 0, -1, -0.5, 0, 2.5}));
  EXPECT_EQ(f.md(7, 1), 9);
  EXPECT_EQ(f.md(10, 1), 9);
  EXPECT_NEAR(f.logdet(1), std::log(2.0), 1e-15);
  EXPECT_EQ(f.struc(STRUC_POSITION_LINK, 1), 1);
  EXPECT_EQ(f.dlogdet(2), 0.5);
  EXPECT_EQ(f.dlogdet(3), 0.0);
  for (i8 r = 1; r <= 6; ++r) EXPECT_EQ(f.dd(r, 3), (std::array<i8, 6>{-1, 0, 0, -1, 0, 0})[static_cast<std::size_t>(r - 1)]);
  const std::array<i8, 6> psi1{101, 0, 0, 15001, 3, -f.md(12, 1)};
  const std::array<i8, 6> lam31{15006, -3, f.md(9, 1), 15006, -3, -f.md(12, 1)};
  for (i8 r = 1; r <= 6; ++r) {
    EXPECT_EQ(f.dd(r, 1), psi1[static_cast<std::size_t>(r - 1)]);
    EXPECT_EQ(f.dd(r, 6), lam31[static_cast<std::size_t>(r - 1)]);
  }
  EXPECT_EQ(f.dd(2, 4), 3);  // a variate with specific variance
  EXPECT_EQ(f.codes(3), CONSTRAINT_F);
  EXPECT_EQ(f.types(1), PTYPE_VARIANCE);
  EXPECT_EQ(f.types(4), PTYPE_LOADING);
}

// The first iteration: negligible specific variances, the hold or the
// rotation of the loadings, and the errors.
TEST(XfaStructure, FirstIterationSetUp) {
  struct Small {
    std::vector<wp> psi;
    bool keep;
    wp psi2;
    i8 code2;
  };
  for (const Small& c : {Small{{5, 3e-6, 2}, false, 0.0, CONSTRAINT_F}, Small{{5, 3e-6, 2}, true, 3e-6, CONSTRAINT_P},
                         Small{{0.5, 3e-6, 0.2}, false, 3e-6, CONSTRAINT_P}}) {
    Fit f;
    std::vector<wp> t = c.psi;
    // Small loadings, so that the boundary rule of every evaluation (a psi
    // below 1e-5 (psi + l^2)) leaves psi_2 alone.
    for (wp l : {0.1, 0.2, 0.3}) t.push_back(l);
    add_xfa(f, 3, 1, t);
    Schedule s;
    s.keep = c.keep;
    evaluate_xfa(f, 1, s);
    ASSERT_FALSE(f.eh.terminate);
    EXPECT_EQ(f.gammas(2), c.psi2) << c.psi[0] << " keep " << c.keep;
    EXPECT_EQ(f.codes(2), c.code2) << c.psi[0] << " keep " << c.keep;
  }

  // k = 3 over five variates: W1 = 12 holds columns 1 and 2; W1 = 11 fits
  // with rotation, (1,1), (1,2) and (2,2) fixed.
  const auto three = [](i8 w1, i8 w2) {
    Fit f;
    std::vector<wp> t(5, 1.0);
    for (i8 q = 1; q <= 15; ++q) t.push_back(0.1 * static_cast<wp>(q));
    add_xfa(f, 5, 3, t);
    Schedule s;
    s.w[0] = w1;
    s.w[1] = w2;
    g_rotations.clear();
    evaluate_xfa(f, 1, s);
    EXPECT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
    return std::make_pair(std::move(f), s);
  };
  {
    auto [f, s] = three(12, 2);
    for (i8 j = 1; j <= 3; ++j)
      for (i8 i = 1; i <= 5; ++i) EXPECT_EQ(f.codes(5 * j + i), j < 3 ? 11 : CONSTRAINT_P) << i << "," << j;
    EXPECT_EQ(f.struc(STRUC_COORDINATES, 1), 1);
    EXPECT_EQ(s.w[1], 7);
    EXPECT_EQ(EHT_LAST_MESSAGE_TEXT(f.eh), " XFA model: lower loadings initially held fixed");
    EXPECT_TRUE(g_rotations.empty()) << "the first loading is held";
  }
  {
    auto [f, s] = three(11, 0);
    for (i8 j = 1; j <= 3; ++j)
      for (i8 i = 1; i <= 5; ++i) {
        const bool fixed = (i == 1 && j == 1) || (i == 1 && j == 2) || (i == 2 && j == 2);
        EXPECT_EQ(f.codes(5 * j + i), fixed ? CONSTRAINT_F : CONSTRAINT_P) << i << "," << j;
      }
    EXPECT_EQ(s.w[1], 0) << "W2 is raised only when positive";
    EXPECT_EQ(EHT_LAST_MESSAGE_TEXT(f.eh), "XFA model fitted with rotation");
    ASSERT_EQ(g_rotations.size(), 1u);
    EXPECT_EQ(g_rotations[0].m, 5);
    EXPECT_EQ(g_rotations[0].k, 3);
    EXPECT_EQ(g_rotations[0].loadings.front(), 0.1);
    EXPECT_EQ(g_rotations[0].loadings.size(), 15u);
  }
  // k = 1 is never held nor rotated; a fixed loading turns the rotation off.
  {
    Fit f;
    add_xfa(f, 3, 1, {1, 1, 1, 0.5, 0, 0.7});
    Schedule s;
    s.w[0] = 100;
    g_rotations.clear();
    evaluate_xfa(f, 1, s);
    EXPECT_EQ(f.codes(4), CONSTRAINT_P);
    EXPECT_EQ(f.codes(5), CONSTRAINT_F) << "a zero loading is fixed";
    EXPECT_EQ(f.struc(STRUC_COORDINATES, 1), 0);
    EXPECT_TRUE(g_rotations.empty());
    EXPECT_EQ(f.eh.n_messages, 0);
  }
  // The errors: element 5 = 1 (a single parameter), a parameter count that
  // is not (k + 1) m.  Nothing is formed.
  for (const auto& [k, p, id] : {std::tuple<i8, i8, i4>{1, 1, 1}, {1, 5, 3}}) {
    Fit f;
    f.add(4, p, KIND_XFA, {{STRUC_OPTION, k}});
    Schedule s;
    evaluate_xfa(f, 1, s);
    ASSERT_TRUE(f.eh.terminate);
    EXPECT_EQ(EHT_LAST_MESSAGE_TEXT(f.eh), "Variance structure is not positive definite");
    EXPECT_EQ(f.eh.message(f.eh.n_messages).iv, 1015);
    EXPECT_EQ(f.eh.message(f.eh.n_messages).id, id);
    EXPECT_EQ(f.md(9, 1), 0);
  }
}

// Later iterations of an XFA with five variates and k factors whose
// schedule is on (element 12 = 1): the state (it, x, W1, W2, W3) of each
// step and what the step leaves.
struct Later {
  Fit f;
  Schedule s;
  explicit Later(i8 k, i8 w1, wp x, i8 w2 = 3) {
    std::vector<wp> t(5, 1.0);
    for (i8 q = 1; q <= 5 * k; ++q) t.push_back(0.2 + 0.05 * static_cast<wp>(q));
    add_xfa(f, 5, k, t);
    f.struc(STRUC_COORDINATES, 1) = 1;
    for (i8 q = 1; q <= 5 * (k + 1); ++q) f.types(q) = q <= 5 ? PTYPE_VARIANCE : PTYPE_LOADING;
    f.previous = fvector<wp>(std::vector<wp>(t.begin(), t.end()));
    // Loadings still moving, so that nothing settles unless asked.
    for (i8 q = 6; q <= 5 * (k + 1); ++q) f.previous(q) = 2.0 * f.gammas(q);
    s.w[0] = w1;
    s.w[1] = w2;
    s.x = x;
  }
  i8 code(i8 i, i8 j) { return f.codes(5 * j + i); }
  void hold(i8 j) {
    for (i8 i = 1; i <= 5; ++i) f.codes(5 * j + i) = 11;
  }
  std::string run(i8 it) {
    g_rotations.clear();
    evaluate_xfa(f, it, s);
    EXPECT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
    std::string notes;
    for (i8 q = 1; q <= f.eh.n_messages; ++q) notes += f.eh.message(q).message + "|";
    return notes;
  }
};

TEST(XfaStructure, ScheduleOfLaterIterations) {
  {  // B1: |x| < 1 with W1 above 5 finishes the hold.
    Later l(3, 8, 0.5);
    l.hold(1);
    l.hold(2);
    EXPECT_EQ(l.run(10), "XFA model fitted with rotation|");
    EXPECT_EQ(l.s.w[0], 0);
    EXPECT_EQ(l.s.x, 1.0);
    EXPECT_EQ(l.s.w[1], 13);
    EXPECT_EQ(l.code(1, 1), CONSTRAINT_F);
    EXPECT_EQ(l.code(2, 1), CONSTRAINT_P);
    EXPECT_EQ(l.code(2, 2), CONSTRAINT_F);
    EXPECT_EQ(l.code(3, 2), CONSTRAINT_P);
    EXPECT_EQ(g_rotations.size(), 1u);
  }
  {  // B2 then B5: it = T(12) = 6 with x > 1 moves W1 to 13; T(13) = 7.
    Later l(3, 12, 2.0);
    EXPECT_EQ(l.run(6), "");
    EXPECT_EQ(l.s.w[0], 13);
    EXPECT_EQ(l.code(1, 1), CONSTRAINT_F);
    EXPECT_EQ(g_rotations.size(), 1u);
  }
  {  // B3, k = 3 and k = 2.
    Later l(3, 3, 0.5);
    EXPECT_EQ(l.run(4), "XFA model fitted with rotation|XFA model: updating 2 loading vectors each iteration|");
    EXPECT_EQ(l.s.w[1], 13);
    EXPECT_EQ(l.code(2, 2), CONSTRAINT_F);
    Later two(2, 3, 0.5);
    two.f.codes(7) = CONSTRAINT_F;
    EXPECT_EQ(two.run(4), "XFA model fitted with rotation|");
    EXPECT_EQ(two.code(1, 1), CONSTRAINT_F);
    EXPECT_EQ(two.code(2, 1), CONSTRAINT_P);
    EXPECT_EQ(g_rotations.size(), 1u);
  }
  {  // B4: it > T(S) with column 1 held: c = 8 mod 2 + 1 = 1 held, column 2 moves.
    Later l(3, 12, 2.0);
    l.hold(1);
    l.f.codes(12) = CONSTRAINT_F;
    EXPECT_EQ(l.run(8), "");
    EXPECT_EQ(l.code(1, 1), 11);
    EXPECT_EQ(l.code(2, 2), CONSTRAINT_F);
    EXPECT_EQ(l.code(1, 2), CONSTRAINT_P);
    EXPECT_TRUE(g_rotations.empty()) << "the first loading is held";
  }
  {  // C2: settled loadings release the held ones (it > W1 / 3).
    Later l(3, 12, 2.0);
    l.hold(1);
    for (i8 q = 6; q <= 20; ++q) l.f.previous(q) = l.f.gammas(q);
    l.f.codes(2) = CONSTRAINT_Z;
    EXPECT_EQ(l.run(8), "XFA model fitted with rotation|");
    EXPECT_EQ(l.code(3, 1), CONSTRAINT_P);
    EXPECT_EQ(l.s.w[0], 1);
    EXPECT_EQ(l.s.x, 1.0);
    EXPECT_EQ(l.s.w[1], 8);
    EXPECT_EQ(l.f.gammas(2), 0.0);
    EXPECT_EQ(l.f.codes(2), CONSTRAINT_B);
    EXPECT_EQ(l.f.flag, -1) << "the changed flag";
  }
  {  // C2: nothing held, x < 0.001 and small moves: the mean of the values.
    Later l(1, 0, 0.0005);
    l.f.struc(STRUC_COORDINATES, 1) = 0;
    for (i8 q = 1; q <= 10; ++q) l.f.previous(q) = l.f.gammas(q) * 1.01;
    const wp before = l.f.gammas(7);
    l.run(5);
    EXPECT_DOUBLE_EQ(l.f.gammas(7), 0.5 * (before + 1.01 * before));
  }
  {  // C3: W1 = 0 releases held loadings.
    Later l(3, 0, 2.0);
    l.f.struc(STRUC_COORDINATES, 1) = 0;
    l.hold(1);
    l.run(3);
    EXPECT_EQ(l.code(4, 1), CONSTRAINT_P);
  }
  {  // C4 with W3 >= 2 revives a zero psi at a bound; with W3 < 2 the rules
     // of the counters, of B and of the free codes.
    Later l(1, 0, 2.0);
    l.f.struc(STRUC_COORDINATES, 1) = 0;
    l.f.gammas(1) = 0.0;
    l.f.codes(1) = CONSTRAINT_B;
    l.s.w3 = 2;
    l.run(2);
    EXPECT_EQ(l.f.gammas(1), static_cast<wp>(2e-5f));
    EXPECT_EQ(l.f.codes(1), CONSTRAINT_P);
    Later b(1, 0, 2.0);
    b.f.struc(STRUC_COORDINATES, 1) = 0;
    const std::vector<wp> psi{1e-6, 1e-7, 1e-7, 1e-5, 1.0};
    const std::vector<i8> codes{CONSTRAINT_P, CONSTRAINT_B, CONSTRAINT_P, CONSTRAINT_P, CONSTRAINT_P};
    for (i8 i = 1; i <= 5; ++i) b.f.gammas(i) = psi[static_cast<std::size_t>(i - 1)], b.f.codes(i) = codes[static_cast<std::size_t>(i - 1)];
    b.s.counters = fvector<i8>(std::vector<i8>(10, 0));
    b.s.counters(1) = 3;
    b.run(2);
    // s = psi + l^2 with l = 0.25, 0.3, ...: 1e-4 s is 6.25e-6 for the first
    // variate, 1e-5 s is 1.6e-6 for the fourth.
    EXPECT_EQ(b.f.gammas(1), 0.0);
    EXPECT_EQ(b.f.codes(1), CONSTRAINT_B);
    EXPECT_EQ(b.s.counters(1), 0);
    EXPECT_EQ(b.f.gammas(2), 0.0);
    EXPECT_EQ(b.f.codes(2), CONSTRAINT_B);
    EXPECT_EQ(b.f.gammas(3), 0.0);
    EXPECT_EQ(b.f.codes(3), CONSTRAINT_H);
    EXPECT_EQ(b.f.gammas(4), 1e-5) << "above 1e-5 s without a counter";
    EXPECT_EQ(b.f.codes(4), CONSTRAINT_P);
  }
  {  // Iteration 2000 never rotates; k = 1 never does.
    Later l(3, 3, 0.5);
    l.run(2000);
    EXPECT_TRUE(g_rotations.empty());
    Later one(1, 3, 0.5);
    one.run(4);
    EXPECT_TRUE(g_rotations.empty());
  }
}

}  // namespace
}  // namespace miv
