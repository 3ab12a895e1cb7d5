/*
 * Works out which cells each row of a sparse factor needs, in elimination order. SYMABSF starts
 * from linked rows, brings them into position order and writes them to compressed storage from the
 * top down. SYMBOLICABS2 instead completes rows that are already laid out with spare cells. Both
 * go from the last position back to the dense block and hand the fill of a row to one earlier
 * absorbed row, so a row has received all its fill by the time it is visited.
 * ROW_POINTERS_FROM_LINKED_ROWS only counts entries, without fill.
 */
#include "engine/symbolic_absorption.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "numeric/index_sort.hpp"

namespace miv {

namespace {

template <class T>
T& at(std::vector<T>& v, i8 i) {
  return v[static_cast<std::size_t>(i - 1)];
}

}  // namespace

void SYMABSF(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& MME_ROWS, SPARSE_MTX_LLIST& ABSORB_ROWS, i8 NDENSE, i8 NEQ,
             fvector<i8>& ROW_START, fvector<wp>& PIVOTS, wp eps, const fmatrix<i8>& MME_ORDER) {
  MIV_ROUTINE(eh, "SYMABSF");
  ABSORB_ROWS.SPMT_RESET(true);
  SPARSE_MTX_LLIST& a = MME_ROWS;
  const i8 ND = NDENSE;
  std::vector<i8> pos, keys, cells, mark;
  if (!try_allocate_elements(pos, NEQ) || !try_allocate_elements(keys, NEQ + 1) ||
      !try_allocate_elements(cells, NEQ + 1) || !try_allocate_elements(mark, NEQ)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = NEQ});
    return;
  }
  // pos is the inverse of row 2 of the order: equations 3, 1, 2 at positions 1, 2, 3 give pos = 2,
  // 3, 1.
  for (i8 k = 1; k <= NEQ; ++k) at(pos, MME_ORDER(2, k)) = k;
  const auto col = [&a](i8 c) -> i8& { return a.IX(1, c); };
  const auto link = [&a](i8 c) -> i8& { return a.IX(2, c); };

  // Entries to positions; an entry of a later position moves to that row.
  for (i8 i = NEQ; i > ND; --i) {
    // i is still an equation number here. Going downwards matters: an entry moved to a row P < i
    // still carries an equation number and is renumbered when that row is visited.
    i8 prev = i - ND;
    for (i8 c = link(prev); c > 0; c = link(prev)) {
      const i8 P = col(c);
      if (P <= ND) {
        prev = c;
      } else if (at(pos, P) <= at(pos, i)) {
        col(c) = at(pos, P);
        prev = c;
      } else {
        // prev stays where it is, since its link already names the next cell. Row P takes the
        // moved cell only if it has entries of its own; otherwise the cell is left out of every
        // chain.
        link(prev) = link(c);
        const i8 hp = P - ND;
        if (link(hp) > 0) {
          col(c) = i;  // in row P the entry stands at column i
          link(c) = link(hp);
          link(hp) = c;
        }
      }
    }
  }

  // Head cells along the cycles of the order: cell k - ND takes the head of
  // the equation at position k.
  for (i8 k = ND + 1; k <= NEQ; ++k) {
    if (MME_ORDER(2, k) == k || at(mark, k) != 0) continue;
    // The first head of a cycle is saved, each cell then takes the head of its successor, and the
    // last cell gets the saved one. With no dense equations and order 2, 3, 1, cell 1 takes head
    // 2, cell 2 head 3 and cell 3 the saved head 1. The marks keep a cycle from being walked
    // twice.
    const i8 h = k - ND;
    const i8 s1 = col(h), s2 = link(h);
    const wp sx = a.X(h);
    i8 cur = k;
    while (true) {
      at(mark, cur) = 1;
      const i8 e1 = MME_ORDER(2, cur);
      if (e1 == k) {
        col(cur - ND) = s1;
        link(cur - ND) = s2;
        a.X(cur - ND) = sx;
        break;
      }
      col(cur - ND) = col(e1 - ND);
      link(cur - ND) = link(e1 - ND);
      a.X(cur - ND) = a.X(e1 - ND);
      cur = e1;
    }
  }

  // Rows in ascending column order, sorted only when out of order.
  for (i8 K = ND + 1; K <= NEQ; ++K) {
    const i8 h = K - ND;
    i8 n = 0;
    bool ordered = true;
    for (i8 c = link(h); c > 0 && n < NEQ; c = link(c)) {
      ++n;
      at(cells, n) = c;
      at(keys, n) = col(c);
      if (n > 1 && at(keys, n) < at(keys, n - 1)) ordered = false;
    }
    if (n + 1 < 3 || ordered) continue;
    std::vector<i8>& idx = mark;  // the marks serve as the sort index now
    INDEX_SORT_INTEGER(n, keys, idx);
    // Sorting changes links only; the cells keep their places and values. The merge of fill below
    // relies on this ascending order.
    i8 prev = h;
    for (i8 q = 1; q <= n; ++q) {
      const i8 c = at(cells, at(idx, q));
      link(prev) = c;
      prev = c;
    }
    link(prev) = 0;
  }

  // The factor's rows, written from the top of compressed-reverse storage.
  ABSORB_ROWS.SPMT_RESERVE(eh, std::max({a.LX, NEQ, i8{10}}), {.kind = sm_compressed_reverse, .with_values = true});
  if (eh.terminate) return;
  std::vector<i8> list;
  std::vector<wp> values;
  if (!try_allocate_elements(list, NEQ) || !try_allocate_elements(values, NEQ)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = NEQ});
    return;
  }
  SPARSE_MTX_LLIST& b = ABSORB_ROWS;
  // f is the highest free cell. A row with n entries fills cells f - n + 1 ... f and puts its head
  // below them: with f = 20 and n = 3, entries go to 18 ... 20, the head to 17, and f becomes 16.
  i8 f = b.SIZE;
  ROW_START(NEQ + 1) = b.SIZE + 1;
  const auto status = [&MME_ORDER](i8 position) { return MME_ORDER(1, MME_ORDER(2, position)); };
  for (i8 K = NEQ; K > ND; --K) {
    const i8 h = K - ND;
    i8 n = 0;
    if (link(h) > 0 && col(h) >= 0) {
      for (i8 c = link(h); c > 0; c = link(c)) {
        const i8 x = col(c);
        if (x < 1 || x > NEQ || MME_ORDER(2, x) <= 0 || n >= NEQ) continue;
        at(list, ++n) = x;
        // values is indexed by column position, not by place in the list, and is cleared again
        // once the row has been written.
        at(values, x) = a.X(c);
      }
    }
    // The fill of absorbing K goes into its next absorbed neighbour m.
    if (n >= 3 && at(list, n - 1) > ND && col(h) > 0 && status(K) != 0) {
      // The last entry is the diagonal, so the search starts one before it and passes over
      // positions with status 0. Reaching the dense block ends it with j = 1, meaning no row takes
      // the fill. For list 2, 4, 6, 9 with all of them absorbed and no dense block, row 6 receives
      // columns 2 and 4.
      i8 j = n - 1;
      for (; j >= 2; --j) {
        const i8 x = at(list, j);
        if (x <= ND) {
          j = 1;
          break;
        }
        if (status(x) != 0) break;
      }
      if (j >= 2) {
        const i8 m = at(list, j);
        // At most j - 1 cells can be added, so they are reserved before the links of row m are
        // followed and changed.
        a.SPMT_RESERVE(eh, j - 1);
        if (eh.terminate) return;
        i8 prev = m - ND, cur = link(prev);
        for (i8 q = 1; q < j; ++q) {
          const i8 s = at(list, q);
          if (status(s) == 0 || s == col(m - ND)) continue;
          // The list and row m both ascend, so cur never has to go back. A column already present
          // gets no new cell, and a new one starts with value 0, as only the pattern is being
          // extended.
          while (cur > 0 && col(cur) < s) {
            prev = cur;
            cur = link(cur);
          }
          if (cur > 0 && col(cur) == s) continue;
          i8 fresh = 0;
          a.SPMT_ADD(eh, s, 0.0, cur > 0 ? cur : 0, &fresh);
          if (eh.terminate) return;
          link(fresh) = cur > 0 ? cur : 0;  // whatever kind the list was made with
          link(prev) = fresh;
          prev = fresh;
        }
      }
    }
    if (n >= f) {
      // The row needs n + 1 cells including its head. Growth opens space at the low end, so the
      // starts of the rows already written move up by the same amount and f is worked out again
      // from the cells in use.
      i8 shift = 0;
      const i8 before = b.SIZE;
      b.SPMT_RESERVE(eh, std::max({a.SIZE - b.LX, n, i8{10}}), {.kind = sm_compressed_reverse, .shift = &shift});
      if (eh.terminate) return;
      const i8 grown = b.SIZE - before;
      for (i8 k = K + 1; k <= NEQ + 1; ++k) ROW_START(k) += grown;
      f = b.SIZE - b.LX;
    }
    if (n > 0) {
      for (i8 q = 1; q <= n; ++q) {
        const i8 x = at(list, q), cell = f - n + q;
        b.IX(1, cell) = x;
        b.IX(2, cell) = x;
        b.X(cell) = at(values, x);
      }
      f -= n;
      b.LX += n;
      // A row whose last entry is not its diagonal counts as having diagonal 0 and gets the
      // tolerance eps. With eps = 1e-8 a diagonal of 500 gives 5e-6, and one of 0.01 gives 1e-8.
      const wp d = at(list, n) == K ? at(values, K) : 0.0;
      PIVOTS(K) = std::max(std::abs(d) * eps, eps);
      for (i8 q = 1; q <= n; ++q) at(values, at(list, q)) = 0.0;
    }
    b.IX(1, f) = col(h);
    b.IX(2, f) = col(h);
    b.X(f) = a.X(h);
    b.LX += 1;
    ROW_START(K) = f;
    f -= 1;
  }
  a.SPMT_SHRINK(eh);
  if (eh.terminate) return;
  const i8 before = b.SIZE;
  b.SPMT_SHRINK(eh);
  if (eh.terminate) return;
  // Shrinking removes the unused cells below the last row written, so the row starts move down by
  // the difference in size.
  const i8 change = before - b.SIZE;
  if (change != 0)
    for (i8 K = ND + 1; K <= NEQ + 1; ++K)
      if (ROW_START(K) != 0) ROW_START(K) -= change;
  ROW_START(1) = 0;
}

void ROW_POINTERS_FROM_LINKED_ROWS(const SPARSE_MTX_LLIST& MME_ROWS, const fmatrix<i8>& MME_ORDER,
                                   const fmatrix<i8>& EQN_POSITION, i8 NDENSE, i8 NEQ, fvector<i8>& ROW_START) {
  for (i8 k = 1; k <= NEQ + 1; ++k) ROW_START(k) = 0;
  if (NDENSE == NEQ) {
    ROW_START(NEQ + 1) = 1;
    return;
  }
  for (i8 k = NDENSE + 1; k <= NEQ; ++k) {
    const i8 h = MME_ORDER(2, k) - NDENSE;
    if (MME_ROWS.IX(2, h) < 0) {
      ROW_START(k + 1) = 1;
      continue;
    }
    for (i8 c = h; c > 0; c = MME_ROWS.IX(2, c)) {
      i8 x = MME_ROWS.IX(1, c);
      if (x > NDENSE) x = EQN_POSITION(1, x);
      // Counts are kept one entry ahead, the cells of row K in ROW_START(K + 1), so that the
      // summation below can turn them into starts in place. An entry at position 7 met in row 5
      // counts for row 7, in entry 8.
      ROW_START(std::max(x, k) + 1) += 1;
    }
  }
  ROW_START(NDENSE + 1) = 1;
  // With NDENSE = 2 and rows of 3 and 2 cells, entries 3, 4, 5 become 1, 4, 6.
  for (i8 x = NDENSE + 1; x <= NEQ; ++x) ROW_START(x + 1) += ROW_START(x);
}

void SYMBOLICABS2(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& ABSORB_ROWS, fvector<i8>& ROW_START, fvector<i8>& FILL_POS,
                  i8 NDENSE, i8 NEQ) {
  MIV_ROUTINE(eh, "SYMBOLICABS2");
  SPARSE_MTX_LLIST& b = ABSORB_ROWS;
  std::vector<std::vector<i8>> pattern(static_cast<std::size_t>(NEQ + 1));  // fill handed down, by row
  std::vector<i8> mark;
  std::vector<wp> value;
  if (!try_allocate_elements(mark, NEQ + 1) || !try_allocate_elements(value, NEQ + 1)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = NEQ});
    return;
  }
  for (i8 K = NEQ; K > NDENSE; --K) {
    const i8 first = ROW_START(K), end = ROW_START(K + 1), fill_end = FILL_POS(K);
    // Spare cells are cleared first; those taken by fill get their column again below.
    for (i8 c = fill_end; c < end; ++c) b.IX(1, c) = 0;
    // The row's columns with their values, and the fill from the rows below.
    std::vector<i8> cols;
    for (i8 c = first + 1; c < fill_end; ++c) {
      const i8 x = b.IX(1, c);
      if (x < 1 || x > NEQ) continue;
      // The mark holds the number of the row that last met column x, so it needs no clearing
      // between rows. Repeated columns are summed into one: values 1.5 and 2 in the same column
      // give 3.5.
      if (at(mark, x) != K) {
        at(mark, x) = K;
        cols.push_back(x);
        at(value, x) = 0.0;
      }
      at(value, x) += b.X(c);
    }
    for (const i8 x : pattern[static_cast<std::size_t>(K)]) {
      if (at(mark, x) != K) {
        at(mark, x) = K;
        cols.push_back(x);
        at(value, x) = 0.0;
      }
    }
    std::sort(cols.begin(), cols.end());
    // The head takes one cell, so a row with first = 10 and end = 14 holds at most three columns.
    if (first + 1 + static_cast<i8>(cols.size()) > end) {
      EHT_ADD_MESSAGE(eh, {.message = "no room for the fill of row " + std::to_string(K), .etype = ETYPE_INTERNAL});
      return;
    }
    for (std::size_t q = 0; q < cols.size(); ++q) {
      const i8 c = first + 1 + static_cast<i8>(q);
      b.IX(1, c) = b.IX(2, c) = cols[q];
      b.X(c) = at(value, cols[q]);
    }
    FILL_POS(K) = first + 1 + static_cast<i8>(cols.size());
    // The next absorbed neighbour receives the other columns.
    if (cols.size() >= 3 && cols[cols.size() - 2] > NDENSE && b.IX(1, first) > 0) {
      const i8 m = cols[cols.size() - 2];
      auto& p = pattern[static_cast<std::size_t>(m)];
      // The last two columns, m and the diagonal of K, are left out. The list for m may collect
      // repeats from several rows; the marks drop them when row m is visited.
      p.insert(p.end(), cols.begin(), cols.end() - 2);
    }
  }
}

}  // namespace miv
