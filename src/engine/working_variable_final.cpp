#include "engine/working_variable_final.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/text/value_to_text.hpp"
#include "numeric/index_sort.hpp"
#include "numeric/em_packed_kernels.hpp"
#include "numeric/sparse_cell_routines.hpp"

namespace miv {

namespace {

// Offset (0-based) of element (i, j), i <= j, of a packed upper triangle.
inline std::size_t at(i8 i, i8 j) { return static_cast<std::size_t>(j * (j - 1) / 2 + i - 1); }

}  // namespace

void W7KWVK(ERROR_HANDLER& eh, fvector<wp>& out, const fvector<wp>& q, const fvector<LINKED_ROW_NODE>& cells,
            i8 ncols, const fvector<wp>& W, i8 len, i8 r) {
  MIV_ROUTINE(eh, "W7KWVK");
  out.release();
  const i8 a = ncols + len;
  std::vector<wp> M, u, s;
  if (!try_allocate_elements(M, a * (a + 1) / 2) || !try_allocate_elements(u, a) || !try_allocate_elements(s, a)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail});
    return;
  }
  auto m = [&M](i8 i, i8 j) -> wp& { return M[at(i, j)]; };
  auto qq = [&q](i8 i, i8 j) { return q.data()[at(i, j)]; };
  auto w = [&W](i8 i, i8 j) { return W.data()[at(i, j)]; };
  std::copy_n(W.data(), ncols * (ncols + 1) / 2, M.begin());

  // Leading columns in elimination form; equation 1 stays out.
  for (i8 e = 2; e <= len; ++e) {
    const wp t = qq(e, e);
    if (!(t > 1.0e-10)) continue;
    const i8 col = ncols + e;
    for (i8 k = e; k != 0; k = cells(k).link) {
      const i8 c = cells(k).column;
      if (c >= 1 && c <= ncols) m(c, col) = cells(k).value / t;
    }
    for (i8 i = 2; i < e; ++i) m(ncols + i, col) = qq(i, e) / t;
    m(col, col) = 1.0 / t;
  }

  // The working-variable block, from the last variable down.
  for (i8 k = ncols; k >= 2; --k) {
    const wp tol = std::max(1.0e-8 * w(k, k), 1.0e-12);
    if (m(k, k) >= tol) {
      const wp p = 1.0 / m(k, k);
      for (i8 i = 1; i < k; ++i) u[static_cast<std::size_t>(i - 1)] = m(i, k) * p;
      for (i8 j = 1; j < k; ++j) {
        const wp mjk = m(j, k);
        for (i8 i = 1; i <= j; ++i) m(i, j) -= u[static_cast<std::size_t>(i - 1)] * mjk;
      }
      for (i8 i = 1; i < k; ++i) m(i, k) = u[static_cast<std::size_t>(i - 1)];
      m(k, k) = p;
    } else {
      for (i8 i = 1; i <= k; ++i) m(i, k) = 0.0;
    }
  }
  if (ncols >= 1) {
    wp& m11 = m(1, 1);
    m11 = m11 <= 1.0e-10 * w(1, 1) ? 0.0 : 1.0 / m11;
  }

  // Complete the inverse column by column: with u the elimination column j
  // and S the inverse already formed for 1 ... j-1, s = S u, M(j, j) +=
  // u's, M(i, j) = -s(i).
  for (i8 j = 2; j <= a; ++j) {
    const wp* col = &M[at(1, j)];
    PACKED_SYM_MATVEC(M.data(), col, s.data(), j - 1);
    wp us = 0.0;
    for (i8 i = 0; i < j - 1; ++i) us += col[i] * s[static_cast<std::size_t>(i)];
    m(j, j) += us;
    for (i8 i = 1; i < j; ++i) m(i, j) = -s[static_cast<std::size_t>(i - 1)];
  }

  const i8 filled = len * (len + 1) / 2;
  const i8 size = std::max(r, filled);
  std::vector<wp> result;
  if (!try_allocate_elements(result, size)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = r});
    return;
  }
  for (i8 e = 1; e <= len; ++e) {
    result[at(1, e)] = qq(1, e);
    for (i8 i = 2; i <= e; ++i) result[at(i, e)] = m(ncols + i, ncols + e);
  }
  out.adopt(std::move(result), 1);
}

void W7KWVI(ERROR_HANDLER& eh, fvector<wp>& q, SPARSE_MTX_LLIST& T, SPARSE_MTX_LLIST& S, i8 len, i8 N,
            const fmatrix<i8>& equations, fvector<i8>& colend, i8 D, i8 t) {
  MIV_ROUTINE(eh, "W7KWVI");
  auto mark = [&equations](i8 i) { return equations(1, i); };
  auto link = [&equations](i8 i) { return equations(2, i); };
  auto z = [](i8 i) { return static_cast<std::size_t>(i); };

  T.SPMT_RESET();
  T.STORAGE_KIND = sm_linked_list;
  // inv: the elimination equation of each output equation; next: the next
  // free cell of each output row; diagonal: the value its head gathers.
  std::vector<i8> inv, next;
  std::vector<wp> diagonal;
  const i8 n = std::max<i8>(N, 0);
  i8 used = 0;  // cells of the renumbered rows
  if (!try_allocate_elements(inv, n + 1) || !try_allocate_elements(next, n + 2) ||
      !try_allocate_elements(diagonal, n + 1)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = N});
    return;
  }

  if (N > len) {
    // Output row k (equation k) holds the lower triangle: column k (its
    // diagonal, in its head cell k - len) and, in a run of cells of its own,
    // every column j < k that the absorbed equations pair with k.  An entry
    // (row j, column c) of column c's elimination equation k goes to output
    // row max(j, k) at column min(j, k), an entry of row k itself (the
    // diagonal) to the head.  Counting first lays the runs out.
    for (i8 i = len + 1; i <= N; ++i) inv[z(link(i))] = i;
    for (i8 c = len + 1; c <= N; ++c) {
      const i8 k = link(c);
      for (i8 p = colend(c); p >= colend(c - 1) + 1; --p) {
        const i8 j = link(std::max<i8>(S.IX(1, p), 1));
        if (j != k) ++next[z(std::max(j, k) + 1)];
      }
    }
    i8 longest = 0;
    next[z(len + 1)] = N - len + 1;
    for (i8 k = len + 1; k <= N; ++k) {
      longest = std::max(longest, next[z(k + 1)]);
      next[z(k + 1)] += next[z(k)];
    }
    const i8 cells = next[z(N + 1)] - 1;
    T.SPMT_RESERVE(eh, std::max({colend(N), t, cells}), {.more = false, .kind = sm_linked_list, .with_values = true});
    if (eh.terminate) return;
    std::vector<std::pair<i8, wp>> row;
    if (!try_allocate_elements(row, longest + 1)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = longest + 1});
      return;
    }

    // Output equations in order: the entries of equation k's column reach
    // the rows of later equations (in increasing column, since k grows) and
    // row k itself, which is then complete: its cells are ordered by column
    // (the earlier equations' entries are in order already, k's own are
    // sorted and merged in) and chained from the head.
    for (i8 k = len + 1; k <= N; ++k) {
      const i8 c = inv[z(k)];
      const i8 own = next[z(k)];
      diagonal[z(k)] = 0.0;
      for (i8 p = colend(c); p >= colend(c - 1) + 1; --p) {
        const i8 j = link(std::max<i8>(S.IX(1, p), 1));
        if (mark(k) < 0 || mark(j) < 0) S.X(p) = 0.0;
        const wp v = S.X(p);
        if (j == k) {
          diagonal[z(k)] += v;
          continue;
        }
        const i8 r = std::max(j, k);
        const i8 cell = next[z(r)]++;
        T.IX(1, cell) = std::min(j, k);
        T.X(cell) = v;
      }
      const i8 first = k == len + 1 ? N - len + 1 : next[z(k - 1)];  // the run of row k: first ... next(k) - 1
      const i8 run = next[z(k)] - first;
      for (i8 i = 0; i < run; ++i) row[z(i)] = {T.IX(1, first + i), T.X(first + i)};
      const auto by_column = [](const std::pair<i8, wp>& a, const std::pair<i8, wp>& b) { return a.first < b.first; };
      std::sort(row.begin() + (own - first), row.begin() + run, by_column);
      std::inplace_merge(row.begin(), row.begin() + (own - first), row.begin() + run, by_column);
      // A column met twice in the row gathers its values in one cell.
      i8 m = 0;
      for (i8 i = 0; i < run; ++i) {
        if (m > 0 && row[z(m - 1)].first == row[z(i)].first) {
          row[z(m - 1)].second += row[z(i)].second;
        } else {
          row[z(m++)] = row[z(i)];
        }
      }
      used += m + 1;
      row[z(m)] = {k, diagonal[z(k)]};
      // The chain: the smallest column in the head, the rest along the run.
      const i8 head = k - len;
      T.IX(1, head) = row[0].first;
      T.X(head) = row[0].second;
      T.IX(2, head) = m > 0 ? first : 0;
      for (i8 i = 1; i <= m; ++i) {
        const i8 cell = first + i - 1;
        T.IX(1, cell) = row[z(i)].first;
        T.X(cell) = row[z(i)].second;
        T.IX(2, cell) = i < m ? cell + 1 : 0;
      }
    }
    T.LX = cells;
  }

  // Back into S, in compressed-reverse storage from the last row down: each
  // row from its head, so that its diagonal lands at its lowest position.
  S.SPMT_RESET(false);
  S.SPMT_RESERVE(eh, used, {.more = false});
  if (eh.terminate) return;
  for (i8 k = N; k >= len + 1; --k) {
    i8 count = 0;
    for (i8 cell = k - len; cell >= 1; cell = T.IX(2, cell)) {
      const i8 p = S.SIZE - S.LX;
      ++S.LX;
      S.IX(1, p) = T.IX(1, cell);
      S.X(p) = T.X(cell);
      ++count;
    }
    colend(k) = count;
  }
  RECALCULATE_LAKEYM(eh, len, N, colend, S);
  if (eh.terminate) return;

  // Undo the swaps of the leading block, from the last equation down.
  if (D <= 0 || len < 2) return;
  wp* qp = q.data();
  for (i8 l = len; l >= 2; --l) {
    const i8 s = link(l);
    if (s >= l || s < 1) continue;
    D -= 1;
    for (i8 i = 1; i < s; ++i) std::swap(qp[at(i, s)], qp[at(i, l)]);
    std::swap(qp[at(s, s)], qp[at(l, l)]);
    for (i8 i = s + 1; i < l; ++i) std::swap(qp[at(s, i)], qp[at(i, l)]);
    if (link(s) != l) {
      EHT_ADD_MESSAGE(eh, {.message = "unlikely back-swap of equations [" + INTEGER_I8B_TO_STRING(s) + " " +
                                      INTEGER_I8B_TO_STRING(l) + " " + INTEGER_I8B_TO_STRING(link(s)) + "]",
                           .etype = ETYPE_NOTICE,
                           .routine = ""});
    }
    if (D == 0) break;
  }
}

}  // namespace miv
