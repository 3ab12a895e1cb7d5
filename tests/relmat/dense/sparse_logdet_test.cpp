// Log-determinants of relationship matrices in sparse row form, by the dense
// and the sparse method, against LAPACK factorisations written here.
#include "relmat/dense/sparse_logdet.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "../dense_relationship.hpp"
#include "relmat/ainverse/ainverse_with_inbreeding.hpp"

extern "C" {
void dpbtrf_(const char* uplo, const int* n, const int* kd, double* ab, const int* ldab, int* info, std::size_t);
void dsytrf_(const char* uplo, const int* n, double* a, const int* lda, int* ipiv, double* work, const int* lwork,
             int* info, std::size_t);
}

namespace miv {
namespace {

// Sparse row form: row ends from 0, column numbers and values of the lower
// triangle, columns ascending, the diagonal last.
struct ROWS {
  i8 n = 0;
  std::vector<i8> ia{0}, ja;
  std::vector<wp> values;
  void add(i8 c, wp v) {
    ja.push_back(c);
    values.push_back(v);
  }
  void end_row() { ia.push_back(static_cast<i8>(ja.size())); }
};

struct RESULT {
  wp log_det = 0.0;
  i8 singular = -1, negative = -1;
  ERROR_HANDLER eh;
};

void logdet_of(const ROWS& m, RESULT& r) { W7KLD7(r.eh, m.n, m.values, m.ia, m.ja, r.log_det, r.singular, r.negative); }

std::vector<std::string> texts(const ERROR_HANDLER& eh) {
  std::vector<std::string> out;
  for (i8 k = 1; k <= eh.n_messages; ++k) out.push_back(eh.message(k).message);
  return out;
}

// A symmetric band of half-width b with off-diagonal values in (-1, 1) and
// each diagonal value the row's absolute sum plus 1, so strictly diagonally
// dominant; rows in `negative` get the negated diagonal, which gives the
// matrix exactly that many negative eigenvalues.  Rows in `isolated` keep
// only their diagonal, set to `isolated_value`.
struct BAND {
  i8 n = 0, b = 0;
  std::vector<wp> lower;  // lower band by columns: lower[(j - 1) * (b + 1) + (i - j)], i >= j
  wp& at(i8 i, i8 j) { return lower[static_cast<std::size_t>((j - 1) * (b + 1) + (i - j))]; }
};
BAND band(i8 n, i8 b, std::vector<i8> negative = {}, std::vector<i8> isolated = {}, wp isolated_value = 0.0) {
  BAND m{n, b, std::vector<wp>(static_cast<std::size_t>(n * (b + 1)), 0.0)};
  std::mt19937_64 rng(static_cast<std::uint64_t>(n * 31 + b));
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  const auto lone = [&](i8 i) { return std::find(isolated.begin(), isolated.end(), i) != isolated.end(); };
  std::vector<wp> sum(static_cast<std::size_t>(n + 1), 1.0);
  for (i8 j = 1; j <= n; ++j)
    for (i8 i = j + 1; i <= std::min(n, j + b); ++i) {
      const wp v = lone(i) || lone(j) ? 0.0 : u(rng);
      m.at(i, j) = v;
      sum[static_cast<std::size_t>(i)] += std::abs(v);
      sum[static_cast<std::size_t>(j)] += std::abs(v);
    }
  for (i8 j = 1; j <= n; ++j) {
    const bool neg = std::find(negative.begin(), negative.end(), j) != negative.end();
    m.at(j, j) = lone(j) ? isolated_value : (neg ? -sum[static_cast<std::size_t>(j)] : sum[static_cast<std::size_t>(j)]);
  }
  return m;
}
ROWS rows_of(BAND& m) {
  ROWS r;
  r.n = m.n;
  for (i8 i = 1; i <= m.n; ++i) {
    for (i8 j = std::max<i8>(1, i - m.b); j < i; ++j)
      if (m.at(i, j) != 0.0) r.add(j, m.at(i, j));
    r.add(i, m.at(i, i));
    r.end_row();
  }
  return r;
}

// ln|det| of a positive-definite band through LAPACK's band Cholesky.
wp band_cholesky_logdet(BAND m) {
  const int n = static_cast<int>(m.n), kd = static_cast<int>(m.b), ld = kd + 1;
  int info = 0;
  dpbtrf_("L", &n, &kd, m.lower.data(), &ld, &info, 1);
  EXPECT_EQ(info, 0);
  wp s = 0.0;
  for (i8 j = 1; j <= m.n; ++j) s += 2.0 * std::log(m.at(j, j));
  return s;
}

// ln|det| of a dense symmetric matrix through LAPACK's Bunch-Kaufman LDL'.
wp dense_logdet(std::vector<wp> a, i8 n) {
  const int nn = static_cast<int>(n);
  std::vector<int> ipiv(static_cast<std::size_t>(n));
  int lwork = -1, info = 0;
  wp query = 0.0;
  dsytrf_("L", &nn, a.data(), &nn, ipiv.data(), &query, &lwork, &info, 1);
  lwork = static_cast<int>(query);
  std::vector<wp> work(static_cast<std::size_t>(lwork));
  dsytrf_("L", &nn, a.data(), &nn, ipiv.data(), work.data(), &lwork, &info, 1);
  EXPECT_EQ(info, 0);
  const auto A = [&](i8 i, i8 j) { return a[static_cast<std::size_t>((j - 1) * n + (i - 1))]; };
  wp s = 0.0;
  for (i8 k = 1; k <= n; ++k) {
    if (ipiv[static_cast<std::size_t>(k - 1)] > 0) {
      s += std::log(std::abs(A(k, k)));
    } else {  // a 2 x 2 block
      s += std::log(std::abs(A(k, k) * A(k + 1, k + 1) - A(k + 1, k) * A(k + 1, k)));
      ++k;
    }
  }
  return s;
}
std::vector<wp> dense_of(BAND& m) {
  std::vector<wp> a(static_cast<std::size_t>(m.n * m.n), 0.0);
  for (i8 j = 1; j <= m.n; ++j)
    for (i8 i = j; i <= std::min(m.n, j + m.b); ++i)
      a[static_cast<std::size_t>((j - 1) * m.n + (i - 1))] = a[static_cast<std::size_t>((i - 1) * m.n + (j - 1))] = m.at(i, j);
  return a;
}

// A full symmetric positive-definite matrix of order n; row and column
// `zero` (when given) set to 0.
std::vector<wp> full_matrix(i8 n, i8 zero = 0) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  std::vector<wp> a(static_cast<std::size_t>(n * n));
  for (i8 j = 0; j < n; ++j)
    for (i8 i = j; i < n; ++i) a[static_cast<std::size_t>(j * n + i)] = a[static_cast<std::size_t>(i * n + j)] = u(rng);
  for (i8 i = 0; i < n; ++i) a[static_cast<std::size_t>(i * n + i)] = static_cast<wp>(n);
  for (i8 k = 0; zero > 0 && k < n; ++k)
    a[static_cast<std::size_t>((zero - 1) * n + k)] = a[static_cast<std::size_t>(k * n + zero - 1)] = 0.0;
  return a;
}
ROWS rows_of_dense(const std::vector<wp>& a, i8 n) {
  ROWS r;
  r.n = n;
  for (i8 i = 1; i <= n; ++i) {
    for (i8 j = 1; j < i; ++j) {
      const wp v = a[static_cast<std::size_t>((j - 1) * n + (i - 1))];
      if (v != 0.0) r.add(j, v);
    }
    r.add(i, a[static_cast<std::size_t>((i - 1) * n + (i - 1))]);
    r.end_row();
  }
  return r;
}
// The matrix without row and column k.
std::vector<wp> without(const std::vector<wp>& a, i8 n, i8 k) {
  std::vector<wp> out;
  for (i8 j = 1; j <= n; ++j)
    for (i8 i = 1; i <= n; ++i)
      if (i != k && j != k) out.push_back(a[static_cast<std::size_t>((j - 1) * n + (i - 1))]);
  return out;
}

TEST(W7KLD7, DenseMethodAgainstLapack) {
  const i8 n = 30;
  {
    const std::vector<wp> a = full_matrix(n);
    RESULT r;
    logdet_of(rows_of_dense(a, n), r);
    EXPECT_NEAR(r.log_det, dense_logdet(a, n), 1e-10);
    EXPECT_EQ(r.singular, 0);
    EXPECT_EQ(r.negative, 0);
    EXPECT_EQ(r.eh.n_messages, 0);
  }
  {
    // A zero row and column (its diagonal stored as 0): the Cholesky attempt
    // fails and the elimination finds one singularity.
    const std::vector<wp> a = full_matrix(n, 5);
    RESULT r;
    logdet_of(rows_of_dense(a, n), r);
    const wp want = dense_logdet(without(a, n, 5), n - 1);
    EXPECT_NEAR(r.log_det, want, 1e-10);
    EXPECT_EQ(r.singular, 1);
    EXPECT_EQ(r.negative, 0);
    char note[128];
    std::snprintf(note, sizeof note, "GIV matrix of order 30 has LogDet %.6f, 0 negative pivots and 1 singularities", r.log_det);
    EXPECT_EQ(texts(r.eh), std::vector<std::string>{note});
    EXPECT_EQ(r.eh.message(1).etype, ETYPE_NOTE);
  }
  {
    ROWS m;
    m.n = 2;
    m.add(1, 1.0);
    m.end_row();
    m.add(1, 2.0);
    m.add(2, 1.0);
    m.end_row();
    RESULT r;
    logdet_of(m, r);
    EXPECT_NEAR(r.log_det, std::log(3.0), 1e-14);
    EXPECT_EQ(texts(r.eh), (std::vector<std::string>{
                               "GIV matrix of order 2 has LogDet 1.098612, 1 negative pivots and 0 singularities",
                               "negative pivots may result in a non-positive definite AI matrix and poor convergence"}));
    EXPECT_EQ(r.eh.message(2).etype, ETYPE_CONTINUATION);
    EXPECT_FALSE(r.eh.terminate);
  }
}

TEST(W7KLD7, RowNIsWalkedColumnByColumn) {
  // A dense-method matrix of order 4 whose last row stores columns 1 and 3
  // only: the gaps are zeros.
  ROWS m;
  m.n = 4;
  const std::vector<std::vector<std::pair<i8, wp>>> rows = {
      {{1, 4.0}}, {{1, 1.0}, {2, 5.0}}, {{2, 1.0}, {3, 6.0}}, {{1, 0.5}, {3, -1.0}, {4, 7.0}}};
  for (const auto& row : rows) {
    for (const auto& [c, v] : row) m.add(c, v);
    m.end_row();
  }
  std::vector<wp> a(16, 0.0);
  for (i8 i = 1; i <= 4; ++i)
    for (const auto& [c, v] : rows[static_cast<std::size_t>(i - 1)])
      a[static_cast<std::size_t>((c - 1) * 4 + i - 1)] = a[static_cast<std::size_t>((i - 1) * 4 + c - 1)] = v;
  RESULT r;
  logdet_of(m, r);
  EXPECT_NEAR(r.log_det, dense_logdet(a, 4), 1e-12);
}

TEST(W7KLD7, SparseMethodForcedByFillAgainstLapack) {
  // Order 2,000, half-bandwidth 30: far sparser than n (n div 10) entries;
  // every row holds 20 or more entries, so panels form.
  BAND m = band(2000, 30);
  const ROWS rows = rows_of(m);
  ASSERT_LE(rows.ia.back(), 2000 * 200);
  RESULT r;
  logdet_of(rows, r);
  EXPECT_NEAR(r.log_det, band_cholesky_logdet(m), 1e-10 * std::abs(r.log_det));
  EXPECT_EQ(r.singular, 0);
  EXPECT_EQ(r.negative, 0);
  EXPECT_EQ(r.eh.n_messages, 0);
}

TEST(W7KLD7, SparseMethodWideRowsAndRepeatedEntries) {
  // Half-bandwidth 45: rows of up to 46 entries after the reordering.  In
  // the second copy every off-diagonal entry of the rows 300 ... 599 is
  // given twice, as two halves, which add up to the same matrix.
  BAND m = band(1200, 45);
  const ROWS rows = rows_of(m);
  ROWS halves;
  halves.n = rows.n;
  for (i8 i = 1; i <= rows.n; ++i) {
    for (i8 q = rows.ia[static_cast<std::size_t>(i - 1)]; q < rows.ia[static_cast<std::size_t>(i)]; ++q) {
      const i8 c = rows.ja[static_cast<std::size_t>(q)];
      const wp v = rows.values[static_cast<std::size_t>(q)];
      if (c < i && i >= 300 && i < 600) {
        halves.add(c, v / 2);
        halves.add(c, v / 2);
      } else {
        halves.add(c, v);
      }
    }
    halves.end_row();
  }
  const wp expected = band_cholesky_logdet(m);
  for (const ROWS* input : std::vector<const ROWS*>{&rows, &halves}) {
    RESULT r;
    logdet_of(*input, r);
    EXPECT_NEAR(r.log_det, expected, 1e-10 * std::abs(expected));
    EXPECT_EQ(r.singular, 0);
    EXPECT_EQ(r.negative, 0);
    EXPECT_EQ(r.eh.n_messages, 0);
  }
}

// A band whose row `lone` holds only a diagonal of exactly 1e-7: that pivot
// is dropped and counted, and the value is LAPACK's without it.
void expect_lone_pivot_dropped(i8 n, i8 b, i8 lone) {
  BAND m = band(n, b, {}, {lone}, 1e-7);
  BAND reference = band(n, b, {}, {lone}, 1.0);
  RESULT r;
  logdet_of(rows_of(m), r);
  EXPECT_NEAR(r.log_det, band_cholesky_logdet(reference), 1e-10 * std::abs(r.log_det));
  EXPECT_EQ(r.singular, 1);
  EXPECT_EQ(r.negative, 0);
  char note[160];
  std::snprintf(note, sizeof note, "GIV matrix of order %lld has LogDet %.6f, 0 negative pivots and 1 singularities",
                static_cast<long long>(n), r.log_det);
  EXPECT_EQ(texts(r.eh), std::vector<std::string>{note});
}

TEST(W7KLD7, SparseMethodCountsDroppedAndNegativePivots) {
  expect_lone_pivot_dropped(2000, 25, 777);
  {
    // An indefinite band: its negative pivots are its negative eigenvalues.
    BAND m = band(2000, 25, {3, 500, 501, 1999});
    RESULT r;
    logdet_of(rows_of(m), r);
    EXPECT_NEAR(r.log_det, dense_logdet(dense_of(m), 2000), 1e-10 * std::abs(r.log_det));
    EXPECT_EQ(r.negative, 4);
    EXPECT_EQ(r.singular, 0);
    ASSERT_EQ(r.eh.n_messages, 2);
    EXPECT_EQ(r.eh.message(2).message,
              "negative pivots may result in a non-positive definite AI matrix and poor convergence");
  }
}

TEST(W7KLD7, OrderFortyThousandTakesTheSparseMethod) {
  // Half-bandwidth 24 is far more than n (n div 10) entries would allow at a
  // small order, yet order 40,000 always goes to the sparse method (a dense
  // copy would need 6 GB).  One lone diagonal of 1e-7 is dropped.
  expect_lone_pivot_dropped(40000, 24, 39000);

  // A negative diagonal in a strictly dominant band: one negative pivot.
  BAND indefinite = band(40000, 24, {12345});
  RESULT q;
  logdet_of(rows_of(indefinite), q);
  EXPECT_EQ(q.negative, 1);
  EXPECT_EQ(q.singular, 0);
  EXPECT_EQ(q.eh.n_messages, 2);
}

TEST(W7KLD7, ColumnsEndingBeforeRowN) {
  BAND m = band(3000, 22);
  ROWS rows = rows_of(m);
  // Row 3000's entries are missing.
  const i8 keep = rows.ia[2999];
  rows.ja.resize(static_cast<std::size_t>(keep));
  rows.values.resize(static_cast<std::size_t>(keep));
  rows.ia[3000] = keep;
  RESULT r;
  logdet_of(rows, r);
  EXPECT_TRUE(r.eh.terminate);
  EXPECT_EQ(texts(r.eh), std::vector<std::string>{"issue calculating the log determinant"});
  EXPECT_EQ(r.eh.message(1).etype, ETYPE_INTERNAL);
}

TEST(W7KLD7, InverseRelationshipMatrixOfAGeneratedPedigree) {
  using dense_relationship::ID;
  // Ten generations of 5,000: founders first, then progeny of 50 sires and
  // of dams of the generation before, a tenth of the parents unknown.
  const i8 n = 50000, size = 5000, sires = 50;
  std::mt19937_64 rng(2026);
  std::vector<ID> ped(static_cast<std::size_t>(n));
  for (i8 j = size + 1; j <= n; ++j) {
    const i8 first = ((j - 1) / size - 1) * size + 1;  // first identity of the generation before
    std::uniform_int_distribution<i8> sire(first, first + sires - 1), dam(first + sires, first + size - 1);
    ID& p = ped[static_cast<std::size_t>(j - 1)];
    p.p1 = rng() % 10 == 0 ? 0 : sire(rng);
    p.p2 = rng() % 10 == 0 ? 0 : dam(rng);
  }
  SPARSE_MTX_LLIST ainv;
  std::vector<wp> F;
  wp logdet = 0.0;
  i8 groups = 0, position = -1;
  ERROR_HANDLER eh;
  W7KAIG(eh, n, ainv, dense_relationship::coded(ped), logdet, W7KAIG_OPTIONS{}, groups, F, position);
  ASSERT_FALSE(eh.terminate);
  ROWS rows;
  rows.n = n;
  std::vector<std::pair<i8, wp>> row;
  for (i8 r = 1; r <= n; ++r) {
    row.clear();
    for (i8 k = r; k > 0; k = ainv.IX(2, k)) row.emplace_back(ainv.IX(1, k), ainv.X(k));
    std::sort(row.begin(), row.end());
    for (const auto& [c, v] : row) rows.add(c, v);
    rows.end_row();
  }
  RESULT r;
  logdet_of(rows, r);
  EXPECT_NEAR(r.log_det, -logdet, 1e-8 * std::abs(logdet));
  EXPECT_EQ(r.singular, 0);
  EXPECT_EQ(r.negative, 0);
}

TEST(W7KLD7, AllocationFailuresNameTheirSize) {
  // Each request in turn is refused until a run goes through: every refusal
  // terminates with one allocation failure of an allowed size.  The sparse
  // method reports n for its ordering and lists and 120 n for its
  // elimination; the dense one n (its Cholesky step n * n).
  struct CASE {
    i8 n, b;
    std::vector<i8> sizes;  // allowed sizes, each expected at least once but the last
  };
  const std::vector<CASE> cases = {{300, 299, {300, 300 * 300}}, {3000, 22, {3000, 120 * 3000}}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.n);
    BAND m = band(c.n, c.b);
    const ROWS rows = rows_of(m);
    std::vector<i8> seen;
    for (std::int64_t nth = 1;; ++nth) {
      RESULT r;
      inject_allocation_failure(nth);
      logdet_of(rows, r);
      const bool failed = allocation_failure_countdown() == 0;
      inject_allocation_failure(0);
      if (!failed) {
        EXPECT_FALSE(r.eh.terminate);
        break;
      }
      if (r.eh.n_messages == 0) continue;  // a request that is not the routine's own
      EXPECT_TRUE(r.eh.terminate);
      ASSERT_EQ(r.eh.n_messages, 1);
      EXPECT_EQ(r.eh.message(1).ecode, ehc_alloc_fail);
      seen.push_back(r.eh.message(1).iv);
      ASSERT_LT(nth, 100);
    }
    ASSERT_FALSE(seen.empty());
    for (const i8 size : seen) EXPECT_TRUE(std::find(c.sizes.begin(), c.sizes.end(), size) != c.sizes.end()) << size;
    EXPECT_EQ(seen.front(), c.n);
    if (c.n == 3000) EXPECT_NE(std::find(seen.begin(), seen.end(), 120 * 3000), seen.end());
  }
}

TEST(W7KLD7, FillGrowingPastTheValuesPoolOfAGridMatrix) {
  // The nine-point grid of 250 x 200 points (order 50,000, about 249,000
  // entries in the lower triangle): the cells' pools start at about 600,000
  // cells and the fill of the elimination takes them past 786,432, where a
  // pool of 4-byte column labels rounded to whole 2 MB pages holds more
  // cells than the pool of 8-byte values.  The reference is LAPACK's band
  // Cholesky of the same matrix in its natural order (half-width 201).
  const i8 width = 200, height = 250, n = width * height;
  BAND m{n, width + 1, std::vector<wp>(static_cast<std::size_t>(n * (width + 2)), 0.0)};
  std::mt19937_64 rng(41);
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  std::vector<wp> sum(static_cast<std::size_t>(n + 1), 1.0);
  const auto link = [&](i8 i, i8 j) {  // i > j
    const wp v = u(rng);
    m.at(i, j) = v;
    sum[static_cast<std::size_t>(i)] += std::abs(v);
    sum[static_cast<std::size_t>(j)] += std::abs(v);
  };
  for (i8 y = 0; y < height; ++y)
    for (i8 x = 0; x < width; ++x) {
      const i8 i = y * width + x + 1;
      if (x > 0) link(i, i - 1);
      if (y > 0) {
        link(i, i - width);
        if (x > 0) link(i, i - width - 1);
        if (x + 1 < width) link(i, i - width + 1);
      }
    }
  for (i8 j = 1; j <= n; ++j) m.at(j, j) = sum[static_cast<std::size_t>(j)];
  const ROWS rows = rows_of(m);
  RESULT r;
  logdet_of(rows, r);
  ASSERT_FALSE(r.eh.terminate);
  EXPECT_NEAR(r.log_det, band_cholesky_logdet(m), 1e-10 * std::abs(r.log_det));
  EXPECT_EQ(r.singular, 0);
  EXPECT_EQ(r.negative, 0);
}

}  // namespace
}  // namespace miv
