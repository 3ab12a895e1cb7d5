#include "model/structure_evaluation/structure_rows.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "../../support/working_store.hpp"
#include "../../support/dense_reference.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {
namespace {

using testref::Dense;

// A store holding blocks of values, and the row call around W7KVRW.
struct Rows {
  ERROR_HANDLER eh;
  AINV_MTXS store, known;
  std::vector<i8> work;
  std::array<i8, 16> desc{};
  std::vector<wp> v;
  std::vector<i8> cols;

  Rows() {
    desc[0] = 0;
    desc[14] = 1;
  }
  i8 block(const std::vector<wp>& values) { return testref::store_block(eh, store, values); }
  // Row r as (column, value) pairs in listed order.
  std::vector<std::pair<i8, wp>> row(i8 r, i8 n, i8 code, i8 scale, i8 id, i8 mode = 0, i8 known_ref = 0) {
    v.assign(static_cast<std::size_t>(n), -77.0);
    cols.assign(static_cast<std::size_t>(n), 0);
    SPARSE_ROW sr{v, cols};
    std::array<i8, 3> form{code, scale, id};
    i8 k = r - 1;
    W7KVRW(eh, sr, k, n, form, desc, store, mode, known_ref, known, work);
    std::vector<std::pair<i8, wp>> out;
    for (i8 t = 0; t < sr.count; ++t) out.emplace_back(cols[static_cast<std::size_t>(t)], v[static_cast<std::size_t>(cols[static_cast<std::size_t>(t)] - 1)]);
    return out;
  }
  Dense dense(i8 n, i8 code, i8 scale, i8 id, i8 mode = 0, i8 known_ref = 0) {
    Dense d(n);
    for (i8 r = 1; r <= n; ++r)
      for (auto [c, x] : row(r, n, code, scale, id, mode, known_ref)) d(r, c) = x;
    return d;
  }
};

using Row = std::vector<std::pair<i8, wp>>;

TEST(StructureRows, RowSelectionAndMatrixForms) {
  Rows t;
  std::vector<wp> v(3), c(3);
  std::vector<i8> cols(3);
  SPARSE_ROW sr{v, cols};
  std::array<i8, 3> form{-1, 0, 0};
  i8 k = 7;
  W7KVRW(t.eh, sr, k, 3, form, t.desc, t.store, 0, 0, t.known, t.work);
  EXPECT_EQ(k, 2);
  ASSERT_EQ(sr.count, 1);
  EXPECT_EQ(cols[0], 2);
  EXPECT_EQ(v[1], 0.0);

  EXPECT_EQ(t.row(2, 3, 0, 0, 0), (Row{{2, 1.0}}));  // no entry: identity row
  const i8 lags = t.block({1, 0.5, 0.25, 0.125});
  EXPECT_EQ(t.row(2, 4, 2, 0, lags), (Row{{1, 0.5}, {2, 1}, {3, 0.5}, {4, 0.25}}));
  const i8 band = t.block({1, 2, 3, 10, 20});  // n = 3: diagonal, then (1,2), (2,3)
  EXPECT_EQ(t.row(1, 3, 3, 0, band), (Row{{1, 1}, {2, 10}}));
  EXPECT_EQ(t.row(3, 3, 3, 0, band), (Row{{2, 20}, {3, 3}}));
  const i8 packed = t.block({1, 0, 0, 2, 0, 3});
  EXPECT_EQ(t.row(2, 3, 9, 0, packed), (Row{{2, 0.0}}));
  EXPECT_EQ(t.row(3, 3, 9, 0, packed), (Row{{1, 2}, {3, 3}}));
  t.desc[14] = 2;
  const i8 diag = t.block({5, 6, 7, 8});
  EXPECT_EQ(t.row(1, 4, 8, 0, diag), (Row{{3, 1}}));
  EXPECT_EQ(t.row(4, 4, 8, 0, diag), (Row{{2, 1}, {4, -6}}));
  t.desc[14] = 1;
  EXPECT_EQ(t.row(1, 4, 8, 0, t.block({MISSING_VALUE, 1, 1, 1})), Row{});
  // Element derivative without an entry: p = 4 is (3, 1).
  EXPECT_EQ(t.row(3, 3, 1004, 0, 0), (Row{{1, 1}}));
  EXPECT_EQ(t.row(1, 3, 1004, 0, 0), (Row{{3, 1}}));
  EXPECT_EQ(t.row(2, 3, 1004, 0, 0), Row{});
  EXPECT_EQ(t.row(3, 4, 5002, 0, 0), (Row{{1, 1}}));
  EXPECT_EQ(t.row(2, 4, 5002, 0, 0), (Row{{4, 1}}));
  EXPECT_FALSE(t.eh.terminate);
}

TEST(StructureRows, InternalErrors) {
  struct Case {
    i8 code;
    i8 q;
    const char* text;
    i4 id;
    i8 iv;
  };
  const Case cases[] = {{1, 1, "undefined structure", 2, 119}, {6, 1, "undefined structure", 3, 115},
                        {7, 1, "undefined structure", 7, 119}, {-3, 1, "undefined structure", 7, 119},
                        {105, 2, "derivative of R", 6, 108}};
  for (const auto& c : cases) {
    Rows t;
    t.desc[14] = c.q;
    const i8 id = c.code == 105 ? 0 : t.block({1, 1, 1, 1, 1, 1});
    t.row(1, 4, c.code, 0, id);
    ASSERT_TRUE(t.eh.terminate) << c.code;
    EXPECT_EQ(t.eh.message(t.eh.n_messages).message, c.text);
    EXPECT_EQ(t.eh.message(t.eh.n_messages).id, c.id);
    EXPECT_EQ(t.eh.message(t.eh.n_messages).iv, c.iv);
  }
  Rows t;
  const i8 pos = AMTXS_REGISTER_TO_AINV(t.known, t.eh);
  t.known.entry(pos).storage = storage_vector;
  t.row(1, 2, 0, 0, t.block({2.0}), 0, -pos);
  EXPECT_EQ(t.eh.message(t.eh.n_messages).message, "fixed ainverse");
  EXPECT_EQ(t.eh.message(t.eh.n_messages).iv, 116);
}

TEST(StructureRows, KnownMatricesScaledRowByRow) {
  // A sparse symmetric 4 x 4 with about three entries per row, its rows in
  // order after row 1, against the dense matrix.
  Rows t;
  Dense k(4);
  const double lower[4][4] = {{4, 0, 0, 0}, {1, 5, 0, 0}, {0, 2, 6, 0}, {0.5, 0, 3, 7}};
  std::vector<wp> vals;
  std::vector<i8> idx(4), colnum;
  for (i8 r = 1; r <= 4; ++r) {
    idx[static_cast<std::size_t>(r - 1)] = static_cast<i8>(vals.size());
    for (i8 c = 1; c <= r; ++c)
      if (lower[r - 1][c - 1] != 0.0) {
        vals.push_back(lower[r - 1][c - 1]);
        colnum.push_back(c);
        k(r, c) = k(c, r) = lower[r - 1][c - 1];
      }
  }
  idx.insert(idx.end(), colnum.begin(), colnum.end());
  const i8 pos = AMTXS_REGISTER_TO_AINV(t.known, t.eh);
  t.known.entry(pos).storage = storage_sparse;
  t.known.entry(pos).nrow = 4;
  t.known.entry(pos).AINV = fvector<wp>(vals);
  t.known.entry(pos).LAINV = fvector<i8>(idx);
  const i8 scale = t.block({2.5});
  Dense want = k;
  for (auto& x : want.v) x *= 2.5;
  EXPECT_EQ(testref::max_abs_diff(t.dense(4, 0, 0, scale, 0, -pos), want), 0.0);
  // The same through a dense packed and a diagonal known matrix.
  const i8 dpos = AMTXS_REGISTER_TO_AINV(t.known, t.eh);
  t.known.entry(dpos).storage = storage_dense;
  t.known.entry(dpos).nrow = 4;
  t.known.entry(dpos).AINV = fvector<wp>(testref::pack(k));
  EXPECT_EQ(testref::max_abs_diff(t.dense(4, 0, 0, scale, 0, -dpos), want), 0.0);
  EXPECT_FALSE(t.eh.terminate);
}

TEST(StructureRows, SandwichAndScaleFormsAgainstDifferences) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<wp> u(-0.3, 0.3);
  const i8 n = 4;
  Dense vm(n);
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= i; ++j) vm(i, j) = vm(j, i) = (i == j) ? 2.0 + static_cast<wp>(i) : u(rng);
  const Dense vinv = testref::inverse(vm);
  Rows t;
  const i8 inv = t.block(testref::pack(vinv));
  const wp h = 1e-6;
  // Element (i, j) of V: V^-1 E V^-1 against -dV^-1 by central differences.
  for (i8 p = 1; p <= n * (n + 1) / 2; ++p) {
    i8 i = 1;
    while (i * (i + 1) / 2 < p) ++i;
    const i8 j = p - i * (i - 1) / 2;
    Dense up = vm, dn = vm;
    up(i, j) += h, dn(i, j) -= h;
    if (i != j) up(j, i) += h, dn(j, i) -= h;
    const Dense iu = testref::inverse(up), id = testref::inverse(dn);
    const Dense got = t.dense(n, 1000 + p, 0, inv);
    for (i8 r = 1; r <= n; ++r)
      for (i8 c = 1; c <= n; ++c) EXPECT_NEAR(got(r, c), -(iu(r, c) - id(r, c)) / (2 * h), 1e-6) << p;
  }
  // Lag 1 of a Toeplitz matrix.
  const Dense got = t.dense(n, 5001, 0, inv);
  Dense e(n);
  for (i8 r = 1; r < n; ++r) e(r, r + 1) = e(r + 1, r) = 1.0;
  const Dense want = testref::multiply(testref::multiply(vinv, e), vinv);
  EXPECT_LT(testref::max_abs_diff(got, want), 1e-12);

  // Heterogeneous scales: S C S and its derivatives in sigma_j^2 (mode +j)
  // and, for an inverse, in s_j^-2 (mode -j).
  const std::vector<wp> sig2{1.5, 0.8, 2.2, 1.1};
  const auto scaled = [&](const std::vector<wp>& s2, const Dense& cm) {
    Dense d(n);
    for (i8 r = 1; r <= n; ++r)
      for (i8 c = 1; c <= n; ++c) d(r, c) = std::sqrt(s2[r - 1]) * cm(r, c) * std::sqrt(s2[c - 1]);
    return d;
  };
  std::vector<wp> s(n);
  for (i8 k = 0; k < n; ++k) s[k] = std::sqrt(sig2[k]);
  const i8 sid = t.block(s);
  const i8 cm = t.block(testref::pack(vm));
  EXPECT_LT(testref::max_abs_diff(t.dense(n, 9, sid, cm), scaled(sig2, vm)), 1e-12);
  for (i8 j = 1; j <= n; ++j) {
    std::vector<wp> up = sig2, dn = sig2;
    up[j - 1] += h, dn[j - 1] -= h;
    const Dense fd = [&] {
      Dense a = scaled(up, vm), b = scaled(dn, vm);
      for (std::size_t q = 0; q < a.v.size(); ++q) a.v[q] = (a.v[q] - b.v[q]) / (2 * h);
      return a;
    }();
    EXPECT_LT(testref::max_abs_diff(t.dense(n, 9, sid, cm, j), fd), 1e-6) << j;
    // s holds reciprocal standard deviations for an inverse: -d(S C S)/d(s_j^-2).
    std::vector<wp> tu = sig2, td = sig2;  // here sig2 are s^-2
    tu[j - 1] += h, td[j - 1] -= h;
    const auto recip = [&](const std::vector<wp>& x) {
      std::vector<wp> y(x.size());
      for (std::size_t q = 0; q < x.size(); ++q) y[q] = 1.0 / x[q];
      return y;
    };
    Dense a = scaled(recip(tu), vm), b = scaled(recip(td), vm);
    for (std::size_t q = 0; q < a.v.size(); ++q) a.v[q] = -(a.v[q] - b.v[q]) / (2 * h);
    std::vector<wp> rs(n);
    for (i8 q = 0; q < n; ++q) rs[q] = 1.0 / std::sqrt(sig2[q]);
    const i8 rid = t.block(rs);
    EXPECT_LT(testref::max_abs_diff(t.dense(n, 9, rid, cm, -j), a), 1e-6) << j;
  }
  // Mode +j with r != j keeps the count and zeroes all but v(j).
  const Row r2 = t.row(2, n, 9, sid, cm, 3);
  ASSERT_EQ(r2.size(), static_cast<std::size_t>(n));
  for (auto [c, x] : r2)
    if (c != 3) {
      EXPECT_EQ(x, 0.0);
    }
  EXPECT_FALSE(t.eh.terminate);
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

using testref::Dense;

Dense unit_lower(const std::vector<wp>& below, i8 n) {  // strict lower part by rows
  Dense l(n);
  std::size_t q = 0;
  for (i8 i = 1; i <= n; ++i) {
    l(i, i) = 1.0;
    for (i8 j = 1; j < i; ++j) l(i, j) = below[q++];
  }
  return l;
}

// The unit lower factor and the diagonal held in packed parameters (the
// factor below the diagonal, the diagonal on it).
void split_factors(const std::vector<wp>& par, i8 n, Dense& l, Dense& d) {
  l = Dense(n), d = Dense(n);
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= i; ++j) {
      const wp x = par[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)];
      if (i == j) {
        l(i, i) = 1.0, d(i, i) = x;
      } else {
        l(i, j) = x;
      }
    }
}

Dense transposed(const Dense& a) {
  Dense t(a.n);
  for (i8 i = 1; i <= a.n; ++i)
    for (i8 j = 1; j <= a.n; ++j) t(i, j) = a(j, i);
  return t;
}

// V = L D L' with the packed parameters.
Dense ldl(const std::vector<wp>& par, i8 n) {
  Dense l, d;
  split_factors(par, n, l, d);
  return testref::multiply(testref::multiply(l, d), transposed(l));
}

// Packed factors of a unit lower L and diagonal D.
std::vector<wp> factors(const Dense& l, const std::vector<wp>& d) {
  std::vector<wp> p;
  for (i8 i = 1; i <= l.n; ++i)
    for (i8 j = 1; j <= i; ++j) p.push_back(i == j ? d[static_cast<std::size_t>(i - 1)] : l(i, j));
  return p;
}

std::vector<wp> concat(std::vector<wp> a, const std::vector<wp>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The factor forms against central differences.  6001-7000: the parameters
// are L and D of V = L D L'; 7001-10000: M and E of V^-1 = M' E M.  The
// elementary rows (matrix reference >= 0, the block holding the factors of V
// and then V) are dV/dtheta; the sandwich rows (reference < 0, the block
// holding the factors of V^-1 and then V^-1) are V^-1 dV/dtheta V^-1.
// L(4, 1) = 0 makes V(4, 1) = 0: a row whose leading product vanishes must
// still carry its second term.
TEST(StructureRows, FactorFormsAgainstDifferences) {
  const i8 n = 4;
  const Dense l = unit_lower({0.4, 0.3, -0.5, 0.0, 0.6, 0.35}, n);
  const std::vector<wp> d{2.0, 1.5, 1.2, 0.8};
  const Dense v = ldl(factors(l, d), n), vinv = testref::inverse(v);
  const Dense m = testref::inverse(l);
  std::vector<wp> e(4);
  for (std::size_t i = 0; i < 4; ++i) e[i] = 1.0 / d[i];
  Rows t;
  const i8 direct = t.block(concat(factors(l, d), testref::pack(v)));
  const i8 inverse = t.block(concat(factors(m, e), testref::pack(vinv)));
  const wp h = 1e-6;
  for (const bool information_scale : {false, true}) {
    // The parameters of the family and V as a function of them.
    const std::vector<wp> theta = information_scale ? factors(m, e) : factors(l, d);
    // V of the parameters: L D L', or the inverse of M' E M.
    const auto vof = [&](const std::vector<wp>& th) {
      if (!information_scale) return ldl(th, n);
      Dense mm, ee;
      split_factors(th, n, mm, ee);
      return testref::inverse(testref::multiply(testref::multiply(transposed(mm), ee), mm));
    };
    for (i8 p = 1; p <= n * (n + 1) / 2; ++p) {
      i8 i = 1;
      while (i * (i + 1) / 2 < p) ++i;
      const i8 j = p - i * (i - 1) / 2;
      std::vector<wp> up = theta, dn = theta;
      up[static_cast<std::size_t>(p - 1)] += h, dn[static_cast<std::size_t>(p - 1)] -= h;
      const Dense vu = vof(up), vd = vof(dn);
      Dense dv(n);
      for (std::size_t q = 0; q < dv.v.size(); ++q) dv.v[q] = (vu.v[q] - vd.v[q]) / (2 * h);
      const Dense sandwich = testref::multiply(testref::multiply(vinv, dv), vinv);
      const i8 code = (information_scale ? 7000 : 6000) + p, f2 = i == j ? -i : i;
      const Dense got_e = t.dense(n, code, f2, direct), got_s = t.dense(n, code, f2, -inverse);
      ASSERT_FALSE(t.eh.terminate);
      EXPECT_LT(testref::max_abs_diff(got_e, dv), 1e-8) << code << " elementary";
      EXPECT_LT(testref::max_abs_diff(got_s, sandwich), 1e-8) << code << " sandwich";
    }
  }
  // No entry: empty rows; no scaling by the parameter index in field 2.
  EXPECT_TRUE(t.row(2, n, 6002, 2, 0).empty());
}

// Loadings of Lambda Lambda' (13001-15000, 17501 on) and of it without its
// diagonal (10001-13000): the elementary rows from the loading table after
// the packed matrix, the sandwich rows V^-1 D V^-1 from the table after two
// packed matrices, for every one of the n k loadings (k in description row
// 6), whether n k is below, at or above n(n - 1)/2.
TEST(StructureRows, LoadingFormsAgainstDense) {
  struct Shape {
    i8 n, k;
  };
  for (const Shape sh : {Shape{5, 2}, Shape{3, 2}, Shape{4, 1}}) {
    const i8 n = sh.n, k = sh.k;
    SCOPED_TRACE("n " + std::to_string(n) + " k " + std::to_string(k));
    std::vector<wp> lam;
    for (i8 c = 0; c < k; ++c)
      for (i8 r = 1; r <= n; ++r) lam.push_back(0.3 * static_cast<wp>(r) - 0.2 * static_cast<wp>(c) + 0.1);
    Dense a(n);
    for (i8 i = 1; i <= n; ++i)
      for (i8 j = 1; j <= n; ++j) a(i, j) = i == j ? 2.0 + static_cast<wp>(i) : 0.1 * static_cast<wp>(i + j) - 0.5;
    const std::vector<wp> pa = testref::pack(a);
    Rows t;
    t.desc[5] = k;
    const i8 elementary = t.block(concat(pa, lam));
    const i8 sandwich = t.block(concat(concat(pa, pa), lam));
    for (const i8 base : {10000, 13000, 17500}) {
      for (i8 p = 1; p <= n * k; ++p) {
        const i8 col = (p - 1) / n, at = p - col * n;
        Dense dm(n);  // d(Lambda Lambda')/d lambda(at, col + 1)
        for (i8 r = 1; r <= n; ++r) {
          const wp x = lam[static_cast<std::size_t>(col * n + r - 1)];
          dm(at, r) += x;
          dm(r, at) += x;
        }
        if (base == 10000) dm(at, at) = 0.0;
        EXPECT_LT(testref::max_abs_diff(t.dense(n, base + p, 0, elementary), dm), 1e-14) << base + p;
        const Dense want = testref::multiply(testref::multiply(a, dm), a);
        EXPECT_LT(testref::max_abs_diff(t.dense(n, base + p, 0, -sandwich), want), 1e-12) << base + p;
      }
    }
    // From 17501 on: no row beyond the loadings.
    struct Case {
      i8 ref;
      const char* text;
      i4 id;
    };
    for (const Case& c : {Case{1, "dV/dD", 4}, Case{-1, "v-1 dV/dD V-1", 5}}) {
      Rows u;
      u.desc[5] = k;
      const i8 id = u.block(concat(concat(pa, pa), lam));
      u.row(1, n, 17500 + n * k + 1, 0, c.ref * id);
      ASSERT_TRUE(u.eh.terminate);
      EXPECT_EQ(u.eh.message(u.eh.n_messages).message, c.text);
      EXPECT_EQ(u.eh.message(u.eh.n_messages).id, c.id);
      EXPECT_EQ(u.eh.message(u.eh.n_messages).iv, 119);
    }
  }
}

// The extended factor forms, row by row as their rules give them, on a
// packed matrix of order 4 with a leading block m = 2.
TEST(StructureRows, ExtendedFactorForms) {
  const i8 n = 4;
  Dense a(n);
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= n; ++j) a(i, j) = i == j ? static_cast<wp>(i) + 1.0 : 0.1 * static_cast<wp>(i * j);
  Rows t;
  const i8 id = t.block(testref::pack(a));
  struct Case {
    i8 p, f2, ref, r;
    Row want;
    i8 f2_after;
  };
  const wp x = a(1, 1);
  const Case cases[] = {
      // p <= m: a unit at (p, p), or products with A(p, p) = x.
      {1, 2, 1, 1, {{1, 1.0}}, 2},
      {1, 2, 1, 2, {{2, 0.0}}, 2},
      {1, 2, -1, 1, {{1, x * x}, {3, x * a(3, 1)}, {4, x * a(4, 1)}}, 2},
      {1, 2, -1, 3, {{1, x * a(1, 3)}, {3, a(3, 1) * a(1, 3)}, {4, a(4, 1) * a(1, 3)}}, 2},
      {1, 2, -1, 2, {{1, 0.0}}, 2},
      // p = 3: the element (i, j) = (3, 1).
      {3, 2, -1, 1, {{3, x}}, 2},
      {3, 2, -1, 3, {{1, x}, {3, 2 * a(3, 1)}, {4, a(4, 1)}}, 2},
      {3, 2, -1, 2, {{1, 0.0}}, 2},
      {3, 2, -1, 4, {{3, a(4, 1)}}, 2},
      {3, 2, 1, 1, {{1, 2 * a(3, 1)}, {2, a(3, 2)}, {3, 1.0}}, 2},
      {3, -2, 1, 1, {{1, 2 * a(3, 1)}, {2, a(3, 2)}}, -2},
      {3, 2, 1, 3, {{1, 1.0}}, 2},
      {3, -2, 1, 3, {{3, 0.0}}, 2},  // field 2 written back as m
      {3, 2, 1, 4, {{4, 0.0}}, 2},
      {3, 2, 1, 2, {{1, a(2, 3)}}, 2},
  };
  for (const Case& c : cases) {
    std::vector<wp> v(static_cast<std::size_t>(n), -77.0);
    std::vector<i8> cols(static_cast<std::size_t>(n), 0);
    SPARSE_ROW sr{v, cols};
    std::array<i8, 3> form{15000 + c.p, c.f2, c.ref * id};
    i8 k = c.r - 1;
    W7KVRW(t.eh, sr, k, n, form, t.desc, t.store, 0, 0, t.known, t.work);
    Row got;
    for (i8 q = 0; q < sr.count; ++q)
      got.emplace_back(cols[static_cast<std::size_t>(q)], v[static_cast<std::size_t>(cols[static_cast<std::size_t>(q)] - 1)]);
    ASSERT_EQ(got.size(), c.want.size()) << c.p << " " << c.f2 << " " << c.ref << " row " << c.r;
    for (std::size_t q = 0; q < got.size(); ++q) {
      EXPECT_EQ(got[q].first, c.want[q].first) << c.p << " row " << c.r;
      EXPECT_NEAR(got[q].second, c.want[q].second, 1e-15) << c.p << " row " << c.r;
    }
    EXPECT_EQ(form[1], c.f2_after) << c.p << " row " << c.r;
  }
}

// Form 9 with a block-structure entry: each row from its own block's packed
// matrix at the block's columns; fewer than two blocks means none.
TEST(StructureRows, PackedRowsOfBlockStructures) {
  const i8 n = 5;
  Dense b1(2), b2(3);
  b1(1, 1) = 2, b1(2, 2) = 3, b1(1, 2) = b1(2, 1) = 0.5;
  b2(1, 1) = 4, b2(2, 2) = 5, b2(3, 3) = 6, b2(1, 3) = b2(3, 1) = -1;  // (2, 1) and (3, 2) zero
  Rows t;
  const i8 id = t.block(concat(testref::pack(b1), testref::pack(b2)));
  const i8 pos = AMTXS_REGISTER_TO_AINV(t.known, t.eh);
  AINV_MTX& e = t.known.entry(pos);
  e.storage = 6003;
  // The coordinate entry's layout: (model, d, packed-size cache, blocks),
  // then (block, first point) per point.
  e.LAINV = fvector<i8>(std::vector<i8>{1, 1, -9, 2, 1, 1, 1, 1, 2, 3, 2, 3, 2, 3});
  e.NESTA = fmatrix<i8>(std::vector<i8>{2, 0, 3, 3}, 2, 2);
  e.nesta_cols = 2;
  t.desc[8] = -pos;
  Dense want(n);
  for (i8 i = 1; i <= 2; ++i)
    for (i8 j = 1; j <= 2; ++j) want(i, j) = b1(i, j);
  for (i8 i = 1; i <= 3; ++i)
    for (i8 j = 1; j <= 3; ++j) want(2 + i, 2 + j) = b2(i, j);
  EXPECT_LT(testref::max_abs_diff(t.dense(n, 9, 0, id), want), 1e-15);
  EXPECT_EQ(t.row(4, n, 9, 0, id), (Row{{4, 5.0}}));  // zeros left out
  // A block row of zeros lists its diagonal with 0.
  Rows z;
  const i8 zid = z.block(concat(testref::pack(b1), std::vector<wp>(6, 0.0)));
  const i8 zpos = AMTXS_REGISTER_TO_AINV(z.known, z.eh);
  z.known.entry(zpos) = e;
  z.desc[8] = -zpos;
  EXPECT_EQ(z.row(4, n, 9, 0, zid), (Row{{4, 0.0}}));
  // One block: the structure's packed matrix read whole.
  e.LAINV(4) = 1;
  const Dense full = testref::unpack(std::vector<wp>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, n);
  const i8 fid = t.block(testref::pack(full));
  EXPECT_LT(testref::max_abs_diff(t.dense(n, 9, 0, fid), full), 1e-15);
}

}  // namespace
}  // namespace miv
