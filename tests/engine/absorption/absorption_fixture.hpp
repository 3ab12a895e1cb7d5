// Mixed-model equations for the tests of the absorption: a symmetric
// coefficient matrix C of n equations (equation 1 the response, 1 ... d
// dense) turned into the dense block and the sparse rows in linked-list
// storage, as the equation builders leave them.
#pragma once

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "../../support/dense_reference.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"

namespace miv::testfix {

struct Equations {
  i8 n = 0, d = 0;
  testref::Dense C;
  std::set<i8> empty;                    // sparse rows that never received a value
  std::set<i8> dropped;                  // sparse rows whose head carries the marker 0
  std::set<std::pair<i8, i8>> explicit_cells;  // (e, c), c < e: cells kept even when 0

  Equations(i8 neq, i8 nd) : n(neq), d(nd), C(neq) {}

  void set(i8 r, i8 c, wp v) { C(r, c) = C(c, r) = v; }

  // The packed dense block of equations 1 ... d.
  fvector<wp> xsmd() const {
    std::vector<wp> v;
    for (i8 r = 1; r <= d; ++r)
      for (i8 c = 1; c <= r; ++c) v.push_back(C(r, c));
    if (v.empty()) v.push_back(0.0);
    return fvector<wp>(v);
  }

  // Sparse equation e in row e - d: head (column 1, its right-hand side),
  // then its non-zero columns 2 ... e - 1 ascending, then the diagonal.
  SPARSE_MTX_LLIST rows() const {
    SPARSE_MTX_LLIST a;
    ERROR_HANDLER eh;
    a.SPMT_RESIZE_TO(eh, (n - d) * (n + 1) + 10, {.kind = sm_linked_list});
    a.LX = n - d;
    for (i8 e = d + 1; e <= n; ++e) {
      const i8 h = e - d;
      a.IX(1, h) = dropped.count(e) ? 0 : 1;
      a.IX(2, h) = -1;
      a.X(h) = empty.count(e) ? 0.0 : C(e, 1);
      if (empty.count(e)) continue;
      i8 prev = h;
      for (i8 c = 2; c <= e; ++c) {
        if (c != e && C(e, c) == 0.0 && !explicit_cells.count({e, c})) continue;
        const i8 cell = ++a.LX;
        a.IX(2, prev) = cell;
        a.IX(1, cell) = c;
        a.IX(2, cell) = 0;
        a.X(cell) = C(e, c);
        prev = cell;
      }
    }
    return a;
  }
};

// A trivial equation table: term marks `mark`, equation k at position k.
inline fmatrix<i8> identity_order(i8 n, i8 mark = 1) {
  std::vector<i8> v(static_cast<std::size_t>(2 * n));
  for (i8 k = 1; k <= n; ++k) {
    v[static_cast<std::size_t>(2 * k - 2)] = k == 1 ? 0 : mark;
    v[static_cast<std::size_t>(2 * k - 1)] = k;
  }
  return fmatrix<i8>(v, 2, n);
}

// A random sparse, diagonally dominant system: each sparse equation couples
// with `per_row` random earlier equations and every dense one with all.
inline Equations random_equations(i8 n, i8 d, i8 per_row, unsigned seed, wp dominance = 2.0) {
  Equations q(n, d);
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  for (i8 e = 2; e <= n; ++e) {
    q.set(e, 1, u(rng));
    if (e <= d) {
      for (i8 c = 2; c < e; ++c) q.set(e, c, 0.3 * u(rng));
    } else {
      std::uniform_int_distribution<i8> pick(2, e - 1);
      for (i8 k = 0; k < per_row && e > 2; ++k) q.set(e, pick(rng), u(rng));
    }
  }
  q.C(1, 1) = 50.0;
  for (i8 e = 2; e <= n; ++e) {
    wp s = 0.0;
    for (i8 c = 2; c <= n; ++c)
      if (c != e) s += std::abs(q.C(e, c));
    q.C(e, e) = dominance * s + 1.0;
  }
  return q;
}

// Sparse equations d + 1 ... n in a random order.
inline std::vector<i8> shuffled(i8 d, i8 n, unsigned seed) {
  std::vector<i8> v(static_cast<std::size_t>(n - d));
  std::iota(v.begin(), v.end(), d + 1);
  std::mt19937_64 rng(seed);
  std::shuffle(v.begin(), v.end(), rng);
  return v;
}

}  // namespace miv::testfix
