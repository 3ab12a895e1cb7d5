/*
 * Checks W7KSMIGE, which overwrites a packed symmetric matrix with its generalised inverse and
 * reports the log determinant, two counts and a code for each index. A test builds a Dense matrix,
 * run packs it and makes the call, and expect_generalised_inverse compares the Result with a dense
 * inverse of the rows and columns that were kept. The codes tie these steps together: 0 marks a
 * dropped index, and the other values tell how its pivot was taken. Dense is indexed from 1, while
 * the packed array and the codes are plain vectors indexed from 0.
 */
#include "numeric/packed/packed_generalised_inverse.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "../../support/dense_reference.hpp"
#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

using testref::Dense;

struct Result {
  std::vector<wp> a;
  // The start values are ones that no test expects back from a successful call, so an output left
  // unset fails the comparisons.
  wp logdet = -99.0;
  i8 nzero = -1, nneg = -1;
  std::vector<i8> codes;
};

// r.a goes in as the packed input and comes back as the inverse, while m stays intact for the
// later comparison. EXPECT is used because gtest's ASSERT macros cannot stand in a function that
// returns a value.
Result run(const Dense& m) {
  ERROR_HANDLER eh;
  Result r;
  r.a = testref::pack(m);
  W7KSMIGE(eh, r.a, r.logdet, r.nzero, m.n, r.nneg, &r.codes);
  EXPECT_FALSE(eh.terminate);
  EXPECT_EQ(eh.n_messages, 0);
  return r;
}

Dense identity(i8 n) {
  Dense d(n);
  for (i8 i = 1; i <= n; ++i) d(i, i) = 1.0;
  return d;
}

// Q diag(lambda) Q with Q = I - 2vv'/v'v a random reflector: a dense
// symmetric matrix of known spectrum, so of bounded condition.
Dense with_spectrum(const std::vector<wp>& lambda, std::mt19937_64& gen) {
  const i8 n = static_cast<i8>(lambda.size());
  std::normal_distribution<wp> nd;
  std::vector<wp> v(static_cast<std::size_t>(n));
  wp vv = 0.0;
  for (wp& x : v) {
    x = nd(gen);
    vv += x * x;
  }
  // Q is both symmetric and orthogonal, so the product below has the entries of lambda as its
  // eigenvalues, up to rounding. With all |lambda| in [1, 3] the condition number is at most 3.
  Dense q = identity(n);
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= n; ++j) q(i, j) -= 2.0 * v[i - 1] * v[j - 1] / vv;
  Dense m(n);
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= n; ++j) {
      wp s = 0.0;
      for (i8 k = 1; k <= n; ++k) s += q(i, k) * lambda[k - 1] * q(j, k);
      m(i, j) = s;
    }
  return m;
}

// Symmetric elimination preserves the number of negative eigenvalues (Sylvester's law of inertia),
// so this gives an independent value for nneg when no index is dropped.
i8 negative_eigenvalues(const Dense& m) {
  i8 c = 0;
  for (wp e : testref::eigenvalues(m)) c += e < 0.0 ? 1 : 0;
  return c;
}

// The result against the LAPACK inverse of the input restricted to the
// indices kept (code != 0); dropped rows and columns must be zero.
void expect_generalised_inverse(const Dense& m, const Result& r, const std::string& what) {
  // Holds 1-based indices in ascending order. Codes 1, 1, 0, 1, 1 give kept = 1, 2, 4, 5, so
  // sub(3, 4) is m(4, 5).
  std::vector<i8> kept;
  for (i8 i = 1; i <= m.n; ++i)
    if (r.codes[static_cast<std::size_t>(i - 1)] != 0) kept.push_back(i);
  const i8 nk = static_cast<i8>(kept.size());
  Dense sub(nk);
  for (i8 p = 1; p <= nk; ++p)
    for (i8 q = 1; q <= nk; ++q) sub(p, q) = m(kept[p - 1], kept[q - 1]);
  const Dense got = testref::unpack(r.a, m.n);
  if (nk > 0) {
    const Dense inv = testref::inverse(sub);
    const wp scale = testref::max_abs(inv);
    wp err = 0.0;
    for (i8 p = 1; p <= nk; ++p)
      for (i8 q = 1; q <= nk; ++q) err = std::max(err, std::abs(got(kept[p - 1], kept[q - 1]) - inv(p, q)));
    EXPECT_LE(err, 1e-9 * scale) << what;
    // The logarithm is of |det|, since pivots may be negative. The tolerance is relative for a
    // large logdet and absolute once |logdet| is below 1.
    EXPECT_NEAR(r.logdet, testref::log_abs_det(sub), 1e-9 * std::max(1.0, std::abs(r.logdet))) << what;
  } else {
    EXPECT_EQ(r.logdet, 0.0) << what;
  }
  for (i8 i = 1; i <= m.n; ++i)
    if (r.codes[static_cast<std::size_t>(i - 1)] == 0)
      for (i8 j = 1; j <= m.n; ++j) EXPECT_EQ(got(i, j), 0.0) << what << " dropped " << i << ", " << j;
  EXPECT_EQ(r.nzero, m.n - nk) << what;
}

TEST(W7KSMIGE, SmallCasesGiveTheirPivotsCountsAndInverse) {
  {  // Order 1.
    Dense m(1);
    m(1, 1) = 5.0;
    const Result r = run(m);
    EXPECT_DOUBLE_EQ(r.a[0], 0.2);
    EXPECT_DOUBLE_EQ(r.logdet, std::log(5.0));
    EXPECT_EQ(r.nzero, 0);
    EXPECT_EQ(r.nneg, 0);
  }
  {  // A numerically zero diagonal among ones is dropped.
    Dense m = identity(5);
    m(3, 3) = 1e-13;
    const Result r = run(m);
    EXPECT_EQ(r.codes, (std::vector<i8>{1, 1, 0, 1, 1}));
    expect_generalised_inverse(m, r, "tiny diagonal");
  }
  {  // A zero matrix: everything dropped.
    const Result r = run(Dense(4));
    EXPECT_EQ(r.nzero, 4);
    EXPECT_EQ(r.logdet, 0.0);
    EXPECT_EQ(r.codes, (std::vector<i8>(4, 0)));
    for (wp v : r.a) EXPECT_EQ(v, 0.0);
  }
  {  // A negative diagonal below index 10, coupled to its neighbours.
    Dense m = identity(6);
    m(4, 4) = -2.0;
    m(4, 5) = m(5, 4) = 0.3;
    // Eliminating from the last index down, pivot 4 becomes -2 - 0.3^2 = -2.09, and pivot 2
    // becomes 1 + 0.16 / 2.09, still positive. One negative pivot remains.
    m(2, 4) = m(4, 2) = -0.4;
    const Result r = run(m);
    EXPECT_EQ(r.nneg, 1);
    EXPECT_EQ(r.codes[3], -1);
    expect_generalised_inverse(m, r, "negative diagonal");
  }
  {  // An indefinite 2x2 at 10-11 with positive diagonals: two 1x1 pivots.
    Dense m = identity(11);
    // Index 11 is taken first with pivot 1, which leaves 1 - 2 * 2 / 1 = -3 at index 10. Hence
    // code 1 at 11 and -1 at 10.
    m(10, 11) = m(11, 10) = 2.0;
    const Result r = run(m);
    EXPECT_EQ(r.codes[9], -1);
    EXPECT_EQ(r.codes[10], 1);
    EXPECT_EQ(r.nneg, 1);
    expect_generalised_inverse(m, r, "indefinite 2x2");
  }
  {  // Positive definite of order 20: 4x4 blocks at 17-20, 13-16 and 9-12.
    Dense m(20);
    // Each off-diagonal element is at most 1/3, so the 19 in a row sum to less than 6.4 against a
    // diagonal of 21. This dominance makes the matrix positive definite.
    for (i8 i = 1; i <= 20; ++i)
      for (i8 j = 1; j <= 20; ++j) m(i, j) = i == j ? 21.0 : 1.0 / static_cast<wp>(i + j);
    const Result r = run(m);
    const std::vector<i8> want = {1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 3, 4, 3, 3, 3, 4, 3, 3, 3, 4};
    EXPECT_EQ(r.codes, want);
    EXPECT_EQ(r.nneg, 0);
    expect_generalised_inverse(m, r, "positive definite 20");
  }
}

// A 4x4 block at 10-13 whose Schur complement is negative definite:
// eigenvalues 3, 3, -1, -1.  The block passes every pivot test, so its two
// negative directions must come from the Schur block.
TEST(W7KSMIGE, CountsNegativeDirectionsOfAnAcceptedSchurBlock) {
  Dense m = identity(13);
  // Indices 10 and 12 form the matrix (1, 2; 2, 1), as do 11 and 13. With 12-13 as the identity,
  // the Schur complement at 10-11 is diag(1 - 4, 1 - 4) = diag(-3, -3).
  m(10, 12) = m(12, 10) = 2.0;
  m(11, 13) = m(13, 11) = 2.0;
  const Result r = run(m);
  EXPECT_EQ(r.codes[9], 3);
  EXPECT_EQ(r.codes[12], 4);
  EXPECT_EQ(r.nneg, 2);
  EXPECT_EQ(r.nneg, negative_eigenvalues(m));
  expect_generalised_inverse(m, r, "negative definite Schur block");
}

TEST(W7KSMIGE, RandomMatricesMatchLapack) {
  std::mt19937_64 gen(174);
  std::normal_distribution<wp> nd;
  for (i8 n : {12, 13, 31, 57, 120, 400}) {
    for (int kind = 0; kind < 3; ++kind) {
      // 0: positive definite, 1: indefinite, 2: rank deficient (rank n - n/5).
      const i8 r = kind == 2 ? n - n / 5 : n;
      Dense b(n);
      // Columns of b past r stay zero, so b b' has rank r. For n = 12 and kind 2, r = 10 and two
      // indices must be dropped.
      for (i8 i = 1; i <= n; ++i)
        for (i8 j = 1; j <= r; ++j) b(i, j) = nd(gen);
      Dense m(n);
      for (i8 i = 1; i <= n; ++i)
        for (i8 j = 1; j <= n; ++j) {
          wp s = 0.0;
          for (i8 k = 1; k <= r; ++k) s += b(i, k) * b(j, k);
          m(i, j) = s;
        }
      if (kind == 0)
        for (i8 i = 1; i <= n; ++i) m(i, i) += 1.0;
      if (kind == 1) {  // a third of the spectrum in [-3, -1], the rest in [1, 3]
        std::uniform_real_distribution<wp> ud(1.0, 3.0);
        std::vector<wp> lambda(static_cast<std::size_t>(n));
        for (i8 i = 0; i < n; ++i) lambda[i] = (i % 3 == 0 ? -1.0 : 1.0) * ud(gen);
        m = with_spectrum(lambda, gen);
      }
      const std::string what = "n=" + std::to_string(n) + " kind=" + std::to_string(kind);
      const Result res = run(m);
      expect_generalised_inverse(m, res, what);
      if (kind == 2) EXPECT_EQ(res.nzero, n - r) << what;
      // With dropped indices, the eigenvalues near zero have signs set by rounding, so the counts
      // are compared only at full rank.
      if (res.nzero == 0) EXPECT_EQ(res.nneg, negative_eigenvalues(m)) << what;
      if (kind == 0) EXPECT_EQ(res.nneg, 0) << what;
      if (kind == 1) EXPECT_GT(res.nneg, 0) << what;
    }
  }
}

TEST(W7KSMIGE, ThreadCountDoesNotChangeTheResult) {
  const i8 n = 300;
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<wp> ud(1.0, 4.0);
  std::vector<wp> lambda(static_cast<std::size_t>(n));
  for (i8 i = 0; i < n; ++i) lambda[i] = (i % 7 == 0 ? -1.0 : 1.0) * ud(gen);  // negative pivots among blocks
  const Dense m = with_spectrum(lambda, gen);
  // The thread setting outlasts the test, so it is put back before the results are compared.
  const int saved = omp_get_max_threads();
  std::vector<Result> runs;
  for (int t : {1, 2, 4}) {
    omp_set_num_threads(t);
    runs.push_back(run(m));
  }
  omp_set_num_threads(saved);
  for (std::size_t k = 1; k < runs.size(); ++k) {
    // Equality is exact: the thread count may not alter even the last bit.
    EXPECT_EQ(runs[k].a, runs[0].a);
    EXPECT_EQ(runs[k].logdet, runs[0].logdet);
    EXPECT_EQ(runs[k].codes, runs[0].codes);
  }
  expect_generalised_inverse(m, runs[0], "threads");
}

TEST(W7KSMIGE, EmptyOrderAndAllocationFailure) {
  ERROR_HANDLER eh;
  std::vector<wp> a = {4.0, 2.0, 3.0};
  wp ld = -5.0;
  i8 nz = -5, nn = -5;
  W7KSMIGE(eh, a, ld, nz, 0, nn);
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_EQ(ld, 0.0);
  EXPECT_EQ(nz, 0);
  EXPECT_EQ(nn, 0);
  // The sentinels are set again, so the checks after the failed call can show that ld, nz and the
  // matrix were left as they were.
  ld = -5.0, nz = -5, nn = -5;
  inject_allocation_failure(1);
  W7KSMIGE(eh, a, ld, nz, 2, nn);
  inject_allocation_failure(0);
  EXPECT_TRUE(eh.terminate);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  EXPECT_EQ(eh.message(1).iv, 3);
  EXPECT_EQ(a, (std::vector<wp>{4.0, 2.0, 3.0}));
  EXPECT_EQ(ld, -5.0);
  EXPECT_EQ(nz, -5);
}

}  // namespace
}  // namespace miv
