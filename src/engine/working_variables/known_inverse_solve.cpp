// Values times a matrix known by its stored inverse: W7KWVQ

#include "engine/working_variables/known_inverse_solve.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include <lapack.h>

#include "core/alloc/reallocate.hpp"
#include "numeric/sorting/index_sort.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {

namespace {

constexpr wp kPivot = 1e-10;     // smallest pivot eliminated
constexpr wp kNegligible = 1e-20;  // multipliers below this are not propagated
constexpr i8 kNaturalOrderLimit = 110;
constexpr i8 kBlockedFrom = 32;  // below this order the row-by-row elimination is as fast

inline std::size_t z(i8 i) { return static_cast<std::size_t>(i); }

// The gathered blocks as an n x M matrix by columns (M = m s): row i of every
// block is row i of this matrix.
struct Rows {
  std::vector<wp>& d;
  i8 n, M;
  wp* at(i8 i, i8 col) { return d.data() + z(i - 1) + z(col) * z(n); }
  // row a -= f row b
  void axpy(i8 a, wp f, i8 b) {
    for (i8 c = 0; c < M; ++c) *at(a, c) -= f * *at(b, c);
  }
  void scale(i8 a, wp f) {
    for (i8 c = 0; c < M; ++c) *at(a, c) /= f;
  }
  void swap(i8 a, i8 b) {
    for (i8 c = 0; c < M; ++c) std::swap(*at(a, c), *at(b, c));
  }
};

// The values of the stored matrix, element t (from 1) after the offset.
struct Values {
  const AINV_MTX& e;
  i8 offset;
  wp operator()(i8 t) const { return e.AINV(e.AINV.lbound() + offset + t - 1); }
};

// ---------------------------------------------------------------------------
// Dense solve.

// The elimination from the last row is, without interchanges, the Cholesky
// factorisation of the matrix with its rows and columns in reverse order,
// whose pivots are the squares of the factor's diagonal: when they are all
// positive and none is below the null-pivot bound, the blocked LAPACK
// factorisation and solve give the same result to rounding.  False (blocks
// untouched) when the matrix needs the row-by-row elimination.
bool blocked_solve(const std::vector<wp>& p, i8 n, Rows& b) {
  std::vector<wp> f;
  if (!try_allocate_elements(f, n * n)) return false;
  // f(r, c) = P(n + 1 - r, n + 1 - c), lower triangle, by columns.
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= i; ++j) f[z(n - i) + z(n) * z(n - j)] = p[z(i * (i - 1) / 2 + j - 1)];
  lapack_int ln = static_cast<lapack_int>(n), info = 0;
  LAPACK_dpotrf("U", &ln, f.data(), &ln, &info);
  if (info != 0) return false;
  for (i8 k = 0; k < n; ++k) {
    const wp pivot = f[z(k) * z(n + 1)];
    if (pivot * pivot < kPivot) return false;
  }
  // The blocks with their rows reversed, solved, and put back.
  for (i8 i = 1; i <= n / 2; ++i) b.swap(i, n + 1 - i);
  lapack_int nrhs = static_cast<lapack_int>(b.M);
  LAPACK_dpotrs("U", &ln, &nrhs, f.data(), &ln, b.d.data(), &ln, &info);
  for (i8 i = 1; i <= n / 2; ++i) b.swap(i, n + 1 - i);
  return true;
}

bool dense_solve(ERROR_HANDLER& eh, const Values& v, i8 n, Rows& b) {
  std::vector<wp> p;
  std::vector<i8> order;
  const i8 size = n * (n + 1) / 2;
  if (!try_allocate_elements(p, size) || !try_allocate_elements(order, n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = size});
    return false;
  }
  for (i8 k = 1; k <= size; ++k) p[z(k - 1)] = v(k);
  if (n >= kBlockedFrom && blocked_solve(p, n, b)) return true;
  for (i8 i = 1; i <= n; ++i) order[z(i - 1)] = i;
  const auto P = [&](i8 i, i8 j) -> wp& {
    if (i < j) std::swap(i, j);
    return p[z(i * (i - 1) / 2 + j - 1)];
  };
  for (i8 i = n; i >= 2; --i) {
    if (std::abs(P(i, i)) < kPivot) {
      // A partner row for the null pivot: the first with both its diagonal
      // and its coupling above 0.001, else the one with the largest diagonal
      // in magnitude among those coupled to row i.
      i8 partner = 0;
      wp best = 0.0;
      for (i8 j = 1; j < i; ++j) {
        const wp coupling = std::abs(P(i, j)), diagonal = std::abs(P(j, j));
        if (!(coupling > kPivot && diagonal > best)) continue;
        partner = j;
        if (diagonal > 0.001 && coupling > 0.001) break;
        best = diagonal;
      }
      if (partner == 0) continue;
      // Interchange rows and columns i and partner of the whole matrix.
      for (i8 k = 1; k <= n; ++k)
        if (k != i && k != partner) std::swap(P(i, k), P(partner, k));
      std::swap(P(i, i), P(partner, partner));
      b.swap(i, partner);
      std::swap(order[z(i - 1)], order[z(partner - 1)]);
    }
    const wp d = P(i, i);
    for (i8 k = 1; k < i; ++k) {
      const wp f = P(i, k) / d;
      if (f == 0.0) continue;
      for (i8 l = 1; l <= k; ++l) P(k, l) -= f * P(i, l);
      b.axpy(k, f, i);
    }
  }
  if (std::abs(P(1, 1)) > kPivot) b.scale(1, P(1, 1));
  for (i8 r = 2; r <= n; ++r) {
    for (i8 k = 1; k < r; ++k)
      if (P(r, k) != 0.0) b.axpy(r, P(r, k), k);
    if (std::abs(P(r, r)) > kPivot) b.scale(r, P(r, r));
  }
  // Row q of the solution belongs to the row that stood at q before the
  // interchanges.
  std::vector<wp> row;
  if (!try_allocate_elements(row, b.M)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = b.M});
    return false;
  }
  for (i8 q = 1; q <= n; ++q) {
    // Follow the cycle of q through the permutation, each row once.
    while (order[z(q - 1)] != q) {
      const i8 r = order[z(q - 1)];
      b.swap(q, r);
      std::swap(order[z(q - 1)], order[z(r - 1)]);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Sparse solve on linked rows.

struct Cells {
  ERROR_HANDLER& eh;
  std::vector<i8> col, next;
  std::vector<wp> val;
  i8 used = 0;

  bool allocate(i8 count) {
    return try_allocate_elements(col, count + 1) && try_allocate_elements(next, count + 1) &&
           try_allocate_elements(val, count + 1);
  }
  i8 capacity() const { return static_cast<i8>(col.size()) - 1; }
  // GROW_CELL_ARRAY: twice the cells in use.
  bool grow() {
    const i8 size = 2 * std::max<i8>(used, 1);
    std::vector<i8> c2, n2;
    std::vector<wp> v2;
    if (!try_allocate_elements(c2, size + 1) || !try_allocate_elements(n2, size + 1) ||
        !try_allocate_elements(v2, size + 1)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = size});
      return false;
    }
    std::copy(col.begin(), col.end(), c2.begin());
    std::copy(next.begin(), next.end(), n2.begin());
    std::copy(val.begin(), val.end(), v2.begin());
    col.swap(c2);
    next.swap(n2);
    val.swap(v2);
    return true;
  }
  // A new cell, after `prev` in its chain (prev = 0: before the head `head`,
  // whose contents move to the new cell).  Returns the cell that holds the
  // new values, 0 on failure.
  i8 insert(i8 head, i8 prev, i8 column, wp value) {
    if (used >= capacity() && !grow()) return 0;
    const i8 c = ++used;
    if (prev == 0) {
      col[z(c)] = col[z(head)], next[z(c)] = next[z(head)], val[z(c)] = val[z(head)];
      col[z(head)] = column, next[z(head)] = c, val[z(head)] = value;
      return head;
    }
    col[z(c)] = column, next[z(c)] = next[z(prev)], val[z(c)] = value;
    next[z(prev)] = c;
    return c;
  }
  // Inserts (column, value) into the chain of row `head` in ascending order.
  bool insert_sorted(i8 head, i8 column, wp value) {
    i8 prev = 0, c = head;
    while (c != 0 && col[z(c)] < column) prev = c, c = next[z(c)];
    return insert(head, prev, column, value) != 0;
  }
  // COLLECT_CELL_ROW: the off-diagonal columns and values of the chain of
  // row p, and its last (diagonal) value.
  void collect(i8 p, std::vector<i8>& cols, std::vector<wp>& vals, i8& count, wp& diagonal) const {
    count = 0;
    for (i8 c = p; c != 0; c = next[z(c)]) {
      if (next[z(c)] == 0) {
        diagonal = val[z(c)];
        break;
      }
      cols[z(count)] = col[z(c)];
      vals[z(count)] = val[z(c)];
      ++count;
    }
  }
};

bool sparse_solve(ERROR_HANDLER& eh, const AINV_MTX& e, const Values& v, i8 n, Rows& b) {
  Cells cells{.eh = eh};
  std::vector<i8> level, position, cols;
  std::vector<wp> vals;
  if (!cells.allocate(4 * n) || !try_allocate_elements(level, n + 1) || !try_allocate_elements(position, n + 1) ||
      !try_allocate_elements(cols, n) || !try_allocate_elements(vals, n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = 4 * n});
    return false;
  }
  cells.used = n;
  const i8 lb = e.LAINV.lbound(), nnz = e.LAINV.size() - n;
  const auto start = [&](i8 k) { return e.LAINV(lb + k - 1); };        // 0-based first element of row k
  const auto end = [&](i8 k) { return k < n ? start(k + 1) : nnz; };  // one past its last
  const auto column = [&](i8 t) { return e.LAINV(lb + n + t); };       // of 0-based element t
  if (n <= kNaturalOrderLimit) {
    for (i8 k = 1; k <= n; ++k) {
      level[z(k)] = position[z(k)] = k;
      i8 last = 0;
      for (i8 t = start(k); t < end(k); ++t) {
        if (last == 0) {
          cells.col[z(k)] = column(t), cells.next[z(k)] = 0, cells.val[z(k)] = v(t + 1);
          last = k;
        } else {
          last = cells.insert(k, last, column(t), v(t + 1));
          if (last == 0) return false;
        }
      }
    }
  } else {
    // The levels with most neighbours take the last positions.
    std::vector<i8> key, index;
    if (!try_allocate_elements(key, n) || !try_allocate_elements(index, n)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = 4 * n});
      return false;
    }
    for (i8 k = 1; k <= n; ++k) key[z(k - 1)] = -1;
    for (i8 k = 1; k <= n; ++k)
      for (i8 t = start(k); t < end(k); ++t) {
        const i8 c = column(t);
        if (c == k) continue;
        --key[z(k - 1)];
        --key[z(c - 1)];
      }
    INDEX_SORT_INTEGER(n, key, index);
    for (i8 p = 1; p <= n; ++p) {
      level[z(p)] = index[z(p - 1)];
      position[z(index[z(p - 1)])] = p;
      cells.col[z(p)] = p, cells.next[z(p)] = 0, cells.val[z(p)] = 0.0;
    }
    for (i8 p = n; p >= 1; --p) {
      const i8 k = level[z(p)];
      wp diagonal = 0.0;
      for (i8 t = start(k); t < end(k); ++t) {
        const i8 c = column(t);
        if (c == k) {
          diagonal = v(t + 1);
          continue;
        }
        const i8 q = position[z(c)];
        if (!cells.insert_sorted(std::max(p, q), std::min(p, q), v(t + 1))) return false;
      }
      i8 last = p;
      while (cells.next[z(last)] != 0) last = cells.next[z(last)];
      cells.val[z(last)] = diagonal;
    }
  }
  // Forward elimination from the last position.
  i8 count = 0;
  wp d = 0.0;
  for (i8 p = n; p >= 2; --p) {
    cells.collect(p, cols, vals, count, d);
    if (std::abs(d) < kPivot) {
      EHT_ADD_MESSAGE(eh, {.message = " CANNOT handle Lagrange equations in sparse Ainverse", .etype = ETYPE_ERROR,
                           .terminate = true});
      continue;
    }
    for (i8 l = 0; l < count; ++l) {
      if (std::abs(vals[z(l)]) < kNegligible) {
        vals[z(l)] = 0.0;
        continue;
      }
      const i8 target = cols[z(l)];
      b.axpy(level[z(target)], vals[z(l)] / d, level[z(p)]);
      // Row `target` loses v(l) v(l') / d in the columns c(l'), l' <= l: a
      // merge along its chain, a new cell where a product lands on a gap.
      i8 prev = 0, c = target;
      for (i8 k = 0; k <= l; ++k) {
        const i8 want = cols[z(k)];
        const wp product = vals[z(l)] * vals[z(k)];
        while (c != 0 && cells.col[z(c)] < want) prev = c, c = cells.next[z(c)];
        if (c != 0 && cells.col[z(c)] == want) {
          cells.val[z(c)] -= product / d;
        } else if (product != 0.0) {
          const i8 made = cells.insert(target, prev, want, -product / d);
          if (made == 0) return false;
          // Continue the walk from the new cell (it precedes the old c).
          prev = made;
          c = cells.next[z(made)];
        }
      }
    }
  }
  cells.collect(1, cols, vals, count, d);
  if (std::abs(d) > kPivot) b.scale(level[z(1)], d);
  // Back substitution.
  for (i8 p = 2; p <= n; ++p) {
    cells.collect(p, cols, vals, count, d);
    for (i8 l = 0; l < count; ++l)
      if (vals[z(l)] != 0.0) b.axpy(level[z(p)], vals[z(l)], level[z(cols[z(l)])]);
    if (std::abs(d) > kPivot) b.scale(level[z(p)], d);
  }
  return true;
}

}  // namespace

void W7KWVQ(ERROR_HANDLER& eh, const W7KWVQ_ARGS& a) {
  MIV_ROUTINE(eh, "W7KWVQ");
  if (a.R < 1 || a.n < 1 || a.m < 1) return;
  std::vector<i8> selected;
  for (i8 r = 1; r <= a.R; ++r)
    if (a.t[z(r - 1)] == 0.0) selected.push_back(r);
  if (selected.empty() || a.id >= 0 || a.known == nullptr) return;
  const i8 n = a.n, m = a.m, s = static_cast<i8>(selected.size());
  // Position of element (i, j) of block r in X and Y.
  const auto place = [&](i8 i, i8 j, i8 r) {
    return a.layout == 1 ? z(i - 1) + z(a.L1) * (z(j - 1) + z(a.L2) * z(r - 1))
                         : z(r - 1) + z(a.L1) * (z(j - 1) + z(a.L2) * z(i - 1));
  };
  std::vector<wp> d;
  if (!try_allocate_elements(d, n * m * s)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n * m * s});
    return;
  }
  for (i8 k = 1; k <= s; ++k)
    for (i8 j = 1; j <= m; ++j)
      for (i8 i = 1; i <= n; ++i) d[z(i - 1) + z(n) * (z(j - 1) + z(m) * z(k - 1))] = a.X[place(i, j, selected[z(k - 1)])];

  i8 entry = 0;
  AMTXS_RESOLVE_ID(*a.known, -a.id, entry);
  bool solved = true;
  if (entry >= 1) {
    const AINV_MTX& e = a.known->entry(entry);
    i8 kind = e.storage, offset = 0;
    if (kind > 10) kind -= 10, offset = n;
    const Values v{.e = e, .offset = offset};
    Rows rows{.d = d, .n = n, .M = m * s};
    if (kind == storage_diagonal) {
      for (i8 i = 1; i <= n; ++i) rows.scale(i, v(i));
    } else if (kind == storage_sparse) {
      solved = sparse_solve(eh, e, v, n, rows);
    } else if (kind == storage_dense) {
      solved = dense_solve(eh, v, n, rows);
    }
  }
  if (!solved) return;  // an allocation failure: Y as it was
  for (i8 k = 1; k <= s; ++k)
    for (i8 j = 1; j <= m; ++j)
      for (i8 i = 1; i <= n; ++i) a.Y[place(i, j, selected[z(k - 1)])] = d[z(i - 1) + z(n) * (z(j - 1) + z(m) * z(k - 1))];
}

}  // namespace miv
