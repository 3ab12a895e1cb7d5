#include "numeric/packed/em_packed_kernels.hpp"

#include <gtest/gtest.h>
#include <lapack.h>

#include <cmath>
#include <random>
#include <vector>

#include "../../support/packed_dense.hpp"
#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

using namespace testing_packed;

TEST(PackedSymMatvec, ExampleAndRandomAgainstDense) {
  std::vector<wp> A{2.0, 1.0, 3.0}, x{1.0, 1.0}, y{99.0, 99.0};
  PACKED_SYM_MATVEC(A.data(), x.data(), y.data(), 2);
  EXPECT_EQ(y, (std::vector<wp>{3.0, 4.0}));

  std::mt19937_64 rng(5);
  for (i8 n : {1, 3, 17}) {
    const auto P = random_vector(rng, npacked(n));
    const auto v = random_vector(rng, n);
    std::vector<wp> out(static_cast<std::size_t>(n), 42.0);
    PACKED_SYM_MATVEC(P.data(), v.data(), out.data(), n);
    const auto Ad = unpack(P, n);
    for (i8 i = 0; i < n; ++i) {
      long double s = 0.0L;
      for (i8 j = 0; j < n; ++j) s += static_cast<long double>(Ad[static_cast<std::size_t>(j * n + i)]) * v[static_cast<std::size_t>(j)];
      EXPECT_NEAR(out[static_cast<std::size_t>(i)], static_cast<wp>(s), 1e-14 * n);
    }
  }
}

TEST(PackedSymSolve, SmallSystemsAndPivotThreshold) {
  std::vector<wp> b{2.0, 2.0}, A{4.0, 2.0, 2.0};
  PACKED_SYM_SOLVE(b.data(), A.data(), 2);
  EXPECT_EQ(b, (std::vector<wp>{0.0, 1.0}));
  EXPECT_EQ(A, (std::vector<wp>{2.0, 2.0, 2.0}));

  std::vector<wp> b1{3.0}, A1{4.0};
  PACKED_SYM_SOLVE(b1.data(), A1.data(), 1);
  EXPECT_EQ(b1[0], 0.75);

  // A = (1; 0.5, p), b = (1, 1).  A pivot p above 1e-8 eliminates and gives
  // the exact solution (Cramer); p = 1e-8 or NaN takes no part, so the lower
  // triangle is solved as it stands: z = (1, 0.5 / p).
  for (wp p : {1.0000001e-8, 1e-8, std::nan("")}) {
    std::vector<wp> bb{1.0, 1.0}, AA{1.0, 0.5, p};
    PACKED_SYM_SOLVE(bb.data(), AA.data(), 2);
    if (p > 1e-8) {
      const wp det = p - 0.25;
      // The tiny pivot costs accuracy; the skipped form would give 5e7.
      EXPECT_NEAR(bb[0], (p - 0.5) / det, 1e-6);
      EXPECT_NEAR(bb[1], (1.0 - 0.5) / det, 1e-6);
    } else {
      EXPECT_EQ(bb[0], 1.0);
      if (std::isnan(p)) {
        EXPECT_TRUE(std::isnan(bb[1]));
      } else {
        EXPECT_DOUBLE_EQ(bb[1], 0.5 / p);
      }
    }
  }
}

TEST(PackedSymSolve, RandomPositiveDefiniteSystemsMatchLapack) {
  std::mt19937_64 rng(11);
  for (i8 n : {2, 3, 5, 12, 25}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    auto A = random_vector(rng, npacked(n));
    for (i8 i = 1; i <= n; ++i) A[static_cast<std::size_t>(at(i, i))] = n + std::abs(A[static_cast<std::size_t>(at(i, i))]);
    const auto b = random_vector(rng, n);
    // LAPACK: the packed lower triangle by rows is the upper triangle by columns.
    auto Ap = A, z = b;
    std::vector<lapack_int> ipiv(static_cast<std::size_t>(n));
    lapack_int nn = static_cast<lapack_int>(n), one = 1, info = 0;
    char up = 'U';
    LAPACK_dspsv(&up, &nn, &one, Ap.data(), ipiv.data(), z.data(), &nn, &info);
    ASSERT_EQ(info, 0);
    auto As = A, bs = b;
    PACKED_SYM_SOLVE(bs.data(), As.data(), n);
    for (i8 i = 0; i < n; ++i) EXPECT_NEAR(bs[static_cast<std::size_t>(i)], z[static_cast<std::size_t>(i)], 1e-12);
  }
}

TEST(W7KEMM, MatchesDenseSandwich) {
  std::mt19937_64 rng(3);
  const auto S0 = random_vector(rng, npacked(3));
  const auto Sd = unpack(S0, 3);
  std::vector<wp> I{1, 0, 0, 0, 1, 0, 0, 0, 1}, M = random_vector(rng, 9);
  ERROR_HANDLER eh;
  auto S = S0;
  W7KEMM(eh, I.data(), S.data(), 3);
  EXPECT_LE(packed_vs_dense(S.data(), Sd, 3), 1e-15);

  std::vector<wp> D{2, 0, 0, 3}, S2{1.0, 2.0, 4.0};
  W7KEMM(eh, D.data(), S2.data(), 2);
  EXPECT_EQ(S2, (std::vector<wp>{4.0, 12.0, 36.0}));

  S = S0;
  W7KEMM(eh, M.data(), S.data(), 3);
  std::vector<wp> Mt(9);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) Mt[static_cast<std::size_t>(j * 3 + i)] = M[static_cast<std::size_t>(i * 3 + j)];
  EXPECT_LE(packed_vs_dense(S.data(), multiply(multiply(M, Sd, 3), Mt, 3), 3), 1e-14);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(W7KEMM, AllocationFailureLeavesMatrix) {
  // The result and the work vector each fail in turn; a first call sets the
  // handler up so that only the routine's own requests are counted.
  for (int nth : {1, 2}) {
    ERROR_HANDLER eh;
    std::vector<wp> M{2, 0, 0, 3}, S{1.0, 2.0, 4.0};
    W7KEMM(eh, M.data(), S.data(), 0);
    inject_allocation_failure(nth);
    W7KEMM(eh, M.data(), S.data(), 2);
    inject_allocation_failure(0);
    EXPECT_EQ(S, (std::vector<wp>{1.0, 2.0, 4.0}));
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
    EXPECT_EQ(eh.message(1).iv, 3);
    EXPECT_EQ(eh.message(1).routine, "W7KEMM");
    EXPECT_EQ(eh.message(1).message, "Memory allocation failure, failed to allocate memory of size 3");
    EXPECT_TRUE(eh.terminate);
  }
}

}  // namespace
}  // namespace miv
