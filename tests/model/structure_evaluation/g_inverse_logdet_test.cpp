#include <gtest/gtest.h>

#include <cmath>
#include <lapack.h>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "model/structure_evaluation/g_inverse_logdet.hpp"

namespace miv {
namespace {

// Log-determinant of a positive-definite packed matrix through LAPACK's Cholesky.
wp lapack_logdet(const std::vector<wp>& p, i8 n) {
  std::vector<wp> a(static_cast<std::size_t>(n * n), 0.0);
  std::size_t q = 0;
  for (i8 i = 0; i < n; ++i)
    for (i8 j = 0; j <= i; ++j) a[static_cast<std::size_t>(j * n + i)] = p[q++];
  const lapack_int ln = static_cast<lapack_int>(n);
  lapack_int info = 0;
  LAPACK_dpotrf("L", &ln, a.data(), &ln, &info);
  EXPECT_EQ(info, 0);
  wp s = 0.0;
  for (i8 i = 0; i < n; ++i) s += 2.0 * std::log(a[static_cast<std::size_t>(i * n + i)]);
  return s;
}

i8 warnings(const ERROR_HANDLER& eh) {
  i8 c = 0;
  for (i8 m = 1; m <= eh.n_messages; ++m)
    if (eh.message(m).message.starts_with("GIV matrix not positive definite: Negative pivots")) ++c;
  return c;
}

TEST(W7KVSD9, LogDeterminantRankAndTheNegativePivotWarning) {
  struct Case {
    const char* what;
    i8 n;
    std::vector<wp> g;
    i8 status, rank, warnings;
    bool positive_definite;
  };
  const std::vector<Case> cases{
      {"positive definite", 3, {4, 2, 5, 1, 3, 6}, 0, 3, 0, true},
      {"positive definite, order 1", 1, {2.5}, 0, 1, 0, true},
      // Pivots 1 and -3: one negative pivot, warned once over two calls.
      {"one negative eigenvalue", 2, {1, 2, 1}, 0, 2, 1, false},
      // Row 2 is zero: it is exchanged with row 3 and then dropped; the
      // interchange alone is no negative pivot, so there is no warning.
      {"zero row", 3, {2, 0, 0, 1, 0, 2}, 1, 2, 0, false},
      // Semi-definite: rows 1 and 2 are equal.
      {"repeated row", 3, {1, 1, 1, 0, 0, 1}, 1, 2, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<wp> g0 = c.g;
    ERROR_HANDLER eh;
    i8 n = c.n, status = 5;
    wp logdet = 99.0;
    W7KVSD9(eh, n, c.g, logdet, status);
    ASSERT_FALSE(eh.terminate);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(n, c.rank);
    EXPECT_EQ(c.g, g0);
    if (c.positive_definite) {
      EXPECT_NEAR(logdet, lapack_logdet(c.g, c.n), 1e-13);
    }
    // A later iteration checks the matrix again: no second copy of the Warning.
    n = c.n;
    W7KVSD9(eh, n, c.g, logdet, status);
    EXPECT_EQ(warnings(eh), c.warnings);
    if (c.warnings > 0) {
      EXPECT_EQ(eh.message(1).etype, ETYPE_WARNING);
      EXPECT_NEAR(logdet, std::log(3.0), 1e-14);
    } else {
      EXPECT_EQ(eh.n_messages, 0);
    }
  }
}

TEST(W7KVSD9, AllocationFailureLeavesTheStatusAtFactorsMode) {
  const std::vector<wp> g{4, 2, 5, 1, 3, 6};
  ERROR_HANDLER eh;
  EHT_PUSH_ROUTINE(eh, "TEST");  // sets the handler up before the injection
  i8 n = 3, status = 5;
  wp logdet = 0.0;
  inject_allocation_failure(1);
  W7KVSD9(eh, n, g, logdet, status);
  inject_allocation_failure(0);
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(eh.n_messages).ecode, ehc_alloc_fail);
  EXPECT_EQ(eh.message(eh.n_messages).iv, 6);
  EXPECT_EQ(status, -98);
  EXPECT_EQ(n, 3);
}

}  // namespace
}  // namespace miv
