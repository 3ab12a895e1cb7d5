/*
 * Checks W7KVRW, which delivers one row of a described matrix as a sparse list of columns and
 * values. Rows keeps the stores and buffers for the call: row() asks for a single row, and dense()
 * collects rows 1 to n so that they can be compared with dense references or central differences.
 * The tests go from plain forms through error messages and known matrices to derivative and scaled
 * forms.
 */
#include "model/structure_rows.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "../support/working_store.hpp"
#include "../support/dense_reference.hpp"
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
    // Values are stored by column and not by list position: cols[t] names a column c and its value
    // is at v[c - 1]. The -77 shows up if a column is listed whose value was not written.
    v.assign(static_cast<std::size_t>(n), -77.0);
    cols.assign(static_cast<std::size_t>(n), 0);
    SPARSE_ROW sr{v, cols};
    std::array<i8, 3> form{code, scale, id};
    // W7KVRW moves the counter on to the row it delivers, so it starts one below r.
    i8 k = r - 1;
    W7KVRW(eh, sr, k, n, form, desc, store, mode, known_ref, known, work);
    std::vector<std::pair<i8, wp>> out;
    for (i8 t = 0; t < sr.count; ++t) out.emplace_back(cols[static_cast<std::size_t>(t)], v[static_cast<std::size_t>(cols[static_cast<std::size_t>(t)] - 1)]);
    return out;
  }
  Dense dense(i8 n, i8 code, i8 scale, i8 id, i8 mode = 0, i8 known_ref = 0) {
    Dense d(n);
    // Columns that a row does not list keep the zero the dense matrix starts with.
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
  // The counter wraps at the order: 7 mod 3 = 1, and one step on gives row 2. Form -1 lists the
  // diagonal alone, with value 0.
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
  // The diagonal is listed even when it is 0, whereas row 3 below leaves out its zero in column 2.
  EXPECT_EQ(t.row(2, 3, 9, 0, packed), (Row{{2, 0.0}}));
  EXPECT_EQ(t.row(3, 3, 9, 0, packed), (Row{{1, 2}, {3, 3}}));
  t.desc[14] = 2;
  const i8 diag = t.block({5, 6, 7, 8});
  // With desc[14] = 2 the order 4 splits into halves of 2. Row 1 lists only its partner, column 3;
  // row 4 lists its partner, column 2, and minus the second value, -6.
  EXPECT_EQ(t.row(1, 4, 8, 0, diag), (Row{{3, 1}}));
  EXPECT_EQ(t.row(4, 4, 8, 0, diag), (Row{{2, 1}, {4, -6}}));
  t.desc[14] = 1;
  // A missing value on the diagonal leaves the row empty instead of listing the marker.
  EXPECT_EQ(t.row(1, 4, 8, 0, t.block({MISSING_VALUE, 1, 1, 1})), Row{});
  // Element derivative without an entry: p = 4 is (3, 1).
  EXPECT_EQ(t.row(3, 3, 1004, 0, 0), (Row{{1, 1}}));
  EXPECT_EQ(t.row(1, 3, 1004, 0, 0), (Row{{3, 1}}));
  EXPECT_EQ(t.row(2, 3, 1004, 0, 0), Row{});
  // Lag 2 in order 4: row 3 reaches column 1, as column 5 does not exist, and row 2 reaches column
  // 4.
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
    // A fresh set for each case, so that neither the terminated handler nor its messages carry
    // over.
    Rows t;
    t.desc[14] = c.q;
    // Code 105 is run without an entry, the other codes with a stored block.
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
  // The known matrix is passed as its negated position; vector storage is not accepted for one and
  // must raise the error.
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
    // Number of values before row r, giving 0, 1, 3, 5 for the four rows. The 8 column numbers
    // follow these starts in the same array, so it ends with 4 + 8 = 12 integers.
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
  // An exact comparison is possible because every product with 2.5 here, such as 0.5 * 2.5 = 1.25,
  // has an exact binary value.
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
  // Diagonal values of 3 to 6 outweigh three others below 0.3 in size, so the matrix is positive
  // definite and can be inverted whatever is drawn.
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= i; ++j) vm(i, j) = vm(j, i) = (i == j) ? 2.0 + static_cast<wp>(i) : u(rng);
  const Dense vinv = testref::inverse(vm);
  Rows t;
  const i8 inv = t.block(testref::pack(vinv));
  const wp h = 1e-6;
  // Element (i, j) of V: V^-1 E V^-1 against -dV^-1 by central differences.
  for (i8 p = 1; p <= n * (n + 1) / 2; ++p) {
    // Finds the row of packed element p: p = 5 stops at i = 3, since 3 < 5 <= 6, and j = 5 - 3 =
    // 2.
    i8 i = 1;
    while (i * (i + 1) / 2 < p) ++i;
    const i8 j = p - i * (i - 1) / 2;
    Dense up = vm, dn = vm;
    // An element off the diagonal moves together with its mirror image, a diagonal one only once.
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
  // The stored scales are standard deviations, while the derivatives are taken in the variances.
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
    // The variable here is x = s^-2, so the scales are 1 / sqrt(x) and scaled() gets the
    // reciprocals. The minus sign gives the same convention as for the inverse above.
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
