#include "engine/absorption/symbolic_absorption.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "symbolic_absorption_reference.hpp"

namespace miv {
namespace {

// Sparse rows of equations ND + 1 ... NEQ: head (column `marker`, value =
// right-hand side), then the given (column, value) entries in the given order.
struct Rows {
  i8 NEQ = 0, ND = 0;
  SPARSE_MTX_LLIST a;
  Rows(i8 neq, i8 nd, const std::map<i8, std::vector<std::pair<i8, wp>>>& entries, std::map<i8, i8> markers = {})
      : NEQ(neq), ND(nd) {
    ERROR_HANDLER eh;
    i8 cells = neq + 10;
    for (const auto& [e, list] : entries) cells += static_cast<i8>(list.size());
    a.SPMT_RESIZE_TO(eh, cells);
    a.LX = neq - nd;
    for (i8 e = nd + 1; e <= neq; ++e) {
      const i8 h = e - nd;
      a.IX(1, h) = markers.count(e) ? markers[e] : 1;
      a.IX(2, h) = -1;
      a.X(h) = 0.5 * static_cast<wp>(e);
      i8 prev = h;
      const auto it = entries.find(e);
      if (it == entries.end()) continue;
      for (const auto& [c, v] : it->second) {
        const i8 cell = ++a.LX;
        a.IX(2, prev) = cell;
        a.IX(1, cell) = c;
        a.IX(2, cell) = 0;
        a.X(cell) = v;
        prev = cell;
      }
    }
  }
};

struct Out {
  ERROR_HANDLER eh;
  SPARSE_MTX_LLIST absorb;
  fvector<i8> starts;
  fvector<wp> pivots;
  fmatrix<i8> order;
  // The cells of row K: (column, value), head first.
  std::vector<std::pair<i8, wp>> row(i8 K) const {
    std::vector<std::pair<i8, wp>> r;
    for (i8 c = starts(K); c < starts(K + 1); ++c) {
      EXPECT_EQ(absorb.IX(1, c), absorb.IX(2, c));
      r.emplace_back(absorb.IX(1, c), absorb.X(c));
    }
    return r;
  }
};

// Runs SYMABSF with row 2 of the order = `at` (the equation at each position).
void run(Out& o, Rows& r, const std::vector<i8>& at, wp eps = 1e-8) {
  std::vector<i8> m(static_cast<std::size_t>(2 * r.NEQ));
  for (i8 k = 1; k <= r.NEQ; ++k) {
    m[static_cast<std::size_t>(2 * (k - 1))] = 1;  // status words
    m[static_cast<std::size_t>(2 * k - 1)] = at[static_cast<std::size_t>(k - 1)];
  }
  o.order = fmatrix<i8>(m, 2, r.NEQ);
  o.starts = fvector<i8>(std::vector<i8>(static_cast<std::size_t>(r.NEQ + 1), 77));
  o.pivots = fvector<wp>(std::vector<wp>(static_cast<std::size_t>(r.NEQ), -1.0));
  SYMABSF(o.eh, r.a, o.absorb, r.ND, r.NEQ, o.starts, o.pivots, eps, o.order);
}

std::vector<i8> identity(i8 n) {
  std::vector<i8> v(static_cast<std::size_t>(n));
  std::iota(v.begin(), v.end(), 1);
  return v;
}

// Random symmetric patterns under random orders (dense positions fixed):
// the rows equal the symbolic Cholesky pattern from dense boolean elimination.
TEST(SYMABSF, PatternOfDenseElimination) {
  std::mt19937_64 rng(18107);
  for (int t = 0; t < 12; ++t) {
    SCOPED_TRACE(t);
    const i8 NEQ = 12 + t * 3, ND = 1 + t % 3;
    std::uniform_int_distribution<i8> u(2, NEQ);  // column 1 is the head's (the right-hand side)
    std::uniform_real_distribution<wp> val(0.5, 2.0);
    std::map<std::pair<i8, i8>, wp> A;  // (row >= col) in equations
    for (i8 e = ND + 1; e <= NEQ; ++e) {
      A[{e, e}] = val(rng);
      for (int k = 0; k < 2; ++k) {
        const i8 c = u(rng);
        if (c < e) A[{e, c}] = val(rng);
      }
    }
    std::map<i8, std::vector<std::pair<i8, wp>>> entries;
    for (const auto& [rc, v] : A) entries[rc.first].push_back({rc.second, v});
    for (auto& [e, list] : entries) std::shuffle(list.begin(), list.end(), rng);
    Rows r(NEQ, ND, entries);
    std::vector<i8> at = identity(NEQ);
    std::shuffle(at.begin() + ND, at.end(), rng);
    Out o;
    run(o, r, at);
    ASSERT_FALSE(o.eh.terminate);
    EXPECT_EQ(o.starts(1), 0);
    // Dense boolean elimination in positions.
    std::vector<i8> pos(static_cast<std::size_t>(NEQ + 1));
    for (i8 k = 1; k <= NEQ; ++k) pos[static_cast<std::size_t>(at[static_cast<std::size_t>(k - 1)])] = k;
    const auto P = [&](i8 e) { return e <= ND ? e : pos[static_cast<std::size_t>(e)]; };
    std::vector<std::vector<char>> B(static_cast<std::size_t>(NEQ + 1), std::vector<char>(static_cast<std::size_t>(NEQ + 1), 0));
    std::map<std::pair<i8, i8>, wp> V;
    for (const auto& [rc, v] : A) {
      const i8 x = std::max(P(rc.first), P(rc.second)), y = std::min(P(rc.first), P(rc.second));
      B[static_cast<std::size_t>(x)][static_cast<std::size_t>(y)] = 1;
      V[{x, y}] = v;
    }
    for (i8 K = NEQ; K > ND; --K) {
      std::vector<i8> nb;
      for (i8 c = 1; c < K; ++c)
        if (B[static_cast<std::size_t>(K)][static_cast<std::size_t>(c)]) nb.push_back(c);
      for (const i8 x : nb)
        for (const i8 y : nb)
          if (y < x && x > ND) B[static_cast<std::size_t>(x)][static_cast<std::size_t>(y)] = 1;
    }
    for (i8 K = ND + 1; K <= NEQ; ++K) {
      std::vector<std::pair<i8, wp>> want = {{1, 0.5 * static_cast<wp>(at[static_cast<std::size_t>(K - 1)])}};
      for (i8 c = 1; c <= K; ++c)
        if (B[static_cast<std::size_t>(K)][static_cast<std::size_t>(c)])
          want.push_back({c, V.count({K, c}) ? V[{K, c}] : 0.0});
      EXPECT_EQ(o.row(K), want) << "row " << K;
      EXPECT_DOUBLE_EQ(o.pivots(K), std::max(std::abs(V[{K, K}]) * 1e-8, 1e-8));
    }
  }
}

// Random patterns with status words of 0 (equations that pass no fill and
// take none), head markers 0 and -1 and rows without cells, under random
// orders: the rows are those of the symbolic elimination worked on sets of
// positions, row by row from the last position, as its steps are written.
TEST(SYMABSF, PatternWithStatusWordsAndMarkers) {
  std::mt19937_64 rng(18108);
  for (int t = 0; t < 40; ++t) {
    SCOPED_TRACE(t);
    const i8 NEQ = 14 + t % 17, ND = 1 + t % 3;
    std::uniform_int_distribution<i8> u(2, NEQ), pct(0, 99);
    std::map<i8, std::vector<std::pair<i8, wp>>> entries;
    std::map<i8, i8> markers;
    for (i8 e = ND + 1; e <= NEQ; ++e) {
      if (pct(rng) < 8) continue;  // no cells at all
      std::set<i8> cols{e};
      for (int k = 0; k < 3; ++k) {
        const i8 c = u(rng);
        if (c < e) cols.insert(c);
      }
      for (const i8 c : cols) entries[e].push_back({c, 1.0});
      std::shuffle(entries[e].begin(), entries[e].end(), rng);
      if (pct(rng) < 10) markers[e] = pct(rng) < 50 ? 0 : -1;
    }
    Rows r(NEQ, ND, entries, markers);
    std::vector<i8> at = identity(NEQ);
    std::shuffle(at.begin() + ND, at.end(), rng);
    std::vector<i8> status(static_cast<std::size_t>(NEQ + 1), 1);
    for (i8 e = ND + 1; e <= NEQ; ++e)
      if (pct(rng) < 15) status[static_cast<std::size_t>(e)] = 0;
    // The reference on sets of positions.
    std::vector<i8> pos(static_cast<std::size_t>(NEQ + 1));
    for (i8 k = 1; k <= NEQ; ++k) pos[static_cast<std::size_t>(at[static_cast<std::size_t>(k - 1)])] = k;
    const auto P = [&](i8 e) { return e <= ND ? e : pos[static_cast<std::size_t>(e)]; };
    std::vector<std::multiset<i8>> row(static_cast<std::size_t>(NEQ + 1));  // by position
    std::vector<bool> linked(static_cast<std::size_t>(NEQ + 1), false);       // by equation
    std::vector<i8> marker(static_cast<std::size_t>(NEQ + 1), 1);             // by position
    for (i8 e = ND + 1; e <= NEQ; ++e) {
      linked[static_cast<std::size_t>(e)] = entries.count(e) > 0;
      marker[static_cast<std::size_t>(P(e))] = markers.count(e) ? markers[e] : 1;
    }
    for (i8 i = NEQ; i > ND; --i) {
      if (!entries.count(i)) continue;
      for (const auto& [c, v] : entries[i]) {
        if (c <= ND || P(c) <= P(i)) {
          row[static_cast<std::size_t>(P(i))].insert(P(c));
        } else if (linked[static_cast<std::size_t>(c)]) {
          row[static_cast<std::size_t>(P(c))].insert(P(i));
        }
      }
    }
    const auto st = [&](i8 x) { return status[static_cast<std::size_t>(at[static_cast<std::size_t>(x - 1)])]; };
    std::vector<bool> has(static_cast<std::size_t>(NEQ + 1), false);
    for (i8 e = ND + 1; e <= NEQ; ++e) has[static_cast<std::size_t>(P(e))] = linked[static_cast<std::size_t>(e)];
    std::map<i8, std::vector<i8>> want;
    for (i8 K = NEQ; K > ND; --K) {
      const auto k = static_cast<std::size_t>(K);
      std::vector<i8> L;
      if (has[k] && marker[k] >= 0) L.assign(row[k].begin(), row[k].end());
      want[K] = L;
      const i8 n = static_cast<i8>(L.size());
      if (n < 3 || L[static_cast<std::size_t>(n - 2)] <= ND || marker[k] <= 0 || st(K) == 0) continue;
      i8 j = n - 2;
      for (; j >= 1; --j) {
        if (L[static_cast<std::size_t>(j)] <= ND) {
          j = 0;
          break;
        }
        if (st(L[static_cast<std::size_t>(j)]) != 0) break;
      }
      if (j < 1) continue;
      const i8 m = L[static_cast<std::size_t>(j)];
      for (i8 q = 0; q < j; ++q) {
        const i8 x = L[static_cast<std::size_t>(q)];
        if (st(x) == 0 || x == marker[static_cast<std::size_t>(m)] || row[static_cast<std::size_t>(m)].count(x)) continue;
        row[static_cast<std::size_t>(m)].insert(x);
        has[static_cast<std::size_t>(m)] = true;
      }
    }
    Out o;
    std::vector<i8> m(static_cast<std::size_t>(2 * NEQ));
    for (i8 k = 1; k <= NEQ; ++k) {
      m[static_cast<std::size_t>(2 * (k - 1))] = status[static_cast<std::size_t>(k)];
      m[static_cast<std::size_t>(2 * k - 1)] = at[static_cast<std::size_t>(k - 1)];
    }
    o.order = fmatrix<i8>(m, 2, NEQ);
    o.starts = fvector<i8>(std::vector<i8>(static_cast<std::size_t>(NEQ + 1), 77));
    o.pivots = fvector<wp>(std::vector<wp>(static_cast<std::size_t>(NEQ), -1.0));
    SYMABSF(o.eh, r.a, o.absorb, ND, NEQ, o.starts, o.pivots, 1e-8, o.order);
    ASSERT_FALSE(o.eh.terminate);
    for (i8 K = ND + 1; K <= NEQ; ++K) {
      std::vector<i8> got;
      for (const auto& [c, v] : o.row(K)) got.push_back(c);
      got.erase(got.begin());  // the head
      EXPECT_EQ(got, want[K]) << "row " << K;
    }
  }
}

// Random small patterns under random orders, against the routine before the
// rows were counted first: every cell, row start, tolerance and the rows
// left in MME_ROWS equal.  Half the patterns keep to what the count covers
// (status words of 0, markers 0 and -1 and rows without cells among them);
// the others also repeat columns, leave out diagonals, hold cells in column
// 1 and carry a marker of 2.  Where the count covers the rows, each count is
// the length of the reference's row.
TEST(SYMABSF, RandomPatternsCellForCellAsTheRoutineBefore) {
  std::mt19937_64 rng(18109);
  int counted = 0, refused_rows = 0;
  for (int t = 0; t < 400; ++t) {
    SCOPED_TRACE(t);
    const bool odd = t % 2 == 1;
    const i8 NEQ = 8 + t % 29, ND = 1 + t % 3;
    std::uniform_int_distribution<i8> u(2, NEQ), pct(0, 99);
    std::map<i8, std::vector<std::pair<i8, wp>>> entries;
    std::map<i8, i8> markers;
    for (i8 e = ND + 1; e <= NEQ; ++e) {
      if (pct(rng) < (odd ? 8 : 2)) continue;  // no cells at all
      std::set<i8> cols;
      if (!odd || pct(rng) < 85) cols.insert(e);
      for (int k = 0, m = 1 + static_cast<int>(pct(rng) % 4); k < m; ++k) {
        const i8 c = u(rng);
        if (c < e) cols.insert(c);
      }
      if (odd && pct(rng) < 4) cols.insert(1);
      for (const i8 c : cols) entries[e].push_back({c, 0.25 * static_cast<wp>(1 + pct(rng))});
      if (odd && pct(rng) < 6 && !cols.empty()) entries[e].push_back({*cols.begin(), 3.0});  // a repeated column
      std::shuffle(entries[e].begin(), entries[e].end(), rng);
      if (pct(rng) < 12) markers[e] = pct(rng) < 40 ? 0 : (odd && pct(rng) < 30 ? 2 : -1);
    }
    Rows r(NEQ, ND, entries, markers), r_before(NEQ, ND, entries, markers);
    std::vector<i8> at = identity(NEQ);
    std::shuffle(at.begin() + ND, at.end(), rng);
    std::vector<i8> m(static_cast<std::size_t>(2 * NEQ));
    for (i8 k = 1; k <= NEQ; ++k) {
      m[static_cast<std::size_t>(2 * (k - 1))] = k > ND && pct(rng) < 15 ? 0 : 1;
      m[static_cast<std::size_t>(2 * k - 1)] = at[static_cast<std::size_t>(k - 1)];
    }
    const fmatrix<i8> order(m, 2, NEQ);
    Out o, before;
    for (Out* x : {&o, &before}) {
      x->starts = fvector<i8>(std::vector<i8>(static_cast<std::size_t>(NEQ + 1), 77));
      x->pivots = fvector<wp>(std::vector<wp>(static_cast<std::size_t>(NEQ), -1.0));
    }
    SYMABSF(o.eh, r.a, o.absorb, ND, NEQ, o.starts, o.pivots, 1e-6, order);
    reference::SYMABSF(before.eh, r_before.a, before.absorb, ND, NEQ, before.starts, before.pivots, 1e-6, order);
    ASSERT_FALSE(o.eh.terminate);
    ASSERT_FALSE(before.eh.terminate);
    ASSERT_EQ(o.absorb.LX, before.absorb.LX);
    for (i8 c = 1; c <= o.absorb.LX; ++c) {
      EXPECT_EQ(o.absorb.IX(1, c), before.absorb.IX(1, c)) << "cell " << c;
      EXPECT_EQ(o.absorb.IX(2, c), before.absorb.IX(2, c)) << "cell " << c;
      EXPECT_EQ(o.absorb.X(c), before.absorb.X(c)) << "cell " << c;
    }
    for (i8 K = 1; K <= NEQ + 1; ++K) EXPECT_EQ(o.starts(K), before.starts(K)) << "row start " << K;
    for (i8 K = 1; K <= NEQ; ++K) EXPECT_EQ(o.pivots(K), before.pivots(K)) << "tolerance " << K;
    ASSERT_EQ(r.a.LX, r_before.a.LX);
    for (i8 c = 1; c <= r.a.LX; ++c) {
      EXPECT_EQ(r.a.IX(1, c), r_before.a.IX(1, c));
      EXPECT_EQ(r.a.IX(2, c), r_before.a.IX(2, c));
    }
    std::vector<i8> first(static_cast<std::size_t>(NEQ + 2), 0), columns, counts;
    for (i8 K = ND + 1; K <= NEQ; ++K) {
      first[static_cast<std::size_t>(K)] = static_cast<i8>(columns.size());
      for (i8 c = r.a.IX(2, K - ND); c > 0; c = r.a.IX(2, c)) columns.push_back(r.a.IX(1, c));
    }
    first[static_cast<std::size_t>(NEQ + 1)] = static_cast<i8>(columns.size());
    bool refused = false;
    if (!ABSORBED_ROW_COUNTS(r.a, first, columns, order, ND, NEQ, counts, refused)) {
      EXPECT_FALSE(refused);
      // Without the irregular cells, only a row without cells that the fill reaches is not covered.
      EXPECT_TRUE(odd || entries.size() < static_cast<std::size_t>(NEQ - ND)) << "a pattern the count covers refused";
      ++refused_rows;
      continue;
    }
    ++counted;
    for (i8 K = ND + 1; K <= NEQ; ++K)
      EXPECT_EQ(counts[static_cast<std::size_t>(K)], before.starts(K + 1) - before.starts(K) - 1) << "row " << K;
  }
  EXPECT_GT(counted, 150);
  EXPECT_GT(refused_rows, 150);
}

TEST(SYMABSF, RowCases) {
  // Equations 1 (dense), 2 ... 6 sparse, the identity order.
  std::map<i8, std::vector<std::pair<i8, wp>>> e = {
      {2, {{2, 4.0}}},
      {3, {{3, 0.0}}},                        // head and a zero diagonal only
      {4, {{2, 1.0}, {3, 2.0}, {4, 5.0}}},    // marker 0: carried, gives no fill to row 3
      {5, {{2, 3.0}, {5, 6.0}}},              // marker -1: head alone
      {6, {{2, 1.0}, {4, 2.0}, {6, 7.0}}}};   // its fill (column 2) is in row 4 already
  Rows r(6, 1, e, {{4, 0}, {5, -1}});
  Out o;
  run(o, r, identity(6), 1e-6);
  ASSERT_FALSE(o.eh.terminate);
  EXPECT_EQ(o.row(5), (std::vector<std::pair<i8, wp>>{{-1, 2.5}}));
  EXPECT_EQ(o.pivots(5), -1.0);  // untouched
  EXPECT_EQ(o.row(4), (std::vector<std::pair<i8, wp>>{{0, 2.0}, {2, 1.0}, {3, 2.0}, {4, 5.0}}));
  EXPECT_EQ(o.row(3), (std::vector<std::pair<i8, wp>>{{1, 1.5}, {3, 0.0}}));
  EXPECT_EQ(o.pivots(3), 1e-6);
  EXPECT_EQ(o.pivots(2), 4.0 * 1e-6);
  EXPECT_EQ(o.row(6), (std::vector<std::pair<i8, wp>>{{1, 3.0}, {2, 1.0}, {4, 2.0}, {6, 7.0}}));
  EXPECT_EQ(o.starts(7), o.absorb.LX + 1);
  EXPECT_EQ(o.starts(2), 1);

  {
    SCOPED_TRACE("the largest off-diagonal column dense: no fill");
    Rows d(4, 2, {{3, {{1, 1.0}, {3, 1.0}}}, {4, {{1, 1.0}, {2, 1.0}, {3, 0.0}, {4, 1.0}}}});
    // Row 4 reaches 3 only through a dense-ending list: 3 is its largest
    // off-diagonal, so row 3 receives 1 and 2.
    Out od;
    run(od, d, identity(4));
    EXPECT_EQ(od.row(3).size(), 4u);
    Rows d2(4, 2, {{3, {{3, 1.0}}}, {4, {{1, 1.0}, {2, 1.0}, {4, 1.0}}}});
    Out od2;
    run(od2, d2, identity(4));
    EXPECT_EQ(od2.row(3).size(), 2u);
  }
  {
    SCOPED_TRACE("an entry whose target row has no link is dropped; the order permutes heads");
    // Equation 3 holds column 2; under the order (1, 3, 2) the entry belongs
    // to the row of equation 2, which has no cells: dropped.
    Rows d(3, 1, {{3, {{2, 1.0}, {3, 2.0}}}});
    Out od;
    run(od, d, {1, 3, 2});
    ASSERT_FALSE(od.eh.terminate);
    EXPECT_EQ(od.row(2), (std::vector<std::pair<i8, wp>>{{1, 1.5}, {2, 2.0}}));
    EXPECT_EQ(od.row(3), (std::vector<std::pair<i8, wp>>{{1, 1.0}}));
  }
  {
    SCOPED_TRACE("rows in order keep their links; the identity order keeps the heads");
    Rows d(4, 1, {{2, {{2, 1.0}}}, {3, {{2, 1.0}, {3, 1.0}}}, {4, {{3, 1.0}, {4, 1.0}}}});
    const auto links = d.a.IX;
    Out od;
    run(od, d, identity(4));
    for (i8 c = 1; c <= 3; ++c) EXPECT_EQ(d.a.IX(1, c), 1);
    EXPECT_EQ(d.a.IX(2, 2), links(2, 2));
    EXPECT_EQ(d.a.IX(2, 3), links(2, 3));
  }
}

TEST(SYMABSF, AllDenseAndAllocationFailure) {
  Rows r(3, 3, {});
  Out o;
  run(o, r, identity(3));
  ASSERT_FALSE(o.eh.terminate);
  EXPECT_EQ(o.absorb.LX, 0);
  EXPECT_EQ(o.starts(4), 1);
  EXPECT_EQ(o.starts(1), 0);

  // A failure at each of the first requests: every failure terminates and
  // leaves ROW_START(1) as it was; the work vectors report NEQ.
  bool reported_neq = false;
  for (int nth = 1; nth <= 4; ++nth) {
    SCOPED_TRACE(nth);
    Rows r2(5, 1, {{3, {{2, 1.0}, {3, 1.0}}}});
    Out o2;
    inject_allocation_failure(nth);
    run(o2, r2, identity(5));
    inject_allocation_failure(0);
    if (!o2.eh.terminate) continue;
    EXPECT_EQ(o2.eh.message(1).ecode, ehc_alloc_fail);
    reported_neq = reported_neq || o2.eh.message(1).iv == 5;
    EXPECT_EQ(o2.starts(1), 77);
  }
  EXPECT_TRUE(reported_neq);
}

// A refused request at any point, the storage of the absorbed pattern (the
// last and largest) included: the call terminates, reports the failure, leaves
// ROW_START(1) as it was and holds no cells.
TEST(SYMABSF, EveryAllocationFailureLeavesNoPattern) {
  const auto rows = [] { return Rows(6, 1, {{3, {{2, 1.0}, {3, 1.0}}}, {5, {{3, 2.0}, {4, 1.0}, {5, 3.0}}}}); };
  Rows whole = rows();
  Out ok;
  run(ok, whole, identity(6));
  ASSERT_FALSE(ok.eh.terminate);
  ASSERT_GT(ok.absorb.LX, 0);
  bool storage_refused = false;
  int refused = 0;
  for (int nth = 1; nth <= 40; ++nth) {
    SCOPED_TRACE(nth);
    Rows r = rows();
    Out o;
    inject_allocation_failure(nth);
    run(o, r, identity(6));
    const bool reached = allocation_failure_countdown() == 0;
    inject_allocation_failure(0);
    if (!reached) break;  // the call made fewer than nth requests
    if (!o.eh.terminate) continue;  // a request whose refusal the call does not need
    ++refused;
    EXPECT_EQ(o.eh.message(1).ecode, ehc_alloc_fail);
    EXPECT_EQ(o.starts(1), 77);
    EXPECT_EQ(o.absorb.LX, 0);
    storage_refused = storage_refused || o.eh.message(1).iv == ok.absorb.LX;
  }
  EXPECT_GT(refused, 4);
  EXPECT_TRUE(storage_refused);
}

TEST(ROW_POINTERS_FROM_LINKED_ROWS, CountsInTheLaterRow) {
  // Order: position 2 = equation 3, 3 = equation 2.  Equation 3 couples with 2.
  Rows r(4, 1, {{2, {{2, 1.0}}}, {3, {{2, 1.0}, {3, 1.0}}}});
  std::vector<i8> m = {1, 1, 1, 3, 1, 2, 1, 4};
  const fmatrix<i8> order(m, 2, 4);
  const fmatrix<i8> position(std::vector<i8>{1, 0, 3, 0, 2, 0, 4, 0}, 2, 4);
  fvector<i8> starts(std::vector<i8>(5, -1));
  ROW_POINTERS_FROM_LINKED_ROWS(r.a, order, position, 1, 4, starts);
  // Position 2 (equation 3): head, diagonal; its entry 2 (position 3) counts in row 3.
  // Position 3 (equation 2): head, diagonal, plus that entry; position 4: head alone.
  EXPECT_EQ(starts(2), 1);
  EXPECT_EQ(starts(3), 3);
  EXPECT_EQ(starts(4), 6);
  EXPECT_EQ(starts(5), 7);
  const Rows dense(2, 2, {});
  fvector<i8> s2(std::vector<i8>(3, -1));
  ROW_POINTERS_FROM_LINKED_ROWS(dense.a, order, position, 2, 2, s2);
  EXPECT_EQ(s2(3), 1);
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

TEST(SYMBOLICABS2, CompletesAForwardLayout) {
  // Rows 2 ... 4 laid out forward: heads first, entries unsorted, free cells after.
  const std::vector<std::pair<i8, wp>> cells = {
      {1, 0.1}, {2, 1.0}, {-5, 0.0},                         // row 2: cells 1 ... 3, cell 3 free
      {1, 0.2}, {3, 2.0}, {-5, 0.0},                         // row 3: cells 4 ... 6, cell 6 free
      {1, 0.3}, {4, 1.0}, {2, 0.5}, {3, 0.25}};              // row 4: cells 7 ... 10
  ERROR_HANDLER eh;
  SPARSE_MTX_LLIST b;
  b.SPMT_RESIZE_TO(eh, 10, {.exact = true, .kind = sm_compressed});
  b.LX = 10;
  for (i8 c = 1; c <= 10; ++c) {
    b.IX(1, c) = b.IX(2, c) = cells[static_cast<std::size_t>(c - 1)].first;
    b.X(c) = cells[static_cast<std::size_t>(c - 1)].second;
  }
  fvector<i8> starts(std::vector<i8>{0, 1, 4, 7, 11});
  fvector<i8> fill(std::vector<i8>{0, 3, 6, 11});
  SYMBOLICABS2(eh, b, starts, fill, 1, 4);
  ASSERT_FALSE(eh.terminate);
  const auto row = [&](i8 K) {
    std::vector<std::pair<i8, wp>> r;
    for (i8 c = starts(K); c < fill(K); ++c) r.emplace_back(b.IX(1, c), b.X(c));
    return r;
  };
  using R = std::vector<std::pair<i8, wp>>;
  EXPECT_EQ(row(4), (R{{1, 0.3}, {2, 0.5}, {3, 0.25}, {4, 1.0}}));
  EXPECT_EQ(row(3), (R{{1, 0.2}, {2, 0.0}, {3, 2.0}}));  // the fill of absorbing 4
  EXPECT_EQ(row(2), (R{{1, 0.1}, {2, 1.0}}));
  EXPECT_EQ(b.IX(1, 3), 0);  // a free cell's column cleared
}

}  // namespace
}  // namespace miv
