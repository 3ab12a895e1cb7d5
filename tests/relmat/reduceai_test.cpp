// The inverse relationship matrix reduced to the retained entries: small
// matrices worked by hand (absorbing a row of [[2, -1], [-1, 2]] leaves
// 2 - 1/2), the renumbering written into the pedigree, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "relmat/reduceai.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {
namespace {

// A sparse entry from its rows (columns ascending, diagonal last).
AINV_MTX sparse(const std::vector<std::vector<std::pair<i8, wp>>>& rows, wp logdet) {
  // LAINV holds the row starts, counted from 0, followed by the column numbers, counted from 1;
  // AINV holds the values in the same order as the columns. For [[2, -1], [-1, 2]] the rows {1: 2}
  // and {1: -1, 2: 2} give LAINV = 0 1 1 1 2 and AINV = 2 -1 2.
  AINV_MTX m;
  m.nrow = static_cast<i8>(rows.size());
  std::vector<i8> starts, columns;
  std::vector<wp> values;
  for (const auto& row : rows) {
    // The start is taken before the row's values are added, so it equals the number of values in
    // the rows above.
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
    // There is no start after the last row, so nnz closes it. k counts from 0 while the arrays
    // count from 1, hence the + 1 in both lookups below.
    const i8 first = m.LAINV(r), last = r < m.nrow ? m.LAINV(r + 1) : m.nnz;
    for (i8 k = first; k < last; ++k) out[static_cast<std::size_t>(r - 1)].push_back({m.LAINV(m.nrow + k + 1), m.AINV(k + 1)});
  }
  return out;
}

using DENSE = std::vector<std::vector<wp>>;

// Inverse and ln|det| of a small symmetric positive definite matrix by
// Gauss-Jordan elimination.
DENSE inverse(DENSE a, wp& logdet) {
  // There is no pivoting: a positive definite matrix keeps all pivots above zero, which the
  // division and the logarithm need.
  const std::size_t n = a.size();
  DENSE b(n, std::vector<wp>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) b[i][i] = 1.0;
  logdet = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    // p and f below must be copies, because the loops overwrite a[k][k] and a[i][k] while the
    // values are still needed.
    const wp p = a[k][k];
    // Subtracting rows leaves the determinant alone, so it is the product of the pivots: 2 and 1.5
    // for [[2, -1], [-1, 2]], which is 3.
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
  // The rows hold one triangle, so each value is also written to its mirrored place.
  for (std::size_t r = 0; r < n; ++r)
    for (const auto& [c, v] : rows[r]) d[r][static_cast<std::size_t>(c - 1)] = d[static_cast<std::size_t>(c - 1)][r] = v;
  return d;
}

// An entry has three values in the pedigree: its mark, the old number of the entry now at this
// position, and its own new position. REDUCEAI fills the last two, which start as zero.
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
  // The entry stores ln|A| for the inverse of the matrix it holds, so absorbing a row adds the
  // logarithm of its pivot, here 2.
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
  // Retained entries are numbered upwards from 1 in their old order, the others downwards from the
  // end. For marks 1 0 1 -1 0, entries 1 and 3 get positions 1 and 2, and entries 2, 4 and 5 get
  // 5, 4 and 3. A negative mark counts as not retained.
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
    // The diagonals are 3, 4, 5, 6, 7 against neighbours of -1, so the matrix is diagonally
    // dominant and thus positive definite, as inverse() requires.
    for (i8 i = 1; i <= 5; ++i) {
      if (i == 1) rows.push_back({{1, 3.0}});
      else rows.push_back({{i - 1, -1.0}, {i, 2.0 + static_cast<wp>(i)}});
    }
    // The entry holds ln|A| of A = M^-1.
    wp ln_m = 0.0;
    const DENSE A = inverse(dense_of(rows), ln_m);
    // ln|A| is -ln|M| because A is the inverse of M.
    AINV_MTX m = sparse(rows, -ln_m);
    const AINV_MTX before = sparse(rows, -ln_m);
    fvector<i8> ped = marks(c.retain);
    i8 n = 5;
    bool reduce = true;
    REDUCEAI(eh, n, ped, m, reduce);
    ASSERT_FALSE(eh.terminate);
    EXPECT_EQ(n, c.kept);
    for (i8 e = 1; e <= 5; ++e) {
      // These three checks cover the whole triple: the new position of e, the way back from that
      // position to e, and the mark, which stays with the old number.
      EXPECT_EQ(ped(3 * (e - 1) + 3), c.position[static_cast<std::size_t>(e - 1)]) << e;
      EXPECT_EQ(ped(3 * (c.position[static_cast<std::size_t>(e - 1)] - 1) + 2), e) << e;
      EXPECT_EQ(ped(3 * (e - 1) + 1), c.retain[static_cast<std::size_t>(e - 1)]) << e;
    }
    // With nothing to absorb the values must come back exactly, not just within the tolerance.
    if (c.kept == 5) EXPECT_EQ(rows_of(m), rows_of(before));
    // The comparison below indexes got by the size of want, so a wrong row count has to stop the
    // test here.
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
    // The expected values come by another route than absorption: A is cut down to the kept entries
    // and inverted again.
    const DENSE want = inverse(kept, ln_kept);
    const DENSE got = dense_of(rows_of(m));
    for (std::size_t i = 0; i < want.size(); ++i)
      for (std::size_t j = 0; j < want.size(); ++j) EXPECT_NEAR(got[i][j], want[i][j], 1e-12) << i << "," << j;
    EXPECT_NEAR(m.logdet, ln_kept, 1e-12);
  }
}

TEST(Reduceai, NothingRetainedAndWrongEntry) {
  {
    ERROR_HANDLER eh;
    AINV_MTX m = sparse({{{1, 1.0}}, {{2, 1.0}}}, 0.5);
    fvector<i8> ped = marks({0, -1});
    // The 7 is a marker that shows the pedigree is left untouched when the reduction is refused; a
    // renumbering would overwrite it.
    ped(2) = 7;
    i8 n = 2;
    bool reduce = true;
    REDUCEAI(eh, n, ped, m, reduce);
    EXPECT_FALSE(eh.terminate);
    // Having nothing to retain is not an error: the flag is cleared so that the caller goes on
    // with the full matrix.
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
    // Three entries are claimed for a matrix of two rows. This refusal does terminate, again
    // before the pedigree is changed. The message on the type follows even though the type agrees,
    // since the two checks are reported together.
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
