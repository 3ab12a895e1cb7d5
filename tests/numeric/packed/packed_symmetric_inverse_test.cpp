/*
 * Checks W7KSMI, which inverts a packed symmetric matrix and leaves out dependent rows, against
 * hand-computed results and a dense reference. Cases without errors go through run, which loads
 * the in-out arguments, calls the routine with a new error handler and returns what it left
 * behind. The random test ties modes 0, -98 and -100 to one another. The allocation test calls the
 * routine directly, since run expects no error message.
 */
#include "numeric/packed/packed_symmetric_inverse.hpp"

#include <gtest/gtest.h>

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
  wp logdet = -99.0;
  std::vector<i8> rows, pivots;
  i8 dropped = 0, rank = 0, negative = -99;
};

// Row numbers start at 1, so an entry still holding this value was not written; the cases of modes
// -98 and -99 rely on that.
constexpr i8 kUnset = -7;

Result run(std::vector<wp> a, i8 n, i8 mode) {
  ERROR_HANDLER eh;
  Result r;
  r.a = std::move(a);
  r.rows.assign(static_cast<std::size_t>(std::max<i8>(n, 1)), kUnset);
  r.pivots.assign(static_cast<std::size_t>(std::max<i8>(n, 1)), kUnset);
  // This argument brings the mode in and takes the number of dropped rows out; rank likewise goes
  // in as n, so both must be set for each call.
  r.dropped = mode;
  r.rank = n;
  W7KSMI(eh, r.a, r.logdet, r.rows, r.pivots, r.dropped, n, r.rank, r.negative);
  EXPECT_FALSE(eh.terminate);
  EXPECT_EQ(eh.n_messages, 0);
  return r;
}

struct SmallCase {
  std::string name;
  i8 n;
  std::vector<wp> a;
  i8 mode;
  std::vector<wp> result;
  wp logdet;
  std::vector<i8> rows, pivots;
  i8 dropped, rank, negative;
};

TEST(W7ksmi, SmallCasesFromClosedForms) {
  // With both diagonal elements 1e-3 the second pivot is 1e-3 - b*b/1e-3; putting b*b = 1e-6 -
  // 1e-3*2e-10 leaves 2e-10.
  const wp b_kept = std::sqrt(1e-6 - 1e-3 * 2e-10);  // second pivot 2e-10, above 1e-10
  const wp b_drop = std::sqrt(1e-6 - 1e-3 * 5e-11);  // second pivot 5e-11, below it
  // Rank 2 of 3: row 2 equals row 1; row 3 is interchanged into place 2.
  const std::vector<wp> rank2{1, 1, 1, 2, 2, 5};
  // Triangles are stored by rows, so {4, 2, 3} has determinant 4*3 - 2*2 = 8 and inverse {3, -2,
  // 4}/8. In rank2 the kept rows 1 and 3 form {1, 2, 5} with determinant 1, hence {5, -2, 1}: mode
  // 0 packs it to the front, mode -100 leaves it at (1,1), (3,1) and (3,3).
  const std::vector<SmallCase> cases{
      {"positive definite", 2, {4, 2, 3}, 0, {3.0 / 8, -2.0 / 8, 4.0 / 8}, std::log(8.0), {1, 2}, {1, 2}, 0, 2, 0},
      {"one negative pivot", 2, {1, 2, 1}, 0, {-1.0 / 3, 2.0 / 3, -1.0 / 3}, std::log(3.0), {1, 2}, {1, 2}, 0, 2, 1},
      {"tiny scalar dropped", 1, {5e-8}, 0, {0.0}, 0.0, {1}, {1}, 1, 0, 0},
      {"zero first diagonal", 2, {0, 1, 2}, 0, {-2, 1, 0}, 0.0, {1, 2}, {2, 1}, 0, 2, -2},
      {"zero first diagonal, singular", 2, {0, 0, 1}, 0, {1, 0, 0}, 0.0, {2, 1}, {1, 2}, 1, 1, -1},
      {"rank 2 of 3", 3, rank2, 0, {5, -2, 1, 0, 0, 0}, 0.0, {1, 3, 2}, {2, 1, 3}, 1, 2, -1},
      {"rank 2 of 3, generalised", 3, rank2, -100, {5, 0, 0, -2, 0, 1}, 0.0, {1, 2, 3}, {2, 1, 3}, 1, 3, -1},
      {"unknown mode acts as 0", 3, rank2, 7, {5, -2, 1, 0, 0, 0}, 0.0, {1, 3, 2}, {2, 1, 3}, 1, 2, -1},
      {"rank 2 of 3, factors", 3, rank2, -98, {1, 2, 1, 1, 2, 1}, 0.0, {1, 3, 2},
       {kUnset, kUnset, kUnset}, 1, 2, -1},
      {"rank 2 of 3, inverted factors", 3, rank2, -99, {1, -2, 1, 1, 2, 1}, 0.0, {1, 3, 2},
       {kUnset, 1, 3}, 1, 2, -1},
      {"small diagonal lowers the tolerance", 2, {1e-3, b_kept, 1e-3}, -98, {1e-3, b_kept / 1e-3, 2e-10},
       std::log(1e-3 * 2e-10), {1, 2}, {kUnset, kUnset}, 0, 2, 0},
      {"pivot below the lowered tolerance", 2, {1e-3, b_drop, 1e-3}, 0, {1e3, 0, 0}, std::log(1e-3), {1, 2},
       {2, 1}, 1, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = run(c.a, c.n, c.mode);
    ASSERT_EQ(r.a.size(), c.result.size());
    for (std::size_t k = 0; k < c.result.size(); ++k)
      EXPECT_NEAR(r.a[k], c.result[k], 1e-9 * std::max(1.0, std::abs(c.result[k]))) << k;
    EXPECT_NEAR(r.logdet, c.logdet, 1e-9);
    EXPECT_EQ(r.rows, c.rows);
    EXPECT_EQ(r.pivots, c.pivots);
    EXPECT_EQ(r.dropped, c.dropped);
    EXPECT_EQ(r.rank, c.rank);
    EXPECT_EQ(r.negative, c.negative);
  }
}

TEST(W7ksmi, EmptyOrderAndAllocationFailure) {
  Result r = run({}, 0, 0);
  EXPECT_EQ(r.logdet, 0.0);
  EXPECT_EQ(r.dropped, 0);
  EXPECT_EQ(r.negative, 0);
  EXPECT_EQ(r.rank, 0);

  ERROR_HANDLER eh;
  std::vector<wp> a{4, 2, 3};
  std::vector<i8> rows(2, kUnset), piv(2, kUnset);
  wp ld = -5.0;
  i8 mode = 0, n = 2, neg = -5;
  {
    // A first call sets the handler up, so that the failure hits the buffer.
    std::vector<wp> b = a;
    W7KSMI(eh, b, ld, rows, piv, mode, 2, n, neg);
    ASSERT_EQ(eh.n_messages, 0);
    // The first call wrote to these arguments, so the sentinels go back in; otherwise the checks
    // below could not tell an untouched output from an earlier result.
    ld = -5.0, mode = 0, n = 2, neg = -5;
    rows.assign(2, kUnset);
  }
  inject_allocation_failure(1);
  W7KSMI(eh, a, ld, rows, piv, mode, 2, n, neg);
  inject_allocation_failure(0);
  EXPECT_TRUE(eh.terminate);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  // The reported value is the order 2, not the packed length 3.
  EXPECT_EQ(eh.message(1).iv, 2);
  EXPECT_EQ(a, (std::vector<wp>{4, 2, 3}));
  EXPECT_EQ(ld, -5.0);
  EXPECT_EQ(rows, (std::vector<i8>{kUnset, kUnset}));
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(neg, -5);
}

// Random symmetric matrices of three families, checked against LAPACK.
Dense random_matrix(std::mt19937_64& rng, i8 n, int family, i8& rank) {
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  Dense a(n);
  rank = n;
  if (family == 0) {  // positive definite
    Dense b(n);
    for (auto& x : b.v) x = u(rng);
    for (i8 i = 1; i <= n; ++i)
      for (i8 j = 1; j <= n; ++j) {
        for (i8 k = 1; k <= n; ++k) a(i, j) += b(i, k) * b(j, k);
        // B B' has no negative eigenvalue, so this shift keeps them at 0.5 or more, up to
        // rounding, and no row is dropped.
        if (i == j) a(i, j) += 0.5;
      }
  } else if (family == 1) {  // diagonally dominant, diagonal of both signs
    for (i8 i = 1; i <= n; ++i)
      for (i8 j = 1; j < i; ++j) a(i, j) = a(j, i) = u(rng);
    for (i8 i = 1; i <= n; ++i) {
      // Starting at 1 makes each diagonal element exceed the summed magnitudes of the rest of its
      // row by 1, so the matrix is non-singular whatever the signs and has rank n.
      wp s = 1.0;
      for (i8 j = 1; j <= n; ++j)
        if (j != i) s += std::abs(a(i, j));
      a(i, i) = (u(rng) < 0 ? -s : s);
    }
  } else {  // B B' with B of n x k, k < n
    rank = std::max<i8>(1, n / 2);
    Dense b(n);
    for (i8 i = 1; i <= n; ++i)
      for (i8 k = 1; k <= rank; ++k) b(i, k) = u(rng) + (i == k ? 2.0 : 0.0);
    for (i8 i = 1; i <= n; ++i)
      for (i8 j = 1; j <= n; ++j)
        for (i8 k = 1; k <= rank; ++k) a(i, j) += b(i, k) * b(j, k);
  }
  return a;
}

// idx holds row numbers from 1 and its order is kept, so it can permute rows as well as select
// them, as the pivot-order check needs.
Dense block(const Dense& a, const std::vector<i8>& idx) {
  Dense b(static_cast<i8>(idx.size()));
  for (i8 i = 1; i <= b.n; ++i)
    for (i8 j = 1; j <= b.n; ++j) b(i, j) = a(idx[static_cast<std::size_t>(i - 1)], idx[static_cast<std::size_t>(j - 1)]);
  return b;
}

TEST(W7ksmi, AgreesWithLapackOnRandomMatrices) {
  std::mt19937_64 rng(20261216);
  for (i8 n : {1, 2, 3, 5, 8, 13, 27, 60}) {
    for (int family = 0; family < 3; ++family) {
      SCOPED_TRACE("n=" + std::to_string(n) + " family=" + std::to_string(family));
      i8 expected_rank = 0;
      const Dense a = random_matrix(rng, n, family, expected_rank);
      const std::vector<wp> packed = testref::pack(a);

      const Result r0 = run(packed, n, 0);
      // These assertions are fatal because the slices below use rank and dropped as offsets.
      ASSERT_EQ(r0.rank, expected_rank);
      ASSERT_EQ(r0.dropped, n - expected_rank);
      const std::vector<i8> kept(r0.rows.begin(), r0.rows.begin() + r0.rank);
      for (std::size_t k = 1; k < kept.size(); ++k) EXPECT_LT(kept[k - 1], kept[k]);
      // The pivot record holds the dropped rows and then the kept ones.
      std::vector<i8> all(r0.pivots);
      std::sort(all.begin(), all.end());
      for (i8 k = 1; k <= n; ++k) EXPECT_EQ(all[static_cast<std::size_t>(k - 1)], k);
      std::vector<i8> kept_from_record(r0.pivots.begin() + r0.dropped, r0.pivots.end());
      std::sort(kept_from_record.begin(), kept_from_record.end());
      EXPECT_EQ(kept_from_record, kept);

      const Dense kb = block(a, kept);
      const Dense inv = testref::unpack(r0.a, r0.rank);
      const Dense prod = testref::multiply(inv, kb);
      Dense eye(r0.rank);
      for (i8 k = 1; k <= r0.rank; ++k) eye(k, k) = 1.0;
      EXPECT_LT(testref::max_abs_diff(prod, eye), 1e-9 * std::max(1.0, testref::max_abs(inv) * testref::max_abs(kb)));
      // A reduced inverse of order 2 fills 3 packed places; at n = 5 the other 12 must be exactly
      // zero.
      for (std::size_t q = static_cast<std::size_t>(r0.rank * (r0.rank + 1) / 2); q < r0.a.size(); ++q)
        EXPECT_EQ(r0.a[q], 0.0);

      // The log magnitudes of the eigenvalues add up to ln|det|, and by Sylvester's law of inertia
      // as many eigenvalues as pivots are negative.
      const std::vector<wp> ev = testref::eigenvalues(kb);
      wp logdet = 0.0;
      i8 neg = 0;
      for (wp x : ev) {
        logdet += std::log(std::abs(x));
        if (x < 0) ++neg;
      }
      EXPECT_NEAR(r0.logdet, logdet, 1e-9 * std::max(1.0, std::abs(logdet)));
      // A negative value is the count stored as -(count + 1), so a count of 0 can be marked too:
      // -1 means 0 and -2 means 1. In the table it appears where elimination leaves the input
      // order.
      const i8 c = r0.negative < 0 ? -r0.negative - 1 : r0.negative;
      EXPECT_EQ(c, neg);

      // The factors rebuild the matrix permuted to pivot order.
      const Result r98 = run(packed, n, -98);
      EXPECT_EQ(r98.rank, r0.rank);
      EXPECT_EQ(r98.negative, r0.negative);
      // In mode -98 rows lists the kept rows in pivot order, not ascending as in mode 0.
      const std::vector<i8> order(r98.rows.begin(), r98.rows.begin() + r98.rank);
      const Dense pa = block(a, order);
      Dense ldl(r98.rank);
      auto at = [&](i8 i, i8 j) { return r98.a[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)]; };
      for (i8 i = 1; i <= r98.rank; ++i)
        for (i8 j = 1; j <= r98.rank; ++j)
          for (i8 k = 1; k <= std::min(i, j); ++k) {
            // The packed diagonal holds D, so the unit diagonal of L is filled in here. For the
            // table's factors {1, 2, 1}, ldl(2,2) = 2*1*2 + 1*1*1 = 5, the diagonal element of row
            // 3.
            const wp li = (k == i) ? 1.0 : at(i, k);
            const wp lj = (k == j) ? 1.0 : at(j, k);
            ldl(i, j) += li * at(k, k) * lj;
          }
      EXPECT_LT(testref::max_abs_diff(ldl, pa), 1e-9 * std::max(1.0, testref::max_abs(pa)));

      // The generalised inverse is mode 0 placed at the input positions.
      const Result r100 = run(packed, n, -100);
      EXPECT_EQ(r100.rank, n);
      EXPECT_EQ(r100.dropped, r0.dropped);
      const Dense g = testref::unpack(r100.a, n);
      for (i8 i = 1; i <= n; ++i) EXPECT_EQ(r100.rows[static_cast<std::size_t>(i - 1)], i);
      // pos gives an input row its place in the reduced inverse, or 0 if it was dropped; kept rows
      // {1, 3} give 1, 0, 2, so g(3,1) is compared with inv(2,1).
      std::vector<i8> pos(static_cast<std::size_t>(n + 1), 0);
      for (i8 k = 1; k <= r0.rank; ++k) pos[static_cast<std::size_t>(kept[static_cast<std::size_t>(k - 1)])] = k;
      for (i8 i = 1; i <= n; ++i)
        for (i8 j = 1; j <= n; ++j) {
          const i8 pi = pos[static_cast<std::size_t>(i)], pj = pos[static_cast<std::size_t>(j)];
          const wp want = (pi > 0 && pj > 0) ? inv(pi, pj) : 0.0;
          EXPECT_NEAR(g(i, j), want, 1e-12 * std::max(1.0, std::abs(want)));
        }
    }
  }
}

}  // namespace
}  // namespace miv
