#include "engine/absorption/absorption_fill.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "absorption_numeric_fixture.hpp"
#include "core/base/alloc_point.hpp"
#include "../../support/fvector_of.hpp"

namespace miv {
namespace {

using absorption_testing::Problem;
using absorption_testing::Reference;
using absorption_testing::Store;

struct ChainLog {
  std::vector<i8> blocks;   // rows of each block (V included)
  std::vector<i8> targets;  // target count of each block (columns of its lowest row below it)
  i8 pairs = 0, in_place_pairs = 0;
};

// The sparse positions absorbed as the driver does with chains enabled: copy
// row i, accept its pivot, then the block step, the pair step or the
// ordinary elimination.
void absorb_sparse(ERROR_HANDLER& eh, Store& s, ChainLog& log) {
  i8 ell = 0;
  for (i8 i = s.NEQ; i > s.ND; --i) {
    if (ell > 0) {
      if (i == ell) ell = 0;
      continue;
    }
    s.factor_start(i) = s.free_cell;
    const wp d = COPY_SPARSE_ROW_ENTRIES(s.F(), s.absorb, s.free_cell, s.row_start(i), s.row_start(i + 1), i);
    ASSERT_GT(std::abs(d), s.pivots(i));
    s.logdet += std::log(std::abs(d));
    s.pivots(i) = 1.0 / d;
    const i8 before = s.free_cell + 2;        // the factor cell next to row i's diagonal
    const i8 last_prev = s.row_start(i) - 1;  // the last cell of row i - 1
    const SPARSE_MTX_LLIST& f = s.F();
    const bool chain = i >= s.ND + 2 && f.IX(1, before) == i - 1 && s.absorb.IX(1, last_prev) == i - 1 &&
                       std::abs(s.absorb.X(last_prev) - f.X(before) * f.X(before) / d) >= s.pivots(i - 1);
    if (!chain) {
      s.eliminate(i);
      continue;
    }
    if (s.absorb.IX(1, last_prev - 1) == i - 2 && i - 1 > s.ND + 100) {
      i8 M = i - 1;
      W7KXILAAALL2(eh, s.F(), s.absorb, s.dense, s.eqn_position, s.free_cell, s.ND, s.NEQ, s.row_start,
                   s.factor_start, M, i, s.pivots, s.logdet);
      ASSERT_FALSE(eh.terminate);
      log.blocks.push_back(i - M + 1);
      log.targets.push_back(s.row_start(M + 1) - s.row_start(M) - 1);
      ell = M == i ? 0 : M;
    } else {
      const i8 rows_v = s.row_start(i + 1) - s.row_start(i), rows_e = s.row_start(i) - s.row_start(i - 1);
      if (rows_e == rows_v - 1) ++log.in_place_pairs;
      ++log.pairs;
      const wp de = W7KXILALL(eh, s.dense, s.F(), s.absorb, s.free_cell, s.ND, s.NEQ, s.row_start,
                              s.factor_start, i - 1, s.pivots(i - 1));
      ASSERT_FALSE(eh.terminate);
      ASSERT_NE(de, 0.0);
      s.logdet += std::log(std::abs(de));
      s.pivots(i - 1) = 1.0 / de;
      ell = i - 1;
    }
  }
}

// Factor rows, reciprocal pivots, log-determinant and the dense part that
// remains equal the reference to 1e-12 relative.
void expect_reference(Store& s, const Problem& p, const Reference& ref) {
  long double scale = 0.0L;
  for (long double v : p.a) scale = std::max(scale, std::fabs(v));
  const wp tol = 1e-12 * static_cast<wp>(scale);
  for (i8 k = s.NEQ; k > s.ND; --k) {
    const auto& r = ref.rows[static_cast<std::size_t>(k)];
    const long double dk = ref.d[static_cast<std::size_t>(k)];
    ASSERT_NEAR(s.pivots(k), static_cast<wp>(1.0L / dk), 1e-12 * std::abs(static_cast<wp>(1.0L / dk))) << k;
    std::vector<bool> seen(static_cast<std::size_t>(k + 1), false);
    const SPARSE_MTX_LLIST& f = s.F();
    for (i8 q = s.factor_start(k);; --q) {
      const i8 c = f.IX(1, q);
      ASSERT_NEAR(f.X(q), static_cast<wp>(r[static_cast<std::size_t>(c)]), tol) << "row " << k << " col " << c;
      seen[static_cast<std::size_t>(c)] = true;
      if (c == k) break;
    }
    for (i8 c = 1; c <= k; ++c) {
      if (!seen[static_cast<std::size_t>(c)]) {
        ASSERT_NEAR(static_cast<wp>(r[static_cast<std::size_t>(c)]), 0.0, tol);
      }
    }
  }
  EXPECT_NEAR(s.logdet, static_cast<wp>(ref.logdet), 1e-12 * std::abs(static_cast<wp>(ref.logdet)));
  for (i8 i = 1; i <= s.ND; ++i)
    for (i8 j = 1; j <= i; ++j) ASSERT_NEAR(s.D(i, j), static_cast<wp>(ref.after.A(i, j)), tol) << i << "," << j;
}

// Sparse equations in segments; within a segment each equation couples to
// its `band` predecessors (chains of that width), plus random couplings to
// the dense equations and to earlier sparse equations.
Problem chained_problem(std::mt19937_64& rng, i8 neq, i8 nd, const std::vector<i8>& bands, wp dense_p, wp extra_p) {
  Problem p(neq, nd);
  std::uniform_real_distribution<wp> u(-1.0, 1.0), z(0.0, 1.0);
  for (i8 i = 1; i <= nd; ++i)
    for (i8 j = 1; j < i; ++j) p.couple(i, j, u(rng));
  i8 k = nd + 1, b = 0;
  while (k <= neq) {
    const i8 band = bands[static_cast<std::size_t>(b++ % bands.size())];
    const i8 len = std::min(neq - k + 1, 2 * band + 1 + static_cast<i8>(z(rng) * 30));
    for (i8 e = k; e < k + len; ++e) {
      p.couple(e, 1, u(rng));
      for (i8 c = std::max(k, e - band); c < e; ++c) p.couple(e, c, u(rng));
      for (i8 c = 2; c <= nd; ++c)
        if (z(rng) < dense_p) p.couple(e, c, u(rng));
      if (e > nd + 1 && z(rng) < extra_p) p.couple(e, nd + 1 + static_cast<i8>(z(rng) * static_cast<wp>(e - nd - 1)), u(rng));
    }
    k += len;
  }
  p.dominate();
  p.fill();
  return p;
}

TEST(FillInSteps, ChainsEqualOneAtATimeAbsorption) {
  struct Case {
    i8 neq, nd;
    std::vector<i8> bands;
    wp dense_p, extra_p;
  };
  const std::vector<Case> cases = {
      {180, 4, {1, 2, 3}, 0.3, 0.05},     // pairs and blocks of 3 and 5, sparse and dense targets
      {420, 6, {96, 2, 121}, 0.2, 0.0},   // blocks of 95 below V, a chain of 120 cut at 95
      {330, 3, {4, 40, 60}, 0.5, 0.1},    // targets from 1 to well over 40
  };
  std::mt19937_64 rng(18108);
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(c);
    const Case& cs = cases[c];
    const Problem p = chained_problem(rng, cs.neq, cs.nd, cs.bands, cs.dense_p, cs.extra_p);
    const Reference ref(p);
    std::vector<wp> first;  // every number of the first run, which the others repeat bit for bit
    for (const auto& [threads, one_pool] :
         std::vector<std::pair<int, bool>>{{1, false}, {2, false}, {4, false}, {1, true}, {4, true}}) {
      SCOPED_TRACE(threads);
      SCOPED_TRACE(one_pool ? "one pool" : "two pools");
      omp_set_num_threads(threads);
      Store s(p);
      s.one_pool = one_pool;
      ERROR_HANDLER eh;
      ChainLog log;
      absorb_sparse(eh, s, log);
      ASSERT_FALSE(eh.terminate);
      expect_reference(s, p, ref);
      std::vector<wp> all = s.dense;
      all.push_back(s.logdet);
      for (i8 k = s.NEQ; k > s.ND; --k) {
        all.push_back(s.pivots(k));
        for (i8 q = s.factor_start(k); s.F().IX(1, q) != k; --q) all.push_back(s.F().X(q));
      }
      if (first.empty()) {
        first = all;
      } else {
        EXPECT_EQ(all, first);
      }
      EXPECT_GT(log.pairs, 0);
      const auto has_block = [&](i8 rows) { return std::find(log.blocks.begin(), log.blocks.end(), rows) != log.blocks.end(); };
      EXPECT_TRUE(c != 1 || has_block(96));
      EXPECT_TRUE(c != 0 || has_block(4));
      if (c == 2) {
        const auto [lo, hi] = std::minmax_element(log.targets.begin(), log.targets.end());
        ASSERT_FALSE(log.targets.empty());
        EXPECT_LE(*lo, 40);
        EXPECT_GT(*hi, 40);
      }
    }
  }
  omp_set_num_threads(1);
}

// A small problem: sparse rows 4 ... 7 over a dense part of 3; rows 7 and 6
// form a pair; row 6 holds exactly the columns of row 7 below 6.
Problem small_problem(bool e_has_extra_column) {
  Problem p(7, 3);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  for (i8 i = 1; i <= 3; ++i)
    for (i8 j = 1; j < i; ++j) p.couple(i, j, u(rng));
  for (i8 e = 4; e <= 7; ++e) {
    p.couple(e, 1, u(rng));
    p.couple(e, 2, u(rng));
  }
  p.couple(5, 4, u(rng));
  p.couple(7, 6, u(rng));
  p.couple(7, 4, u(rng));
  if (e_has_extra_column) p.couple(6, 3, u(rng));
  p.dominate();
  p.fill();
  return p;
}

// Sets up the handler's own storage, which it makes on first use.
void warm_up(ERROR_HANDLER& eh) {
  EHT_PUSH_ROUTINE(eh, "TEST");
  EHT_POP_ROUTINE(eh, "TEST");
}

// Copies row V into the factor as the driver does and accounts its pivot.
wp copy_row(Store& s, i8 V) {
  s.factor_start(V) = s.free_cell;
  const wp d = COPY_SPARSE_ROW_ENTRIES(s.factor, s.absorb, s.free_cell, s.row_start(V), s.row_start(V + 1), V);
  s.pivots(V) = 1.0 / d;
  return d;
}

// After V = 7 alone is eliminated, every element of the rows below equals
// the reference's one-step elimination.
void expect_v_alone(Store& s, const Problem& p) {
  Problem one(p);
  const long double d = p.A(7, 7);
  for (i8 i = 1; i < 7; ++i)
    for (i8 j = 1; j <= i; ++j) one.A(i, j) -= p.A(7, i) * p.A(7, j) / d;
  for (i8 i = 1; i < 7; ++i)
    for (i8 j = 1; j <= i; ++j) {
      if (i > s.ND && s.cell(i, j) == 0) continue;
      EXPECT_NEAR(s.value(i, j), static_cast<wp>(one.A(i, j)), 1e-13) << i << "," << j;
    }
}

TEST(FillInSteps, PairNotAbsorbingELeavesTheRowsAsVAlone) {
  for (const bool marker : {false, true}) {
    SCOPED_TRACE(marker);
    const Problem p = small_problem(false);
    Store s(p);
    if (marker) s.absorb.IX(1, s.row_start(6)) = 0;
    copy_row(s, 7);
    const i8 p0 = s.free_cell, lx = s.factor.LX;
    ERROR_HANDLER eh;
    const wp tolerance = marker ? 0.0 : 1e10;  // the pivot of 6 fails a huge tolerance
    EXPECT_EQ(W7KXILALL(eh, s.dense, s.factor, s.absorb, s.free_cell, 3, 7, s.row_start, s.factor_start, 6, tolerance),
              0.0);
    EXPECT_FALSE(eh.terminate);
    EXPECT_EQ(s.free_cell, p0);
    EXPECT_EQ(s.factor_start(6), p0);
    EXPECT_EQ(s.factor.LX, lx);
    expect_v_alone(s, p);
  }
}

TEST(FillInSteps, InPlacePairIgnoresAnAllocationFailure) {
  // Row 6 holds the columns of row 7 below 6 and no others: PAIR_ROW is row 7 itself.
  const Problem p = small_problem(false);
  const Reference ref(p);
  ASSERT_EQ(p.pattern[6].size() + 1, p.pattern[7].size());
  Store s(p);
  ERROR_HANDLER eh;
  warm_up(eh);  // so that the next request is the step's own
  s.logdet = std::log(std::abs(copy_row(s, 7)));
  inject_allocation_failure(1);
  const wp d6 = W7KXILALL(eh, s.dense, s.factor, s.absorb, s.free_cell, 3, 7, s.row_start, s.factor_start, 6,
                          s.pivots(6));
  inject_allocation_failure(0);
  ASSERT_FALSE(eh.terminate);
  EXPECT_NEAR(d6, static_cast<wp>(ref.d[6]), 1e-13);
  s.pivots(6) = 1.0 / d6;
  for (i8 k = 5; k >= 4; --k) {
    copy_row(s, k);
    s.eliminate(k);
  }
  s.logdet = 0.0;  // the log-determinant is the driver's business here
  for (i8 k = 4; k <= 7; ++k) s.logdet += std::log(std::abs(1.0 / s.pivots(k)));
  expect_reference(s, p, ref);

  // With a column of row 6 that row 7 lacks, the failure is reported.
  const Problem q = small_problem(true);
  Store t(q);
  ERROR_HANDLER eh2;
  warm_up(eh2);
  copy_row(t, 7);
  inject_allocation_failure(1);
  EXPECT_EQ(W7KXILALL(eh2, t.dense, t.factor, t.absorb, t.free_cell, 3, 7, t.row_start, t.factor_start, 6,
                      t.pivots(6)),
            0.0);
  inject_allocation_failure(0);
  EXPECT_TRUE(eh2.terminate);
}

TEST(FillInSteps, MissingTargetColumnIsReportedOnce) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    // Rows 5 ... 12 all couple to 12 and 11, so the pair (12, 11) targets them all.
    Problem p(12, 2);
    std::mt19937_64 rng(837);
    std::uniform_real_distribution<wp> u(-1.0, 1.0);
    p.couple(2, 1, u(rng));
    for (i8 e = 3; e <= 12; ++e) p.couple(e, 1, u(rng));
    for (i8 e = 3; e <= 10; ++e) {
      p.couple(11, e, u(rng));
      p.couple(12, e, u(rng));
    }
    p.couple(12, 11, u(rng));
    p.dominate();
    p.fill();
    p.pattern[8].erase(5);  // target row 8 lacks column 5 (two pair cells need it: 8 and 9, 10 ...)
    p.pattern[9].erase(6);
    Store s(p);
    copy_row(s, 12);
    ERROR_HANDLER eh;
    W7KXILALL(eh, s.dense, s.factor, s.absorb, s.free_cell, 2, 12, s.row_start, s.factor_start, 11, s.pivots(11));
    EXPECT_TRUE(eh.terminate);
    ASSERT_EQ(eh.n_messages, 1);
    // Row 8: the walk for column 5 stops at the cell of column 6.
    EXPECT_EQ(eh.message(1).message, "XILA error 837 [11 8 6 5]");
    EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
  }
  omp_set_num_threads(1);
}

TEST(FillInSteps, BlockWhoseSecondEquationFailsAppliesRowVAlone) {
  // A band of width 4 above a dense part of 2, long enough for a block.
  Problem p(120, 2);
  std::mt19937_64 rng(95);
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  p.couple(2, 1, u(rng));
  for (i8 e = 3; e <= 120; ++e) {
    p.couple(e, 1, u(rng));
    for (i8 c = std::max<i8>(3, e - 4); c < e; ++c) p.couple(e, c, u(rng));
  }
  p.dominate();
  p.fill();
  Store s(p);
  copy_row(s, 120);
  s.pivots(119) = 1e10;
  const i8 p0 = s.free_cell, lx = s.factor.LX;
  ERROR_HANDLER eh;
  i8 M = 119;
  wp logdet = 0.0;
  W7KXILAAALL2(eh, s.factor, s.absorb, s.dense, s.eqn_position, s.free_cell, 2, 120, s.row_start, s.factor_start, M,
               120, s.pivots, logdet);
  EXPECT_FALSE(eh.terminate);
  EXPECT_EQ(M, 120);
  EXPECT_EQ(s.free_cell, p0);
  EXPECT_EQ(s.factor.LX, lx);
  EXPECT_EQ(logdet, 0.0);
  EXPECT_EQ(s.pivots(119), 1e10);
  const long double d = p.A(120, 120);
  for (i8 i = 1; i < 120; ++i)
    for (i8 j = 1; j <= i; ++j) {
      if (i > 2 && s.cell(i, j) == 0) continue;
      EXPECT_NEAR(s.value(i, j), static_cast<wp>(p.A(i, j) - p.A(120, i) * p.A(120, j) / d), 1e-13) << i << "," << j;
    }
}

// A block of 95 equations below V whose lowest row holds some 900 target
// columns: the products of its target groups (about 2^25 multiply-adds) are
// large enough to be dealt to threads.  Every number after the block step is
// the same on one, two and four threads, and the block's pivots and the
// target elements equal an elimination in long double.
TEST(FillInSteps, TargetGroupsDealtToThreadsGiveTheSameNumbers) {
  const i8 neq = 1001, low = 906;
  Problem p(neq, 2);
  std::mt19937_64 rng(2510);
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  p.couple(2, 1, u(rng));
  for (i8 e = 3; e <= neq; ++e) p.couple(e, 1, u(rng));
  for (i8 e = low; e <= neq; ++e)
    for (i8 c = low; c < e; ++c) p.couple(e, c, u(rng));
  for (i8 c = 3; c < low; ++c) p.couple(low, c, u(rng));
  p.dominate();
  p.fill();
  Problem ref(p);  // equations neq ... low eliminated
  for (i8 k = neq; k >= low; --k)
    for (i8 i = 1; i < k; ++i) {
      const long double f = ref.A(k, i) / ref.A(k, k);
      if (f == 0.0L) continue;
      for (i8 j = 1; j <= i; ++j) ref.A(i, j) = ref.A(j, i) = ref.A(i, j) - f * ref.A(k, j);
    }
  std::vector<wp> first;
  for (const int threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    Store s(p);
    copy_row(s, neq);
    ERROR_HANDLER eh;
    i8 M = neq - 1;
    wp logdet = 0.0;
    W7KXILAAALL2(eh, s.factor, s.absorb, s.dense, s.eqn_position, s.free_cell, 2, neq, s.row_start, s.factor_start,
                 M, neq, s.pivots, logdet);
    ASSERT_FALSE(eh.terminate);
    ASSERT_EQ(M, low);
    std::vector<wp> all(s.absorb.X.begin(), s.absorb.X.end());
    all.insert(all.end(), s.factor.X.begin(), s.factor.X.end());
    all.insert(all.end(), s.dense.begin(), s.dense.end());
    all.push_back(logdet);
    if (first.empty()) {
      first = all;
      for (i8 i : {i8{3}, i8{450}, low - 1})
        for (i8 j : {i8{1}, i8{3}, i8{300}, i}) {
          if (j > i) continue;
          EXPECT_NEAR(s.value(i, j), static_cast<wp>(ref.A(i, j)), 1e-10 * std::abs(static_cast<wp>(p.A(i, i))))
              << i << "," << j;
        }
      EXPECT_NEAR(s.D(2, 2), static_cast<wp>(ref.A(2, 2)), 1e-10 * std::abs(static_cast<wp>(p.A(2, 2))));
    } else {
      EXPECT_EQ(all, first);
    }
  }
  omp_set_num_threads(1);
}

// Rows whose gaps between the cells of a pivot row are of every length about
// the cells looked at one by one, and far beyond: the search finds the cell a
// walk one cell at a time finds, from every starting cell, for every column
// (present, absent, below the first, past the last).
TEST(AbsorptionSetUp, ColumnSearchFindsTheCellOfAOneByOneWalk) {
  struct Cells {
    std::vector<i8> columns;  // cell k holds columns[k - 1]
    i8 column(i8 k) const { return columns[static_cast<std::size_t>(k - 1)]; }
  };
  const std::vector<std::vector<i8>> gap_tables = {
      {1}, {1, 1, 1}, {2, 3, 4, 5, 6}, {1, 1, 1, 1, 1, 9, 1, 1}, {7, 1, 40, 2, 1000, 1, 5}, {3, 200, 3, 11, 4, 12}};
  for (std::size_t g = 0; g < gap_tables.size(); ++g) {
    Cells row;
    i8 column = 2;
    for (int repeat = 0; repeat < 6; ++repeat) {
      for (const i8 gap : gap_tables[g]) {
        row.columns.push_back(column);
        column += gap;
      }
    }
    const i8 cells = static_cast<i8>(row.columns.size());
    const i8 last = row.columns.back();
    for (const i8 limit : {cells + 1, cells, cells / 2 + 1}) {
      for (i8 start = 1; start <= limit; ++start) {
        for (i8 c = 0; c <= last + 2; ++c) {
          i8 walk = start;
          while (walk < limit && row.column(walk) < c) ++walk;
          ASSERT_EQ(seek_column(row, start, limit, c), walk)
              << "gaps " << g << ", limit " << limit << ", start " << start << ", column " << c;
        }
      }
    }
  }
}

TEST(AbsorptionSetUp, PutxijStoresOrReportsMisses) {
  struct Case {
    i8 column;
    wp x;
    bool miss;
  };
  const std::vector<Case> cases = {{4, 7.5, false}, {3, 2e-10, true}, {5, -5.0, true}, {9, 1e-11, false},
                                   {1, -2e-11, false}, {9, -1.0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    ERROR_HANDLER eh;
    SPARSE_MTX_LLIST rows;  // a row of four cells from cell 3
    rows.SPMT_RESIZE_TO(eh, 8, {.exact = true, .kind = sm_compressed_reverse});
    const std::vector<i8> columns = {1, 2, 4, 8};
    for (i8 i = 0; i < 4; ++i) {
      rows.IX(1, 3 + i) = rows.IX(2, 3 + i) = columns[static_cast<std::size_t>(i)];
      rows.X(3 + i) = 0.5 * static_cast<wp>(i + 1);
    }
    std::vector<wp> expected(rows.X.begin(), rows.X.end());
    for (i8 i = 0; i < 4; ++i)
      if (columns[static_cast<std::size_t>(i)] == c.column) expected[static_cast<std::size_t>(2 + i)] = c.x;
    EXPECT_EQ(PUTXIJ(eh, c.column, c.x, rows, 3, 3), !c.miss);
    EXPECT_EQ(eh.n_messages, 0);
    EXPECT_EQ(std::vector<wp>(rows.X.begin(), rows.X.end()), expected);
  }
}

TEST(AbsorptionSetUp, CopyOfARowUpToItsDiagonal) {
  Problem p(6, 2);
  p.couple(2, 1, 0.5);
  p.couple(5, 1, 2.0);
  p.couple(5, 3, -1.0);
  p.couple(4, 3, 0.25);
  p.dominate();
  Store s(p);
  // Row 6 is its head alone (column 1 and its diagonal are forced by the
  // fixture; strip it to the head).
  s.row_start(6) = s.row_start(7) - 1;
  const i8 top = s.free_cell;
  EXPECT_EQ(COPY_SPARSE_ROW_ENTRIES(s.factor, s.absorb, s.free_cell, s.row_start(6), s.row_start(7), 6), 0.0);
  EXPECT_EQ(s.free_cell, top - 1);
  EXPECT_EQ(s.factor.IX(1, top), 1);
  EXPECT_EQ(s.factor.X(top), 0.0);
  const wp d = COPY_SPARSE_ROW_ENTRIES(s.factor, s.absorb, s.free_cell, s.row_start(5), s.row_start(6), 5);
  EXPECT_EQ(d, static_cast<wp>(p.A(5, 5)));
  EXPECT_EQ(s.free_cell, top - 4);
  EXPECT_EQ(s.factor.LX, 4);
  const std::vector<i8> cols = {s.factor.IX(1, top - 1), s.factor.IX(1, top - 2), s.factor.IX(1, top - 3)};
  EXPECT_EQ(cols, (std::vector<i8>{1, 3, 5}));
  EXPECT_EQ(s.factor.X(top - 1), 2.0);
  EXPECT_EQ(s.factor.X(top - 2), -1.0);
}

TEST(AbsorptionSetUp, TermRanksOfTheBlockTable) {
  // Dense part: response, term 1 (equations 2 ... 4), term 2 (5, 6).
  for (const bool collinear : {false, true}) {
    SCOPED_TRACE(collinear);
    std::vector<wp> v = {1.0, 2.0, -1.0}, w = {0.5, -1.0, 3.0};
    std::vector<wp> dense(21, 0.0);
    auto D = [&](i8 i, i8 j) -> wp& { return dense[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)]; };
    for (i8 i = 1; i <= 3; ++i)
      for (i8 j = 1; j <= i; ++j)
        D(i + 1, j + 1) = v[static_cast<std::size_t>(i - 1)] * v[static_cast<std::size_t>(j - 1)] +
                          w[static_cast<std::size_t>(i - 1)] * w[static_cast<std::size_t>(j - 1)] +
                          (collinear ? 0.0 : (i == j ? 1.0 : 0.0));
    fvector<i8> sizes = fvector_of<i8>({3, 2});
    fvector<wp> pivots = fvector_of<wp>({0.0, 1e-8, 1e-8, 1e-8, 0.5, 0.0});
    fmatrix<i8> ranks(std::vector<i8>{-113, 2, 0, 0}, 2, 2);
    ERROR_HANDLER eh;
    i8 first = 6, h = 2;
    W7KKAM2(eh, dense, ranks, first, h, sizes, pivots);
    EXPECT_EQ(first, 4);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(ranks(1, 2), collinear ? 2 : 3);
    W7KKAM2(eh, dense, ranks, first, h, sizes, pivots);  // term 2 absorbed: one non-zero pivot
    EXPECT_EQ(ranks(2, 2), 1);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(h, 0);
    pivots(3) = 0.0;
    W7KKAM2(eh, dense, ranks, first, h, sizes, pivots);  // the last term, first = 1
    EXPECT_EQ(ranks(1, 1), 2);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(h, 0);
    EXPECT_FALSE(eh.terminate);
  }
}

TEST(AbsorptionSetUp, PositionOrderBackToEquationOrder) {
  ERROR_HANDLER eh;
  std::vector<wp> one = {4.0};
  W7KXXI(eh, one, fmatrix<i8>(std::vector<i8>{0, 1}, 2, 1), 1);
  EXPECT_EQ(one, std::vector<wp>{4.0});
  std::vector<wp> v = {9.0, 1.0, 2.0, 3.0, 4.0};
  const std::vector<i8> id = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5};
  W7KXXI(eh, v, fmatrix<i8>(id, 2, 5), 5);
  EXPECT_EQ(v, (std::vector<wp>{9.0, 1.0, 2.0, 3.0, 4.0}));
  const std::vector<i8> perm = {0, 1, 0, 4, 0, 2, 0, 5, 0, 3};  // equations at positions 2 ... 5: 4, 2, 5, 3
  W7KXXI(eh, v, fmatrix<i8>(perm, 2, 5), 5);
  EXPECT_EQ(v, (std::vector<wp>{9.0, 2.0, 4.0, 1.0, 3.0}));
  inject_allocation_failure(1);
  W7KXXI(eh, v, fmatrix<i8>(perm, 2, 5), 5);
  inject_allocation_failure(0);
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(v, (std::vector<wp>{9.0, 2.0, 4.0, 1.0, 3.0}));
}

}  // namespace
}  // namespace miv
