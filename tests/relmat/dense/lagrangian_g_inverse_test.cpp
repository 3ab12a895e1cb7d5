/*
 * Tests W7KSMISG, which inverts a packed symmetric matrix held in an AINV_MTX and, for singular
 * input, appends rows to the inverse and raises its order. Each test fills a Result through invert
 * and reads the answer back at whatever order the routine left in the entry. The small cases pin
 * exact values, counts and message texts. The random cases check defining properties instead,
 * because a generalised inverse of a singular matrix is not unique.
 */
#include "relmat/dense/lagrangian_g_inverse.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "../random_symmetric.hpp"

namespace miv {
namespace {

struct Result {
  ERROR_HANDLER eh;
  AINV_MTX entry;
  // The start values of negative, added and reported match no expected result, so an output left
  // unset shows up. The -7 in seen works the other way: tests expect it to survive the call.
  i8 negative = -1, seen = -7, added = -1, reported = -1;
};

// Packed values are the lower triangle row by row, so {2, 1, 2} is the matrix with rows (2, 1) and
// (1, 2). Order and values are set afresh on each call because an earlier call may have augmented
// the entry; messages in r.eh are not cleared and accumulate.
void invert(Result& r, const std::vector<wp>& packed, i8 n, i8 empty_rows, wp tolerance = 1e-7) {
  r.entry.storage = storage_dense;
  r.entry.nrow = n;
  r.entry.AINV = fvector<wp>(packed);
  W7KSMISG(r.eh, r.entry, r.negative, r.seen, empty_rows, tolerance, r.added, r.reported);
}

// The length follows the order after the call: an entry augmented from 3 to 4 yields 4 * 5 / 2 =
// 10 values.
std::vector<wp> values(const Result& r) {
  return {r.entry.AINV.data(), r.entry.AINV.data() + r.entry.nrow * (r.entry.nrow + 1) / 2};
}

std::vector<std::string> texts(const ERROR_HANDLER& eh) {
  std::vector<std::string> t;
  for (i8 k = 1; k <= eh.n_messages; ++k) t.push_back(eh.message(k).message);
  return t;
}

void expect_values(const Result& r, const std::vector<wp>& want) {
  const std::vector<wp> got = values(r);
  // A fatal assertion leaves only this helper, not the calling test, but it keeps the loop from
  // reading past the shorter vector.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-14) << "position " << k + 1;
}

TEST(W7ksmisg, SmallCases) {
  {  // positive definite: the plain inverse, no message
    Result r;
    invert(r, {2, 1, 2}, 2, 0);
    EXPECT_EQ(r.eh.n_messages, 0);
    EXPECT_EQ(r.entry.nrow, 2);
    // The determinant is 2 * 2 - 1 * 1 = 3, hence 2/3 on the diagonal, -1/3 beside it and a
    // log-determinant of ln 3.
    expect_values(r, {2.0 / 3, -1.0 / 3, 2.0 / 3});
    EXPECT_NEAR(r.entry.logdet, std::log(3.0), 1e-14);
    EXPECT_EQ(r.negative, 0);
    EXPECT_EQ(r.added, 0);
    EXPECT_EQ(r.seen, -7);
  }
  {  // indefinite: one negative pivot, no augmentation
    Result r;
    invert(r, {1, 2, 1}, 2, 0);
    EXPECT_EQ(texts(r.eh), (std::vector<std::string>{
                               "0 singularities and 1 negative pivots found inverting the GRM matrix, the inverse "
                               "matrix has been augmented to order 2",
                               "singularity declared when |pivot| < 0.1E-06"}));
    EXPECT_EQ(r.eh.message(1).etype, ETYPE_NOTICE);
    EXPECT_EQ(r.eh.message(2).etype, ETYPE_CONTINUATION);
    EXPECT_FALSE(r.eh.terminate);
    EXPECT_EQ(r.entry.nrow, 2);
    expect_values(r, {-1.0 / 3, 2.0 / 3, -1.0 / 3});
    // The determinant is 1 - 4 = -3, so the logarithm is taken of its absolute value.
    EXPECT_NEAR(r.entry.logdet, std::log(3.0), 1e-14);
    EXPECT_EQ(r.negative, 1);
    EXPECT_EQ(r.reported, 1);
    EXPECT_EQ(r.added, 0);
  }
  {  // an empty second row: augmented to order 4, the added row points at it
    Result r;
    invert(r, {2, 0, -1e-37, 1, 0, 2}, 3, 1);
    EXPECT_EQ(texts(r.eh), (std::vector<std::string>{
                               "1 singularities and 0 negative pivots found inverting the GRM matrix, the inverse "
                               "matrix has been augmented to order 4",
                               "includes the 1 empty rows", "singularity declared when |pivot| < 0.1E-06"}));
    ASSERT_EQ(r.entry.nrow, 4);
    // Rows 1 and 3 alone form the matrix (2, 1; 1, 2) and get its inverse. Empty row 2 gets a
    // diagonal of 1, and the added row is (0, 1, 0, 0).
    expect_values(r, {2.0 / 3, 0, 1, -1.0 / 3, 0, 2.0 / 3, 0, 1, 0, 0});
    EXPECT_NEAR(r.entry.logdet, std::log(3.0), 1e-14);
    EXPECT_EQ(r.added, 1);
  }
  {  // all rows equal: one singularity, order 3
    Result r;
    invert(r, {1, 1, 1}, 2, 0);
    ASSERT_EQ(r.entry.nrow, 3);
    EXPECT_EQ(r.added, 1);
    EXPECT_EQ(r.negative, 0);
    EXPECT_EQ(r.eh.n_messages, 2);
    const std::vector<wp> v = values(r);
    // the added row (v4, v5) is a null vector of A
    EXPECT_NEAR(v[3] + v[4], 0.0, 1e-14);
    // Without a lower bound on the size, a row of zeros would also pass the sum check above.
    EXPECT_GT(std::abs(v[3]), 0.1);
    EXPECT_NEAR(r.entry.logdet, 0.0, 1e-14);
  }
  {  // every row empty: order 2n, identity blocks, log-determinant 0
    Result r;
    invert(r, {-1e-37, 0, -1e-37}, 2, 2);
    ASSERT_EQ(r.entry.nrow, 4);
    // By rows: (1), (0, 1), (1, 0, 0), (0, 1, 0, 0), that is an identity in the leading block,
    // another in the added rows and zeros in the last block.
    expect_values(r, {1, 0, 1, 1, 0, 0, 0, 1, 0, 0});
    EXPECT_EQ(r.entry.logdet, 0.0);
    EXPECT_EQ(texts(r.eh)[1], "includes the 2 empty rows");
    EXPECT_EQ(r.added, 2);
  }
}

TEST(W7ksmisg, EmptyRowsCountedShortAreParkedNotAbsorbed) {
  // Row 2 is empty but the caller counts none: it is parked like a singular
  // row and its added row still points at it.
  Result r;
  invert(r, {2, 0, -1e-37, 1, 0, 2}, 3, 0);
  ASSERT_EQ(r.entry.nrow, 4);
  const testref::Dense g = testref::unpack(values(r), 4);
  EXPECT_NEAR(g(4, 2), 1.0, 1e-14);
  EXPECT_NEAR(g(4, 1), 0.0, 1e-14);
  EXPECT_NEAR(g(4, 3), 0.0, 1e-14);
  EXPECT_NEAR(g(1, 1), 2.0 / 3, 1e-14);
  EXPECT_NEAR(g(3, 1), -1.0 / 3, 1e-14);
  EXPECT_EQ(r.added, 1);
}

TEST(W7ksmisg, RowsLeftUnabsorbedByTheCountStayInTheResult) {
  // The caller counts one empty row where there is none: the last row is not
  // absorbed, so it is kept as an added row rather than dropped.
  Result r;
  invert(r, {4}, 1, 1);
  ASSERT_EQ(r.entry.nrow, 2);
  // This is the exact inverse of the bordered matrix (4, 1; 1, 0), whose determinant is -1, so the
  // value 4 is still recoverable from the result.
  expect_values(r, {0, 1, -4});
  EXPECT_EQ(r.seen, -7);
  EXPECT_EQ(r.added, 1);
}

TEST(W7ksmisg, RandomSingularAndIndefiniteGiveGeneralisedInverses) {
  struct Case {
    i8 n, rank, negatives;
  };
  for (const Case c : {Case{5, 3, 0}, Case{12, 12, 4}, Case{30, 22, 0}, Case{40, 31, 9}, Case{200, 150, 0},
                       Case{120, 95, 30}}) {
    const testref::Dense a = testref::random_symmetric(c.n, c.rank, c.negatives, 0.0, 3, static_cast<unsigned>(c.n + c.rank));
    const std::vector<wp> ev = testref::eigenvalues(a);
    // Taking both ends relies on the eigenvalues being ordered: the largest magnitude is then
    // either the first or the last one.
    const wp scale = std::max(std::abs(ev.front()), std::abs(ev.back()));
    i8 neg = 0, zero = 0;
    for (const wp v : ev) {
      // Rounding leaves the zero eigenvalues slightly off zero with either sign, so they must be
      // sorted out before the sign test or some would count as negative.
      if (std::abs(v) < 1e-9 * scale)
        ++zero;
      else if (v < 0)
        ++neg;
    }
    Result r;
    invert(r, testref::pack(a), c.n, 0, 1e-6);
    ASSERT_FALSE(r.eh.terminate);
    const i8 e = r.entry.nrow;
    EXPECT_EQ(e - c.n, zero) << "n = " << c.n;
    // Elimination preserves the signs of a symmetric matrix (Sylvester's law of inertia), so
    // negative pivots and negative eigenvalues agree in number though not in value.
    EXPECT_EQ(r.negative, neg) << "n = " << c.n;
    const testref::Dense full = testref::unpack(values(r), e);
    // Only the leading n x n block is the generalised inverse G, tested by A G A = A; the added
    // rows are checked separately below.
    testref::Dense g(c.n);
    for (i8 i = 1; i <= c.n; ++i)
      for (i8 j = 1; j <= c.n; ++j) g(i, j) = full(i, j);
    const testref::Dense aga = testref::multiply(testref::multiply(a, g), a);
    EXPECT_LT(testref::max_abs_diff(aga, a), 1e-8 * testref::max_abs(a)) << "n = " << c.n;
    // The first n entries of an added row must form a null vector of A. The residual is measured
    // against the row's own largest entry, and that entry must exceed 0.5 so that a vanishing row
    // cannot pass.
    for (i8 row = c.n + 1; row <= e; ++row) {
      wp norm = 0.0, worst = 0.0;
      for (i8 j = 1; j <= c.n; ++j) norm = std::max(norm, std::abs(full(row, j)));
      for (i8 i = 1; i <= c.n; ++i) {
        wp s = 0.0;
        for (i8 j = 1; j <= c.n; ++j) s += a(i, j) * full(row, j);
        worst = std::max(worst, std::abs(s));
      }
      EXPECT_GT(norm, 0.5) << "added row " << row;
      EXPECT_LT(worst, 1e-8 * scale * norm) << "added row " << row;
    }
  }
}

TEST(W7ksmisg, AllocationFailureLeavesEntry) {
  Result r;
  invert(r, {}, 0, 0);  // the handler's own storage is taken first
  inject_allocation_failure(1);
  invert(r, {2, 1, 2}, 2, 0);
  inject_allocation_failure(0);
  EXPECT_TRUE(r.eh.terminate);
  ASSERT_EQ(r.eh.n_messages, 1);
  EXPECT_EQ(r.eh.message(1).iv, 10);
  // After a refused request the entry must still hold the input and its order, not a partial
  // inverse.
  EXPECT_EQ(r.entry.nrow, 2);
  expect_values(r, {2, 1, 2});
}

}  // namespace
}  // namespace miv
