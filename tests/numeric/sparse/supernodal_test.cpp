#include "numeric/sparse/supernodal.hpp"

#include <cblas.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "../../support/dense_reference.hpp"
#include "core/base/alloc_point.hpp"
#include "../../support/fvector_of.hpp"

namespace miv {
namespace {

using testref::Dense;

inline std::size_t at(i8 i, i8 j) { return static_cast<std::size_t>(i * (i - 1) / 2 + j - 1); }

// A random symmetric packed matrix whose rows are strictly dominant, so that
// every pivot of every elimination order is sound; `indefinite` gives the
// diagonals random signs.
std::vector<wp> random_packed(std::mt19937_64& rng, i8 n, bool indefinite) {
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  std::vector<wp> a(static_cast<std::size_t>(n * (n + 1) / 2));
  std::vector<wp> sums(static_cast<std::size_t>(n + 1), 0.0);
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j < i; ++j) {
      const wp v = u(rng);
      a[at(i, j)] = v;
      sums[static_cast<std::size_t>(i)] += std::abs(v);
      sums[static_cast<std::size_t>(j)] += std::abs(v);
    }
  for (i8 i = 1; i <= n; ++i) {
    const wp sign = indefinite && u(rng) < 0.0 ? -1.0 : 1.0;
    a[at(i, i)] = sign * (sums[static_cast<std::size_t>(i)] + 1.0);
  }
  return a;
}

fvector<wp> tolerances(const std::vector<wp>& a, i8 n, wp eps = 1e-8) {
  std::vector<wp> t(static_cast<std::size_t>(n));
  for (i8 i = 1; i <= n; ++i) t[static_cast<std::size_t>(i - 1)] = std::max(std::abs(a[at(i, i)]) * eps, eps);
  return fvector_of(t);
}

// One equation at a time: absorbs k0 (pivot inverse given) and then k0 - 1,
// ... while their pivots pass (the rules of the node), at most 80 in all.
struct NodeResult {
  std::vector<wp> a;
  fvector<wp> pivots;
  i8 kstop = 0, negative = 0;
  wp logdet = 0.0;
};
NodeResult absorb_one_at_a_time(std::vector<wp> a, fvector<wp> pivots, i8 k0, const fmatrix<i8>* status) {
  NodeResult r;
  r.kstop = k0 - 80;
  for (i8 k = k0; k > k0 - 80; --k) {
    const wp d = a[at(k, k)];
    if (k < k0) {
      const bool singular = status ? ((*status)(1, k) < 0 || d < pivots(k)) : std::abs(d) < pivots(k);
      if (singular) {
        r.kstop = k;
        break;
      }
      r.logdet += std::log(std::abs(d));
      if (d < 0.0) ++r.negative;
      pivots(k) = 1.0 / d;
    }
    const wp* rk = &a[at(k, 1)];
    for (i8 i = 1; i < k; ++i) {
      const wp f = rk[i - 1] / d;
      wp* ri = &a[at(i, 1)];
      for (i8 j = 1; j <= i; ++j) ri[j - 1] -= f * rk[j - 1];
    }
  }
  r.a = std::move(a);
  r.pivots = std::move(pivots);
  return r;
}

wp max_abs(const std::vector<wp>& a) {
  wp m = 0.0;
  for (wp v : a) m = std::max(m, std::abs(v));
  return m;
}

void expect_node(const NodeResult& ref, const std::vector<wp>& a, const fvector<wp>& pivots, i8 kstop, i8 negative,
                 wp logdet, i8 k0) {
  EXPECT_EQ(kstop, ref.kstop);
  EXPECT_EQ(negative, ref.negative);
  EXPECT_NEAR(logdet, ref.logdet, 1e-12 * std::max(1.0, std::abs(ref.logdet)));
  const wp tol = 1e-12 * max_abs(ref.a);
  for (std::size_t p = 0; p < a.size(); ++p) ASSERT_NEAR(a[p], ref.a[p], tol) << p;
  for (i8 k = 1; k <= k0; ++k) ASSERT_NEAR(pivots(k), ref.pivots(k), 1e-12 * std::abs(ref.pivots(k))) << k;
}

TEST(DSMINODEABS, EqualsAbsorbingOneEquationAtATime) {
  struct Case {
    i8 k0;
    bool indefinite;
    std::vector<i8> widths;  // empty: the width the order selects
  };
  const std::vector<Case> cases = {
      {300, false, {10, 20, 80}}, {501, true, {10, 20, 80}}, {1200, false, {20}}, {1700, true, {}}};
  std::mt19937_64 rng(18110);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k0);
    const i8 n = c.k0 + 7;  // rows beyond k0 are not touched
    const std::vector<wp> a0 = random_packed(rng, n, c.indefinite);
    const fvector<wp> t0 = tolerances(a0, n);
    const NodeResult ref = absorb_one_at_a_time(a0, t0, c.k0, nullptr);
    ASSERT_EQ(ref.kstop, c.k0 - 80);
    std::vector<std::optional<i8>> widths;
    for (i8 b : c.widths) widths.emplace_back(b);
    if (widths.empty()) widths.emplace_back(std::nullopt);
    for (const auto& b : widths) {
      for (int threads : {1, 2, 4}) {
        if (c.k0 > 1000 && threads == 2) continue;  // the large orders at 1 and 4 threads
        SCOPED_TRACE(testing::Message() << "width " << b.value_or(0) << " threads " << threads);
        omp_set_num_threads(threads);
        std::vector<wp> a = a0;
        fvector<wp> pivots = t0;
        ERROR_HANDLER eh;
        i8 kstop = 0, negative = 0;
        wp logdet = 0.0;
        DSMINODEABS(eh, c.k0, kstop, a, pivots, c.k0 * (c.k0 - 1) / 2, negative, 1.0 / a0[at(c.k0, c.k0)], logdet,
                    nullptr, b);
        ASSERT_FALSE(eh.terminate);
        expect_node(ref, a, pivots, kstop, negative, logdet, c.k0);
      }
    }
  }
  omp_set_num_threads(1);
}

TEST(DSMINODEABS, PivotTestsEndTheNode) {
  std::mt19937_64 rng(80);
  const i8 k0 = 520;
  const std::vector<wp> base = random_packed(rng, k0, false);
  // Equation k0 - 5 is decoupled from k0 ... k0 - 4, so its pivot is its diagonal.
  std::vector<wp> decoupled = base;
  for (i8 k = k0 - 4; k <= k0; ++k) decoupled[at(k, k0 - 5)] = 0.0;
  decoupled[at(k0 - 5, k0 - 5)] = -2.0;
  fmatrix<i8> status(std::vector<i8>(static_cast<std::size_t>(2 * k0), 1), 2, k0);
  fmatrix<i8> marked = status;
  marked(1, k0 - 3) = -1;

  struct Case {
    const char* name;
    const std::vector<wp>* a;
    wp tolerance;  // of equation k0 - 5
    const fmatrix<i8>* status;
    i8 kstop, negative;
  };
  const std::vector<Case> cases = {
      {"tolerance not met", &base, 1e30, nullptr, k0 - 5, 0},
      {"negative pivot with the status array", &decoupled, 1e-6, &status, k0 - 5, 0},
      {"negative pivot without it", &decoupled, 1e-6, nullptr, k0 - 80, 1},
      {"marked equation", &base, 1e-8, &marked, k0 - 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fvector<wp> pivots = tolerances(*c.a, k0);
    pivots(k0 - 5) = c.tolerance;
    const NodeResult ref = absorb_one_at_a_time(*c.a, pivots, k0, c.status);
    ASSERT_EQ(ref.kstop, c.kstop);
    std::vector<wp> a = *c.a;
    ERROR_HANDLER eh;
    i8 kstop = 0, negative = 3;  // added to
    wp logdet = 1.5;
    DSMINODEABS(eh, k0, kstop, a, pivots, k0 * (k0 - 1) / 2, negative, 1.0 / (*c.a)[at(k0, k0)], logdet, c.status);
    ASSERT_FALSE(eh.terminate);
    expect_node(ref, a, pivots, kstop, negative - 3, logdet - 1.5, k0);
    EXPECT_EQ(negative - 3, c.negative);
    EXPECT_TRUE(c.kstop != k0 - 5 || pivots(k0 - 5) == c.tolerance);
  }
}

// Absorbs a whole packed matrix one equation at a time from the last, then
// forms its inverse in place by bordering upward; nodes of the back pass
// from equation 500 on when `nodes`.  Equations in `singular` are skipped
// (reciprocal pivot 0).
struct Inverse {
  std::vector<wp> a, d, absorbed;
  std::vector<i8> node_ends;
};
Inverse invert(std::vector<wp> a, i8 n, i8 lo, bool nodes, const std::vector<i8>& singular = {}) {
  // The lower triangle by rows is the upper triangle by columns of packed
  // BLAS storage.  Columns left of lo take updates too, which never reach
  // the columns from lo on.
  omp_set_num_threads(1);  // many short BLAS calls: threads would only wait for each other
  std::vector<wp> d(static_cast<std::size_t>(n), 0.0);
  auto is_singular = [&](i8 e) { return std::find(singular.begin(), singular.end(), e) != singular.end(); };
  for (i8 k = n; k >= lo; --k) {
    if (is_singular(k)) continue;
    const wp dk = a[at(k, k)];
    d[static_cast<std::size_t>(k - 1)] = 1.0 / dk;
    if (k > 1) cblas_dspr(CblasColMajor, CblasUpper, static_cast<int>(k - 1), -1.0 / dk, &a[at(k, 1)], 1, a.data());
  }
  Inverse r;
  r.absorbed = a;
  auto border = [&](i8 e) {  // one equation at a time: S l over the inverse of lo ... e-1
    const wp de = d[static_cast<std::size_t>(e - 1)];
    std::vector<wp> l(static_cast<std::size_t>(e - 1), 0.0), sl(static_cast<std::size_t>(e - 1), 0.0);
    for (i8 i = lo; i < e; ++i) l[static_cast<std::size_t>(i - 1)] = a[at(e, i)] * de;
    if (e > 1)
      cblas_dspmv(CblasColMajor, CblasUpper, static_cast<int>(e - 1), 1.0, a.data(), l.data(), 1, 0.0, sl.data(), 1);
    wp diag = de;
    for (i8 i = lo; i < e; ++i) {
      a[at(e, i)] = -sl[static_cast<std::size_t>(i - 1)];
      diag += l[static_cast<std::size_t>(i - 1)] * sl[static_cast<std::size_t>(i - 1)];
    }
    a[at(e, e)] = diag;
    d[static_cast<std::size_t>(e - 1)] = diag;
  };
  for (i8 k = lo; k <= n; ++k) {
    if (nodes && k >= 500 && k < n && d[static_cast<std::size_t>(k - 1)] != 0.0) {
      ERROR_HANDLER eh;
      i8 kend = 0;
      DSNODEBACKPASS(eh, lo, k, kend, n, a, d);
      EXPECT_FALSE(eh.terminate);
      r.node_ends.push_back(kend);
      k = kend;
    } else {
      border(k);
    }
  }
  r.a = std::move(a);
  r.d = std::move(d);
  return r;
}

TEST(DSNODEBACKPASS, EqualsBorderingAndTheLapackInverse) {
  std::mt19937_64 rng(18111);
  const std::vector<std::pair<i8, i8>> cases = {{600, 1}, {600, 2}, {1037, 2}, {1220, 1}};
  for (const auto& [n, lo] : cases) {
    {
      SCOPED_TRACE(testing::Message() << "n " << n << " lo " << lo);
      const std::vector<wp> a0 = random_packed(rng, n, false);
      const Inverse nodes = invert(a0, n, lo, true);
      const bool compare_single = n == 600;  // bordering one at a time is cubic
      const Inverse single = compare_single ? invert(a0, n, lo, false) : nodes;
      ASSERT_FALSE(nodes.node_ends.empty());
      // Nodes start at 500, 540, ...: the last takes what is left, or ends before the last equation.
      EXPECT_EQ(nodes.node_ends.back(), (n - 500) % 40 == 0 ? n - 1 : n);
      const i8 m = n - lo + 1;
      Dense full(m);
      for (i8 i = 1; i <= m; ++i)
        for (i8 j = 1; j <= m; ++j) full(i, j) = a0[i >= j ? at(i + lo - 1, j + lo - 1) : at(j + lo - 1, i + lo - 1)];
      const Dense inv = testref::spd_inverse(full);
      ASSERT_EQ(inv.n, m);
      const wp scale = testref::max_abs(inv);
      for (i8 i = lo; i <= n; ++i)
        for (i8 j = lo; j <= i; ++j) {
          ASSERT_NEAR(nodes.a[at(i, j)], inv(i - lo + 1, j - lo + 1), 1e-10 * scale) << i << "," << j;
          ASSERT_NEAR(nodes.a[at(i, j)], single.a[at(i, j)], 1e-12 * scale) << i << "," << j;
        }
      for (i8 i = lo; i <= n; ++i) ASSERT_EQ(nodes.d[static_cast<std::size_t>(i - 1)], nodes.a[at(i, i)]);
      for (i8 i = 1; i <= n && lo == 2; ++i) ASSERT_EQ(nodes.a[at(i, 1)], nodes.absorbed[at(i, 1)]) << i;
    }
  }
}

TEST(DSNODEBACKPASS, SingularEquationsEndOrZeroTheNode) {
  std::mt19937_64 rng(40);
  const i8 n = 640;
  const std::vector<wp> a0 = random_packed(rng, n, false);
  const i8 k = 500;
  // Equation k + 3 singular: the node at k ends at k + 2; equation k singular:
  // a zero row and a zero diagonal.  The rest is the inverse without them.
  for (const i8 s : {k + 3, k}) {
    SCOPED_TRACE(s);
    const Inverse r = invert(a0, n, 1, true, {s});
    if (s == k + 3) {
      EXPECT_EQ(r.node_ends.front(), k + 2);
    } else {
      for (i8 j = 1; j <= k; ++j) EXPECT_EQ(r.a[at(k, j)], 0.0);
      EXPECT_EQ(r.d[static_cast<std::size_t>(k - 1)], 0.0);
    }
    Dense reduced(n - 1);
    auto skip = [&](i8 i) { return i < s ? i : i + 1; };
    for (i8 i = 1; i < n; ++i)
      for (i8 j = 1; j < n; ++j) {
        const i8 p = skip(i), q = skip(j);
        reduced(i, j) = a0[p >= q ? at(p, q) : at(q, p)];
      }
    const Dense inv = testref::spd_inverse(reduced);
    const wp scale = testref::max_abs(inv);
    for (i8 i = 1; i < n; ++i)
      for (i8 j = 1; j <= i; ++j) ASSERT_NEAR(r.a[at(skip(i), skip(j))], inv(i, j), 1e-10 * scale);
    for (i8 j = 1; j <= n; ++j) ASSERT_EQ(r.a[j >= s ? at(j, s) : at(s, j)], 0.0);
  }
}

// The dense part of 1,200 equations absorbed as the driver does: one
// equation at a time, nodes from equation 500 on; then the solutions by
// forward substitution.  The log-determinant, y'Py and the solutions equal
// those of LAPACK's factorisation of the same bordered matrix.
TEST(DSMINODEABS, DenseAbsorptionThroughNodesEqualsLapack) {
  std::mt19937_64 rng(1200);
  const i8 n = 1200;
  std::vector<wp> a = random_packed(rng, n, false);
  const std::vector<wp> a0 = a;
  fvector<wp> pivots = tolerances(a, n);
  fmatrix<i8> status(std::vector<i8>(static_cast<std::size_t>(2 * n), 1), 2, n);
  wp logdet = 0.0;
  i8 negative = 0, L = n, nodes = 0;
  std::vector<wp> p(static_cast<std::size_t>(n + 1), 0.0);
  for (i8 i = n; i >= 2; --i) {
    if (i > L) continue;
    const wp d = a[at(i, i)];
    ASSERT_GE(std::abs(d), pivots(i));
    logdet += std::log(std::abs(d));
    const wp pi = 1.0 / d;
    if (i >= 500 && std::abs(a[at(i - 1, i - 1)] - pi * a[at(i, i - 1)] * a[at(i, i - 1)]) >= pivots(i - 1)) {
      ERROR_HANDLER eh;
      DSMINODEABS(eh, i, L, a, pivots, i * (i - 1) / 2, negative, pi, logdet, &status);
      ASSERT_FALSE(eh.terminate);
      ++nodes;
      for (i8 k = i; k > L; --k) p[static_cast<std::size_t>(k)] = 1.0 / a[at(k, k)];
      continue;
    }
    p[static_cast<std::size_t>(i)] = pi;
    for (i8 j = 1; j < i; ++j) {
      const wp f = a[at(i, j)] * pi;
      for (i8 c = 1; c <= j; ++c) a[at(j, c)] -= f * a[at(i, c)];
    }
  }
  EXPECT_GE(nodes, 8);
  std::vector<wp> sol(static_cast<std::size_t>(n + 1), 0.0);
  for (i8 i = 2; i <= n; ++i) {
    wp s = a[at(i, 1)];
    for (i8 k = 2; k < i; ++k) s -= a[at(i, k)] * sol[static_cast<std::size_t>(k)];
    sol[static_cast<std::size_t>(i)] = s * p[static_cast<std::size_t>(i)];
  }
  // LAPACK on the coefficient matrix (equations 2 ... n) and its right-hand side.
  Dense c(n - 1);
  for (i8 i = 2; i <= n; ++i)
    for (i8 j = 2; j <= n; ++j) c(i - 1, j - 1) = a0[i >= j ? at(i, j) : at(j, i)];
  wp ref_logdet = 0.0;
  const Dense cinv = testref::spd_inverse(c, &ref_logdet);
  ASSERT_EQ(cinv.n, n - 1);
  std::vector<wp> x(static_cast<std::size_t>(n + 1), 0.0);
  wp xmax = 0.0, ypy = a0[at(1, 1)];
  for (i8 i = 2; i <= n; ++i) {
    for (i8 j = 2; j <= n; ++j) x[static_cast<std::size_t>(i)] += cinv(i - 1, j - 1) * a0[at(j, 1)];
    xmax = std::max(xmax, std::abs(x[static_cast<std::size_t>(i)]));
    ypy -= a0[at(i, 1)] * x[static_cast<std::size_t>(i)];
  }
  EXPECT_NEAR(logdet, ref_logdet, 1e-10 * std::abs(ref_logdet));
  EXPECT_NEAR(a[at(1, 1)], ypy, 1e-10 * std::abs(ypy));
  for (i8 i = 2; i <= n; ++i) ASSERT_NEAR(sol[static_cast<std::size_t>(i)], x[static_cast<std::size_t>(i)], 1e-10 * xmax) << i;
}

// Allocation failures name their size and site; the back pass has set kend.
TEST(Supernodal, AllocationFailuresNameSizeAndSite) {
  std::mt19937_64 rng(999);
  const i8 k0 = 600;
  const std::vector<wp> a0 = random_packed(rng, k0, false);
  struct Case {
    bool node;
    i8 nth, iv, site;
  };
  // The node's four panel arrays, then UPDATE_BLOCK (b = 10); the back pass's
  // MULTIPLIERS, then NODE_PRODUCT (k = 580: kend = 600, nn = 21).
  const std::vector<Case> cases = {{true, 1, 600 * 80, 1}, {true, 4, 600 * 80, 1}, {true, 5, 10 * 600, 2},
                                   {false, 1, 21 * 600, 1}, {false, 2, 80 * 600, 2}, {false, 3, 80 * 600, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.node << " " << c.nth);
    ERROR_HANDLER eh;
    EHT_PUSH_ROUTINE(eh, "TEST");  // the handler's own storage first
    std::vector<wp> a = a0;
    fvector<wp> pivots = tolerances(a0, k0);
    i8 kstop = 0, negative = 0, kend = 0;
    wp logdet = 0.0;
    inject_allocation_failure(c.nth);
    if (c.node) {
      DSMINODEABS(eh, k0, kstop, a, pivots, k0 * (k0 - 1) / 2, negative, 1.0 / a0[at(k0, k0)], logdet);
    } else {
      std::vector<wp> d(static_cast<std::size_t>(k0), 1.0);
      DSNODEBACKPASS(eh, 1, 580, kend, k0, a, d);
      EXPECT_EQ(kend, 600);
    }
    inject_allocation_failure(0);
    ASSERT_TRUE(eh.terminate);
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
    EXPECT_EQ(eh.message(1).iv, c.iv);
    EXPECT_EQ(eh.message(1).location, c.site);
  }
}

TEST(COPY_ARRAY_DESCRIPTOR, ShapeWithoutContents) {
  ARRAY_DESCRIPTOR d;
  fmatrix<wp> none;
  EXPECT_EQ(COPY_ARRAY_DESCRIPTOR(d, none), -1);
  EXPECT_EQ(d.rank, 0);
  fmatrix<wp> m(std::vector<wp>(80 * 3, 1.0), 80, 3, 1, 0);
  EXPECT_EQ(COPY_ARRAY_DESCRIPTOR(d, m), 80 * 3 * 8);
  EXPECT_EQ(d.rank, 2);
  EXPECT_EQ(d.extents, (std::array<i8, 2>{80, 3}));
  EXPECT_EQ(d.lower_bounds, (std::array<i8, 2>{1, 0}));
  EXPECT_EQ(d.strides, (std::array<i8, 2>{1, 80}));
  fvector<i8> v(std::vector<i8>(5, 0), 2);
  EXPECT_EQ(COPY_ARRAY_DESCRIPTOR(d, v), 40);
  EXPECT_EQ(d.lower_bounds[0], 2);
}

}  // namespace
}  // namespace miv
