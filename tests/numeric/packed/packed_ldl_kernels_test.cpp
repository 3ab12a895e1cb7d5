/*
 * Checks three in-place kernels on a packed unit lower factor L whose diagonal slots hold D:
 * forming L D L', forming L' D L, and inverting both factors with ln|D|. Small cases fix exact
 * values and edge behaviour, and random factors are compared with dense products and a LAPACK
 * Cholesky inverse. Since the kernels overwrite their argument, the tests restore it from a saved
 * copy before the next call.
 */
#include "numeric/packed/packed_ldl_kernels.hpp"

#include <gtest/gtest.h>
#include <lapack.h>

#include <cmath>
#include <random>
#include <vector>

#include "../../support/packed_dense.hpp"

namespace miv {
namespace {

using namespace testing_packed;

TEST(PackedLdl, TwoByTwoExample) {
  // d = (2, 3), L21 = 0.5.
  std::vector<wp> v{2.0, 0.5, 3.0};
  // With packed order (1,1), (2,1), (2,2), L D L' has 0.5 * 2 = 1 and 3 + 0.5^2 * 2 = 3.5, while
  // L' D L has 2 + 0.5^2 * 3 = 2.75 and 0.5 * 3 = 1.5. These values are exact in binary, so
  // EXPECT_EQ is enough.
  auto f = v;
  PACKED_LDLT_FORM(f.data(), 2);
  EXPECT_EQ(f, (std::vector<wp>{2.0, 1.0, 3.5}));
  f = v;
  PACKED_LTDL_FORM(f.data(), 2);
  EXPECT_EQ(f, (std::vector<wp>{2.75, 1.5, 3.0}));
  f = v;
  wp logdet = 99.0;
  PACKED_LD_INVERT(f.data(), logdet, 2);
  EXPECT_DOUBLE_EQ(f[0], 0.5);
  EXPECT_DOUBLE_EQ(f[1], -0.5);
  EXPECT_DOUBLE_EQ(f[2], 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(logdet, std::log(6.0));
}

TEST(PackedLdl, SmallOrdersAndTinyPivots) {
  std::vector<wp> one{-4.0};
  PACKED_LDLT_FORM(one.data(), 1);
  PACKED_LTDL_FORM(one.data(), 1);
  EXPECT_EQ(one[0], -4.0);
  wp logdet = 99.0;
  PACKED_LD_INVERT(one.data(), logdet, 1);
  EXPECT_EQ(one[0], -0.25);
  EXPECT_DOUBLE_EQ(logdet, std::log(4.0));

  // Order 0 must leave the array alone yet still set logdet, as an empty product has logarithm 0.
  logdet = 99.0;
  PACKED_LD_INVERT(one.data(), logdet, 0);
  EXPECT_EQ(one[0], -0.25);
  EXPECT_EQ(logdet, 0.0);

  // A d of 1e-21 is kept and left out of ln|D|; the factor is still inverted.
  std::vector<wp> v{1e-21, 2.0, 5.0};
  PACKED_LD_INVERT(v.data(), logdet, 2);
  EXPECT_EQ(v[0], 1e-21);
  EXPECT_EQ(v[1], -2.0);
  EXPECT_DOUBLE_EQ(v[2], 0.2);
  EXPECT_DOUBLE_EQ(logdet, std::log(5.0));
}

TEST(PackedLdl, RandomFactorsMatchDenseAndLapack) {
  std::mt19937_64 rng(31);
  for (i8 n = 1; n <= 30; ++n) {
    SCOPED_TRACE("n = " + std::to_string(n));
    auto v = random_vector(rng, npacked(n));
    std::vector<wp> Ld(static_cast<std::size_t>(n * n), 0.0), D(static_cast<std::size_t>(n * n), 0.0);
    wp logd = 0.0;
    for (i8 i = 1; i <= n; ++i) {
      wp& d = v[static_cast<std::size_t>(at(i, i))];
      // Keeping each d at 0.5 or more makes L D L' positive definite, which the Cholesky reference
      // below needs.
      d = 0.5 + std::abs(d);
      logd += std::log(d);
      D[static_cast<std::size_t>((i - 1) * n + i - 1)] = d;
      Ld[static_cast<std::size_t>((i - 1) * n + i - 1)] = 1.0;
      for (i8 j = 1; j < i; ++j) Ld[static_cast<std::size_t>((j - 1) * n + i - 1)] = v[static_cast<std::size_t>(at(i, j))];
    }
    std::vector<wp> Lt(Ld.size());
    for (i8 i = 0; i < n; ++i)
      for (i8 j = 0; j < n; ++j) Lt[static_cast<std::size_t>(j * n + i)] = Ld[static_cast<std::size_t>(i * n + j)];
    const auto V = multiply(multiply(Ld, D, n), Lt, n);  // L D L'
    const auto U = multiply(multiply(Lt, D, n), Ld, n);  // L' D L

    auto f = v;
    PACKED_LDLT_FORM(f.data(), n);
    EXPECT_LE(packed_vs_dense(f.data(), V, n), 1e-13 * max_abs(V));
    f = v;
    PACKED_LTDL_FORM(f.data(), n);
    EXPECT_LE(packed_vs_dense(f.data(), U, n), 1e-13 * max_abs(U));

    // Inverting the factors, then L'DL of them, is the inverse of L D L'.
    std::vector<wp> Vinv = V;
    lapack_int nn = static_cast<lapack_int>(n), info = 0;
    char lo = 'L';
    // The Cholesky factor overwrites the lower triangle, so the determinant must be read from its
    // diagonal before dpotri replaces it with the inverse.
    LAPACK_dpotrf(&lo, &nn, Vinv.data(), &nn, &info);
    ASSERT_EQ(info, 0);
    wp chol_logdet = 0.0;
    for (i8 i = 0; i < n; ++i) chol_logdet += 2.0 * std::log(Vinv[static_cast<std::size_t>(i * n + i)]);
    LAPACK_dpotri(&lo, &nn, Vinv.data(), &nn, &info);
    ASSERT_EQ(info, 0);
    // dpotri fills only the lower triangle; it is mirrored to give a full symmetric reference.
    for (i8 j = 0; j < n; ++j)
      for (i8 i = 0; i < j; ++i) Vinv[static_cast<std::size_t>(j * n + i)] = Vinv[static_cast<std::size_t>(i * n + j)];
    f = v;
    wp logdet = 0.0;
    PACKED_LD_INVERT(f.data(), logdet, n);
    EXPECT_NEAR(logdet, logd, 1e-12 * (1.0 + std::abs(logd)));
    EXPECT_NEAR(logdet, chol_logdet, 1e-10 * (1.0 + std::abs(logd)));
    // (L D L')^-1 = M' E M with M = L^-1 and E = D^-1, which is the form this kernel builds from
    // the inverted factors.
    PACKED_LTDL_FORM(f.data(), n);
    EXPECT_LE(packed_vs_dense(f.data(), Vinv, n), 1e-9 * max_abs(Vinv));
  }
}

}  // namespace
}  // namespace miv
