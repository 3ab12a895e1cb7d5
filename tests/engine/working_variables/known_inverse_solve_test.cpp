// Working values through a known matrix held as its inverse S: the selected
// blocks of an array become S^-1 B.  The results are checked against LAPACK
// solves of the same dense S, in both array layouts, for sparse, dense and
// diagonal storage, pedigree inverses in both orderings of the sparse
// elimination, null pivots and allocation failures.
#include "engine/working_variables/known_inverse_solve.hpp"

#include <gtest/gtest.h>
#include <lapack.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {
namespace {

inline std::size_t z(i8 i) { return static_cast<std::size_t>(i); }

// A symmetric matrix of order n, full, by columns.
struct Full {
  i8 n;
  std::vector<wp> a;
  explicit Full(i8 order) : n(order), a(z(order * order), 0.0) {}
  wp& operator()(i8 i, i8 j) { return a[z((j - 1) * n + i - 1)]; }
  wp operator()(i8 i, i8 j) const { return a[z((j - 1) * n + i - 1)]; }
  void set(i8 i, i8 j, wp v) { (*this)(i, j) = (*this)(j, i) = v; }
};

// A registry holding S in the given storage (kind above 10: a leading block
// of n values first, filled with a marker the solve must not read).
AINV_MTXS registry(const Full& s, i8 kind) {
  const i8 n = s.n, base = kind > 10 ? kind - 10 : kind;
  std::vector<wp> values;
  std::vector<i8> index;
  if (kind > 10) values.assign(z(n), 1e30);
  if (base == storage_sparse) {
    std::vector<i8> starts, cols;
    for (i8 i = 1; i <= n; ++i) {
      starts.push_back(static_cast<i8>(cols.size()));
      for (i8 j = 1; j <= i; ++j)
        if (s(i, j) != 0.0 || j == i) {
          cols.push_back(j);
          values.push_back(s(i, j));
        }
    }
    index = starts;
    index.insert(index.end(), cols.begin(), cols.end());
  } else if (base == storage_diagonal) {
    for (i8 i = 1; i <= n; ++i) values.push_back(s(i, i));
  } else {
    for (i8 i = 1; i <= n; ++i)
      for (i8 j = 1; j <= i; ++j) values.push_back(s(i, j));
  }
  AINV_MTXS r;
  r.M.resize(1);
  r.MUSED = 1;
  r.allocated = true;
  r.AINV_IDS.assign(1, AMTXS_NO_ENTRY);
  AINV_MTX& e = r.M[0];
  e.storage = kind;
  e.nrow = n;
  e.AINV = fvector<wp>(values);
  e.LAINV = fvector<i8>(index.empty() ? std::vector<i8>{0} : index);
  return r;
}

// S^-1 B by LAPACK (B n x cols, by columns).
std::vector<wp> lapack_solve(const Full& s, std::vector<wp> b, i8 cols) {
  std::vector<wp> a = s.a;
  std::vector<lapack_int> piv(z(s.n));
  lapack_int n = static_cast<lapack_int>(s.n), nrhs = static_cast<lapack_int>(cols), info = 0;
  LAPACK_dgesv(&n, &nrhs, a.data(), &n, piv.data(), b.data(), &n, &info);
  EXPECT_EQ(info, 0);
  return b;
}

// An array of R blocks of n x m in the given layout, with L1 = (layout 1: n
// + 1, layout 2: R + 1) and L2 = m + 1 (one spare of each), values from a
// formula.
struct Blocks {
  i8 layout, n, m, R, L1, L2;
  std::vector<wp> x;
  Blocks(i8 lay, i8 rows, i8 cols, i8 blocks) : layout(lay), n(rows), m(cols), R(blocks) {
    L1 = layout == 1 ? n + 1 : R + 1;
    L2 = m + 1;
    x.resize(z(L1 * L2 * (layout == 1 ? R : n)));
    for (std::size_t k = 0; k < x.size(); ++k) x[k] = std::sin(0.37 * static_cast<wp>(k) + 0.11) * 2.0;
  }
  std::size_t at(i8 i, i8 j, i8 r) const {
    return layout == 1 ? z(i - 1) + z(L1) * (z(j - 1) + z(L2) * z(r - 1))
                       : z(r - 1) + z(L1) * (z(j - 1) + z(L2) * z(i - 1));
  }
  // Block r as an n x m matrix by columns.
  std::vector<wp> block(const std::vector<wp>& from, i8 r) const {
    std::vector<wp> b;
    for (i8 j = 1; j <= m; ++j)
      for (i8 i = 1; i <= n; ++i) b.push_back(from[at(i, j, r)]);
    return b;
  }
};

struct Outcome {
  ERROR_HANDLER eh;
  std::vector<wp> y;
};

Outcome run(const Blocks& b, const AINV_MTXS& reg, const std::vector<wp>& t, i8 id = -1) {
  Outcome out;
  out.y.assign(b.x.size(), -7.0);
  W7KWVQ(out.eh, {.Y = out.y, .X = b.x, .layout = b.layout, .n = b.n, .m = b.m, .L1 = b.L1, .L2 = b.L2, .id = id,
                  .known = &reg, .t = t, .R = b.R});
  return out;
}

// Every selected block of y is S^-1 times that block of x (1e-10 relative);
// every other element of y is untouched.
void expect_solved(const Blocks& b, const Full& s, const std::vector<wp>& t, const std::vector<wp>& y,
                   const std::string& what) {
  std::vector<bool> written(b.x.size(), false);
  for (i8 r = 1; r <= b.R; ++r) {
    if (t[z(r - 1)] != 0.0) continue;
    const std::vector<wp> want = lapack_solve(s, b.block(b.x, r), b.m), got = b.block(y, r);
    wp scale = 0.0;
    for (wp v : want) scale = std::max(scale, std::abs(v));
    for (std::size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-10 * scale) << what << " r " << r;
    for (i8 j = 1; j <= b.m; ++j)
      for (i8 i = 1; i <= b.n; ++i) written[b.at(i, j, r)] = true;
  }
  for (std::size_t k = 0; k < y.size(); ++k)
    if (!written[k]) ASSERT_EQ(y[k], -7.0) << what << " element " << k;
}

// A sparse positive definite S of order n: a banded pattern with a few long
// couplings.
Full sparse_matrix(i8 n) {
  Full s(n);
  for (i8 i = 1; i <= n; ++i) {
    s.set(i, i, 4.0 + 0.1 * static_cast<wp>(i % 7));
    if (i > 1) s.set(i, i - 1, -1.0 + 0.05 * static_cast<wp>(i % 3));
    if (i > 5 && i % 4 == 0) s.set(i, i - 5, 0.5);
    if (i > 1 && i % 9 == 0) s.set(i, 1, 0.3);
  }
  return s;
}

// The inverse of a numerator relationship matrix of n animals (parents
// earlier than their offspring, some unknown), inbreeding left out.
Full pedigree_inverse(i8 n) {
  Full s(n);
  for (i8 i = 1; i <= n; ++i) {
    const i8 sire = i > 8 ? 1 + (i * 7) % (i - 1) : 0, dam = i > 12 ? 1 + (i * 13 + 3) % (i - 1) : 0;
    const i8 known = (sire > 0 ? 1 : 0) + (dam > 0 && dam != sire ? 1 : 0);
    const i8 d2 = dam != sire ? dam : 0;
    const wp a = 1.0 / (1.0 - 0.25 * static_cast<wp>(known));
    s(i, i) += a;
    for (const i8 p : {sire, d2}) {
      if (p == 0) continue;
      s.set(i, p, s(i, p) - 0.5 * a);
      s(p, p) += 0.25 * a;
    }
    if (sire > 0 && d2 > 0) s.set(sire, d2, s(sire, d2) + 0.25 * a);
  }
  return s;
}

// A sparse S whose elimination fills in: row i is coupled to rows i - 1,
// i / 2 and 1.
Full filling_matrix(i8 n) {
  Full s(n);
  s.set(1, 1, 3.0 * static_cast<wp>(n));
  for (i8 i = 2; i <= n; ++i) {
    s.set(i, i, 10.0);
    s.set(i, i - 1, -1.0);
    if (i / 2 > 1 && i / 2 < i - 1) s.set(i, i / 2, 0.3);
    if (i > 2) s.set(i, 1, 0.5);
  }
  return s;
}

Full dense_matrix(i8 n) {
  Full s(n);
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= i; ++j) s.set(i, j, i == j ? 3.0 + 0.2 * static_cast<wp>(i) : 0.4 * std::cos(1.3 * i + 0.7 * j));
  return s;
}

TEST(W7KWVQ, NothingSelectedOrNoKnownMatrixLeavesY) {
  const Full s = dense_matrix(3);
  const AINV_MTXS reg = registry(s, storage_dense);
  const Blocks b(1, 3, 2, 2);
  const wp nan = std::nan("");
  for (const auto& [t, id] : std::vector<std::pair<std::vector<wp>, i8>>{
           {{1.0, nan}, -1}, {{0.0, 0.0}, 0}, {{0.0, 0.0}, 1}}) {
    const Outcome r = run(b, reg, t, id);
    EXPECT_FALSE(r.eh.terminate);
    EXPECT_EQ(r.y, std::vector<wp>(b.x.size(), -7.0));
  }
}

TEST(W7KWVQ, DiagonalAndUnknownKinds) {
  Full s(2);
  s.set(1, 1, 2.0);
  s.set(2, 2, 4.0);
  Blocks b(1, 2, 1, 1);
  b.x = {1.0, 1.0, 9.0, 9.0};  // L1 = 3, L2 = 2: the block is x[0], x[1]
  const Outcome r = run(b, registry(s, storage_diagonal), {0.0});
  EXPECT_EQ(r.y[0], 0.5);
  EXPECT_EQ(r.y[1], 0.25);
  // A tridiagonal entry (kind 3) is not solved: the block is copied.
  const Outcome c = run(b, registry(s, storage_tridiagonal), {-0.0});
  EXPECT_EQ(c.y[0], 1.0);
  EXPECT_EQ(c.y[1], 1.0);
  EXPECT_EQ(c.y[2], -7.0);
}

// Sparse, dense and diagonal S with one and two zero selection values, in
// both layouts, with and without the leading block of kinds above 10.
TEST(W7KWVQ, SolvesTheSelectedBlocksAsLapackDoes) {
  const i8 n = 12;
  const std::vector<std::pair<const char*, Full>> matrices = {{"sparse", sparse_matrix(n)},
                                                               {"sparse with fill", filling_matrix(n)},
                                                               {"dense", dense_matrix(n)},
                                                               {"diagonal", sparse_matrix(1)}};
  for (const auto& [name, s0] : matrices) {
    Full s = s0;
    i8 kind = storage_sparse;
    if (std::string(name) == "dense") kind = storage_dense;
    if (std::string(name) == "diagonal") {
      s = Full(n);
      for (i8 i = 1; i <= n; ++i) s.set(i, i, 1.0 + 0.5 * static_cast<wp>(i));
      kind = storage_diagonal;
    }
    for (const i8 lead : {0, 10})
      for (const i8 layout : {1, 2})
        for (const std::vector<wp>& t : {std::vector<wp>{1.0, 0.0, 2.0}, std::vector<wp>{0.0, 3.0, -0.0}}) {
          const std::string what = std::string(name) + " kind " + std::to_string(kind + lead) + " layout " +
                                   std::to_string(layout) + " zeros " + std::to_string(t[0] == 0.0 ? 2 : 1);
          const Blocks b(layout, n, 3, 3);
          const Outcome r = run(b, registry(s, kind + lead), t);
          ASSERT_FALSE(r.eh.terminate) << what;
          expect_solved(b, s, t, r.y, what);
        }
  }
}

// The sparse elimination in natural order (order 110) and with the levels
// of fewest neighbours first (order 111), a pedigree inverse each, also with
// the leading block of kind 17.
TEST(W7KWVQ, PedigreeInversesInBothOrderings) {
  for (const i8 n : {110, 111})
    for (const i8 kind : {storage_sparse, storage_sparse + 10}) {
      const Full s = pedigree_inverse(n);
      const Blocks b(2, n, 2, 2);
      const std::vector<wp> t{0.0, 1.0};
      const Outcome r = run(b, registry(s, kind), t);
      ASSERT_FALSE(r.eh.terminate) << n;
      expect_solved(b, s, t, r.y, "order " + std::to_string(n) + " kind " + std::to_string(kind));
    }
}

// A sparse pivot that vanishes during elimination: the error once for that
// row, a terminated handler, and Y still written.
TEST(W7KWVQ, VanishingSparsePivot) {
  // Rows 3 and 2 of [[1, 1, 0], [1, 1, 1], [0, 1, 1]]: after row 3 the
  // pivot of row 2 is 1 - 1 = 0.
  Full s(3);
  s.set(1, 1, 1.0);
  s.set(2, 1, 1.0);
  s.set(2, 2, 1.0);
  s.set(3, 2, 1.0);
  s.set(3, 3, 1.0);
  const Blocks b(1, 3, 1, 1);
  const Outcome r = run(b, registry(s, storage_sparse), {0.0});
  EXPECT_TRUE(r.eh.terminate);
  i8 count = 0;
  for (i8 k = 1; k <= r.eh.n_messages; ++k)
    if (r.eh.message(k).message == " CANNOT handle Lagrange equations in sparse Ainverse") {
      ++count;
      EXPECT_EQ(r.eh.message(k).etype, ETYPE_ERROR);
    }
  EXPECT_EQ(count, 1);
  for (i8 i = 1; i <= 3; ++i) EXPECT_NE(r.y[b.at(i, 1, 1)], -7.0) << i;
}

// Null dense pivots: P(2, 2) = 0 takes row 1 as its partner and the result
// comes back in the input order; a null pivot whose first coupled row has a
// small negative diagonal does not take a later row with a zero diagonal
// (the partner search compares magnitudes).
TEST(W7KWVQ, DenseNullPivotsInterchange) {
  Full s(2);
  s.set(1, 1, 2.0);
  s.set(2, 1, 1.0);
  const Blocks b(1, 2, 2, 1);
  const Outcome r = run(b, registry(s, storage_dense), {0.0});
  ASSERT_FALSE(r.eh.terminate);
  expect_solved(b, s, {0.0}, r.y, "2 x 2");

  Full m(3);
  m.set(1, 1, -0.0005);
  m.set(2, 1, 1.0);
  m.set(3, 1, 0.0002);
  m.set(3, 2, 1e-5);
  const Blocks c(1, 3, 1, 1);
  const Outcome q = run(c, registry(m, storage_dense), {0.0});
  ASSERT_FALSE(q.eh.terminate);
  for (i8 i = 1; i <= 3; ++i) EXPECT_TRUE(std::isfinite(q.y[c.at(i, 1, 1)])) << i;
  const std::vector<wp> want = lapack_solve(m, c.block(c.x, 1), 1);
  for (i8 i = 1; i <= 3; ++i) EXPECT_NEAR(q.y[c.at(i, 1, 1)], want[z(i - 1)], 1e-8 * std::abs(want[z(i - 1)])) << i;
}

// Every request of a call made to fail in turn: the sizes recorded are those
// of the work blocks (n m s), the cells (4n), the dense copy (n(n+1)/2) and
// a growth of the cells (twice those in use), and Y stays untouched.
TEST(W7KWVQ, AllocationFailuresLeaveY) {
  const i8 n = 30;
  for (const i8 kind : {storage_sparse, storage_dense}) {
    const Full s = kind == storage_sparse ? filling_matrix(n) : dense_matrix(n);
    const AINV_MTXS reg = registry(s, kind);
    const Blocks b(1, n, 2, 2);
    std::set<i8> sizes;
    for (i8 nth = 1; nth < 200; ++nth) {
      Outcome r;
      r.y.assign(b.x.size(), -7.0);
      inject_allocation_failure(nth);
      W7KWVQ(r.eh, {.Y = r.y, .X = b.x, .layout = 1, .n = n, .m = 2, .L1 = b.L1, .L2 = b.L2, .id = -1,
                    .known = &reg, .t = std::vector<wp>{0.0, 0.0}, .R = 2});
      const bool reached = allocation_failure_countdown() == 0;
      inject_allocation_failure(0);
      if (!reached) break;
      if (!r.eh.terminate) continue;  // a request of the handler's own records
      EXPECT_EQ(r.eh.message(r.eh.n_messages).ecode, ehc_alloc_fail);
      sizes.insert(r.eh.message(r.eh.n_messages).iv);
      EXPECT_EQ(r.y, std::vector<wp>(b.x.size(), -7.0)) << nth;
    }
    EXPECT_TRUE(sizes.count(n * 2 * 2)) << kind;
    if (kind == storage_sparse) {
      EXPECT_TRUE(sizes.count(4 * n));
      EXPECT_TRUE(std::any_of(sizes.begin(), sizes.end(), [&](i8 v) { return v > 4 * n; })) << "a growth";
    } else {
      EXPECT_TRUE(sizes.count(n * (n + 1) / 2));
    }
  }
}

// From order 32 a positive definite S is solved in blocks; an indefinite S
// (non-null pivots) and one with a pivot below the null bound go row by
// row; all three agree with LAPACK.
TEST(W7KWVQ, LargerDenseMatricesBlockedOrRowByRow) {
  const i8 n = 70;
  Full pd = dense_matrix(n), indefinite = dense_matrix(n), tiny = dense_matrix(n);
  indefinite.set(n - 3, n - 3, -2.5);
  tiny.set(n, n, 1e-12);
  for (i8 j = 1; j < n; ++j) tiny.set(n, j, 0.0);
  tiny.set(n, 1, 0.5);  // a partner for the null pivot
  for (const auto& [name, s] : std::vector<std::pair<const char*, Full>>{
           {"positive definite", pd}, {"indefinite", indefinite}, {"null pivot", tiny}})
    for (const i8 layout : {1, 2}) {
      const Blocks b(layout, n, 4, 2);
      const std::vector<wp> t{0.0, 0.0};
      const Outcome r = run(b, registry(s, storage_dense), t);
      ASSERT_FALSE(r.eh.terminate) << name;
      expect_solved(b, s, t, r.y, std::string(name) + " layout " + std::to_string(layout));
    }
}

}  // namespace
}  // namespace miv
