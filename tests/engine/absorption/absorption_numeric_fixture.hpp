// Fixtures for the numeric absorption steps: a symmetric matrix held densely
// (the independent reference), its sparse rows laid out as compressed rows
// with the fill of ordinary elimination, the packed dense part, and the
// reference elimination one equation at a time from the last equation down.
#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"

namespace miv::absorption_testing {

struct Problem {
  i8 NEQ = 0, ND = 0;
  std::vector<long double> a;            // NEQ x NEQ, symmetric, row-major
  std::vector<std::set<i8>> pattern;     // sparse row K: its columns (1 and K included), with fill
  long double& A(i8 i, i8 j) { return a[static_cast<std::size_t>((i - 1) * NEQ + j - 1)]; }
  long double A(i8 i, i8 j) const { return a[static_cast<std::size_t>((i - 1) * NEQ + j - 1)]; }

  Problem(i8 neq, i8 nd) : NEQ(neq), ND(nd), a(static_cast<std::size_t>(neq * neq), 0.0L),
                           pattern(static_cast<std::size_t>(neq + 1)) {
    for (i8 k = nd + 1; k <= neq; ++k) pattern[static_cast<std::size_t>(k)] = {1, k};
  }
  void couple(i8 i, i8 j, long double v) {
    A(i, j) = A(j, i) = v;
    const i8 hi = std::max(i, j), lo = std::min(i, j);
    if (hi > ND) pattern[static_cast<std::size_t>(hi)].insert(lo);
  }
  // Diagonals making every row strictly dominant (so every pivot is sound).
  void dominate(long double extra = 1.0L) {
    for (i8 i = 1; i <= NEQ; ++i) {
      long double s = 0.0L;
      for (i8 j = 1; j <= NEQ; ++j)
        if (j != i) s += std::fabs(A(i, j));
      A(i, i) = s + extra;
    }
  }
  // The fill of eliminating from the last row down: each row's columns below
  // its largest off-diagonal sparse column go into that column's row.
  void fill() {
    for (i8 k = NEQ; k > ND; --k) {
      const auto& cols = pattern[static_cast<std::size_t>(k)];
      i8 parent = 0;
      for (i8 c : cols)
        if (c < k && c > ND) parent = c;
      if (parent == 0) continue;
      for (i8 c : cols)
        if (c < parent) pattern[static_cast<std::size_t>(parent)].insert(c);
    }
  }
};

// The state that the absorption steps work on.
struct Store {
  i8 NEQ = 0, ND = 0;
  SPARSE_MTX_LLIST absorb, factor;
  // The factor rows written into the work matrix's own cells (the driver's
  // way) instead of a pool of their own.
  bool one_pool = false;
  SPARSE_MTX_LLIST& F() { return one_pool ? absorb : factor; }
  fvector<i8> row_start, factor_start;
  fvector<wp> pivots;
  std::vector<wp> dense;  // packed, order ND
  fmatrix<i8> eqn_position;
  i8 free_cell = 0;
  wp logdet = 0.0;

  explicit Store(const Problem& p, wp eps = 1e-8) : NEQ(p.NEQ), ND(p.ND) {
    ERROR_HANDLER eh;
    i8 cells = 0;
    for (i8 k = ND + 1; k <= NEQ; ++k) cells += static_cast<i8>(p.pattern[static_cast<std::size_t>(k)].size());
    absorb.SPMT_RESIZE_TO(eh, std::max<i8>(cells, 1), {.exact = true, .kind = sm_compressed_reverse});
    factor.SPMT_RESIZE_TO(eh, std::max<i8>(cells, 1), {.exact = true, .kind = sm_linked_list});
    factor.LX = 0;
    row_start = fvector<i8>(std::vector<i8>(static_cast<std::size_t>(NEQ + 1), 0));
    factor_start = fvector<i8>(std::vector<i8>(static_cast<std::size_t>(NEQ), 0));
    pivots = fvector<wp>(std::vector<wp>(static_cast<std::size_t>(NEQ), 0.0));
    eqn_position = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(2 * NEQ), 0), 2, NEQ);
    i8 c = 1;
    for (i8 k = ND + 1; k <= NEQ; ++k) {
      row_start(k) = c;
      for (i8 col : p.pattern[static_cast<std::size_t>(k)]) {
        absorb.IX(1, c) = absorb.IX(2, c) = col;
        absorb.X(c) = static_cast<wp>(p.A(k, col));
        ++c;
      }
      pivots(k) = std::max(std::abs(static_cast<wp>(p.A(k, k))) * eps, eps);
    }
    row_start(NEQ + 1) = c;
    absorb.LX = c - 1;
    free_cell = cells;
    dense.assign(static_cast<std::size_t>(ND * (ND + 1) / 2), 0.0);
    for (i8 i = 1; i <= ND; ++i)
      for (i8 j = 1; j <= i; ++j) dense[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)] = static_cast<wp>(p.A(i, j));
  }
  wp& D(i8 i, i8 j) { return dense[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)]; }
  // The cell of column c in row K of the pattern, 0 when absent.
  i8 cell(i8 K, i8 c) const {
    for (i8 q = row_start(K); q < row_start(K + 1); ++q)
      if (absorb.IX(1, q) == c) return q;
    return 0;
  }
  // The current value of element (i, j), j <= i, of the equations not yet absorbed.
  wp value(i8 i, i8 j) {
    if (i <= ND) return D(i, j);
    const i8 q = cell(i, j);
    return q ? absorb.X(q) : 0.0;
  }
  // Ordinary elimination of the factor row of K (head at FACTOR_START(K)).
  void eliminate(i8 K) {
    const SPARSE_MTX_LLIST& f_rows = F();
    const i8 head = factor_start(K);
    i8 n = 0;
    while (f_rows.IX(1, head - n) != K) ++n;
    const wp d = f_rows.X(head - n);
    for (i8 t = 0; t < n; ++t) {
      const i8 j = f_rows.IX(1, head - t);
      const wp f = f_rows.X(head - t) / d;
      for (i8 k = 0; k <= t; ++k) {
        const i8 c = f_rows.IX(1, head - k);
        if (j <= ND) {
          D(j, c) -= f * f_rows.X(head - k);
        } else {
          absorb.X(cell(j, c)) -= f * f_rows.X(head - k);
        }
      }
    }
  }
};

// Reference: eliminates equations NEQ ... ND + 1 one at a time in long
// double; row k as it stood when absorbed, the pivots and the log-determinant.
struct Reference {
  std::vector<std::vector<long double>> rows;  // rows[k][c], c = 1 ... k
  std::vector<long double> d;
  long double logdet = 0.0L;
  Problem after;  // the remaining equations 1 ... ND
  explicit Reference(const Problem& p) : rows(static_cast<std::size_t>(p.NEQ + 1)),
                                         d(static_cast<std::size_t>(p.NEQ + 1), 0.0L), after(p) {
    Problem& w = after;
    for (i8 k = p.NEQ; k > p.ND; --k) {
      auto& r = rows[static_cast<std::size_t>(k)];
      r.assign(static_cast<std::size_t>(k + 1), 0.0L);
      for (i8 c = 1; c <= k; ++c) r[static_cast<std::size_t>(c)] = w.A(k, c);
      const long double dk = w.A(k, k);
      d[static_cast<std::size_t>(k)] = dk;
      logdet += std::log(std::fabs(dk));
      for (i8 i = 1; i < k; ++i) {
        const long double f = r[static_cast<std::size_t>(i)] / dk;
        if (f == 0.0L) continue;
        for (i8 j = 1; j <= i; ++j) {
          w.A(i, j) -= f * r[static_cast<std::size_t>(j)];
          w.A(j, i) = w.A(i, j);
        }
      }
    }
  }
};

}  // namespace miv::absorption_testing
