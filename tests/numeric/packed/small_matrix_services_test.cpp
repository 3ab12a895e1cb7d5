#include <gtest/gtest.h>

#include <cmath>
#include <lapack.h>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "numeric/packed/small_matrix_services.hpp"

namespace miv {
namespace {

// Full column-order matrix from a packed lower triangle by rows.
std::vector<wp> full(const std::vector<wp>& p, i8 n) {
  std::vector<wp> a(static_cast<std::size_t>(n * n));
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= i; ++j)
      a[static_cast<std::size_t>((j - 1) * n + i - 1)] = a[static_cast<std::size_t>((i - 1) * n + j - 1)] =
          p[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)];
  return a;
}

std::vector<wp> packed(const std::vector<wp>& a, i8 n) {
  std::vector<wp> p;
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= i; ++j) p.push_back(a[static_cast<std::size_t>((j - 1) * n + i - 1)]);
  return p;
}

// Checks that column j of z (leading dimension ld) is a unit eigenvector of
// the full matrix a for lambda, and that `scaled` is it times sqrt|lambda|.
void expect_eigenpair(const std::vector<wp>& a, i8 n, const std::vector<wp>& z, const std::vector<wp>& scaled, i8 ld,
                      i8 j, wp lambda) {
  wp norm = 0.0;
  for (i8 r = 0; r < n; ++r) {
    const wp zr = z[static_cast<std::size_t>(j * ld + r)];
    norm += zr * zr;
    wp az = 0.0;
    for (i8 c = 0; c < n; ++c) az += a[static_cast<std::size_t>(c * n + r)] * z[static_cast<std::size_t>(j * ld + c)];
    EXPECT_NEAR(az, lambda * zr, 1e-13) << "row " << r << " vector " << j;
    EXPECT_NEAR(scaled[static_cast<std::size_t>(j * ld + r)], zr * std::sqrt(std::abs(lambda)), 1e-14);
  }
  EXPECT_NEAR(norm, 1.0, 1e-14);
}

TEST(W7KVEV, EigenpairsInTheRequestedOrder) {
  const wp r2 = std::sqrt(2.0);
  {
    // Tridiagonal of order 3: the sign rule fixes the outer vectors.
    const std::vector<wp> a0{2, 1, 0, 1, 2, 1, 0, 1, 2};
    std::vector<wp> a = a0, w(3), s(9);
    i8 status = 7;
    ERROR_HANDLER eh;
    W7KVEV(eh, 3, 3, 3, a, w, s, status);
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(w[0], 2 + r2, 1e-14);
    EXPECT_NEAR(w[1], 2.0, 1e-14);
    EXPECT_NEAR(w[2], 2 - r2, 1e-14);
    for (i8 j = 0; j < 3; ++j) expect_eigenpair(a0, 3, a, s, 3, j, w[static_cast<std::size_t>(j)]);
    const std::vector<wp> z1{0.5, r2 / 2, 0.5}, z3{0.5, -r2 / 2, 0.5};
    for (std::size_t r = 0; r < 3; ++r) {
      EXPECT_NEAR(a[r], z1[r], 1e-14);
      EXPECT_NEAR(a[6 + r], z3[r], 1e-14);
    }
  }
  {
    // Order 2, descending with both vectors, then ascending with one.
    for (const i8 mode : {2, -1}) {
      const std::vector<wp> a0{2, 1, 1, 2};
      std::vector<wp> a = a0, w(2), s(4, 9.0);
      i8 status = 7;
      ERROR_HANDLER eh;
      W7KVEV(eh, 2, 2, mode, a, w, s, status);
      EXPECT_EQ(status, 0);
      EXPECT_NEAR(w[0], mode > 0 ? 3.0 : 1.0, 1e-14);
      EXPECT_NEAR(w[1], mode > 0 ? 1.0 : 3.0, 1e-14);
      for (i8 j = 0; j < std::abs(mode); ++j) expect_eigenpair(a0, 2, a, s, 2, j, w[static_cast<std::size_t>(j)]);
      if (mode > 0) {
        EXPECT_NEAR(a[0], 1 / r2, 1e-14);  // more than half of its components are non-negative
        EXPECT_NEAR(a[1], 1 / r2, 1e-14);
      } else {
        EXPECT_EQ(s[2], 9.0);  // one vector only
      }
    }
  }
  {
    // A zero below the first diagonal element, and a leading dimension above
    // the order: only the first n rows of each column are used.
    const std::vector<wp> a0{4, 0, 1, 0, 3, 0.5, 1, 0.5, 2};
    std::vector<wp> a(12, 0.0), w(3), s(12, 0.0);
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t r = 0; r < 3; ++r) a[c * 4 + r] = a0[c * 3 + r];
    a[3] = a[7] = a[11] = 99.0;
    a[1 * 4 + 0] = -77.0;  // the upper triangle is not read
    i8 status = 7;
    ERROR_HANDLER eh;
    W7KVEV(eh, 3, 4, 3, a, w, s, status);
    EXPECT_EQ(status, 0);
    EXPECT_GE(w[0], w[1]);
    EXPECT_GE(w[1], w[2]);
    EXPECT_NEAR(w[0] + w[1] + w[2], 9.0, 1e-13);
    for (i8 j = 0; j < 3; ++j) expect_eigenpair(a0, 3, a, s, 4, j, w[static_cast<std::size_t>(j)]);
  }
}

TEST(W7KVEV, VectorsOfARepeatedEigenvalueAreOrthonormal) {
  // Eigenvalues 4, 1, 1: the two vectors of 1 span its plane orthonormally,
  // as the rebuild V = Z L Z' of the repair assumes.
  const std::vector<wp> a0{2, 1, 1, 1, 2, 1, 1, 1, 2};
  std::vector<wp> a = a0, w(3), s(9);
  i8 status = 7;
  ERROR_HANDLER eh;
  W7KVEV(eh, 3, 3, 3, a, w, s, status);
  ASSERT_EQ(status, 0);
  EXPECT_NEAR(w[0], 4.0, 1e-14);
  EXPECT_NEAR(w[1], 1.0, 1e-14);
  EXPECT_NEAR(w[2], 1.0, 1e-14);
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) {
      wp d = 0.0;
      for (std::size_t r = 0; r < 3; ++r) d += a[i * 3 + r] * a[j * 3 + r];
      EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 1e-14) << i << "," << j;
    }
}

TEST(W7KVEV, DiagonalMatricesAndSmallCases) {
  // A diagonal matrix is decomposed (its reduction meets a zero column).
  std::vector<wp> a{1, 0, 0, 0, 5, 0, 0, 0, 3}, w(3), s(9);
  i8 status = 7;
  ERROR_HANDLER eh;
  W7KVEV(eh, 3, 3, 3, a, w, s, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(w, (std::vector<wp>{5, 3, 1}));
  EXPECT_NEAR(a[1], 1.0, 1e-15);  // e2 for 5
  EXPECT_NEAR(a[5], 1.0, 1e-15);  // e3 for 3
  EXPECT_NEAR(s[1], std::sqrt(5.0), 1e-14);
  // n = 1: the value itself, also as the scaled output.
  std::vector<wp> one{-4.0}, w1(1), s1(1);
  W7KVEV(eh, 1, 1, 1, one, w1, s1, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(w1[0], -4.0);
  EXPECT_EQ(one[0], 1.0);
  EXPECT_EQ(s1[0], -4.0);
  // ... and so with mode 0: the unit vector and the scaled output are written.
  one = {-4.0};
  s1 = {0.0};
  W7KVEV(eh, 1, 1, 0, one, w1, s1, status);
  EXPECT_EQ(w1[0], -4.0);
  EXPECT_EQ(one[0], 1.0);
  EXPECT_EQ(s1[0], -4.0);
  // mode 0: eigenvalues only, descending.
  std::vector<wp> b{2, 1, 1, 2}, wb(2), sb(4, 9.0);
  W7KVEV(eh, 2, 2, 0, b, wb, sb, status);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(wb[0], 3.0, 1e-14);
  EXPECT_EQ(sb, std::vector<wp>(4, 9.0));
  // An allocation failure writes nothing.
  std::vector<wp> c{2, 1, 1, 2}, wc(2, 7.0), sc(4, 7.0);
  status = 5;
  inject_allocation_failure(1);
  W7KVEV(eh, 2, 2, 2, c, wc, sc, status);
  inject_allocation_failure(0);
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(eh.n_messages).ecode, ehc_alloc_fail);
  EXPECT_EQ(eh.message(eh.n_messages).iv, 2);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(wc, std::vector<wp>(2, 7.0));
}

// The repaired correlation matrix is m(1-c) I + c R with c = f m / (m - l_min):
// the eigenvalues move towards their mean m along unchanged eigenvectors.
TEST(W7KVUS, RepairShrinksTheCorrelationEigenvalues) {
  const std::vector<wp> v0{1, 0.9, 1, 0.9, -0.9, 1};
  struct Case {
    wp fraction, f;
  };
  for (const Case& k : {Case{static_cast<wp>(0.99f), 0.9900000095367432}, Case{-0.5, 0.5}, Case{2.0, 0.999}}) {
    std::vector<wp> v = v0, x(6);
    i8 mode = 0, count = 4;
    ERROR_HANDLER eh;
    W7KVUS(eh, v, x, 3, mode, 0, k.fraction, count);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(count, 5);
    // Eigenvalues of R: 1.9 (twice) and -0.8 by hand; their mean is 1.
    const wp lmin = -0.8, m = 1.0, c = k.f * m / (m - lmin);
    const std::vector<wp> r = full(v0, 3);
    std::vector<wp> expect(9);
    for (std::size_t i = 0; i < 9; ++i) expect[i] = c * r[i] + (i % 4 == 0 ? m * (1 - c) : 0.0);
    const std::vector<wp> pe = packed(expect, 3);
    for (std::size_t t = 0; t < 6; ++t) EXPECT_NEAR(v[t], pe[t], 1e-13) << k.fraction << " " << t;
    // The smallest eigenvalue is now m (1 - f).
    std::vector<wp> af = full(v, 3), w(3), work(30);
    lapack_int n3 = 3, lw = 30, info = 0;
    LAPACK_dsyev("N", "L", &n3, af.data(), &n3, w.data(), work.data(), &lw, &info);
    EXPECT_NEAR(w[0], 1 - k.f, 1e-13);
  }
  // Heterogeneous variances: the correlations are repaired, the variances kept.
  {
    const std::vector<wp> v4{4, 1.8, 1, 5.4, -2.7, 9};  // sd (2, 1, 3) around R of the case above
    std::vector<wp> v = v4, x(6);
    i8 mode = 0, count = 0;
    ERROR_HANDLER eh;
    W7KVUS(eh, v, x, 3, mode, 0, 0.5, count);
    const wp c = 0.5 / 1.8;
    EXPECT_NEAR(v[0], 4.0, 1e-13);
    EXPECT_NEAR(v[2], 1.0, 1e-13);
    EXPECT_NEAR(v[5], 9.0, 1e-13);
    EXPECT_NEAR(v[1], 2 * 1 * c * 0.9, 1e-13);
    EXPECT_NEAR(v[4], 1 * 3 * c * -0.9, 1e-13);
  }
  // Left alone: positive definite enough; a variance below 1e-8; a repair
  // that the policy forbids.
  struct Keep {
    std::vector<wp> v;
    i8 policy, result;
  };
  for (const Keep& k : {Keep{{2, 0.5, 1}, 0, 0}, Keep{{1, 0.9, 1, 0.9, -0.9, 0.5e-8}, 0, -1},
                        Keep{{1, 0.9, 1, 0.9, -0.9, 1}, 2, 2}}) {
    std::vector<wp> v = k.v;
    i8 result = 9;
    ERROR_HANDLER eh;
    W7KVPD(eh, v, k.v.size() == 3 ? 2 : 3, result, k.policy, 0.99);
    EXPECT_EQ(result, k.result);
    EXPECT_EQ(v, k.v);
  }
  // Positive definite but nearly singular correlation: repaired.
  std::vector<wp> v{1, 1 - 1e-7, 1}, x(3);
  i8 mode = 0, count = 0;
  ERROR_HANDLER eh;
  W7KVUS(eh, v, x, 2, mode, 0, 0.99, count);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(count, 1);
  EXPECT_NEAR(v[1], 0.99, 1e-12);  // c r = f when m - l_min = r
}

TEST(W7KSMIGE1, InverseLogDeterminantAndPivotRecord) {
  // Definite and indefinite non-singular matrices: the inverse and ln|det|
  // of LAPACK's symmetric indefinite factorisation.
  for (const std::vector<wp>& p0 : {std::vector<wp>{4, 1, 3, 0.5, -1, 5, 2, 0.3, 0.7, 6},
                                    std::vector<wp>{1, 2, 1, 0.5, 3, -2, 0, 1, 1, 4}}) {
    const i8 n = 4;
    std::vector<wp> p = p0;
    std::vector<i8> pivots(4, 0);
    wp logdet = 9;
    i8 zero = 9, negative = 9;
    ERROR_HANDLER eh;
    W7KSMIGE1(eh, p, logdet, pivots, zero, n, negative);
    std::vector<wp> a = full(p0, n), work(64);
    std::vector<lapack_int> ipiv(4);
    lapack_int ln = 4, lw = 64, info = 0;
    LAPACK_dsytrf("L", &ln, a.data(), &ln, ipiv.data(), work.data(), &lw, &info);
    ASSERT_EQ(info, 0);
    // ln|det| from the 1x1 and 2x2 blocks of D.
    wp ld = 0.0;
    i8 lapack_negative = 0;
    for (int k = 0; k < 4; ++k) {
      if (ipiv[static_cast<std::size_t>(k)] > 0) {
        const wp d = a[static_cast<std::size_t>(k * 5)];
        ld += std::log(std::abs(d));
        lapack_negative += d < 0;
      } else {
        const wp d1 = a[static_cast<std::size_t>(k * 5)], d2 = a[static_cast<std::size_t>((k + 1) * 5)],
                 e = a[static_cast<std::size_t>(k * 5 + 1)];
        const wp det = d1 * d2 - e * e;
        ld += std::log(std::abs(det));
        lapack_negative += det < 0 ? 1 : (d1 < 0 ? 2 : 0);
        ++k;
      }
    }
    LAPACK_dsytri("L", &ln, a.data(), &ln, ipiv.data(), work.data(), &info);
    ASSERT_EQ(info, 0);
    const std::vector<wp> inv = packed(a, n);
    for (std::size_t t = 0; t < p.size(); ++t) EXPECT_NEAR(p[t], inv[t], 1e-13) << t;
    EXPECT_NEAR(logdet, ld, 1e-13);
    EXPECT_EQ(zero, 0);
    EXPECT_EQ(negative, lapack_negative);  // the inertia does not depend on the order of elimination
  }
  struct Case {
    std::vector<wp> a, inverse;
    wp logdet;
    i8 zero, negative;
    std::vector<i8> list;
  };
  const Case cases[] = {
      {{1, 1, 1}, {0, 0, 1}, 0.0, 1, 0, {1, 0}},
      {{1, 0, -4}, {1, 0, -0.25}, std::log(4.0), 0, 1, {-2, 0}},
      // A diagonal element of 1e-13 has the absolute floor 1e-12 as its
      // tolerance; 5e-12 is above it.
      {{1, 0, 1e-13}, {1, 0, 1e-13}, 0.0, 1, 0, {2, 0}},
      {{1, 0, 5e-12}, {1, 0, 2e11}, std::log(5e-12), 0, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<wp> a = c.a;
    std::vector<i8> list(2, 0);
    wp logdet = 9;
    i8 zero = 9, negative = 9;
    ERROR_HANDLER eh;
    W7KSMIGE1(eh, a, logdet, list, zero, 2, negative);
    for (std::size_t t = 0; t < 3; ++t) EXPECT_NEAR(a[t], c.inverse[t], std::abs(c.inverse[t]) * 1e-14) << t;
    EXPECT_NEAR(logdet, c.logdet, 1e-14);
    EXPECT_EQ(zero, c.zero);
    EXPECT_EQ(negative, c.negative);
    EXPECT_EQ(list, c.list);
  }
  // The generalised inverse of a singular matrix: A G A = A.
  {
    const std::vector<wp> p0{2, 1, 1, 3, 2, 5};  // row 3 = row 1 + row 2
    std::vector<wp> p = p0;
    std::vector<i8> list(3, 0);
    wp logdet = 0;
    i8 zero = 0, negative = 0;
    ERROR_HANDLER eh;
    W7KSMIGE1(eh, p, logdet, list, zero, 3, negative);
    EXPECT_EQ(zero, 1);
    const std::vector<wp> a = full(p0, 3), g = full(p, 3);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        wp s = 0.0;
        for (int k = 0; k < 3; ++k)
          for (int l = 0; l < 3; ++l) s += a[static_cast<std::size_t>(k * 3 + i)] * g[static_cast<std::size_t>(l * 3 + k)] * a[static_cast<std::size_t>(j * 3 + l)];
        EXPECT_NEAR(s, a[static_cast<std::size_t>(j * 3 + i)], 1e-12);
      }
  }
  // An allocation failure leaves the matrix and the outputs alone.
  std::vector<wp> a{2, 1, 2};
  std::vector<i8> list(2, 0);
  wp logdet = 9;
  i8 zero = 9, negative = 9;
  ERROR_HANDLER eh;
  EHT_PUSH_ROUTINE(eh, "TEST");  // sets the handler up before the injection
  inject_allocation_failure(1);
  W7KSMIGE1(eh, a, logdet, list, zero, 2, negative);
  inject_allocation_failure(0);
  EXPECT_EQ(eh.message(eh.n_messages).iv, 3);
  EXPECT_EQ(a, (std::vector<wp>{2, 1, 2}));
  EXPECT_EQ(logdet, 9);
  EXPECT_EQ(zero, 9);
}

}  // namespace
}  // namespace miv
