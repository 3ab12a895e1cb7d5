/*
 * Checks the packed symmetric kernels for the trace of A*B, the sandwich product A*B*A with its
 * dense by-product A*B, and the inverse of a tridiagonal Toeplitz matrix. The sandwich tests
 * unpack their inputs and compare with dense products, whereas the Toeplitz tests use known
 * values, LAPACK's tridiagonal solver and a Cholesky inverse. Dense arrays are stored by columns,
 * and packed ones hold the lower triangle row by row. Output arrays are often filled with a marker
 * value first, so that elements left unwritten are noticed.
 */
#include "numeric/packed/packed_sym_kernels.hpp"

#include <gtest/gtest.h>
#include <lapack.h>

#include <cmath>
#include <random>
#include <vector>

#include "../../support/packed_dense.hpp"

namespace miv {
namespace {

using namespace testing_packed;

// trace, W = A*B and R = A*B*A of both sandwich forms against dense products
// of A (elements below 1e-12 set to 0) and B.
void check_products(const std::vector<wp>& A, const std::vector<wp>& B, i8 n) {
  SCOPED_TRACE("n = " + std::to_string(n));
  const auto Ad = unpack(A, n, 1e-12);
  const auto Bd = unpack(B, n);
  const auto AB = multiply(Ad, Bd, n);
  const auto ABA = multiply(AB, Ad, n);
  // The floor keeps the tolerance above zero when every element of A counts as 0, as happens at
  // order 1 in the random test.
  const wp scale = std::max(max_abs(ABA), 1e-300);

  long double tr = 0.0L;
  // The trace takes every element of A, however small, so its reference is unpacked without the
  // 1e-12 cut-off used for Ad.
  const auto Af = unpack(A, n);
  for (i8 i = 0; i < n; ++i)
    for (i8 k = 0; k < n; ++k)
      tr += static_cast<long double>(Af[static_cast<std::size_t>(k * n + i)]) * Bd[static_cast<std::size_t>(i * n + k)];
  EXPECT_NEAR(PACKED_SYM_TRACE_PRODUCT(A.data(), B.data(), n), static_cast<wp>(tr), 1e-12 * (1.0 + std::abs(tr)));

  std::vector<wp> R(static_cast<std::size_t>(npacked(n)), 99.0), W(static_cast<std::size_t>(n * n), 99.0);
  // R receives the packed result and W the full n x n product A*B, which is not symmetric in
  // general.
  PACKED_SANDWICH_PRODUCT(R.data(), A.data(), B.data(), W.data(), n);
  EXPECT_LE(packed_vs_dense(R.data(), ABA, n), 1e-13 * scale * n);
  wp werr = 0.0;
  for (std::size_t k = 0; k < W.size(); ++k) werr = max_keep_nan(werr, W[k] - AB[k]);
  EXPECT_LE(werr, 1e-13 * std::max(max_abs(AB), 1e-300) * n);

  std::vector<wp> Bin = B, W2(static_cast<std::size_t>(n * n));
  PACKED_SANDWICH_PRODUCT_IN_PLACE(Bin.data(), A.data(), W2.data(), n);
  EXPECT_LE(packed_vs_dense(Bin.data(), ABA, n), 1e-13 * scale * n);
  // Both forms must leave the same A*B in the work array, bit for bit. Bin, by contrast, is only
  // held to the tolerance of the dense reference.
  EXPECT_EQ(W2, W);
}

TEST(PackedSandwich, RandomOrdersMatchDenseProducts) {
  std::mt19937_64 rng(20261216);
  for (i8 n = 1; n <= 60; ++n) {
    auto A = random_vector(rng, npacked(n));
    auto B = random_vector(rng, npacked(n));
    // Some elements of A below the tolerance, of either sign, and some exact zeros.
    for (std::size_t k = 0; k < A.size(); k += 3) A[k] = (k % 2 ? -1.0 : 1.0) * 5e-13;
    for (std::size_t k = 1; k < A.size(); k += 7) A[k] = 0.0;
    check_products(A, B, n);
  }
}

TEST(PackedSandwich, SpecialLeftFactors) {
  // A = I returns B (trace = sum of B's diagonal); A entirely below 1e-12 gives
  // 0; -1e-11 I (negative, above the tolerance) gives 1e-22 B.  Small orders
  // and orders past the blocked path.
  std::mt19937_64 rng(7);
  for (i8 n : {3, 61, 130}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const auto B = random_vector(rng, npacked(n));
    std::vector<wp> I(static_cast<std::size_t>(npacked(n)), 0.0), tiny(I.size()), neg(I.size(), 0.0);
    wp diag = 0.0;
    for (i8 i = 1; i <= n; ++i) {
      I[static_cast<std::size_t>(at(i, i))] = 1.0;
      neg[static_cast<std::size_t>(at(i, i))] = -1e-11;
      diag += B[static_cast<std::size_t>(at(i, i))];
    }
    // The values sit just under the cut-off with alternating sign, so a test on the signed value
    // instead of the magnitude would fail here.
    for (std::size_t k = 0; k < tiny.size(); ++k) tiny[k] = (k % 2 ? -9.99e-13 : 9.99e-13);
    std::vector<wp> R(I.size()), W(static_cast<std::size_t>(n * n));

    EXPECT_NEAR(PACKED_SYM_TRACE_PRODUCT(I.data(), B.data(), n), diag, 1e-12 * n);
    PACKED_SANDWICH_PRODUCT(R.data(), I.data(), B.data(), W.data(), n);
    for (std::size_t k = 0; k < R.size(); ++k) EXPECT_DOUBLE_EQ(R[k], B[k]) << k;

    // R and W still hold the results for A = I, so getting zeros back also shows that both arrays
    // are overwritten rather than added to.
    PACKED_SANDWICH_PRODUCT(R.data(), tiny.data(), B.data(), W.data(), n);
    EXPECT_EQ(max_abs(R), 0.0);
    EXPECT_EQ(max_abs(W), 0.0);

    PACKED_SANDWICH_PRODUCT(R.data(), neg.data(), B.data(), W.data(), n);
    for (std::size_t k = 0; k < R.size(); ++k) EXPECT_NEAR(R[k], 1e-22 * B[k], 1e-36) << k;
  }
}

TEST(PackedSandwich, LargeOrderRowsMatchDenseProducts) {
  const i8 n = 1000;
  std::mt19937_64 rng(99);
  const auto A = random_vector(rng, npacked(n));
  const auto B = random_vector(rng, npacked(n));
  std::vector<wp> R(static_cast<std::size_t>(npacked(n))), W(static_cast<std::size_t>(n * n));
  PACKED_SANDWICH_PRODUCT(R.data(), A.data(), B.data(), W.data(), n);
  const auto Ad = unpack(A, n), Bd = unpack(B, n);
  wp tr = 0.0;
  // Summing over both triangles counts each off-diagonal product twice, as the trace of A*B
  // requires for symmetric A and B.
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= n; ++j) tr += A[static_cast<std::size_t>(at(i, j))] * B[static_cast<std::size_t>(at(i, j))];
  EXPECT_NEAR(PACKED_SYM_TRACE_PRODUCT(A.data(), B.data(), n), tr, 1e-9 * std::abs(tr) + 1e-9);
  // A full dense reference at order 1000 would take about 10^9 multiplications per product, so
  // just six rows are checked: the ends, and some between.
  for (i8 i : {1, 2, 129, 500, 999, 1000}) {
    // Row i of A*B, then row i of A*B*A up to the diagonal.
    std::vector<long double> ab(static_cast<std::size_t>(n), 0.0L);
    for (i8 k = 0; k < n; ++k)
      for (i8 l = 0; l < n; ++l)
        ab[static_cast<std::size_t>(l)] += static_cast<long double>(Ad[static_cast<std::size_t>(k * n + i - 1)]) *
                                           Bd[static_cast<std::size_t>(l * n + k)];
    // ASSERT stops at the first mismatch, which avoids thousands of messages from one bad row.
    for (i8 l = 0; l < n; ++l)
      ASSERT_NEAR(W[static_cast<std::size_t>(l * n + i - 1)], static_cast<wp>(ab[static_cast<std::size_t>(l)]), 1e-10);
    for (i8 j = 1; j <= i; ++j) {
      long double s = 0.0L;
      for (i8 l = 0; l < n; ++l) s += ab[static_cast<std::size_t>(l)] * Ad[static_cast<std::size_t>((j - 1) * n + l)];
      ASSERT_NEAR(R[static_cast<std::size_t>(at(i, j))], static_cast<wp>(s), 1e-9) << i << "," << j;
    }
  }
}

// A zero or negative order must return before touching an array. The trace is then 0, and R, W and
// B keep their values, including B, which the in-place form would otherwise overwrite.
TEST(PackedKernels, NonPositiveOrderWritesNothing) {
  std::vector<wp> A{2.0}, B{3.0}, R{7.0}, W{8.0};
  for (i8 n : {0, -1}) {
    EXPECT_EQ(PACKED_SYM_TRACE_PRODUCT(A.data(), B.data(), n), 0.0);
    PACKED_SANDWICH_PRODUCT(R.data(), A.data(), B.data(), W.data(), n);
    PACKED_SANDWICH_PRODUCT_IN_PLACE(B.data(), A.data(), W.data(), n);
    PACKED_PRODUCT_LOWER_TRIANGLE(R.data(), A.data(), W.data(), n);
    TRIDIAGONAL_TOEPLITZ_INVERSE(2.0, 1.0, R.data(), n);
    EXPECT_EQ(R[0], 7.0);
    EXPECT_EQ(W[0], 8.0);
    EXPECT_EQ(B[0], 3.0);
  }
}

TEST(TridiagonalToeplitzInverse, SmallCases) {
  struct Case {
    wp b, c;
    i8 n;
    std::vector<wp> expected;
    wp tol;
  };
  // In the second case the matrix (2, 1; 1, 2) has determinant 3, so the inverse is (2, -1; -1, 2)
  // / 3. With c = 0 the inverse is I / b, and 1 / 4 is exact, hence the zero tolerances. The first
  // case is given to six decimals, so it allows 5e-7.
  const Case cases[] = {
      {2.3, 0.7, 3, {0.484213, -0.162413, 0.533643, 0.049430, -0.162413, 0.484213}, 5e-7},
      {2.0, 1.0, 2, {2.0 / 3.0, -1.0 / 3.0, 2.0 / 3.0}, 1e-15},
      {4.0, 0.0, 1, {0.25}, 0.0},
      {4.0, 0.0, 2, {0.25, 0.0, 0.25}, 0.0},
      {4.0, 0.0, 4, {0.25, 0.0, 0.25, 0.0, 0.0, 0.25, 0.0, 0.0, 0.0, 0.25}, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("b = " + std::to_string(c.b) + ", c = " + std::to_string(c.c) + ", n = " + std::to_string(c.n));
    std::vector<wp> R(c.expected.size(), 99.0);
    TRIDIAGONAL_TOEPLITZ_INVERSE(c.b, c.c, R.data(), c.n);
    for (std::size_t k = 0; k < R.size(); ++k) EXPECT_NEAR(R[k], c.expected[k], c.tol) << k;
  }
}

// Columns `cols` (1-based) of the inverse by LAPACK's tridiagonal solver
// applied to the matching columns of I, n x cols.size().
std::vector<wp> tridiagonal_reference(wp b, wp c, i8 n, const std::vector<i8>& cols) {
  const i8 m = static_cast<i8>(cols.size());
  std::vector<wp> X(static_cast<std::size_t>(n * m), 0.0);
  // Column k of X starts as the unit vector for cols[k], and dgtsv replaces it with that column of
  // the inverse.
  for (i8 k = 0; k < m; ++k) X[static_cast<std::size_t>(k * n + cols[static_cast<std::size_t>(k)] - 1)] = 1.0;
  // At least one off-diagonal element is allocated, so order 1 still passes valid pointers. The
  // solver overwrites all three diagonals, so they are built anew for each call.
  std::vector<wp> dl(static_cast<std::size_t>(std::max<i8>(n - 1, 1)), c), d(static_cast<std::size_t>(n), b),
      du(dl.size(), c);
  lapack_int nn = static_cast<lapack_int>(n), mm = static_cast<lapack_int>(m), info = 0;
  LAPACK_dgtsv(&nn, &mm, dl.data(), d.data(), du.data(), X.data(), &nn, &info);
  EXPECT_EQ(info, 0);
  return X;
}

TEST(TridiagonalToeplitzInverse, MatchesLapackOverOrdersAndParameters) {
  // MA1 covariances (b = 1 + t^2, c = -t), where an unscaled recurrence
  // overflows for long series, and other matrices of both root kinds.
  struct Par {
    wp b, c;
  };
  std::vector<Par> pars;
  // Here b - 2|c| = (1 - t)^2, which stays positive but shrinks as t nears 1.
  for (wp t : {0.01, 0.1, 0.5, 0.9, 0.995}) pars.push_back({1.0 + t * t, -t});
  // The roots are those of c x^2 + b x + c. The discriminant b^2 - 4c^2 is 5 here, -1.56 for (1,
  // 0.8) and 0 for (2, 1).
  pars.push_back({-3.0, 1.0});
  pars.push_back({1.0, 0.8});  // complex roots
  pars.push_back({2.0, 1.0});  // double root
  for (i8 n : {1, 2, 3, 4, 7, 50, 401, 1100, 3000}) {
    // Every column for small orders, else the first two, a middle and the last two.
    std::vector<i8> cols;
    if (n <= 50) {
      for (i8 j = 1; j <= n; ++j) cols.push_back(j);
    } else {
      cols = {1, 2, n / 2, n - 1, n};
    }
    for (const auto& p : pars) {
      // Only the complex case has b exactly 1, since even t = 0.01 gives 1.0001, so this
      // comparison picks it out.
      if (p.b == 1.0 && n > 50) continue;  // near-singular orders of the complex case
      SCOPED_TRACE("b = " + std::to_string(p.b) + ", c = " + std::to_string(p.c) + ", n = " + std::to_string(n));
      std::vector<wp> R(static_cast<std::size_t>(npacked(n)));
      TRIDIAGONAL_TOEPLITZ_INVERSE(p.b, p.c, R.data(), n);
      const auto X = tridiagonal_reference(p.b, p.c, n, cols);
      // Both sides carry errors of about cond * eps.
      const wp cond = std::abs(p.b) > 2 * std::abs(p.c) ? (std::abs(p.b) + 2 * std::abs(p.c)) /
                                                             (std::abs(p.b) - 2 * std::abs(p.c))
                                                       : static_cast<wp>(n * n);
      // For t = 0.995, cond = (1.995 / 0.005)^2, about 1.6e5, so the relative tolerance grows to
      // about 3.5e-9. Without dominance (|b| <= 2|c|) n^2 stands in for it.
      const wp tol = 100.0 * cond * 2.2e-16 * max_abs(X);
      wp err = 0.0;
      for (std::size_t k = 0; k < cols.size(); ++k)
        for (i8 i = 1; i <= n; ++i)
          err = max_keep_nan(err, R[static_cast<std::size_t>(at(i, cols[k]))] -
                                      X[static_cast<std::size_t>(static_cast<i8>(k) * n + i - 1)]);
      ASSERT_LE(err, tol);
    }
  }
}

TEST(TridiagonalToeplitzInverse, MatchesDenseCholeskyInverse) {
  for (i8 n : {3, 10, 200}) {
    for (wp t : {0.3, 0.99}) {
      // b exceeds 2|c| by (1 - t)^2, so the matrix is positive definite and dpotrf must succeed.
      const wp b = 1.0 + t * t, c = -t;
      std::vector<wp> D(static_cast<std::size_t>(n * n), 0.0);
      for (i8 i = 0; i < n; ++i) {
        D[static_cast<std::size_t>(i * n + i)] = b;
        if (i + 1 < n) D[static_cast<std::size_t>(i * n + i + 1)] = D[static_cast<std::size_t>((i + 1) * n + i)] = c;
      }
      lapack_int nn = static_cast<lapack_int>(n), info = 0;
      char lo = 'L';
      LAPACK_dpotrf(&lo, &nn, D.data(), &nn, &info);
      ASSERT_EQ(info, 0);
      // Only the lower triangle becomes the inverse. The strict upper one keeps the input's values
      // and is not mirrored here.
      LAPACK_dpotri(&lo, &nn, D.data(), &nn, &info);
      ASSERT_EQ(info, 0);
      std::vector<wp> R(static_cast<std::size_t>(npacked(n)));
      TRIDIAGONAL_TOEPLITZ_INVERSE(b, c, R.data(), n);
      EXPECT_LE(packed_vs_dense(R.data(), D, n), 1e-10 * max_abs(D)) << n << " " << t;
    }
  }
}

}  // namespace
}  // namespace miv
