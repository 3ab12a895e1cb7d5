/*
 * Tests SMILM, which replaces a packed positive definite matrix by its inverse and returns the
 * log-determinant, or computes only the latter on request. Hand-worked cases cover tiny, empty and
 * indefinite input, and random matrices are compared with a reference inverse. Further checks
 * cover what must stay unchanged: the matrix in log-determinant mode and after failures, and the
 * caller's thread count.
 */
#include "relmat/dense/packed_cholesky_inverse.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "../../support/dense_reference.hpp"

namespace miv {
namespace {

TEST(Smilm, InverseLogDeterminantAndFailedMinor) {
  struct Case {
    std::vector<wp> a;
    i8 n;
    bool only;
    std::vector<wp> result;
    wp log_det;
    i8 info;
  };
  // For {4, 2, 3} the determinant is 4 * 3 - 2 * 2 = 8 and the inverse is (3, -2; -2, 4) / 8. In
  // {1, 2, 1} the second leading minor is 1 - 4 = -3, so info is 2, the log-determinant 0 and the
  // matrix stays as given.
  const std::vector<Case> cases{
      {{}, 0, false, {}, 0.0, 0},
      {{4}, 1, false, {0.25}, std::log(4.0), 0},
      {{4, 2, 3}, 2, false, {0.375, -0.25, 0.5}, std::log(8.0), 0},
      {{4, 2, 3}, 2, true, {4, 2, 3}, std::log(8.0), 0},
      {{1, 2, 1}, 2, false, {1, 2, 1}, 0.0, 2},
  };
  for (const auto& c : cases) {
    ERROR_HANDLER eh;
    std::vector<wp> a = c.a;
    // Neither -1 here nor -7 below is an expected result, so an output the routine fails to set is
    // noticed, even for order 0.
    wp ld = -1.0;
    i8 info = -7;
    SMILM(eh, a, c.n, ld, c.only, info);
    EXPECT_EQ(eh.n_messages, 0);
    EXPECT_EQ(info, c.info);
    EXPECT_NEAR(ld, c.log_det, 1e-14);
    ASSERT_EQ(a.size(), c.result.size());
    for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], c.result[k], 1e-14);
  }
}

// A random symmetric positive definite matrix X X' + I of order n.
testref::Dense random_spd(i8 n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  testref::Dense x(n), a(n);
  for (auto& v : x.v) v = u(gen);
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= n; ++j) {
      // Starting the diagonal at 1 adds the identity. X X' has no negative eigenvalues, so those
      // of the sum are at least 1 and the factorisation cannot meet a failing minor.
      wp s = i == j ? 1.0 : 0.0;
      for (i8 k = 1; k <= n; ++k) s += x(i, k) * x(j, k);
      a(i, j) = s;
    }
  return a;
}

// Order 600 runs its copies and LAPACK steps with the threads the load
// allows, and gives the caller's count back.
TEST(Smilm, RandomMatricesAgreeWithLapackInverse) {
  const int threads = omp_get_max_threads();
  for (const i8 n : {1, 7, 60, 300, 600}) {
    const testref::Dense a = random_spd(n, static_cast<unsigned>(n));
    wp ref_ld = 0.0;
    const testref::Dense ref = testref::spd_inverse(a, &ref_ld);
    ASSERT_EQ(ref.n, n);
    std::vector<wp> p = testref::pack(a);
    const std::vector<wp> original = p;
    ERROR_HANDLER eh;
    wp ld = 0.0;
    i8 info = -1;
    // The log-determinant call must come first: it leaves p intact, so the same vector can then be
    // inverted in place.
    SMILM(eh, p, n, ld, true, info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(p, original) << "log_det_only must leave a bit for bit";
    // The floor of 1 keeps the tolerance usable when the log-determinant is near 0, as it can be
    // at order 1.
    EXPECT_NEAR(ld, ref_ld, 1e-10 * std::max<wp>(1.0, std::abs(ref_ld)));
    SMILM(eh, p, n, ld, false, info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(eh.n_messages, 0);
    EXPECT_NEAR(ld, ref_ld, 1e-10 * std::max<wp>(1.0, std::abs(ref_ld)));
    const testref::Dense got = testref::unpack(p, n);
    EXPECT_LT(testref::max_abs_diff(got, ref), 1e-12 * std::max<wp>(1.0, testref::max_abs(ref))) << "n = " << n;
    EXPECT_EQ(omp_get_max_threads(), threads);
  }
}

TEST(Smilm, AllocationFailureReportsWorkSizeAndKeepsMatrix) {
  std::vector<wp> a{4, 2, 3};
  ERROR_HANDLER eh;
  wp ld = -1.0;
  i8 info = 0;
  {  // the handler's own storage is taken first, so the next request is the work matrix
    std::vector<wp> none;
    SMILM(eh, none, 0, ld, false, info);
  }
  inject_allocation_failure(1);
  SMILM(eh, a, 2, ld, false, info);
  inject_allocation_failure(0);
  EXPECT_TRUE(eh.terminate);
  ASSERT_EQ(eh.n_messages, 1);
  // The reported size is that of the full square work matrix, 2 * 2 = 4, not the packed length 3.
  EXPECT_EQ(eh.message(1).iv, 4);
  // The preceding order 0 call set info to 0, so a nonzero value can only come from the refused
  // call.
  EXPECT_NE(info, 0);
  EXPECT_EQ(ld, 0.0);
  EXPECT_EQ(a, (std::vector<wp>{4, 2, 3}));
}

}  // namespace
}  // namespace miv
