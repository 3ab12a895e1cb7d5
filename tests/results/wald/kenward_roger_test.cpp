/*
 * Checks the Wald F routines and the adjusted covariance Phi_A against references formed
 * separately with dense matrices and LAPACK. The main input A is a packed symmetric matrix:
 * element (1,1) is the scale, the rest of column 1 the estimates, and rows 2 ... n their
 * covariance in units of the scale, with the term fitted last placed first. Random fixtures
 * exercise the algebra of W7KKPA, AOTSS is tried on single blocks, and W7KKAI on sequences of
 * terms that are tested and then absorbed. An analysis of variance and a mixed model then tie the
 * same calls to least squares and GLS fits.
 */
#include "results/wald/kenward_roger.hpp"

#include <gtest/gtest.h>
#include <lapack.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "../../support/packed_dense.hpp"
#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

using namespace testing_packed;
using Dense = std::vector<wp>;

Dense scaled(const Dense& a, wp f) {
  Dense r(a);
  for (auto& x : r) x *= f;
  return r;
}
void add_to(Dense& a, const Dense& b, wp f) {
  for (std::size_t k = 0; k < a.size(); ++k) a[k] += f * b[k];
}

// Input of one W7KKPA call. D is a stack of packed matrices of order n and W is packed of order
// params. w is the number, from 1, of the scale parameter, or 0 for none, and s is the scale. A
// theta equal to MISSING_VALUE keeps its parameter out of the sums.
struct KrFixture {
  i8 n, params, w;
  wp s;
  std::vector<wp> theta;  // params values
  std::vector<wp> A, X0, D, W;
};

// out is the number of the parameter to keep out, 0 for none. The generator is shared by the cases
// of a test, so the order of the draws (A, X0, D, W) fixes the data of this fixture and of those
// after it.
KrFixture make_fixture(std::mt19937_64& rng, i8 n, i8 params, i8 w, i8 out) {
  KrFixture f{n, params, w, 1.7, std::vector<wp>(static_cast<std::size_t>(params), 0.5), {}, {}, {}, {}};
  if (out >= 1) f.theta[static_cast<std::size_t>(out - 1)] = MISSING_VALUE;
  const i8 L = npacked(n);
  f.A = random_vector(rng, L);
  // Row 3 aliased (zero throughout); row n with a diagonal below 1e-12.
  for (i8 k = 1; k <= n; ++k) f.A[static_cast<std::size_t>(at(3, k))] = 0.0;
  // 1e-13 is under the 1e-12 limit in expected_phi_a, so row n has nonzero covariances but must
  // get no adjustment.
  f.A[static_cast<std::size_t>(at(n, n))] = 1e-13;
  f.X0 = random_vector(rng, L);
  f.D = random_vector(rng, L * params);
  f.W = random_vector(rng, npacked(params));
  return f;
}

// Phi_A of the fixture formed densely from the definition.
Dense expected_phi_a(const KrFixture& f, Dense* xfull_out) {
  const i8 n = f.n;
  Dense phi = unpack(f.A, n);
  // Row 1 and column 1 are the places of the scale and the estimates. They are no part of the
  // covariance and must not enter the products.
  for (i8 k = 0; k < n; ++k) phi[static_cast<std::size_t>(k)] = phi[static_cast<std::size_t>(k * n)] = 0.0;
  Dense x = multiply(multiply(phi, unpack(f.X0, n), n), phi, n);
  std::vector<i8> S;
  for (i8 u = 1; u <= f.params; ++u)
    if (f.theta[static_cast<std::size_t>(u - 1)] != MISSING_VALUE) S.push_back(u);
  // The stack holds one column per parameter of S, in order.
  auto Du = [&](i8 u) {
    // The block is found by the position in S, not by the parameter number: with four parameters
    // and number 2 kept out, parameter 3 has block 2 and parameter 4 block 3. The scale parameter
    // still takes up a place in the stack, though its block is not read here.
    const i8 k = std::find(S.begin(), S.end(), u) - S.begin();
    return unpack(std::vector<wp>(f.D.begin() + k * npacked(n), f.D.begin() + (k + 1) * npacked(n)), n);
  };
  // T(u) is Phi D_u Phi. With V = s H the derivative of V by s is V / s, so D_w is Phi^-1 / s and
  // the product shrinks to Phi / s. The branches below use the same identity.
  auto T = [&](i8 u) { return u == f.w ? scaled(phi, 1.0 / f.s) : multiply(multiply(phi, Du(u), n), phi, n); };
  for (i8 u : S)
    for (i8 v : S) {
      // Unlike the stack D, W is indexed by the parameter numbers themselves, so a parameter kept
      // out leaves its row of W unused.
      const wp wuv = f.W[static_cast<std::size_t>(at(u, v))];
      Dense m;
      if (u == f.w && v == f.w) {
        m = scaled(phi, 1.0 / (f.s * f.s));
      } else if (u == f.w) {
        m = scaled(T(v), 1.0 / f.s);
      } else if (v == f.w) {
        m = scaled(T(u), 1.0 / f.s);
      } else {
        m = multiply(multiply(phi, Du(u), n), T(v), n);
      }
      add_to(x, m, -wuv);
    }
  Dense out = phi;
  for (i8 r = 2; r <= n; ++r) {
    // A row with a variance of 1e-12 or less keeps its plain Phi. This holds for row 3 (zero), for
    // row n (1e-13) and for any row whose random diagonal is negative.
    if (!(phi[static_cast<std::size_t>((r - 1) * n + r - 1)] > 1e-12)) continue;
    for (i8 c = 2; c <= n; ++c) {
      out[static_cast<std::size_t>((c - 1) * n + r - 1)] += 2.0 * x[static_cast<std::size_t>((c - 1) * n + r - 1)];
    }
  }
  if (xfull_out) *xfull_out = x;
  return out;
}

std::vector<wp> run_w7kkpa(ERROR_HANDLER& eh, KrFixture& f, std::vector<wp>& X) {
  const i8 L = npacked(f.n);
  // The 99.0 makes an element that W7KKPA fails to write show up in the comparison.
  std::vector<wp> phia(static_cast<std::size_t>(L), 99.0);
  // W7KKPA turns X in place into the full sum, so it gets a copy and f.X0 stays as the reference
  // needs it.
  X = f.X0;
  W7KKPA(eh, {.X = X.data(),
              .D = f.D.data(),
              .L = L,
              .b = f.params + 1,
              .theta = f.theta.data(),
              .A = f.A.data(),
              .PhiA = phia.data(),
              .n = f.n,
              .W = f.W.data(),
              .W_stride = 1,
              .s = f.s,
              .w = f.w});
  return phia;
}

TEST(W7KKPA, MatchesDenseAdjustment) {
  std::mt19937_64 rng(2024);
  // In {17, 5, 2, 2} the scale parameter itself is kept out: w is 2, but 2 is not in S, so no
  // scale branch is taken.
  struct Case {
    i8 n, params, w, out;
  };
  // Scale parameter first, later, outside the list (w = 0 or kept out), and
  // one parameter kept out.
  const Case cases[] = {{6, 1, 1, 0}, {9, 3, 1, 0}, {12, 4, 3, 2}, {25, 6, 0, 4}, {40, 6, 6, 0},
                        {17, 5, 2, 2}, {30, 2, 2, 0}, {8, 3, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE("n = " + std::to_string(c.n) + ", params = " + std::to_string(c.params) + ", w = " +
                 std::to_string(c.w) + ", out = " + std::to_string(c.out));
    auto f = make_fixture(rng, c.n, c.params, c.w, c.out);
    ERROR_HANDLER eh;
    std::vector<wp> X;
    const auto phia = run_w7kkpa(eh, f, X);
    EXPECT_EQ(eh.n_messages, 0);
    Dense xfull;
    const auto want = expected_phi_a(f, &xfull);
    EXPECT_LE(packed_vs_dense(phia.data(), want, c.n), 1e-11 * max_abs(want));
    EXPECT_LE(packed_vs_dense(X.data(), xfull, c.n), 1e-11 * max_abs(xfull));
    // Column 1 must come back cleared, holding neither the 99.0 nor the values of A.
    for (i8 k = 1; k <= c.n; ++k) EXPECT_EQ(phia[static_cast<std::size_t>(at(k, 1))], 0.0);
  }
}

TEST(W7KKPA, EmptyListAndAllocationFailure) {
  std::mt19937_64 rng(77);
  auto f = make_fixture(rng, 10, 3, 1, 0);
  // With S empty the sum over W vanishes, but the share Phi X0 Phi remains, so the expected result
  // is still Phi plus twice that share.
  for (auto& t : f.theta) t = MISSING_VALUE;
  ERROR_HANDLER eh;
  std::vector<wp> X;
  auto phia = run_w7kkpa(eh, f, X);
  EXPECT_LE(packed_vs_dense(phia.data(), expected_phi_a(f, nullptr), 10), 1e-12);

  // The list cannot be had: the cleared copy of A, X unchanged.
  f.theta.assign(3, 0.5);
  // The setting must go back to 0 straight after the call, or it could reach allocations that are
  // not under test.
  inject_allocation_failure(1);
  phia = run_w7kkpa(eh, f, X);
  inject_allocation_failure(0);
  // The handler also served the call with the empty list, so a count of 1 shows that call to have
  // added no message.
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  // 3 is the number of parameters in the fixture.
  EXPECT_EQ(eh.message(1).iv, 3);
  EXPECT_EQ(X, f.X0);
  for (i8 i = 1; i <= 10; ++i)
    for (i8 j = 1; j <= i; ++j)
      EXPECT_EQ(phia[static_cast<std::size_t>(at(i, j))], j == 1 ? 0.0 : f.A[static_cast<std::size_t>(at(i, j))]);
}

// b' B^-1 b by LAPACK (general solve), B dense k x k.
wp quadratic_form(Dense B, std::vector<wp> b) {
  lapack_int k = static_cast<lapack_int>(b.size()), one = 1, info = 0;
  std::vector<lapack_int> piv(b.size());
  // dgesv overwrites B with its factors and b with the solution, so the right-hand side is kept
  // for the final product. Both arguments are taken by value for the same reason.
  const auto rhs = b;
  LAPACK_dgesv(&k, &one, B.data(), &k, piv.data(), b.data(), &k, &info);
  EXPECT_EQ(info, 0);
  wp q = 0.0;
  for (std::size_t i = 0; i < rhs.size(); ++i) q += rhs[i] * b[i];
  return q;
}

TEST(AOTSS, WaldStatisticAndNoResultCases) {
  // Order 6: scale 2, estimates of rows 2 ... 6, a positive-definite block.
  std::mt19937_64 rng(5);
  const i8 n = 6;
  std::vector<wp> A(static_cast<std::size_t>(npacked(n)));
  Dense M = random_vector(rng, 25);
  Dense V = multiply(M, M, 5);  // not symmetric yet: use M M'
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      long double s = i == j ? 1.0L : 0.0L;
      for (int k = 0; k < 5; ++k) s += static_cast<long double>(M[static_cast<std::size_t>(k * 5 + i)]) * M[static_cast<std::size_t>(k * 5 + j)];
      V[static_cast<std::size_t>(j * 5 + i)] = static_cast<wp>(s);
    }
  const std::vector<wp> est{0.9, -1.3, 0.4, 2.2, -0.7};
  A[0] = 2.0;
  for (i8 i = 2; i <= n; ++i) {
    A[static_cast<std::size_t>(at(i, 1))] = est[static_cast<std::size_t>(i - 2)];
    for (i8 j = 2; j <= i; ++j) A[static_cast<std::size_t>(at(i, j))] = V[static_cast<std::size_t>((j - 2) * 5 + i - 2)];
  }
  // The reference b' B^-1 b for a set of rows, numbered as in A: row r is element r - 2 of V and
  // est, because row 1 is the scale's.
  auto block = [&](std::vector<int> rows) {
    Dense B;
    std::vector<wp> b;
    for (int c : rows)
      for (int r : rows) B.push_back(V[static_cast<std::size_t>((c - 2) * 5 + r - 2)]);
    for (int r : rows) b.push_back(est[static_cast<std::size_t>(r - 2)]);
    return quadratic_form(B, b);
  };
  ERROR_HANDLER eh;
  // The arguments after A are the first row, the number of rows and the df. The result is b' B^-1
  // b / scale / df, so this first one is 0.9^2 / V(1,1) / 2.
  EXPECT_NEAR(AOTSS(eh, A.data(), 2, 1, 1), block({2}) / 2.0, 1e-13);
  EXPECT_NEAR(AOTSS(eh, A.data(), 3, 2, 2), block({3, 4}) / 2.0 / 2.0, 1e-13);
  EXPECT_NEAR(AOTSS(eh, A.data(), 2, 5, 5), block({2, 3, 4, 5, 6}) / 2.0 / 5.0, 1e-12);
  // A zero estimate takes no part.
  auto A0 = A;
  A0[static_cast<std::size_t>(at(4, 1))] = 0.0;
  // Rows 2 ... 5 are asked for with df 3. Row 4 drops out by its zero estimate, which leaves three
  // estimates, as many as the df.
  EXPECT_NEAR(AOTSS(eh, A0.data(), 2, 4, 3), block({2, 3, 5}) / 2.0 / 3.0, 1e-12);
  EXPECT_EQ(eh.n_messages, 0);

  struct NoResult {
    const char* what;
    std::vector<wp> a;
    i8 first, count, df;
  };
  // Positions are those of the packed vector, from 0, so {0, v} replaces the scale.
  auto with = [&](std::vector<std::pair<i8, wp>> changes) {
    auto c = A;
    for (auto [p, v] : changes) c[static_cast<std::size_t>(p)] = v;
    return c;
  };
  // Rows 2 ... 4 made singular: row 4 = row 2 + row 3 in the block.
  auto sing = A;
  // Going upwards in j, elements (4,2) and (4,3) are replaced before (4,4) is formed from them, so
  // (4,4) becomes V22 + 2 V23 + V33 in the row numbers of A. Row 4 of the block is then exactly
  // dependent on rows 2 and 3.
  for (i8 j = 2; j <= n; ++j) {
    const wp v = sing[static_cast<std::size_t>(at(2, j))] + sing[static_cast<std::size_t>(at(3, j))];
    sing[static_cast<std::size_t>(at(4, j))] = v;
  }
  sing[static_cast<std::size_t>(at(4, 4))] = sing[static_cast<std::size_t>(at(2, 4))] + sing[static_cast<std::size_t>(at(3, 4))];
  const NoResult cases[] = {
      {"scale 0", with({{0, 0.0}}), 2, 2, 2},
      {"negative scale", with({{0, -1.0}}), 2, 1, 1},
      {"one estimate too many", A, 2, 3, 2},
      {"too few estimates", A, 2, 2, 3},
      {"no estimate", with({{static_cast<i8>(at(2, 1)), 0.0}}), 2, 1, 1},
      {"singular df-3 block", sing, 2, 3, 3},
      {"df 1, zero variance", with({{static_cast<i8>(at(2, 2)), 0.0}}), 2, 1, 1},
      {"df 2, aliased pair", with({{static_cast<i8>(at(2, 2)), 1.0}, {static_cast<i8>(at(3, 3)), 4.0},
                                   {static_cast<i8>(at(3, 2)), 2.0}}),
       2, 2, 2},
  };
  // No result means exactly 0.0 with the handler not terminated. In the aliased pair the
  // determinant is 1 * 4 - 2 * 2 = 0 although both variances are positive.
  for (const auto& c : cases) {
    ERROR_HANDLER e2;
    EXPECT_EQ(AOTSS(e2, c.a.data(), c.first, c.count, c.df), 0.0) << c.what;
    EXPECT_FALSE(e2.terminate) << c.what;
  }
}

TEST(W7KKAI, HandledTermsAreTestedAndAbsorbed) {
  // Sizes 2, 3, 4 with n = 8: two terms handled, F(3) untouched.
  std::mt19937_64 rng(6);
  // Order 8 leaves seven rows of estimates. The first two terms take 2 + 3 of them, and the third
  // would need four where two are left.
  const i8 n = 8;
  Dense M = random_vector(rng, 49);
  Dense V(49);
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 7; ++j) {
      long double s = i == j ? 0.5L : 0.0L;
      for (int k = 0; k < 7; ++k) s += static_cast<long double>(M[static_cast<std::size_t>(k * 7 + i)]) * M[static_cast<std::size_t>(k * 7 + j)];
      V[static_cast<std::size_t>(j * 7 + i)] = static_cast<wp>(s);
    }
  const auto est = random_vector(rng, 7);
  std::vector<wp> A(static_cast<std::size_t>(npacked(n)));
  A[0] = 1.5;
  for (i8 i = 2; i <= n; ++i) {
    A[static_cast<std::size_t>(at(i, 1))] = est[static_cast<std::size_t>(i - 2)];
    for (i8 j = 2; j <= i; ++j) A[static_cast<std::size_t>(at(i, j))] = V[static_cast<std::size_t>((j - 2) * 7 + i - 2)];
  }
  const auto A_in = A;
  // An F from a positive-definite block cannot be negative, so -5.0 marks an element that was not
  // written.
  std::vector<wp> F{-5.0, -5.0, -5.0};
  const i8 df[] = {2, 3, 4}, size[] = {2, 3, 4};
  ERROR_HANDLER eh;
  W7KKAI(eh, A.data(), npacked(n), n, F.data(), df, size, 3);
  // Testing term 2 means absorbing term 1, which changes the matrix; the caller's A must not show
  // it.
  EXPECT_EQ(A, A_in);
  EXPECT_EQ(F[2], -5.0);
  // Term 1 (estimates 1, 2) with everything; term 2 (estimates 3 ... 5)
  // in the model without term 1: the conditional covariance and estimates.
  auto sub = [&](std::vector<int> r, std::vector<int> c) {
    Dense out;
    for (int j : c)
      for (int i : r) out.push_back(V[static_cast<std::size_t>(j * 7 + i)]);
    return out;
  };
  const std::vector<int> t1{0, 1}, t2{2, 3, 4};
  EXPECT_NEAR(F[0], quadratic_form(sub(t1, t1), {est[0], est[1]}) / 1.5 / 2.0, 1e-12);
  // V22 - V21 V11^-1 V12 and b2 - V21 V11^-1 b1, with V11^-1 by Cramer.
  const Dense V11 = sub(t1, t1);
  const wp det = V11[0] * V11[3] - V11[1] * V11[2];
  // The inverse is column-major like V11, so element (a, c) is at c * 2 + a.
  const Dense inv{V11[3] / det, -V11[1] / det, -V11[2] / det, V11[0] / det};
  Dense V2 = sub(t2, t2);
  std::vector<wp> b2{est[2], est[3], est[4]};
  for (int i = 0; i < 3; ++i) {
    for (int a = 0; a < 2; ++a)
      for (int c = 0; c < 2; ++c) {
        // Summed over a, g is element (i, c) of V21 V11^-1. Subtracting it piece by piece gives
        // the same total, as neither est nor V changes in the loop.
        const wp g = V[static_cast<std::size_t>(t1[a] * 7 + t2[i])] * inv[static_cast<std::size_t>(c * 2 + a)];
        b2[static_cast<std::size_t>(i)] -= g * est[static_cast<std::size_t>(c)];
        for (int j = 0; j < 3; ++j)
          V2[static_cast<std::size_t>(j * 3 + i)] -= g * V[static_cast<std::size_t>(t2[j] * 7 + t1[c])];
      }
  }
  EXPECT_NEAR(F[1], quadratic_form(V2, b2) / 1.5 / 3.0, 1e-11);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(W7KKDR, ZeroPivotChangesNothingElse) {
  std::mt19937_64 rng(9);
  auto A = random_vector(rng, npacked(5));
  A[static_cast<std::size_t>(at(3, 3))] = 0.0;
  const auto before = A;
  ERROR_HANDLER eh;
  // The last two arguments are the first and last row to absorb. A zero pivot belongs to an
  // aliased row, and dividing by it would spoil the whole matrix.
  W7KKDR(eh, A.data(), 5, 3, 3);
  EXPECT_EQ(A, before);
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

// y = mu + x + A + B + A:B on 24 unbalanced records, by least squares.
struct AnovaFixture {
  static constexpr int N = 24;
  // Columns in fitting order: mu, x, A2, A3, B2, A2B2, A3B2, A1B2 (aliased).
  std::vector<std::vector<wp>> col;
  std::vector<wp> y;
  AnovaFixture() {
    std::mt19937_64 rng(31337);
    std::uniform_real_distribution<wp> u(-1.0, 1.0);
    col.assign(8, std::vector<wp>(N, 0.0));
    y.resize(N);
    for (int i = 0; i < N; ++i) {
      // Without the three exceptions each of the six A by B cells would hold 4 records. Records 5
      // and 17 move from B2 to B1 in the third level of A, and record 22 from B1 to B2 in the
      // second, giving cells of 6 and 2, and of 3 and 5. The order of fitting then matters to the
      // sums of squares.
      const int a = i % 3, b = ((i % 4 < 2) != (i == 5 || i == 17 || i == 22)) ? 1 : 0;
      col[0][i] = 1.0;
      col[1][i] = u(rng) * 3.0;
      col[2][i] = a == 1;
      col[3][i] = a == 2;
      col[4][i] = b;
      col[5][i] = a == 1 && b;
      col[6][i] = a == 2 && b;
      // For every record this equals B2 - A2B2 - A3B2, columns 4 to 6, which is why it is aliased
      // once they are fitted.
      col[7][i] = a == 0 && b;
      y[i] = 1.0 + 0.4 * col[1][i] + 0.8 * col[2][i] - 0.3 * col[4][i] + 0.5 * col[5][i] + u(rng);
    }
  }
  // Residual sum of squares of the model of the given columns (full rank).
  wp rss(const std::vector<int>& cols) const {
    const lapack_int m = N, p = static_cast<lapack_int>(cols.size()), one = 1;
    std::vector<wp> X;
    for (int c : cols) X.insert(X.end(), col[static_cast<std::size_t>(c)].begin(), col[static_cast<std::size_t>(c)].end());
    std::vector<wp> b = y;
    lapack_int info = 0, lwork = -1;
    wp q = 0.0;
    char t = 'N';
    // With lwork at -1 dgels only returns the best workspace size in q; X and b are still intact
    // for the real call.
    LAPACK_dgels(&t, &m, &p, &one, X.data(), &m, b.data(), &m, &q, &lwork, &info);
    lwork = static_cast<lapack_int>(q);
    std::vector<wp> work(static_cast<std::size_t>(lwork));
    LAPACK_dgels(&t, &m, &p, &one, X.data(), &m, b.data(), &m, work.data(), &lwork, &info);
    EXPECT_EQ(info, 0);
    wp s = 0.0;
    // After dgels the first p elements of b are the estimates, and the squares of the rest add up
    // to the residual sum of squares.
    for (int i = static_cast<int>(cols.size()); i < N; ++i) s += b[static_cast<std::size_t>(i)] * b[static_cast<std::size_t>(i)];
    return s;
  }
  // (X'X)^-1 over the columns and the estimates, by Cholesky.
  void inverse(const std::vector<int>& cols, Dense& inv, std::vector<wp>& beta) const {
    // Column 7 must not be passed together with columns 4 to 6: X'X would be singular and have no
    // Cholesky factor.
    const int p = static_cast<int>(cols.size());
    inv.assign(static_cast<std::size_t>(p * p), 0.0);
    std::vector<wp> xty(static_cast<std::size_t>(p), 0.0);
    for (int i = 0; i < p; ++i) {
      for (int j = 0; j < p; ++j)
        for (int r = 0; r < N; ++r)
          inv[static_cast<std::size_t>(j * p + i)] += col[static_cast<std::size_t>(cols[static_cast<std::size_t>(i)])][r] *
                                                      col[static_cast<std::size_t>(cols[static_cast<std::size_t>(j)])][r];
      for (int r = 0; r < N; ++r) xty[static_cast<std::size_t>(i)] += col[static_cast<std::size_t>(cols[static_cast<std::size_t>(i)])][r] * y[static_cast<std::size_t>(r)];
    }
    lapack_int pp = p, info = 0;
    char lo = 'L';
    LAPACK_dpotrf(&lo, &pp, inv.data(), &pp, &info);
    EXPECT_EQ(info, 0);
    LAPACK_dpotri(&lo, &pp, inv.data(), &pp, &info);
    EXPECT_EQ(info, 0);
    // dpotri fills the lower triangle only. The upper one must be mirrored before the product
    // below reads whole rows.
    for (int j = 0; j < p; ++j)
      for (int i = 0; i < j; ++i) inv[static_cast<std::size_t>(j * p + i)] = inv[static_cast<std::size_t>(i * p + j)];
    beta.assign(static_cast<std::size_t>(p), 0.0);
    for (int i = 0; i < p; ++i)
      for (int j = 0; j < p; ++j) beta[static_cast<std::size_t>(i)] += inv[static_cast<std::size_t>(j * p + i)] * xty[static_cast<std::size_t>(j)];
  }
};

TEST(W7KKAI, SequentialAnovaOfAnUnbalancedFixedModel) {
  const AnovaFixture fx;
  const std::vector<int> full{0, 1, 2, 3, 4, 5, 6};  // the aliased column 7 left out
  // Seven independent columns leave 24 - 7 = 17 residual df. This one variance serves as the scale
  // for every term.
  const wp sigma2 = fx.rss(full) / (AnovaFixture::N - 7);
  // Layout rows 2 ... 9: A:B (A2B2, A3B2, A1B2), B2, A2, A3, x, mu.
  const int layout[8] = {5, 6, 7, 4, 2, 3, 1, 0};
  Dense inv;
  std::vector<wp> beta;
  fx.inverse(full, inv, beta);
  const i8 n = 9;
  std::vector<wp> A(static_cast<std::size_t>(npacked(n)), 0.0);
  A[0] = sigma2;
  for (i8 i = 2; i <= n; ++i) {
    const int ci = layout[i - 2];
    // This is row 4, inside the A:B term. The term therefore has size 3 but df 2 below, and its
    // zero estimate is what keeps the row out of the test.
    if (ci == 7) continue;  // aliased: zero row, zero estimate
    A[static_cast<std::size_t>(at(i, 1))] = beta[static_cast<std::size_t>(ci)];
    for (i8 j = 2; j <= i; ++j) {
      const int cj = layout[j - 2];
      if (cj != 7) A[static_cast<std::size_t>(at(i, j))] = inv[static_cast<std::size_t>(cj * 7 + ci)];
    }
  }
  const i8 size[] = {3, 1, 2, 1, 1}, df[] = {2, 1, 2, 1, 1};
  std::vector<wp> F(5, -1.0);
  ERROR_HANDLER eh;
  W7KKAI(eh, A.data(), npacked(n), n, F.data(), df, size, 5);
  ASSERT_EQ(eh.n_messages, 0);
  // Sequential sums of squares: mu, x, A, B, A:B.
  wp y2 = 0.0;
  for (wp v : fx.y) y2 += v * v;
  const wp r_mu = fx.rss({0}), r_x = fx.rss({0, 1}), r_a = fx.rss({0, 1, 2, 3}), r_b = fx.rss({0, 1, 2, 3, 4});
  const wp r_ab = fx.rss(full);
  // Each numerator is the rise in residual sum of squares when the term is dropped from the model
  // of the terms up to it. The order follows the rows of A, A:B first and mu last, so it is the
  // reverse of the fitting order.
  const wp want[5] = {(r_b - r_ab) / 2 / sigma2, (r_a - r_b) / sigma2, (r_x - r_a) / 2 / sigma2,
                      (r_mu - r_x) / sigma2, (y2 - r_mu) / sigma2};
  for (int t = 0; t < 5; ++t) EXPECT_NEAR(F[static_cast<std::size_t>(t)], want[t], 1e-10 * want[t]) << t;

  // Absorbing A:B leaves the covariance and estimates of mu + x + A + B.
  auto swept = A;
  // Rows 2 ... 4 are the whole of A:B, with the aliased row 4 among them, so the zero pivot has to
  // be passed over here too.
  W7KKDR(eh, swept.data(), n, 2, 4);
  const std::vector<int> reduced{0, 1, 2, 3, 4};
  fx.inverse(reduced, inv, beta);
  // Rows 5 ... 9 are B2, A2, A3, x and mu. The reduced model has columns 0 to 4 in order, so a
  // column number is also its place in the new inverse of order 5.
  for (i8 i = 5; i <= n; ++i) {
    const int ci = layout[i - 2];
    EXPECT_NEAR(swept[static_cast<std::size_t>(at(i, 1))], beta[static_cast<std::size_t>(ci)], 1e-10);
    for (i8 j = 5; j <= i; ++j)
      EXPECT_NEAR(swept[static_cast<std::size_t>(at(i, j))], inv[static_cast<std::size_t>(layout[j - 2] * 5 + ci)], 1e-10);
  }
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

// Column-major dense products and inverses of any shape for the mixed-model
// reference below, accumulated in long double.
struct DenseMat {
  // Rows and columns count from 0 here, whereas at() counts from 1.
  int r = 0, c = 0;
  Dense v;
  DenseMat(int rows, int cols, wp fill = 0.0) : r(rows), c(cols), v(static_cast<std::size_t>(rows * cols), fill) {}
  wp& operator()(int i, int j) { return v[static_cast<std::size_t>(j * r + i)]; }
  wp operator()(int i, int j) const { return v[static_cast<std::size_t>(j * r + i)]; }
};
DenseMat operator*(const DenseMat& a, const DenseMat& b) {
  DenseMat m(a.r, b.c);
  for (int j = 0; j < b.c; ++j)
    for (int i = 0; i < a.r; ++i) {
      long double s = 0.0L;
      for (int k = 0; k < a.c; ++k) s += static_cast<long double>(a(i, k)) * b(k, j);
      m(i, j) = static_cast<wp>(s);
    }
  return m;
}
// Both operands must have the same shape; the loop runs over the length of the first.
DenseMat operator+(DenseMat a, const DenseMat& b) {
  for (std::size_t k = 0; k < a.v.size(); ++k) a.v[k] += b.v[k];
  return a;
}
DenseMat operator*(wp f, DenseMat a) {
  for (auto& x : a.v) x *= f;
  return a;
}
DenseMat transposed(const DenseMat& a) {
  DenseMat t(a.c, a.r);
  for (int i = 0; i < a.r; ++i)
    for (int j = 0; j < a.c; ++j) t(j, i) = a(i, j);
  return t;
}
// Inverse of a symmetric positive-definite matrix by Cholesky. Only the lower triangle is read and
// filled, then mirrored so that the result can go into full products.
DenseMat spd_inverse(DenseMat a) {
  lapack_int n = a.r, info = 0;
  char lo = 'L';
  LAPACK_dpotrf(&lo, &n, a.v.data(), &n, &info);
  EXPECT_EQ(info, 0);
  LAPACK_dpotri(&lo, &n, a.v.data(), &n, &info);
  EXPECT_EQ(info, 0);
  for (int j = 0; j < a.r; ++j)
    for (int i = 0; i < j; ++i) a(i, j) = a(j, i);
  return a;
}
wp trace(const DenseMat& a) {
  wp t = 0.0;
  for (int i = 0; i < a.r; ++i) t += a(i, i);
  return t;
}

// y = mu + x + A + block on 16 records in 5 unequal blocks, with
// V = sigma_b^2 ZZ' + sigma^2 I.  Parameters: 1 the variance ratio
// gamma = sigma_b^2 / sigma^2, 2 the scale sigma^2, so V = sigma^2 (gamma ZZ' + I).
TEST(W7KKPA, MixedModelWithARandomBlockTerm) {
  constexpr int N = 16, p = 4;
  const int block[N] = {0, 0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 4, 4, 4, 0, 1};
  const int level[N] = {0, 1, 2, 0, 2, 1, 1, 0, 2, 0, 1, 2, 2, 1, 1, 0};
  std::mt19937_64 rng(4242);
  std::uniform_real_distribution<wp> unif(-1.0, 1.0);
  DenseMat X(N, p), ZZ(N, N), y(N, 1);
  for (int i = 0; i < N; ++i) {
    X(i, 0) = 1.0;
    X(i, 1) = 2.0 * unif(rng);
    X(i, 2) = level[i] == 1;
    X(i, 3) = level[i] == 2;
    // Element (i, j) of ZZ' is 1 when records i and j share a block, so Z itself is not needed.
    for (int j = 0; j < N; ++j) ZZ(i, j) = block[i] == block[j];
    y(i, 0) = 0.5 + 0.7 * X(i, 1) - 0.4 * X(i, 2) + 0.3 * block[i] + unif(rng);
  }
  const wp gamma = 0.6, s = 1.3;
  DenseMat I(N, N);
  for (int i = 0; i < N; ++i) I(i, i) = 1.0;
  // V stays fixed at these chosen parameter values; nothing is estimated from y but the fixed
  // effects.
  const DenseMat H = gamma * ZZ + I, V = s * H, Vi = spd_inverse(V);
  const DenseMat XtVi = transposed(X) * Vi, Phi = spd_inverse(XtVi * X);
  // dV/dgamma, dV/dsigma^2 and the cross second derivative (the others are 0).
  const DenseMat dV[2] = {s * ZZ, H};
  const DenseMat d2V = ZZ;
  auto Pd = [&](int i) { return XtVi * dV[i] * Vi * X; };  // -P_i
  auto Q = [&](int i, int j) { return XtVi * dV[i] * Vi * dV[j] * Vi * X; };
  const DenseMat R = XtVi * d2V * Vi * X;
  // W: inverse of the REML information I_ij = tr(P V_i P V_j) / 2.
  const DenseMat Pr = Vi + (-1.0) * (transposed(XtVi) * Phi * XtVi);
  // The expected information uses the projection Pr, which allows for the fitted fixed effects.
  // Its inverse W stands for the covariance of the two parameters.
  wp info[2][2];
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) info[i][j] = 0.5 * trace(Pr * dV[i] * Pr * dV[j]);
  const wp det = info[0][0] * info[1][1] - info[0][1] * info[1][0];
  const wp W[2][2] = {{info[1][1] / det, -info[0][1] / det}, {-info[1][0] / det, info[0][0] / det}};
  // Lambda = sum W_ij (Q_ij - P_i Phi P_j - R_ij / 4); the Q and R part is the
  // fit's share X0.
  DenseMat qr(p, p), lambda(p, p);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      // Only the cross derivative is nonzero, so R enters for i != j alone. The two such pairs
      // together contribute -0.5 W_12 R.
      qr = qr + W[i][j] * (Q(i, j) + (i != j ? -0.25 : 0.0) * R);
      // Pd has the opposite sign to P_i, but as two factors appear in the product the signs
      // cancel.
      lambda = lambda + (-W[i][j]) * (Pd(i) * Phi * Pd(j));
    }
  lambda = lambda + qr;
  const DenseMat phi_a = Phi + 2.0 * (Phi * lambda * Phi);

  // Everything in units of the scale, terms last fitted first: rows 2 ... 5
  // are A2, A3, x, mu.
  const int layout[p] = {2, 3, 1, 0};
  const i8 n = p + 1, L = npacked(n);
  // Puts a matrix of order 4 into rows 2 ... 5 in the layout order, times f, and leaves column 1
  // at zero for the scale and estimates.
  auto packed = [&](const DenseMat& m, wp f) {
    std::vector<wp> v(static_cast<std::size_t>(L), 0.0);
    for (i8 i = 2; i <= n; ++i)
      for (i8 j = 2; j <= i; ++j) v[static_cast<std::size_t>(at(i, j))] = f * m(layout[i - 2], layout[j - 2]);
    return v;
  };
  const DenseMat beta = Phi * XtVi * y;
  // The covariance is divided by s, whereas the estimates below go in unscaled.
  auto A = packed(Phi, 1.0 / s);
  A[0] = s;
  for (i8 i = 2; i <= n; ++i) A[static_cast<std::size_t>(at(i, 1))] = beta(layout[i - 2], 0);
  // X0 and D are multiplied by s to match Phi / s: (Phi / s)(s Q)(Phi / s) is Phi Q Phi / s, and
  // the products with two D matrices also end in units of 1 / s. The result is therefore compared
  // with phi_a / s.
  auto X0 = packed(qr, s);
  auto D = packed(Pd(0), s);
  const auto D2 = packed(Pd(1), s);
  D.insert(D.end(), D2.begin(), D2.end());
  // W goes in as its packed lower triangle, (1,1), (2,1), (2,2). The order of the parameters,
  // gamma and then s, must be the same in theta, D and W, and it makes w equal to 2.
  const std::vector<wp> theta{gamma, s}, Wp{W[0][0], W[1][0], W[1][1]};
  std::vector<wp> phia(static_cast<std::size_t>(L), 99.0);
  ERROR_HANDLER eh;
  W7KKPA(eh, {.X = X0.data(), .D = D.data(), .L = L, .b = 3, .theta = theta.data(), .A = A.data(),
              .PhiA = phia.data(), .n = n, .W = Wp.data(), .W_stride = 1, .s = s, .w = 2});
  ASSERT_EQ(eh.n_messages, 0);
  const auto want = unpack(packed(phi_a, 1.0 / s), n);
  EXPECT_LE(packed_vs_dense(phia.data(), want, n), 1e-11 * max_abs(want));

  // Incremental Wald F of A, x and mu: each term in the model of the terms up
  // to it, from (X_r' V^-1 X_r)^-1 and its estimates.
  std::vector<wp> F(3, -1.0);
  const i8 df[] = {2, 1, 1}, size[] = {2, 1, 1};
  // This takes the plain A and not phia, as the F statistics here use the unadjusted covariance.
  W7KKAI(eh, A.data(), L, n, F.data(), df, size, 3);
  ASSERT_EQ(eh.n_messages, 0);
  const std::vector<std::vector<int>> tested{{2, 3}, {1}, {0}};
  for (int t = 0; t < 3; ++t) {
    // The last column of the term closes its model: A is tested in columns 0 ... 3, x in columns 0
    // and 1, and mu alone.
    const int last = tested[static_cast<std::size_t>(t)].back() + 1;  // model: columns 0 ... last-1
    DenseMat Xr(N, last);
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < last; ++j) Xr(i, j) = X(i, j);
    const DenseMat XrtVi = transposed(Xr) * Vi, Phir = spd_inverse(XrtVi * Xr), br = Phir * XrtVi * y;
    const auto& cols = tested[static_cast<std::size_t>(t)];
    Dense B;
    std::vector<wp> b;
    for (int c : cols)
      for (int r : cols) B.push_back(Phir(r, c));
    for (int r : cols) b.push_back(br(r, 0));
    // There is no division by s here because Phir is in full units, whereas A holds Phi / s with s
    // apart in A[0].
    const wp want_f = quadratic_form(B, b) / static_cast<wp>(cols.size());
    EXPECT_NEAR(F[static_cast<std::size_t>(t)], want_f, 1e-10 * want_f) << t;
  }
}

}  // namespace
}  // namespace miv
