/*
 * Checks the block elimination step W7KWVABLOCK against the same equations eliminated one at a
 * time through W7KWVV. make_system builds a random sparse factor with its fill, pivots, a packed W
 * and a row store; the block step then runs on that system while a copy goes through the single
 * steps. The block step moves its marker from the starting equation down to the lowest one it
 * took, and the single run needs that value to know where to stop. Further tests cover empty rows,
 * the dropping of tiny updates and a failed allocation.
 */
#include "engine/working_variables/working_variable_block.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "engine/working_variables/working_variable_rows.hpp"
#include "wv_store_support.hpp"

namespace miv {
namespace {

using wvtest::Row;
using wvtest::Store;

// A factor with the sparsity of an elimination from the last equation down:
// random neighbours within a band and to the leading equations, chosen
// chains, then the fill that eliminating each equation leaves among its
// neighbours.
struct System {
  i8 n = 0, ncols = 0;
  SPARSE_MTX_LLIST factor;
  fvector<i8> colend;  // from 0
  // Multipliers, not divisors: eliminating equation a subtracts piv(a) w w' from W, so a zero here
  // makes the step leave W alone.
  fvector<wp> piv;
  // Triangle packed by columns: element (i, j) with i <= j sits at j(j - 1)/2 + i, so 3 columns
  // take 6 values.
  fvector<wp> W;
  Store store;
};

struct Spec {
  i8 n;
  i8 ncols;
  std::vector<std::pair<i8, i8>> chains;  // (X, D): column X holds rows X-1 ... X-D
  std::vector<i8> zero_pivots;
  unsigned seed;
  // The default range 0 ... -1 contains no equation, so every row is filled.
  i8 empty_lo = 0, empty_hi = -1;  // rows of equations empty_lo ... empty_hi left empty
  i8 spare_cells = 100000;         // cells beyond those the rows use
};

System make_system(const Spec& sp) {
  // The whole sparsity pattern is drawn before the first factor value. An extra draw in the
  // pattern loop shifts all later ones, and with them the block lengths the cases expect.
  std::mt19937_64 gen(sp.seed);
  std::uniform_real_distribution<wp> u(-0.3, 0.3);
  System s;
  s.n = sp.n;
  s.ncols = sp.ncols;
  std::vector<std::set<i8>> nb(static_cast<std::size_t>(sp.n + 1));
  for (i8 j = 2; j <= sp.n; ++j) {
    for (int t = 0; t < 2; ++t) {
      const i8 r = std::max<i8>(1, j - 1 - static_cast<i8>(gen() % 12));
      nb[static_cast<std::size_t>(j)].insert(r);
    }
    // j starts at 2, so the modulus is at least 1 and the row chosen stays below j.
    if (gen() % 4 == 0) nb[static_cast<std::size_t>(j)].insert(1 + static_cast<i8>(gen() % std::min<i8>(j - 1, 4)));
  }
  for (auto [x, d] : sp.chains)
    for (i8 r = x - d; r < x; ++r) nb[static_cast<std::size_t>(x)].insert(r);
  // Goes downwards because the fill of j lands only in lower equations, which are still to be
  // visited. If 9 is coupled to 7, 4 and 2, then 7 gains 4 and 2, and 4 gains 2. A chain (X, D)
  // thus makes X ... X - D fully coupled to each other.
  for (i8 j = sp.n; j >= 2; --j) {
    const std::vector<i8> v(nb[static_cast<std::size_t>(j)].begin(), nb[static_cast<std::size_t>(j)].end());
    for (std::size_t a = 0; a < v.size(); ++a)
      for (std::size_t b = 0; b < a; ++b) nb[static_cast<std::size_t>(v[a])].insert(v[b]);
  }
  i8 total = 0;
  for (i8 j = 1; j <= sp.n; ++j) total += 1 + static_cast<i8>(nb[static_cast<std::size_t>(j)].size());
  ERROR_HANDLER eh;
  s.factor.SPMT_RESIZE_TO(eh, total, {.exact = true, .kind = sm_compressed, .with_values = true});
  std::vector<i8> ends(static_cast<std::size_t>(sp.n + 1), 0);
  i8 p = 0;
  for (i8 j = 1; j <= sp.n; ++j) {
    ++p;
    s.factor.IX(1, p) = j;
    s.factor.X(p) = 1.0;
    const auto& rows = nb[static_cast<std::size_t>(j)];
    // Each column holds its diagonal first and then its rows in descending order;
    // single_eliminations relies on this to skip the diagonal.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      ++p;
      s.factor.IX(1, p) = *it;
      s.factor.X(p) = u(gen);
    }
    ends[static_cast<std::size_t>(j)] = p;
  }
  s.factor.LX = p;
  s.colend = fvector<i8>(ends, 0);
  std::vector<wp> piv(static_cast<std::size_t>(sp.n));
  // Lies between 0.3 and 1, so a pivot is zero only where the case asks for it.
  for (auto& x : piv) x = 0.3 + 0.7 * std::abs(u(gen)) / 0.3;
  for (i8 z : sp.zero_pivots) piv[static_cast<std::size_t>(z - 1)] = 0.0;
  s.piv = fvector<wp>(piv);
  // W: a random symmetric block.
  std::vector<wp> w(static_cast<std::size_t>(sp.ncols * (sp.ncols + 1) / 2));
  for (auto& x : w) x = u(gen);
  s.W = fvector<wp>(w);
  // Rows: about half the columns of every equation.
  std::vector<Row> rows(static_cast<std::size_t>(sp.n));
  i8 cells = sp.n;
  for (i8 e = 1; e <= sp.n; ++e) {
    if (e >= sp.empty_lo && e <= sp.empty_hi) continue;
    for (i8 c = 1; c <= sp.ncols; ++c)
      if (gen() % 2) rows[static_cast<std::size_t>(e - 1)].emplace_back(c, u(gen) / 0.3);
    // One cell per equation is already counted, even for an empty row, so a row of 3 values adds
    // 2.
    cells += std::max<i8>(static_cast<i8>(rows[static_cast<std::size_t>(e - 1)].size()) - 1, 0);
  }
  s.store = wvtest::make_store(rows, cells + sp.spare_cells);
  return s;
}

// The working-variable block limit of the absorption.
i8 block_limit(i8 n, i8 ncols) { return std::min<i8>(81, std::max<i8>(n, 5100) / (ncols + 1)); }

// Eliminates equations X down to F one at a time, through W7KWVV.
void single_eliminations(System& s, i8 X, i8 F) {
  ERROR_HANDLER eh;
  // Descending order matters: row a must have received the updates of all higher equations of the
  // block before it is read.
  for (i8 a = X; a >= F; --a) {
    std::vector<wp> w = wvtest::dense_row(s.store.cells, a, s.ncols);
    const wp pa = s.piv(a);
    for (i8 j = 1; j <= s.ncols; ++j)
      for (i8 i = 1; i <= j; ++i)
        s.W(j * (j - 1) / 2 + i) -= pa * w[static_cast<std::size_t>(i - 1)] * w[static_cast<std::size_t>(j - 1)];
    // Scaled only after W is updated, since W needs the pivot once and the row updates below take
    // it from here.
    for (auto& x : w) x *= pa;
    // The diagonal is at colend(a - 1) + 1, so stopping at + 2 leaves it out.
    for (i8 p = s.colend(a); p >= s.colend(a - 1) + 2; --p) {
      W7KWVV(eh, s.store.cells, s.store.lx, s.store.free_head, s.store.nwvfr, s.store.mx, s.factor.IX(1, p),
             -s.factor.X(p), w.data(), s.ncols);
      ASSERT_FALSE(eh.terminate);
    }
  }
}

// The block step on `s` equals single eliminations on a copy: W and the rows
// of every later equation with a non-zero pivot factor.
i8 check_block_against_single(System& s, i8 X, i8 c, i8 len) {
  // Copied before the block step, which changes the rows and W in place.
  System ref = s;
  ERROR_HANDLER eh;
  i8 marker = X;
  W7KWVABLOCK(eh, s.factor, s.W, s.store.cells, s.store.lx, s.store.mx, c, len, s.ncols, s.colend, marker, s.piv);
  EXPECT_FALSE(eh.terminate);
  EXPECT_EQ(eh.stack.size, 0);
  const i8 F = marker;
  single_eliminations(ref, X, F);
  // Starts at 1, so the tolerance never falls below 1e-12 when W is small.
  wp scale = 1.0;
  for (i8 k = 1; k <= ref.W.size(); ++k) scale = std::max(scale, std::abs(ref.W(k)));
  for (i8 k = 1; k <= ref.W.size(); ++k) EXPECT_NEAR(s.W(k), ref.W(k), 1e-12 * scale) << "W " << k;
  EXPECT_LE(s.store.lx, s.store.mx);
  for (i8 r = 1; r < F; ++r) {
    EXPECT_TRUE(wvtest::increasing(wvtest::row_of(s.store.cells, r))) << r;
    // With a zero pivot the row's values contribute nothing when it is eliminated, so only its
    // column order is checked.
    if (s.piv(r) == 0.0) continue;
    const auto got = wvtest::dense_row(s.store.cells, r, s.ncols);
    const auto want = wvtest::dense_row(ref.store.cells, r, s.ncols);
    for (i8 q = 0; q < s.ncols; ++q)
      EXPECT_NEAR(got[static_cast<std::size_t>(q)], want[static_cast<std::size_t>(q)], 1e-12 * scale) << r << " " << q + 1;
  }
  return F;
}

TEST(W7KWVABLOCK, EqualsSingleEliminations) {
  struct Case {
    const char* what;
    Spec spec;
    i8 X, len;
    i8 c;           // 0: the absorption's limit
    i8 expected_d;  // 0: not fixed by the case
  };
  // The length is held to one below the limit (81 gives 80, 2 gives 1) and stays above len: from
  // 250 with len 246 it takes 250 ... 247. In the last case the block 290 ... 230 updates rows 190
  // ... 229, which start empty with one cell each; filling 3 columns can take 80 more cells, but
  // only 30 are spare.
  const std::vector<Case> cases = {
      {"longest block, 3 columns", {300, 3, {{290, 95}}, {}, 11}, 290, 4, 0, 80},
      {"chain cut by a zero pivot, 20 columns", {320, 20, {{300, 30}}, {268}, 12}, 300, 4, 0, 31},
      {"later rows with zero pivots", {320, 8, {{280, 12}}, {266, 262, 250}, 13}, 280, 3, 0, 0},
      {"one equation when the limit is 2", {300, 3, {{290, 20}}, {}, 14}, 290, 4, 2, 1},
      {"two equations below 225", {260, 3, {{200, 5}}, {}, 15}, 200, 4, 0, 2},
      {"stops before the leading block", {300, 5, {{250, 10}}, {}, 16}, 250, 246, 0, 4},
      {"store reserved for 10 x ncols grows", {300, 3, {{290, 60}, {230, 40}}, {}, 17, 1, 229, 30}, 290, 4, 0, 61},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    System s = make_system(k.spec);
    const i8 c = k.c ? k.c : block_limit(k.spec.n, k.spec.ncols);
    const i8 mx0 = s.store.mx;
    const i8 F = check_block_against_single(s, k.X, c, k.len);
    const i8 d = k.X - F + 1;
    if (k.expected_d) {
      EXPECT_EQ(d, k.expected_d);
    } else {
      EXPECT_GE(d, 3);
    }
    if (k.spec.spare_cells < 100) {
      EXPECT_GT(s.store.mx, mx0);
    }
  }
}

TEST(W7KWVABLOCK, EmptyBlockRowsMoveOnlyTheMarker) {
  // Rows 270 ... 300 are empty, which covers the chain 290 ... 280 with ten equations to spare
  // below it.
  Spec sp{300, 4, {{290, 10}}, {}, 21, 270, 300};
  System s = make_system(sp);
  const auto w0 = s.W.vec();
  const auto cells0 = s.store.cells.vec();
  const i8 lx0 = s.store.lx;
  ERROR_HANDLER eh;
  i8 X = 290;
  W7KWVABLOCK(eh, s.factor, s.W, s.store.cells, s.store.lx, s.store.mx, block_limit(300, 4), 4, 4, s.colend, X,
              s.piv);
  EXPECT_FALSE(eh.terminate);
  EXPECT_LT(X, 290);
  EXPECT_EQ(s.W.vec(), w0);
  EXPECT_EQ(s.store.lx, lx0);
  for (i8 k = 1; k <= lx0; ++k) {
    EXPECT_EQ(s.store.cells(k).column, cells0[static_cast<std::size_t>(k - 1)].column);
    EXPECT_EQ(s.store.cells(k).value, cells0[static_cast<std::size_t>(k - 1)].value);
  }
}

// Equation 2 (one cell, column 1, value 1) with a later equation 1 whose
// factor entry is the update: updates below 1e-12 are dropped.
TEST(W7KWVABLOCK, SmallCombinedUpdatesAreDropped) {
  // Row 1 changes by -entry times pivot 1 times value 1. Both sizes are well above the rounding of
  // 7.0, so an unchanged 7.0 shows that the update was dropped, not lost in rounding.
  for (const wp entry : {5e-13, -2e-12}) {
    SCOPED_TRACE(entry);
    System s;
    s.ncols = 1;
    ERROR_HANDLER eh;
    s.factor.SPMT_RESIZE_TO(eh, 3, {.exact = true, .kind = sm_compressed, .with_values = true});
    s.factor.IX(1, 1) = 1;
    s.factor.IX(1, 2) = 2;
    s.factor.IX(1, 3) = 1;
    s.factor.X(3) = entry;
    s.factor.LX = 3;
    s.colend = fvector<i8>({0, 1, 3}, 0);
    s.piv = fvector<wp>({1.0, 1.0});
    s.W = fvector<wp>({4.0});
    s.store = wvtest::make_store({{{1, 7.0}}, {{1, 1.0}}}, 10);
    i8 X = 2;
    W7KWVABLOCK(eh, s.factor, s.W, s.store.cells, s.store.lx, s.store.mx, 2, 0, 1, s.colend, X, s.piv);
    ASSERT_FALSE(eh.terminate);
    EXPECT_EQ(X, 2);
    // 4 - 1 * 1 * 1: the threshold on row updates does not affect W.
    EXPECT_EQ(s.W(1), 3.0);
    const wp expected = std::abs(entry) < 1e-12 ? 7.0 : 7.0 - entry;
    EXPECT_EQ(wvtest::row_of(s.store.cells, 1), (Row{{1, expected}}));
  }
}

TEST(W7KWVABLOCK, AllocationFailureChangesNothing) {
  System s = make_system({300, 3, {{290, 20}}, {}, 31});
  const auto w0 = s.W.vec();
  const i8 lx0 = s.store.lx;
  ERROR_HANDLER eh;
  EHT_PUSH_ROUTINE(eh, "CALLER");
  // Done before the failure is armed, so that any request the handler makes for this name is not
  // the one that fails.
  EHT_PUSH_ROUTINE(eh, "W7KWVABLOCK");
  EHT_POP_ROUTINE(eh, "W7KWVABLOCK");
  i8 X = 290;
  inject_allocation_failure(1);
  W7KWVABLOCK(eh, s.factor, s.W, s.store.cells, s.store.lx, s.store.mx, block_limit(300, 3), 4, 3, s.colend, X,
              s.piv);
  // Disarmed before the assertions, as a failing ASSERT returns at once and would leave it set for
  // later tests.
  inject_allocation_failure(0);
  ASSERT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  // The size recorded is a whole number of 3-column rows, and more than two of them.
  EXPECT_EQ(eh.message(1).iv % 3, 0);
  EXPECT_GT(eh.message(1).iv, 3 * 2);
  EXPECT_EQ(eh.message(1).routine, "W7KWVABLOCK");
  EXPECT_EQ(X, 290);
  EXPECT_EQ(s.W.vec(), w0);
  EXPECT_EQ(s.store.lx, lx0);
}

}  // namespace
}  // namespace miv
