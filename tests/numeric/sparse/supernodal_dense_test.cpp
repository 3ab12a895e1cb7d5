#include "numeric/sparse/supernodal_dense.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "../../support/dense_reference.hpp"
#include "core/base/processor_load.hpp"

namespace miv {
namespace {

using testref::Dense;

// A random symmetric matrix whose rows are strictly dominant, so that every
// pivot of the elimination is sound; the diagonals of the rows in
// `negative` are negative.
Dense dominant(i8 n, unsigned seed, const std::set<i8>& negative) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  Dense a(n);
  for (i8 j = 1; j <= n; ++j)
    for (i8 i = 1; i < j; ++i) a(i, j) = a(j, i) = u(rng);
  for (i8 i = 1; i <= n; ++i) a(i, i) = (negative.count(i) ? -1.0 : 1.0) * (static_cast<wp>(n) + 1.0);
  return a;
}

// Absorbs rows from..to (from > to) of the upper triangle of r one at a time,
// the rows in `singular` zeroed instead; piv receives 1/pivot (0 singular).
void eliminate(Dense& r, std::vector<wp>& piv, i8 from, i8 to, const std::set<i8>& singular) {
  for (i8 k = from; k >= to; --k) {
    if (singular.count(k)) {
      for (i8 i = 1; i <= k; ++i) r(i, k) = 0.0;
      piv[static_cast<std::size_t>(k - 1)] = 0.0;
      continue;
    }
    const wp p = r(k, k);
    piv[static_cast<std::size_t>(k - 1)] = 1.0 / p;
    for (i8 j = 1; j < k; ++j) {
      const wp f = r(j, k) / p;
      for (i8 i = 1; i <= j; ++i) r(i, j) -= r(i, k) * f;
    }
  }
}

// The upper triangle of u equals that of the first run (kept in `first`)
// to `tolerance`.
void expect_as_first(const Dense& u, std::vector<wp>& first, wp tolerance, int threads) {
  if (first.empty()) {
    first = u.v;
    return;
  }
  for (i8 j = 1; j <= u.n; ++j)
    for (i8 i = 1; i <= j; ++i)
      ASSERT_NEAR(u(i, j), first[static_cast<std::size_t>((j - 1) * u.n + i - 1)], tolerance)
          << i << " " << j << " " << threads;
}

wp upper_diff(const Dense& a, const Dense& b) {
  wp d = 0.0;
  for (i8 j = 1; j <= a.n; ++j)
    for (i8 i = 1; i <= j; ++i) d = std::max(d, std::abs(a(i, j) - b(i, j)));
  return d;
}

// The walk through groups of rows against absorbing them one at a time: every
// pivot, every look-ahead pivot, the state when the walk stops inside a panel
// of its second group and goes on after the flush, and the final factor.
// Singular rows: the first of the second group, one inside a panel, the last
// of a panel, and row 1.  The order is no multiple of a group or a panel.
TEST(DenseGroupAbsorption, PivotsAndFactorMatchRowByRowAbsorption) {
  const GRANT_REQUESTED_THREADS grant;
  const i8 n = 600, stop = 300;
  const std::set<i8> singular{n - 256, n - 40, n - 63, 1};
  const Dense a = dominant(n, 3, {n, n - 7, 400, 150, 2});
  // The reference at the end and at the stop, with its pivots and the
  // diagonal each row's successor has once the row is absorbed.
  Dense ref = a;
  std::vector<wp> ref_piv(static_cast<std::size_t>(n)), next(static_cast<std::size_t>(n + 1)), pivots = ref_piv;
  for (i8 k = n; k >= 1; --k) {
    pivots[static_cast<std::size_t>(k - 1)] = ref(k, k);
    eliminate(ref, ref_piv, k, k, singular);
    if (k >= 2) next[static_cast<std::size_t>(k)] = ref(k - 1, k - 1);
  }
  Dense ref_stop = a;
  std::vector<wp> scratch(static_cast<std::size_t>(n));
  eliminate(ref_stop, scratch, n, stop + 1, singular);
  const wp scale = testref::max_abs(a);
  std::vector<wp> first;
  const int saved = omp_get_max_threads();
  for (const int threads : {1, 2, 4}) {
    omp_set_num_threads(threads);
    Dense u = a;
    std::vector<wp> piv(static_cast<std::size_t>(n), -1.0);
    ERROR_HANDLER eh;
    DENSE_GROUP_ABSORPTION g(u.v.data(), n, piv.data());
    const auto walk = [&](i8 from, i8 to) {
      for (i8 k = from; k >= to; --k) {
        const wp p = g.pivot(eh, k);
        ASSERT_FALSE(eh.terminate);
        EXPECT_NEAR(p, pivots[static_cast<std::size_t>(k - 1)], 1e-12 * scale) << k << " " << threads;
        if (singular.count(k)) {
          piv[static_cast<std::size_t>(k - 1)] = 0.0;
          for (i8 i = 1; i <= k; ++i) u(i, k) = 0.0;
          g.decide(k);
          continue;
        }
        piv[static_cast<std::size_t>(k - 1)] = 1.0 / p;
        g.decide(k);
        if (k >= 2) {
          EXPECT_NEAR(g.next_pivot(k), next[static_cast<std::size_t>(k)], 1e-12 * scale) << k << " " << threads;
        }
      }
      g.flush();
    };
    walk(n, stop + 1);
    EXPECT_LT(upper_diff(u, ref_stop), 1e-12 * scale) << threads;
    walk(stop, 1);
    EXPECT_LT(upper_diff(u, ref), 1e-12 * scale) << threads;
    for (i8 k = 1; k <= n; ++k)
      EXPECT_NEAR(piv[static_cast<std::size_t>(k - 1)], ref_piv[static_cast<std::size_t>(k - 1)], 1e-15) << k;
    expect_as_first(u, first, 1e-13 * scale, threads);
  }
  omp_set_num_threads(saved);
}

// Blocks of the back pass against bordering one row at a time: the factor of
// a dominant indefinite matrix with singular rows (one among the rows before
// the first block, the first row of each block, two adjacent rows, the last
// row), blocks from row 20 to an order that is no multiple of a block.
TEST(DenseBackBlock, InverseMatchesBorderingOneRowAtATime) {
  const GRANT_REQUESTED_THREADS grant;
  const i8 n = 300, k = 20;
  const std::set<i8> singular{5, k, 90, 91, k + 256, n};
  Dense factor = dominant(n, 8, {3, 50, 200, n - 1});
  std::vector<wp> recip(static_cast<std::size_t>(n));
  eliminate(factor, recip, n, 1, singular);
  // Bordering: X(e, i) = -(G l)(i), X(e, e) = d_e + l' G l, l = row e * d_e,
  // G the inverse of rows 1 ... e-1 (zero at the singular rows).
  Dense x(n);
  for (i8 e = 1; e <= n; ++e) {
    const wp de = recip[static_cast<std::size_t>(e - 1)];
    if (de == 0.0) continue;
    std::vector<wp> l(static_cast<std::size_t>(e)), t(static_cast<std::size_t>(e), 0.0);
    for (i8 i = 1; i < e; ++i) l[static_cast<std::size_t>(i)] = factor(i, e) * de;
    wp quad = 0.0;
    for (i8 i = 1; i < e; ++i) {
      for (i8 j = 1; j < e; ++j) t[static_cast<std::size_t>(i)] += x(i, j) * l[static_cast<std::size_t>(j)];
      quad += l[static_cast<std::size_t>(i)] * t[static_cast<std::size_t>(i)];
    }
    for (i8 i = 1; i < e; ++i) x(i, e) = x(e, i) = -t[static_cast<std::size_t>(i)];
    x(e, e) = de + quad;
  }
  const wp scale = testref::max_abs(x);
  const int saved = omp_get_max_threads();
  std::vector<wp> first;
  // 24 threads: more than the rows before the first block, some tiles empty.
  for (const int threads : {1, 2, 4, 24}) {
    omp_set_num_threads(threads);
    // Rows 1 ... k-1 already inverted, the others absorbed.
    Dense u = factor;
    std::vector<wp> d = recip;
    for (i8 j = 1; j < k; ++j) {
      for (i8 i = 1; i <= j; ++i) u(i, j) = x(i, j);
      d[static_cast<std::size_t>(j - 1)] = x(j, j);
    }
    ERROR_HANDLER eh;
    i8 kend = 0;
    DENSE_BACK_WORK storage;
    DSNODEBACKPASS_DENSE(eh, k, kend, n, u.v.data(), n, d.data(), storage);
    ASSERT_FALSE(eh.terminate);
    EXPECT_EQ(kend, k + 255);
    DSNODEBACKPASS_DENSE(eh, kend + 1, kend, n, u.v.data(), n, d.data(), storage);
    ASSERT_FALSE(eh.terminate);
    EXPECT_EQ(kend, n);
    EXPECT_LT(upper_diff(u, x), 1e-12 * scale) << threads;
    for (i8 e = 1; e <= n; ++e) EXPECT_NEAR(d[static_cast<std::size_t>(e - 1)], x(e, e), 1e-12 * scale) << e;
    for (const i8 e : singular) {
      for (i8 i = 1; i <= e; ++i) ASSERT_EQ(u(i, e), 0.0) << e;
      for (i8 j = e; j <= n; ++j) ASSERT_EQ(u(e, j), 0.0) << e;
    }
    expect_as_first(u, first, 1e-13 * scale, threads);
  }
  omp_set_num_threads(saved);
}

}  // namespace
}  // namespace miv
