/*
 * Checks the margins, variances and codes that W7KPRZ returns for a two-way table whose A index
 * runs fastest. Small 2 by 3 tables are compared with hand-worked numbers, and random incomplete
 * tables with a dense least-squares solution built inside the test. A table is filled in first,
 * then packed, and only then passed on, because the fit reads the packed covariance and cell data.
 * A nonzero status marks a table whose additive fit is singular; a refused allocation shows in the
 * error handler instead.
 */
#include "results/prediction/fitted_margins.hpp"

#include <gtest/gtest.h>
#include <lapack.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "prediction_table_fixture.hpp"

namespace miv {
namespace {

using test_prediction::Table;

// Values run with the A level fastest: element k is cell ((k - 1) % 2 + 1, (k - 1) / 2 + 1), so
// element 5 is cell (1, 3). Every cell starts estimable, and a test changes codes before packing.
Table two_by_three(const std::vector<wp>& values, wp diagonal, wp offdiagonal) {
  Table t;
  t.A = 2, t.B = 3, t.off = 0;
  t.pv = values;
  t.code.assign(6, 1);
  t.V.assign(36, offdiagonal);
  for (i8 k = 1; k <= 6; ++k) t.v(k, k) = diagonal;
  return t;
}

// With N = A + B, margins holds the N estimates (A levels first, then B levels) followed by their
// N variances. Status starts at -1 so that a call which never sets it fails the comparison with 0.
struct Fit {
  fvector<wp> margins;
  fvector<i8> codes;
  i8 status = -1;
  ERROR_HANDLER eh;
};

// Packing happens here, so changes a test makes to the codes or to V beforehand reach the fit.
Fit run(Table& t) {
  t.pack();
  Fit f;
  W7KPRZ(f.eh, t.pv, t.vpv, t.A, t.B, t.off, t.cells, f.margins, f.codes, f.status);
  return f;
}

// N comes from the size of m and also locates the variances, so m must list all A + B margins or
// be empty; when empty, just the terminate flag and the status are checked. A failed ASSERT leaves
// this helper but not the calling test.
void expect_margins(const Fit& f, const std::vector<wp>& m, const std::vector<wp>& var, const std::vector<i8>& codes,
                    const char* what) {
  ASSERT_FALSE(f.eh.terminate) << what;
  ASSERT_EQ(f.status, 0) << what;
  const i8 N = static_cast<i8>(m.size());
  for (i8 i = 1; i <= N; ++i) {
    EXPECT_NEAR(f.margins(i), m[static_cast<std::size_t>(i - 1)], 1e-12) << what << " margin " << i;
    EXPECT_NEAR(f.margins(N + i), var[static_cast<std::size_t>(i - 1)], 1e-12) << what << " variance " << i;
    EXPECT_EQ(f.codes(i), codes[static_cast<std::size_t>(i - 1)]) << what << " code " << i;
  }
}

const std::vector<wp> kValues{1, 2, 3, 5, 4, 9};

TEST(FittedMargins, CompleteTableTakesMeans) {
  Table t = two_by_three(kValues, 1.0, 0.1);
  const Fit f = run(t);
  // The first A margin is (1 + 3 + 4) / 3. A mean of three cells has variance (3 * 1 + 6 * 0.1) /
  // 9 = 0.4, and a mean of two has (2 * 1 + 2 * 0.1) / 4 = 0.55.
  expect_margins(f, {8.0 / 3, 16.0 / 3, 1.5, 4, 6.5}, {0.4, 0.4, 0.55, 0.55, 0.55}, {1, 1, 1, 1, 1}, "complete");
  EXPECT_EQ(f.margins.size(), 10);

  // Positive codes above 1 still give code 1.
  Table t2 = two_by_three(kValues, 1.0, 0.1);
  t2.code.assign(6, 3);
  expect_margins(run(t2), {8.0 / 3, 16.0 / 3, 1.5, 4, 6.5}, {0.4, 0.4, 0.55, 0.55, 0.55}, {1, 1, 1, 1, 1},
                 "codes above 1");
}

TEST(FittedMargins, IncompleteTableByTheAdditiveFit) {
  for (const i8 missing : {0, -1}) {
    Table t = two_by_three(kValues, 1.0, 0.0);
    t.code[5] = missing;  // cell (2, 3)
    // The A difference comes from the two full slow levels: ((2 - 1) + (5 - 3)) / 2 = 1.5, so cell
    // (2, 3) is fitted as 4 + 1.5 = 5.5. That gives (2 + 5 + 5.5) / 3 = 25/6 and (4 + 5.5) / 2 =
    // 4.75, the latter with variance 1 + 1/4. The two margins that cover the missing cell take its
    // code.
    expect_margins(run(t), {8.0 / 3, 25.0 / 6, 1.5, 4, 4.75}, {1.0 / 3, 2.0 / 3, 0.5, 0.5, 1.25},
                   {1, missing, 1, 1, missing}, missing == 0 ? "empty cell" : "aliased cell");
  }
  // V with every element v gives the variance v for every margin.
  Table t = two_by_three(kValues, 0.7, 0.7);
  // Each margin is a combination of cells whose weights sum to 1, so a constant V returns its own
  // value even when a cell is filled by the fit.
  t.code[2] = -1;
  expect_margins(run(t), {}, {}, {}, "all v");  // status and flag only
  const Fit f = run(t);
  for (i8 i = 1; i <= 5; ++i) EXPECT_NEAR(f.margins(5 + i), 0.7, 1e-12) << "margin " << i;
}

TEST(FittedMargins, SingularTablesCountTheirPivots) {
  Table t = two_by_three(kValues, 1.0, 0.0);
  t.code[4] = 0, t.code[5] = -1;  // no estimable cell at slow level 3
  // The additive model has 2 + 3 - 1 = 4 parameters, but the cells left determine only 3 of them,
  // hence status 1.
  Fit f = run(t);
  EXPECT_FALSE(f.eh.terminate);
  EXPECT_EQ(f.status, 1);

  Table d;
  d.A = 3, d.B = 3;
  d.pv.assign(9, 1.0);
  // Only the diagonal cells are estimable, and no two share a level. Three cells against 3 + 3 - 1
  // = 5 parameters leave two undetermined, hence status 2.
  d.code = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  d.V.assign(81, 0.0);
  for (i8 k = 1; k <= 9; ++k) d.v(k, k) = 1.0;
  f = run(d);
  EXPECT_EQ(f.status, 2);
}

TEST(FittedMargins, ConnectedMinimalCellsAreFittedExactly) {
  // Cells (1,1), (2,1), (1,2), (1,3): N - 1 = 4 cells, connected.
  Table t = two_by_three(kValues, 1.0, 0.2);
  t.code = {1, 1, 1, 0, 1, 0};
  t.pack();
  std::vector<wp> work(static_cast<std::size_t>(margin_fit_size(2, 3, 4)));
  std::vector<i8> cells(4);
  ERROR_HANDLER eh;
  // As many cells as parameters leaves no residual, so the fitted values must reproduce the data.
  // The cells array returns the table positions used, in ascending order.
  ASSERT_EQ(L_ADDITIVE_TABLE_FIT(eh, t.pv, t.vpv, 2, 3, 0, t.cells, work, cells), 0);
  EXPECT_EQ(cells, (std::vector<i8>{1, 2, 3, 5}));
  const MARGIN_FIT_LAYOUT L = margin_fit_layout(2, 3, 4);
  std::vector<wp> x(4);
  for (const i8 k : cells) {
    additive_design_row(2, 3, (k - 1) % 2 + 1, (k - 1) / 2 + 1, x);
    wp fitted = 0.0;
    for (std::size_t i = 0; i < 4; ++i) fitted += x[i] * work[static_cast<std::size_t>(L.beta) + i];
    EXPECT_NEAR(fitted, t.pv[static_cast<std::size_t>(k - 1)], 1e-12) << "cell " << k;
  }
}

TEST(FittedMargins, RefusedArraysRecordTheLargerRequest) {
  Table t = two_by_three(kValues, 1.0, 0.0);
  t.code[5] = 0;
  t.pack();
  Fit f;
  EHT_INITIALISE(f.eh);
  inject_allocation_failure(1);
  // A value the routine would not return here shows that status is reset to 0 on a refused
  // allocation. Status alone therefore cannot signal this failure; terminate must be read too.
  f.status = 7;
  W7KPRZ(f.eh, t.pv, t.vpv, 2, 3, 0, t.cells, f.margins, f.codes, f.status);
  // Switched off before the first assertion, since a failing ASSERT would return early and leave
  // the injection active for later tests.
  inject_allocation_failure(0);
  EXPECT_TRUE(f.eh.terminate);
  EXPECT_EQ(f.status, 0);
  ASSERT_EQ(f.eh.n_messages, 1);
  EXPECT_EQ(f.eh.message(1).ecode, ehc_alloc_fail);
  // The expected request is 35 + 45 = 80 elements.
  EXPECT_EQ(f.eh.message(1).iv, 5 * (5 + 2) + 3 * 15);
  EXPECT_EQ(f.eh.message(1).routine, "W7KPRZ");
}

// Dense least squares written here: X of the estimable cells in sum-to-zero
// coding, C = (X'X)^-1 by LAPACK, beta = C X'y, W = C X'V X C; a margin of a
// level is the mean over the other factor of the fitted additive table.
TEST(FittedMargins, RandomIncompleteTablesAgreeWithDenseLeastSquares) {
  std::mt19937_64 rng(2026);
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  int compared = 0;
  for (int round = 0; round < 120; ++round) {
    Table t;
    t.A = std::uniform_int_distribution<i8>(2, 6)(rng);
    t.B = std::uniform_int_distribution<i8>(2, 8)(rng);
    // The table proper starts after off leading elements, which have values and covariances but
    // must not enter the margins.
    t.off = std::uniform_int_distribution<i8>(0, 3)(rng);
    const i8 T = t.T(), A = t.A, B = t.B, P = A + B - 1;
    for (i8 k = 0; k < T; ++k) t.pv.push_back(5.0 * u(rng));
    // V = G G' + I.
    std::vector<wp> G(static_cast<std::size_t>(T * T));
    for (wp& g : G) g = u(rng);
    t.V.assign(static_cast<std::size_t>(T * T), 0.0);
    for (i8 i = 1; i <= T; ++i)
      for (i8 j = 1; j <= T; ++j) {
        wp s = i == j ? 1.0 : 0.0;
        for (i8 l = 0; l < T; ++l) s += G[static_cast<std::size_t>(l * T + i - 1)] * G[static_cast<std::size_t>(l * T + j - 1)];
        t.v(i, j) = s;
      }
    t.code.assign(static_cast<std::size_t>(T), 1);
    i8 missing = 0;
    for (i8 k = t.off + 1; k <= T; ++k) {
      const wp r = u(rng);
      // About a fifth of the cells become empty and a tenth aliased.
      if (r > 0.6) t.code[static_cast<std::size_t>(k - 1)] = 0, ++missing;
      if (r < -0.8) t.code[static_cast<std::size_t>(k - 1)] = -2, ++missing;
    }
    // Guarantees at least one missing cell, so no round falls back to the plain means of a
    // complete table.
    if (missing == 0) t.code[static_cast<std::size_t>(T - 1)] = 0;
    // An empty cell's variance is its only element.
    for (i8 k = 1; k <= T; ++k)
      if (t.code[static_cast<std::size_t>(k - 1)] == 0)
        for (i8 c = 1; c <= T; ++c)
          if (c != k) t.v(k, c) = t.v(c, k) = 0.0;

    const Fit f = run(t);
    ASSERT_FALSE(f.eh.terminate);
    // Tables whose remaining cells do not determine every parameter have no unique solution to
    // compare; the count at the end keeps too many skips from passing unnoticed.
    if (f.status != 0) continue;
    ++compared;

    std::vector<i8> est;
    for (i8 k = t.off + 1; k <= T; ++k)
      if (t.code[static_cast<std::size_t>(k - 1)] > 0) est.push_back(k);
    const i8 S = static_cast<i8>(est.size());
    // Columns are the constant, A - 1 effects, then B - 1 effects; the last level of a factor is
    // minus the sum of the others. With A = 3 and B = 2, cell (3, 1) gives {1, -1, -1, 1}.
    auto coding = [&](i8 a, i8 b) {
      std::vector<wp> x(static_cast<std::size_t>(P), 0.0);
      x[0] = 1.0;
      for (i8 i = 1; i < A; ++i) x[static_cast<std::size_t>(i)] = a == A ? -1.0 : (a == i ? 1.0 : 0.0);
      for (i8 i = 1; i < B; ++i) x[static_cast<std::size_t>(A - 1 + i)] = b == B ? -1.0 : (b == i ? 1.0 : 0.0);
      return x;
    };
    std::vector<std::vector<wp>> X;
    for (const i8 k : est) X.push_back(coding((k - t.off - 1) % A + 1, (k - t.off - 1) / A + 1));
    std::vector<wp> C(static_cast<std::size_t>(P * P), 0.0), Xy(static_cast<std::size_t>(P), 0.0);
    for (i8 r = 0; r < S; ++r)
      for (i8 i = 0; i < P; ++i) {
        Xy[static_cast<std::size_t>(i)] += X[static_cast<std::size_t>(r)][static_cast<std::size_t>(i)] *
                                          t.pv[static_cast<std::size_t>(est[static_cast<std::size_t>(r)] - 1)];
        for (i8 j = 0; j < P; ++j)
          C[static_cast<std::size_t>(j * P + i)] +=
              X[static_cast<std::size_t>(r)][static_cast<std::size_t>(i)] * X[static_cast<std::size_t>(r)][static_cast<std::size_t>(j)];
      }
    lapack_int n = static_cast<lapack_int>(P), info = 0;
    LAPACK_dpotrf("U", &n, C.data(), &n, &info);
    ASSERT_EQ(info, 0);
    LAPACK_dpotri("U", &n, C.data(), &n, &info);
    ASSERT_EQ(info, 0);
    // dpotri fills just the upper triangle, while the products below read the full matrix, so it
    // is mirrored first.
    for (i8 i = 0; i < P; ++i)
      for (i8 j = 0; j < i; ++j) C[static_cast<std::size_t>(j * P + i)] = C[static_cast<std::size_t>(i * P + j)];
    std::vector<wp> beta(static_cast<std::size_t>(P), 0.0);
    for (i8 i = 0; i < P; ++i)
      for (i8 j = 0; j < P; ++j) beta[static_cast<std::size_t>(i)] += C[static_cast<std::size_t>(j * P + i)] * Xy[static_cast<std::size_t>(j)];
    // H = C X' (P x S); W = H V_S H'.
    std::vector<wp> H(static_cast<std::size_t>(P * S), 0.0);
    for (i8 i = 0; i < P; ++i)
      for (i8 r = 0; r < S; ++r)
        for (i8 j = 0; j < P; ++j)
          H[static_cast<std::size_t>(r * P + i)] +=
              C[static_cast<std::size_t>(j * P + i)] * X[static_cast<std::size_t>(r)][static_cast<std::size_t>(j)];
    // For a margin l'beta the weights on the observed cells are h = H'l, and the variance is h'Vh
    // over the estimable cells alone.
    auto margin = [&](const std::vector<wp>& l, wp& value, wp& var) {
      value = 0.0, var = 0.0;
      std::vector<wp> h(static_cast<std::size_t>(S), 0.0);
      for (i8 r = 0; r < S; ++r)
        for (i8 i = 0; i < P; ++i) h[static_cast<std::size_t>(r)] += l[static_cast<std::size_t>(i)] * H[static_cast<std::size_t>(r * P + i)];
      for (i8 i = 0; i < P; ++i) value += l[static_cast<std::size_t>(i)] * beta[static_cast<std::size_t>(i)];
      for (i8 r = 0; r < S; ++r)
        for (i8 s = 0; s < S; ++s)
          var += h[static_cast<std::size_t>(r)] * t.v(est[static_cast<std::size_t>(r)], est[static_cast<std::size_t>(s)]) *
                 h[static_cast<std::size_t>(s)];
    };
    const i8 N = A + B;
    for (i8 i = 1; i <= N; ++i) {
      // The mean over the other factor's levels of the additive table's row or column.
      std::vector<wp> l(static_cast<std::size_t>(P), 0.0);
      const i8 other = i <= A ? B : A;
      for (i8 o = 1; o <= other; ++o) {
        const std::vector<wp> x = i <= A ? coding(i, o) : coding(o, i - A);
        // Averaging over all levels cancels the other factor's sum-to-zero effects, leaving the
        // constant and this level's own effect.
        for (i8 p = 0; p < P; ++p) l[static_cast<std::size_t>(p)] += x[static_cast<std::size_t>(p)] / static_cast<wp>(other);
      }
      wp value = 0.0, var = 0.0;
      margin(l, value, var);
      EXPECT_NEAR(f.margins(i), value, 1e-10 * std::max(1.0, std::abs(value))) << "round " << round << " margin " << i;
      EXPECT_NEAR(f.margins(N + i), var, 1e-10 * std::max(1.0, std::abs(var))) << "round " << round << " variance " << i;
      // Starting at 1 caps positive codes, and the minimum lets -2 win over 0. With off = 2 and A
      // = 3, margin 5 is slow level 2 and scans elements 6 to 8.
      i8 worst = 1;
      for (i8 o = 1; o <= other; ++o) {
        const i8 k = i <= A ? t.off + (o - 1) * A + i : t.off + (i - A - 1) * A + o;
        worst = std::min(worst, t.code[static_cast<std::size_t>(k - 1)]);
      }
      EXPECT_EQ(f.codes(i), worst) << "round " << round << " code " << i;
    }
  }
  EXPECT_GE(compared, 60);
}

}  // namespace
}  // namespace miv
