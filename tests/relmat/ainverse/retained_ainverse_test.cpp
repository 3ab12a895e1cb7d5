// The inverse relationship matrix reduced to the retained entries: small
// matrices worked by hand (absorbing a row of [[2, -1], [-1, 2]] leaves
// 2 - 1/2), the renumbering written into the pedigree, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../dense_relationship.hpp"
#include "relmat/ainverse/retained_ainverse.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {
namespace {

// A sparse entry from its rows (columns ascending, diagonal last).
AINV_MTX sparse(const std::vector<std::vector<std::pair<i8, wp>>>& rows, wp logdet) {
  AINV_MTX m;
  m.nrow = static_cast<i8>(rows.size());
  std::vector<i8> starts, columns;
  std::vector<wp> values;
  for (const auto& row : rows) {
    starts.push_back(static_cast<i8>(values.size()));
    for (const auto& [c, v] : row) {
      columns.push_back(c);
      values.push_back(v);
    }
  }
  starts.insert(starts.end(), columns.begin(), columns.end());
  m.storage = storage_sparse;
  m.nnz = static_cast<i8>(values.size());
  m.LAINV = fvector<i8>(starts);
  m.AINV = fvector<wp>(values);
  m.logdet = logdet;
  return m;
}

// The rows of a sparse entry as (column, value) lists.
std::vector<std::vector<std::pair<i8, wp>>> rows_of(const AINV_MTX& m) {
  std::vector<std::vector<std::pair<i8, wp>>> out(static_cast<std::size_t>(m.nrow));
  for (i8 r = 1; r <= m.nrow; ++r) {
    const i8 first = m.LAINV(r), last = r < m.nrow ? m.LAINV(r + 1) : m.nnz;
    for (i8 k = first; k < last; ++k) out[static_cast<std::size_t>(r - 1)].push_back({m.LAINV(m.nrow + k + 1), m.AINV(k + 1)});
  }
  return out;
}

using DENSE = std::vector<std::vector<wp>>;

// Inverse and ln|det| of a small symmetric positive definite matrix by
// Gauss-Jordan elimination.
DENSE inverse(DENSE a, wp& logdet) {
  const std::size_t n = a.size();
  DENSE b(n, std::vector<wp>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) b[i][i] = 1.0;
  logdet = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const wp p = a[k][k];
    logdet += std::log(p);
    for (std::size_t j = 0; j < n; ++j) a[k][j] /= p, b[k][j] /= p;
    for (std::size_t i = 0; i < n; ++i) {
      if (i == k) continue;
      const wp f = a[i][k];
      for (std::size_t j = 0; j < n; ++j) a[i][j] -= f * a[k][j], b[i][j] -= f * b[k][j];
    }
  }
  return b;
}

DENSE dense_of(const std::vector<std::vector<std::pair<i8, wp>>>& rows) {
  const std::size_t n = rows.size();
  DENSE d(n, std::vector<wp>(n, 0.0));
  for (std::size_t r = 0; r < n; ++r)
    for (const auto& [c, v] : rows[r]) d[r][static_cast<std::size_t>(c - 1)] = d[static_cast<std::size_t>(c - 1)][r] = v;
  return d;
}

fvector<i8> marks(const std::vector<i8>& retain) {
  std::vector<i8> ped;
  for (const i8 r : retain) ped.insert(ped.end(), {r, 0, 0});
  return fvector<i8>(ped);
}

TEST(Reduceai, AbsorbingTheFirstOfTwo) {
  ERROR_HANDLER eh;
  AINV_MTX m = sparse({{{1, 2.0}}, {{1, -1.0}, {2, 2.0}}}, 0.25);
  fvector<i8> ped = marks({0, 1});
  i8 n = 2;
  bool reduce = true;
  REDUCEAI(eh, n, ped, m, reduce);
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_TRUE(reduce);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(m.nrow, 1);
  EXPECT_EQ(m.nnz, 1);
  ASSERT_EQ(rows_of(m).size(), 1u);
  ASSERT_EQ(rows_of(m)[0].size(), 1u);
  EXPECT_EQ(rows_of(m)[0][0].first, 1);
  EXPECT_DOUBLE_EQ(rows_of(m)[0][0].second, 1.5);
  EXPECT_NEAR(m.logdet, 0.25 + std::log(2.0), 1e-15);
  // Entry 1 went to position 2 and entry 2 to position 1.
  EXPECT_EQ(ped.vec(), (std::vector<i8>{0, 2, 2, 1, 1, 1}));
}

TEST(Reduceai, RenumberingAndWhatStays) {
  struct CASE {
    std::vector<i8> retain;
    std::vector<i8> position;  // new position of entries 1 ... 5
    i8 kept;
  };
  const std::vector<CASE> cases = {
      {{1, 0, 1, -1, 0}, {1, 5, 2, 4, 3}, 2},
      {{1, 1, 1, 1, 1}, {1, 2, 3, 4, 5}, 5},
      {{0, 0, 0, 0, 1}, {5, 4, 3, 2, 1}, 1},
  };
  for (const CASE& c : cases) {
    ERROR_HANDLER eh;
    // A tridiagonal inverse with distinct diagonals, so that every value
    // left can be checked against the dense inverse of the kept part.
    std::vector<std::vector<std::pair<i8, wp>>> rows;
    for (i8 i = 1; i <= 5; ++i) {
      if (i == 1) rows.push_back({{1, 3.0}});
      else rows.push_back({{i - 1, -1.0}, {i, 2.0 + static_cast<wp>(i)}});
    }
    // The entry holds ln|A| of A = M^-1.
    wp ln_m = 0.0;
    const DENSE A = inverse(dense_of(rows), ln_m);
    AINV_MTX m = sparse(rows, -ln_m);
    const AINV_MTX before = sparse(rows, -ln_m);
    fvector<i8> ped = marks(c.retain);
    i8 n = 5;
    bool reduce = true;
    REDUCEAI(eh, n, ped, m, reduce);
    ASSERT_FALSE(eh.terminate);
    EXPECT_EQ(n, c.kept);
    for (i8 e = 1; e <= 5; ++e) {
      EXPECT_EQ(ped(3 * (e - 1) + 3), c.position[static_cast<std::size_t>(e - 1)]) << e;
      EXPECT_EQ(ped(3 * (c.position[static_cast<std::size_t>(e - 1)] - 1) + 2), e) << e;
      EXPECT_EQ(ped(3 * (e - 1) + 1), c.retain[static_cast<std::size_t>(e - 1)]) << e;
    }
    if (c.kept == 5) EXPECT_EQ(rows_of(m), rows_of(before));
    ASSERT_EQ(m.nrow, c.kept);
    // The entry is the inverse of A over the kept entries, in their order,
    // and its log-determinant ln|A[R, R]|.
    DENSE kept(static_cast<std::size_t>(c.kept), std::vector<wp>(static_cast<std::size_t>(c.kept), 0.0));
    for (i8 e = 1; e <= 5; ++e)
      for (i8 f = 1; f <= 5; ++f) {
        const i8 p = c.position[static_cast<std::size_t>(e - 1)], q = c.position[static_cast<std::size_t>(f - 1)];
        if (p <= c.kept && q <= c.kept)
          kept[static_cast<std::size_t>(p - 1)][static_cast<std::size_t>(q - 1)] =
              A[static_cast<std::size_t>(e - 1)][static_cast<std::size_t>(f - 1)];
      }
    wp ln_kept = 0.0;
    const DENSE want = inverse(kept, ln_kept);
    const DENSE got = dense_of(rows_of(m));
    for (std::size_t i = 0; i < want.size(); ++i)
      for (std::size_t j = 0; j < want.size(); ++j) EXPECT_NEAR(got[i][j], want[i][j], 1e-12) << i << "," << j;
    EXPECT_NEAR(m.logdet, ln_kept, 1e-12);
  }
}

// A pedigree of `generations` x `per` animals, parents drawn from the two
// generations before (either may be unknown), with its inverse by the rules
// for each animal's parents and Mendelian variance (inbreeding from the
// tabular A), so that A itself is the tabular matrix; the entry holds ln|A|.
struct PEDIGREE_CASE {
  std::vector<dense_relationship::ID> ped;
  std::vector<wp> A;  // column-major
  AINV_MTX entry;
};

PEDIGREE_CASE pedigree_case(i8 generations, i8 per, unsigned seed) {
  PEDIGREE_CASE c;
  std::mt19937 rng(seed);
  const auto draw = [&](i8 from, i8 count) { return from + static_cast<i8>(rng() % static_cast<unsigned>(count)); };
  for (i8 g = 0; g < generations; ++g)
    for (i8 k = 0; k < per; ++k) {
      dense_relationship::ID id;
      if (g > 0) {
        const i8 first = std::max<i8>(0, g - 2) * per + 1, span = (g - std::max<i8>(0, g - 2)) * per;
        if (rng() % 8 != 0) id.p1 = draw(first, span);
        if (rng() % 6 != 0) id.p2 = draw(first, span);
        if (id.p2 == id.p1) id.p2 = 0;
      }
      c.ped.push_back(id);
    }
  const i8 n = static_cast<i8>(c.ped.size());
  c.A = dense_relationship::tabular(c.ped);
  const auto a = [&](i8 i, i8 j) { return c.A[static_cast<std::size_t>((j - 1) * n + i - 1)]; };
  std::vector<std::map<i8, wp>> rows(static_cast<std::size_t>(n));
  const auto put = [&](i8 i, i8 j, wp v) { rows[static_cast<std::size_t>(std::max(i, j) - 1)][std::min(i, j)] += v; };
  wp logdet = 0.0;
  for (i8 i = 1; i <= n; ++i) {
    const auto& p = c.ped[static_cast<std::size_t>(i - 1)];
    wp d = 1.0;
    for (const i8 q : {p.p1, p.p2})
      if (q > 0) d -= 0.25 * a(q, q);
    logdet += std::log(d);
    const wp alpha = 1.0 / d;
    put(i, i, alpha);
    for (const i8 q : {p.p1, p.p2})
      if (q > 0) put(i, q, -0.5 * alpha);
    for (const i8 q : {p.p1, p.p2})
      for (const i8 r : {p.p1, p.p2})
        if (q > 0 && r > 0 && q >= r) put(q, r, 0.25 * alpha);
  }
  std::vector<std::vector<std::pair<i8, wp>>> list;
  for (const auto& row : rows) list.emplace_back(row.begin(), row.end());
  c.entry = sparse(list, logdet);
  return c;
}

// Many animals absorbed into a few spread over all generations: the cells of
// the kept rows fill in and move, and the entry left is the inverse of A over
// the kept animals (each stored cell, nothing missing) with ln|A[R, R]|.
TEST(Reduceai, LargerPedigreeMatchesTheInverseOfTheKeptRelationships) {
  struct CASE {
    i8 generations, per, every;
  };
  for (const CASE& k : {CASE{8, 50, 9}, CASE{12, 40, 4}, CASE{6, 30, 29}}) {
    PEDIGREE_CASE c = pedigree_case(k.generations, k.per, 194u + static_cast<unsigned>(k.every));
    const i8 total = k.generations * k.per;
    std::vector<i8> retain, kept;
    for (i8 i = 1; i <= total; ++i) {
      const bool keep = i % k.every == 1 || i == total;
      retain.push_back(keep ? 1 : 0);
      if (keep) kept.push_back(i);
    }
    const i8 g = static_cast<i8>(kept.size());
    DENSE sub(static_cast<std::size_t>(g), std::vector<wp>(static_cast<std::size_t>(g)));
    for (i8 p = 0; p < g; ++p)
      for (i8 q = 0; q < g; ++q)
        sub[static_cast<std::size_t>(p)][static_cast<std::size_t>(q)] =
            c.A[static_cast<std::size_t>((kept[static_cast<std::size_t>(q)] - 1) * total + kept[static_cast<std::size_t>(p)] - 1)];
    wp ln_kept = 0.0;
    const DENSE want = inverse(sub, ln_kept);

    ERROR_HANDLER eh;
    fvector<i8> ped = marks(retain);
    i8 n = total;
    bool reduce = true;
    REDUCEAI(eh, n, ped, c.entry, reduce);
    ASSERT_FALSE(eh.terminate);
    EXPECT_EQ(eh.n_messages, 0);
    ASSERT_EQ(n, g);
    ASSERT_EQ(c.entry.nrow, g);
    for (i8 p = 1; p <= g; ++p) EXPECT_EQ(ped(3 * (kept[static_cast<std::size_t>(p - 1)] - 1) + 3), p);
    const auto got = rows_of(c.entry);
    DENSE seen(static_cast<std::size_t>(g), std::vector<wp>(static_cast<std::size_t>(g), 0.0));
    for (std::size_t r = 0; r < got.size(); ++r) {
      ASSERT_FALSE(got[r].empty());
      EXPECT_EQ(got[r].back().first, static_cast<i8>(r) + 1) << "diagonal last in row " << r + 1;
      for (std::size_t t = 1; t < got[r].size(); ++t) EXPECT_LT(got[r][t - 1].first, got[r][t].first);
      for (const auto& [col, v] : got[r]) seen[r][static_cast<std::size_t>(col - 1)] = 1.0;
    }
    const DENSE values = dense_of(got);
    for (std::size_t i = 0; i < want.size(); ++i)
      for (std::size_t j = 0; j <= i; ++j) {
        EXPECT_NEAR(values[i][j], want[i][j], 1e-9 * std::max(1.0, std::abs(want[i][j]))) << i << "," << j;
        if (std::abs(want[i][j]) > 1e-9) {
          EXPECT_EQ(seen[i][j], 1.0) << "cell " << i << "," << j << " not stored";
        }
      }
    EXPECT_NEAR(c.entry.logdet, ln_kept, 1e-9 * std::abs(ln_kept) + 1e-10);
  }
}

TEST(Reduceai, NothingRetainedAndWrongEntry) {
  {
    ERROR_HANDLER eh;
    AINV_MTX m = sparse({{{1, 1.0}}, {{2, 1.0}}}, 0.5);
    fvector<i8> ped = marks({0, -1});
    ped(2) = 7;
    i8 n = 2;
    bool reduce = true;
    REDUCEAI(eh, n, ped, m, reduce);
    EXPECT_FALSE(eh.terminate);
    EXPECT_FALSE(reduce);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(ped.vec(), (std::vector<i8>{0, 7, 0, -1, 0, 0}));
    EXPECT_EQ(m.nrow, 2);
    ASSERT_EQ(eh.n_messages, 2);
    EXPECT_EQ(eh.message(1).etype, ETYPE_NOTICE);
    EXPECT_EQ(eh.message(1).message, "reducing the inverse relationship matrix would result in zero");
    EXPECT_EQ(eh.message(2).etype, ETYPE_CONTINUATION);
    EXPECT_EQ(eh.message(2).message, "individuals being used. No reduction will therefore be done");
  }
  {
    ERROR_HANDLER eh;
    AINV_MTX m = sparse({{{1, 1.0}}, {{2, 1.0}}}, 0.5);
    fvector<i8> ped = marks({1, 0, 1});
    i8 n = 3;
    bool reduce = true;
    REDUCEAI(eh, n, ped, m, reduce);
    EXPECT_TRUE(eh.terminate);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(ped.vec(), (std::vector<i8>{1, 0, 0, 0, 0, 0, 1, 0, 0}));
    ASSERT_EQ(eh.n_messages, 2);
    EXPECT_EQ(eh.message(1).message, "unexpected value for NAN, observed = 3, expected = 2");
    EXPECT_EQ(eh.message(2).message, "or unexpected type for AMX, observed = 7, expected = 7");
  }
}

}  // namespace
}  // namespace miv
