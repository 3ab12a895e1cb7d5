/*
 * Tests the routines that append, find and rewrite cells of a coefficient matrix held as linked
 * rows. In a cell k, IX(1, k) is the column, IX(2, k) the next cell and X(k) the value; the first
 * cells are the row heads, a link of -1 marks a row without cells and 0 ends a row. For the
 * rewriting, make_xfa builds one random system both as a dense matrix and as a list, with a matrix
 * T that expresses the eliminated equations. W7KXXF then works on the list, and its rows are
 * compared with the dense product T'CT.
 */
#include "engine/equations/coefficient_cells.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "../../support/dense_reference.hpp"
#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

using testref::Dense;

TEST(W7KLLD, AppendsAndGrowsAFullList) {
  ERROR_HANDLER eh;
  SPARSE_MTX_LLIST m;
  m.SPMT_RESIZE_TO(eh, 10, {.exact = true, .kind = sm_linked_list, .with_values = true});
  // All ten places are used by rows without cells, so the next append cannot succeed without
  // growth.
  for (i8 k = 1; k <= 10; ++k) {
    m.IX(1, k) = 1;
    m.IX(2, k) = -1;
  }
  m.LX = 10;
  // Hangs a cell with column 7 behind cell 4. It lands in place 11, and cell 4 must link to it.
  W7KLLD(eh, m, 4, 7, 2.5);
  ASSERT_FALSE(eh.terminate);
  EXPECT_GE(m.SIZE, 22);
  EXPECT_EQ(m.LX, 11);
  EXPECT_EQ(m.IX(2, 4), 11);
  EXPECT_EQ(m.IX(1, 11), 7);
  EXPECT_EQ(m.IX(2, 11), 0);
  EXPECT_EQ(m.X(11), 2.5);
  EXPECT_EQ(m.IX(2, 5), -1);

  // A failed growth: the reservation's message, the continuation line and
  // the list as it was.
  m.SPMT_RESIZE_TO(eh, 11, {.exact = true, .keep = true});
  EHT_PUSH_ROUTINE(eh, "CALLER");
  inject_allocation_failure(1);
  W7KLLD(eh, m, 11, 9, 1.0);
  // Switched off before the assertions, which may allocate themselves.
  inject_allocation_failure(0);
  ASSERT_TRUE(eh.terminate);
  ASSERT_GE(eh.n_messages, 2);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  EXPECT_EQ(eh.message(eh.n_messages).message, "reallocation error thrown in W7KLLD");
  EXPECT_EQ(eh.message(eh.n_messages).etype, ETYPE_CONTINUATION);
  EXPECT_EQ(m.LX, 11);
  // The row must not link to a cell that was never made.
  EXPECT_EQ(m.IX(2, 11), 0);
}

TEST(LL_FIND_COLUMN, FindsTheFirstCellReachingTheColumn) {
  ERROR_HANDLER eh;
  SPARSE_MTX_LLIST m;
  m.SPMT_RESIZE_TO(eh, 10, {.exact = true, .kind = sm_linked_list, .with_values = true});
  // Rows of equations 3 and 4 (offset 2): row 1 without cells, row 2 with
  // columns 2 and 4.
  const std::vector<std::pair<i8, i8>> cells = {{1, -1}, {1, 3}, {2, 4}, {4, 0}};
  for (std::size_t i = 0; i < cells.size(); ++i) {
    m.IX(1, static_cast<i8>(i) + 1) = cells[i].first;
    m.IX(2, static_cast<i8>(i) + 1) = cells[i].second;
  }
  m.LX = 4;
  EXPECT_EQ(LL_FIND_COLUMN(3, m, 2), 0);
  // Equation 4 has its head in cell 4 - 2 = 2. The search passes cell 3, column 2, and stops at
  // cell 4, column 4.
  EXPECT_EQ(LL_FIND_COLUMN(4, m, 2), 4);
  m.IX(1, 4) = 3;  // no cell reaches the column: none, instead of running off the row
  EXPECT_EQ(LL_FIND_COLUMN(4, m, 2), 0);
}

// ---------------------------------------------------------------------------
// Rewriting of a term with zero specific variances, against T'CT.

struct XfaCase {
  // There are t specific variances and k columns of loadings over n blocks. With nest 1 the blocks
  // run fastest within a site or factor; otherwise the sites and factors run fastest within a
  // block. The zero sites are numbered from 1.
  i8 nest, t, k, n;
  std::set<i8> zero_sites;
  unsigned seed;
};

struct XfaSystem {
  i8 ndense = 1, e0 = 0, neq = 0;
  Dense C;                   // the symmetric coefficient matrix, column 1 the right-hand sides
  std::vector<wp> params;    // specific variances, then loadings
  SPARSE_MTX_LLIST list;
  std::set<i8> eliminated;   // equations of the zero sites
  Dense T;                   // u = lambda F
};

XfaSystem make_xfa(const XfaCase& c, i8 ndense = 1) {
  std::mt19937_64 gen(c.seed);
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  XfaSystem s;
  s.ndense = ndense;
  const i8 d = c.t + c.k, N = d * c.n;
  s.e0 = 3;  // equations 2 and 3 belong to an earlier term
  // With t = 3, k = 2 and n = 2 the term has 10 equations, 4 to 13, and neq is 15. The two
  // equations after it have cells in the term's columns, which must be rewritten as well.
  s.neq = s.e0 + N + 2;
  s.C = Dense(s.neq);
  for (i8 i = 1; i <= s.neq; ++i)
    for (i8 j = 1; j <= i; ++j) {
      // Diagonals and right-hand sides are always kept; about three in ten of the others become
      // zero, so the rows have gaps.
      const bool keep = i == j || j == 1 || gen() % 10 < 7;
      s.C(i, j) = s.C(j, i) = keep ? u(gen) : 0.0;
    }
  s.params.assign(static_cast<std::size_t>(c.t * (1 + c.k)), 0.0);
  // Variances not meant to be zero are at least 0.5.
  for (i8 i = 1; i <= c.t; ++i) s.params[static_cast<std::size_t>(i - 1)] = c.zero_sites.count(i) ? 0.0 : 0.5 + std::abs(u(gen));
  for (i8 p = c.t; p < c.t * (1 + c.k); ++p) s.params[static_cast<std::size_t>(p)] = u(gen);
  auto lambda = [&](i8 i, i8 f) { return s.params[static_cast<std::size_t>(f * c.t + i - 1)]; };
  // Site 2 in block 1, with t = 3, k = 2 and n = 2, is equation 3 + 2 + 1 = 6 with nest 1 and 3 +
  // 0 + 2 = 5 with nest 2.
  auto site_eq = [&](i8 a, i8 b) { return c.nest == 1 ? s.e0 + (a - 1) * c.n + b : s.e0 + (b - 1) * d + a; };
  auto factor_eq = [&](i8 f, i8 b) {
    return c.nest == 1 ? s.e0 + c.t * c.n + (f - 1) * c.n + b : s.e0 + (b - 1) * d + c.t + f;
  };
  // The factor equations have no design entries: when the rewriting runs
  // their rows and columns are still empty.
  for (i8 b = 1; b <= c.n; ++b)
    for (i8 f = 1; f <= c.k; ++f)
      for (i8 j = 1; j <= s.neq; ++j) s.C(factor_eq(f, b), j) = s.C(j, factor_eq(f, b)) = 0.0;
  s.T = Dense(s.neq);
  for (i8 e = 1; e <= s.neq; ++e) s.T(e, e) = 1.0;
  for (i8 a : c.zero_sites)
    for (i8 b = 1; b <= c.n; ++b) {
      const i8 e = site_eq(a, b);
      s.eliminated.insert(e);
      // An eliminated effect is the sum of its loadings times the factor effects of the same
      // block. Without factors the whole row of T is zero and the equation just drops out.
      s.T(e, e) = 0.0;
      for (i8 f = 1; f <= c.k; ++f) s.T(e, factor_eq(f, b)) = lambda(a, f);
    }
  // The list: heads 1 ... neq - ndense (status 1, right-hand side), then
  // the further cells of each row in column order, the diagonal last.
  ERROR_HANDLER eh;
  s.list.SPMT_RESIZE_TO(eh, s.neq * s.neq, {.exact = true, .kind = sm_linked_list, .with_values = true});
  i8 lx = s.neq - ndense;
  for (i8 e = ndense + 1; e <= s.neq; ++e) {
    const i8 h = e - ndense;
    s.list.IX(1, h) = 1;
    s.list.IX(2, h) = -1;
    s.list.X(h) = s.C(e, 1);
    i8 prev = h;
    for (i8 j = 2; j <= e; ++j) {
      // Zeros get no cell, so a factor row starts as a head alone, even without its diagonal.
      if (s.C(e, j) == 0.0) continue;
      ++lx;
      s.list.IX(1, lx) = j;
      s.list.IX(2, lx) = 0;
      s.list.X(lx) = s.C(e, j);
      s.list.IX(2, prev) = lx;
      prev = lx;
    }
  }
  s.list.LX = lx;
  return s;
}

TEST(W7KXXF, RewritesOntoTheFactorEquations) {
  const std::vector<XfaCase> cases = {
      {1, 3, 2, 2, {2}, 1},    {1, 3, 2, 3, {1, 3}, 2}, {1, 3, 1, 2, {3}, 3}, {1, 3, 0, 2, {2}, 4},
      {2, 3, 2, 2, {2}, 5},    {2, 3, 2, 3, {1, 3}, 6}, {2, 3, 1, 2, {3}, 7}, {2, 3, 0, 2, {1}, 8},
      {2, 4, 2, 3, {1, 2, 4}, 9}, {1, 4, 2, 3, {1, 2, 4}, 10},
  };
  for (const XfaCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "nest " << c.nest << " t " << c.t << " k " << c.k << " n " << c.n
                                    << " seed " << c.seed);
    XfaSystem s = make_xfa(c);
    const i8 d = c.t + c.k;
    ERROR_HANDLER eh;
    i4 flag = 5;
    // The outer and inner sizes change places with the nesting: d then n for nest 1, n then d for
    // nest 2.
    W7KXXF(eh, s.list, s.ndense, s.neq, s.e0, s.params.data(), c.nest, c.k, c.nest == 1 ? d : c.n,
           c.nest == 1 ? c.n : d, c.t, flag);
    ASSERT_FALSE(eh.terminate);
    // The flag turns to -1 when a rewriting took place; the value 5 set before would show that it
    // was left alone.
    EXPECT_EQ(flag, -1);
    Dense tc(s.neq), want(s.neq);
    for (i8 i = 1; i <= s.neq; ++i)
      for (i8 j = 1; j <= s.neq; ++j)
        for (i8 a = 1; a <= s.neq; ++a) tc(i, j) += s.T(a, i) * s.C(a, j);
    for (i8 i = 1; i <= s.neq; ++i)
      for (i8 j = 1; j <= s.neq; ++j)
        for (i8 a = 1; a <= s.neq; ++a) want(i, j) += tc(i, a) * s.T(a, j);
    for (i8 e = 2; e <= s.neq; ++e) {
      const i8 h = e - 1;
      // The head of an eliminated equation gets status 0, and its row is not examined further.
      EXPECT_EQ(s.list.IX(1, h), s.eliminated.count(e) ? 0 : 1) << e;
      if (s.eliminated.count(e)) continue;
      std::vector<wp> row(static_cast<std::size_t>(e + 1), 0.0);
      row[1] = s.list.X(h);
      i8 last = 1;
      for (i8 p = s.list.IX(2, h); p >= 1; p = s.list.IX(2, p)) {
        const i8 col = s.list.IX(1, p);
        // Columns must increase strictly, so two cells for the same column would fail too. The
        // count starts from 1 because column 1 is held in the head.
        ASSERT_GT(col, last) << "row " << e;
        ASSERT_LE(col, e) << "row " << e;
        last = col;
        row[static_cast<std::size_t>(col)] += s.list.X(p);
      }
      EXPECT_EQ(last, e) << "row " << e << " ends with its diagonal";
      for (i8 j = 1; j <= e; ++j) {
        // Cells in eliminated columns are not compared.
        if (s.eliminated.count(j)) continue;
        EXPECT_NEAR(row[static_cast<std::size_t>(j)], want(e, j), 1e-12) << "(" << e << ", " << j << ")";
      }
    }
  }
}

TEST(W7KXXF, NonZeroVariancesOnlyCompleteTheDiagonals) {
  XfaSystem s = make_xfa({1, 3, 2, 2, {}, 11});
  s.list.IX(2, 5) = -1;  // the row of equation 6, a site row, loses its cells
  std::vector<i8> missing;
  for (i8 e = s.e0 + 1; e <= s.e0 + 10; ++e)
    if (s.list.IX(2, e - 1) == -1) missing.push_back(e);
  // Two factors in two blocks give four empty rows, and the emptied site row makes five.
  ASSERT_GE(missing.size(), 5u);  // the factor rows and the emptied row
  const i8 lx = s.list.LX;
  const std::vector<i8> ix_before = s.list.IX.vec();
  ERROR_HANDLER eh;
  i4 flag = 5;
  W7KXXF(eh, s.list, 1, s.neq, s.e0, s.params.data(), 1, 2, 5, 2, 3, flag);
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(flag, 5);
  // Each row without cells gains one zero diagonal, appended in equation order; the flag keeps its
  // value because nothing was eliminated.
  EXPECT_EQ(s.list.LX, lx + static_cast<i8>(missing.size()));
  for (std::size_t i = 0; i < missing.size(); ++i) {
    const i8 cell = lx + 1 + static_cast<i8>(i);
    EXPECT_EQ(s.list.IX(2, missing[i] - 1), cell);
    EXPECT_EQ(s.list.IX(1, cell), missing[i]);
    EXPECT_EQ(s.list.IX(2, cell), 0);
    EXPECT_EQ(s.list.X(cell), 0.0);
  }
  // Nothing else changed.
  for (i8 k = 1; k <= lx; ++k) {
    // Cell k is the head of equation k + 1 here; the heads of completed rows are passed over
    // because their link has changed.
    if (std::find(missing.begin(), missing.end(), k + 1) != missing.end()) continue;
    // The saved copy holds two numbers per cell: cell 3 is at indices 4 and 5.
    EXPECT_EQ(s.list.IX(1, k), ix_before[static_cast<std::size_t>(2 * (k - 1))]);
    EXPECT_EQ(s.list.IX(2, k), ix_before[static_cast<std::size_t>(2 * (k - 1) + 1)]);
  }
}

TEST(W7KXXF, RefusedRewritings) {
  struct Case {
    i8 ndense, nest;
    i8 etype;
    std::string text;
  };
  const std::vector<Case> cases = {
      {4, 1, ETYPE_ERROR,
       "the equations 4 to 13 of a term with an xfa structure whose specific variances include zero lie partly in "
       "the dense part of the equations"},
      {1, 3, ETYPE_INTERNAL, "unexpected value for nest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // With four dense equations, equation 4 of the term 4 to 13 is in the dense part and the rest
    // are not. The second case keeps one dense equation and fails on the nesting alone.
    XfaSystem s = make_xfa({1, 3, 2, 2, {2}, 12}, c.ndense);
    ERROR_HANDLER eh;
    i4 flag = 5;
    W7KXXF(eh, s.list, c.ndense, s.neq, s.e0, s.params.data(), c.nest, 2, 5, 2, 3, flag);
    ASSERT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).message, c.text);
    EXPECT_EQ(eh.message(1).etype, c.etype);
    EXPECT_EQ(eh.message(1).routine, "W7KXXF");
  }
}

}  // namespace
}  // namespace miv
