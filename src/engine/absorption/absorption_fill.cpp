// Numeric fill-in steps on the saved pattern: W7KXXI, W7KXILALL, W7KXILAAALL2, W7KKAM2, PUTXIJ

#include "engine/absorption/absorption_fill.hpp"

#include <cblas.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "core/text/value_to_text.hpp"
#include "engine/absorption/parallel_work.hpp"

namespace miv {

namespace {

// Element (i, j), j <= i, of the packed dense part (1-based).
inline wp& packed(std::span<wp> a, i8 i, i8 j) { return a[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)]; }

inline constexpr i8 no_miss = std::numeric_limits<i8>::max();

// The column that cell q of a row whose head is cell `head` stands for: the
// head holds the right-hand side (column 1) whatever marker its column field
// carries.
inline i8 cell_column(const ROW_CELLS& rows, i8 head, i8 q) { return q == head ? 1 : rows.column(q); }

// Subtracts term(k) from element (j, column(k)), k = 0 ... t, of the target
// row j: the dense part when j <= NDENSE, else row j of ABSORB_ROWS, walked
// forward from its start for the ascending columns.  A column that the
// target row lacks is skipped; the first such with a non-zero term (the
// column field of the cell where the walk stopped, the sought column) is
// returned through stop/sought.  With apply false nothing is written (the
// walk alone, to name a miss).
template <class Column, class Term>
bool subtract_from_target(std::span<wp> dense, SPARSE_MTX_LLIST& ABSORB_ROWS, const fvector<i8>& ROW_START,
                          i8 NDENSE, i8 j, i8 t, Column column, Term term, bool apply, i8& stop, i8& sought) {
  if (j <= NDENSE) {
    if (apply)
      for (i8 k = 0; k <= t; ++k) packed(dense, j, column(k)) -= term(k);
    return true;
  }
  bool complete = true;
  const ROW_CELLS cells(ABSORB_ROWS);
  const i8 head = ROW_START(j);
  const i8 last = ROW_START(j + 1) - 1;
  i8 q = head;
  for (i8 k = 0; k <= t; ++k) {
    const i8 c = column(k);
    if (q == head && c > 1 && head < last) ++q;  // the head stands for column 1
    if (q > head) q = seek_column(cells, q, last, c);
    if (cell_column(cells, head, q) == c) {
      if (apply) cells.value(q) -= term(k);
    } else if (complete && term(k) != 0.0) {
      complete = false;
      stop = ABSORB_ROWS.IX(1, q);
      sought = c;
    }
  }
  return complete;
}

// The cells of row K (cells row_start ... row_end - 1, ascending columns) up
// to its diagonal: through the first cell of column K or above, or all of
// them when none is.
i8 cells_up_to_diagonal(const SPARSE_MTX_LLIST& rows, i8 row_start, i8 row_end, i8 K) {
  i8 n = 0;
  while (row_start + n < row_end && rows.IX(1, row_start + n++) < K) {
  }
  return n;
}

void record_xila_miss(ERROR_HANDLER& eh, i8 E, i8 j, i8 c, i8 k) {
  EHT_ADD_MESSAGE(eh, {.message = "XILA error 837 [" + INTEGER_I8B_TO_STRING(E) + " " + INTEGER_I8B_TO_STRING(j) + " " +
                                  INTEGER_I8B_TO_STRING(c) + " " + INTEGER_I8B_TO_STRING(k) + "]",
                       .etype = ETYPE_INTERNAL});
}

// The ordinary elimination of the factor row of V (cells head ... head - n + 1,
// the diagonal last, pivot d) from every row below, the response element
// included.  Used when the pair step does not absorb E, so that the rows
// below hold what absorbing V alone leaves; a miss is named after E.
void eliminate_factor_row(ERROR_HANDLER& eh, std::span<wp> dense, const SPARSE_MTX_LLIST& FACTOR_ROWS,
                          SPARSE_MTX_LLIST& ABSORB_ROWS, const fvector<i8>& ROW_START, i8 NDENSE, i8 E, i8 head,
                          i8 n) {
  const wp d = FACTOR_ROWS.X(head - n + 1);
  auto column = [&](i8 k) { return k == 0 ? i8{1} : FACTOR_ROWS.IX(1, head - k); };
  i8 first_miss = no_miss, miss_j = 0, miss_c = 0, miss_k = 0;
  for (i8 t = 0; t <= n - 2; ++t) {
    const i8 j = column(t);
    const wp w = FACTOR_ROWS.X(head - t) / d;
    i8 stop = 0, sought = 0;
    const bool complete = subtract_from_target(
        dense, ABSORB_ROWS, ROW_START, NDENSE, j, t, column, [&](i8 k) { return FACTOR_ROWS.X(head - k) * w; }, true,
        stop, sought);
    if (!complete && first_miss == no_miss) {
      first_miss = t;
      miss_j = j;
      miss_c = stop;
      miss_k = sought;
    }
  }
  if (first_miss != no_miss) record_xila_miss(eh, E, miss_j, miss_c, miss_k);
}

}  // namespace

bool PUTXIJ(ERROR_HANDLER& /*eh*/, i8 column, wp value, SPARSE_MTX_LLIST& rows, i8 first, i8 last) {
  i8 lo = 0, hi = last;
  while (lo <= hi) {
    const i8 mid = (lo + hi) / 2;
    const i8 c = rows.IX(1, first + mid);
    if (c < column) {
      lo = mid + 1;
    } else if (c > column) {
      hi = mid - 1;
    } else {
      rows.X(first + mid) = value;
      return true;
    }
  }
  return std::abs(value) <= 1e-10;
}

wp COPY_SPARSE_ROW_ENTRIES(SPARSE_MTX_LLIST& FACTOR_ROWS, const SPARSE_MTX_LLIST& ABSORB_ROWS, i8& free_cell,
                           i8 row_start, i8 row_end, i8 K) {
  if (row_start + 1 < row_end && &FACTOR_ROWS == &ABSORB_ROWS) {
    // One pool: the cells up to the diagonal move up to end at the free cell
    // (the top one first, so that none is overwritten before it is read) and
    // are turned round there.
    SPARSE_MTX_LLIST& F = FACTOR_ROWS;
    const i8 n = cells_up_to_diagonal(F, row_start, row_end, K);
    const i8 low = free_cell - n + 1;
    if (low > row_start) {
      for (i8 j = n - 1; j >= 0; --j) {
        F.IX(1, low + j) = F.IX(1, row_start + j);
        F.X(low + j) = F.X(row_start + j);
      }
    }
    for (i8 a = low, b = free_cell; a < b; ++a, --b) {
      std::swap(F.IX(1, a), F.IX(1, b));
      std::swap(F.X(a), F.X(b));
    }
    F.LX += n;
    free_cell -= n;
    return F.X(low);
  }
  if (row_start + 1 < row_end) {
    wp last = 0.0;
    for (i8 c = row_start; c < row_end; ++c) {
      FACTOR_ROWS.IX(1, free_cell) = ABSORB_ROWS.IX(1, c);
      last = FACTOR_ROWS.X(free_cell) = ABSORB_ROWS.X(c);
      ++FACTOR_ROWS.LX;
      --free_cell;
      if (ABSORB_ROWS.IX(1, c) >= K) break;
    }
    return last;
  }
  FACTOR_ROWS.IX(1, free_cell) = 1;
  FACTOR_ROWS.X(free_cell) = 0.0;
  ++FACTOR_ROWS.LX;
  --free_cell;
  return 0.0;
}

wp W7KXILALL(ERROR_HANDLER& eh, std::span<wp> dense, SPARSE_MTX_LLIST& FACTOR_ROWS, SPARSE_MTX_LLIST& ABSORB_ROWS,
             i8& free_cell, i8 NDENSE, i8 /*NEQ*/, const fvector<i8>& ROW_START, fvector<i8>& FACTOR_START, i8 E,
             wp tolerance, ABSORPTION_ROW_BUFFER* buffer) {
  MIV_ROUTINE(eh, "W7KXILALL");
  const i8 V = E + 1;
  const i8 p0 = free_cell;
  FACTOR_START(E) = p0;
  const i8 hv = FACTOR_START(V);  // head of factor row V; its diagonal is cell p0 + 1
  const i8 nV = hv - p0;
  const wp dV = FACTOR_ROWS.X(p0 + 1);

  if (ABSORB_ROWS.IX(1, ROW_START(E)) != 1) {
    eliminate_factor_row(eh, dense, FACTOR_ROWS, ABSORB_ROWS, ROW_START, NDENSE, E, hv, nV);
    return 0.0;
  }

  // Factor row E: row E of ABSORB_ROWS plus m times factor row V, merged by
  // ascending column up to the diagonal of E.  In one pool it is formed
  // aside (row E's own cells are among those it goes to) and written once E
  // is absorbed; otherwise straight into the cells below row V.
  const bool one_pool = &FACTOR_ROWS == &ABSORB_ROWS;
  ABSORPTION_ROW_BUFFER local;
  ABSORPTION_ROW_BUFFER& aside = buffer != nullptr ? *buffer : local;
  if (one_pool) {
    const i8 room = ROW_START(E + 1) - ROW_START(E) + nV;
    if ((static_cast<i8>(aside.columns.size()) < room || static_cast<i8>(aside.values.size()) < room) &&
        !(try_allocate_elements(aside.columns, room) && try_allocate_elements(aside.values, room))) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = room});
      return 0.0;
    }
  }
  const auto column_of = [&](i8 k) -> i8& {
    return one_pool ? aside.columns[static_cast<std::size_t>(k)] : FACTOR_ROWS.IX(1, p0 - k);
  };
  const auto value_of = [&](i8 k) -> wp& {
    return one_pool ? aside.values[static_cast<std::size_t>(k)] : FACTOR_ROWS.X(p0 - k);
  };
  const wp m = (p0 + 2 <= hv && FACTOR_ROWS.IX(1, p0 + 2) == E) ? -FACTOR_ROWS.X(p0 + 2) / dV : 0.0;
  // The lowest cell the row may take: 1, or in one pool row E's own first.
  const i8 floor = one_pool ? ROW_START(E) : 1;
  i8 nE = 0;
  {
    i8 a = ROW_START(E);
    const i8 a_end = ROW_START(E + 1);
    i8 b = hv;
    constexpr i8 beyond = std::numeric_limits<i8>::max();
    for (;;) {
      const i8 ca = a < a_end ? ABSORB_ROWS.IX(1, a) : beyond;
      const i8 cb = b > p0 ? FACTOR_ROWS.IX(1, b) : beyond;
      const i8 c = std::min(ca, cb);
      if (c == beyond || c > E) break;  // no diagonal: the row ends without one
      wp value = 0.0;
      if (ca == c) value = ABSORB_ROWS.X(a++);
      if (cb == c) value += m * FACTOR_ROWS.X(b--);
      if (p0 - nE < floor) {
        EHT_ADD_MESSAGE(eh, {.message = "array out of bounds: LXZ <= 0", .etype = ETYPE_INTERNAL});
        return 0.0;
      }
      column_of(nE) = c;
      value_of(nE) = value;
      ++nE;
      if (c == E) break;
    }
  }
  const bool has_diagonal = nE >= 1 && column_of(nE - 1) == E;
  const wp dE = has_diagonal ? value_of(nE - 1) : 0.0;

  if (!has_diagonal || std::abs(dE) < tolerance) {
    eliminate_factor_row(eh, dense, FACTOR_ROWS, ABSORB_ROWS, ROW_START, NDENSE, E, hv, nV);
    return 0.0;
  }
  if (one_pool) {
    for (i8 k = 0; k < nE; ++k) {
      FACTOR_ROWS.IX(1, p0 - k) = aside.columns[static_cast<std::size_t>(k)];
      FACTOR_ROWS.X(p0 - k) = aside.values[static_cast<std::size_t>(k)];
    }
  }
  FACTOR_ROWS.LX += nE;
  free_cell = p0 - nE;

  // PAIR_ROW: the value of factor row V at the column of each cell of row E
  // but its diagonal; row V's own cells when the columns are the same.
  std::vector<wp> pair_store;
  const wp* pair_in_place = nullptr;
  if (nE == nV - 1) {
    pair_in_place = &FACTOR_ROWS.X(hv);  // cell hv - k is entry k
  } else {
    if (!try_allocate_elements(pair_store, nE)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = nE});
      return 0.0;
    }
    i8 b = hv;
    for (i8 k = 0; k <= nE - 2; ++k) {
      const i8 c = FACTOR_ROWS.IX(1, p0 - k);
      while (b > p0 && FACTOR_ROWS.IX(1, b) < c) --b;
      if (b > p0 && FACTOR_ROWS.IX(1, b) == c) pair_store[static_cast<std::size_t>(k)] = FACTOR_ROWS.X(b--);
    }
  }
  auto pair_row = [&](i8 k) { return pair_in_place ? *(pair_in_place - k) : pair_store[static_cast<std::size_t>(k)]; };
  auto column = [&](i8 k) { return FACTOR_ROWS.IX(1, p0 - k); };
  auto xE = [&](i8 k) { return FACTOR_ROWS.X(p0 - k); };

  packed(dense, 1, 1) -= xE(0) * xE(0) / dE + FACTOR_ROWS.X(hv) * FACTOR_ROWS.X(hv) / dV;

  // The rows below, one iteration per cell of row E between its head and its
  // diagonal; iteration t writes only row column(t).
  auto update_target = [&](i8 t, bool apply, i8& stop, i8& sought) {
    const wp v = xE(t) / dE;
    const wp w = pair_row(t) / dV;
    return subtract_from_target(
        dense, ABSORB_ROWS, ROW_START, NDENSE, column(t), t, column,
        [&](i8 k) { return xE(k) * v + pair_row(k) * w; }, apply, stop, sought);
  };
  const i8 last_cell = nE - 2;
  i8 first_miss = no_miss;
  // Cell t updates t + 1 cells of its target: about nE^2 / 2 updates, on the
  // calling thread unless they are worth a region.
  const int strands = static_cast<int>(PARALLEL_STRANDS(nE * nE / 2, omp_get_max_threads()));
  const auto cell = [&](i8 t, i8& miss) {
    i8 stop = 0, sought = 0;
    if (!update_target(t, true, stop, sought)) miss = std::min(miss, t);
  };
  if (strands > 1) {
#pragma omp parallel for num_threads(strands) schedule(static) reduction(min : first_miss)
    for (i8 t = 1; t <= last_cell; ++t) cell(t, first_miss);
  } else {
    // No region at all: even one declined by its if clause costs the runtime
    // a team and a wake-up system call at its closing barrier, once a pair.
    for (i8 t = 1; t <= last_cell; ++t) cell(t, first_miss);
  }
  if (first_miss != no_miss) {  // named after the loop: the first miss in cell order
    i8 stop = 0, sought = 0;
    update_target(first_miss, false, stop, sought);
    record_xila_miss(eh, E, column(first_miss), stop, sought);
  }
  return dE;
}

void W7KXILAAALL2(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& FACTOR_ROWS, SPARSE_MTX_LLIST& ABSORB_ROWS,
                  std::span<wp> dense, fmatrix<i8>& EQN_POSITION, i8& free_cell, i8 NDENSE, i8 /*NEQ*/,
                  const fvector<i8>& ROW_START, fvector<i8>& FACTOR_START, i8& M, i8 V, fvector<wp>& PIVOTS,
                  wp& logdet, ABSORPTION_ROW_BUFFER* buffer) {
  MIV_ROUTINE(eh, "W7KXILAAALL2");
  constexpr i8 rows = 96;  // leading dimension of the block panel
  constexpr i8 group = 20;
  const i8 u = V;

  // 1. Work arrays.
  const i8 ldu = std::max(rows, u);
  std::vector<wp> pivot_inv, multipliers, scaled, update;
  if (!try_allocate_elements(pivot_inv, rows) || !try_allocate_elements(multipliers, rows) ||
      !try_allocate_elements(scaled, rows * group) || !try_allocate_elements(update, ldu * group)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = std::max(rows, u) * group});
    return;
  }

  // Row V's cells in ascending column, j = 0 ... length(V) - 1: in one pool
  // from its factor row (the work cells hold it, turned round), else from
  // ABSORB_ROWS.
  const bool one_pool = &FACTOR_ROWS == &ABSORB_ROWS;
  auto length = [&](i8 r) { return ROW_START(r + 1) - ROW_START(r); };
  const i8 top_v = FACTOR_START(V);
  const i8 length_v = one_pool ? top_v - free_cell : length(V);
  auto v_cell = [&](i8 j) { return one_pool ? top_v - j : ROW_START(V) + j; };

  // 2. The block: consecutive columns M - 1, M - 2, ... in row V, two at a time.
  auto fits = [&](i8 r) { return length(r) + (M - r + 1) <= u; };
  i8 low = M;
  {
    i8 j = length_v - 3;  // the third-last cell of row V
    while (M - low + 1 + 2 <= 95 && j - 1 > 0 && ABSORB_ROWS.IX(1, v_cell(j)) == low - 1 &&
           ABSORB_ROWS.IX(1, v_cell(j - 1)) == low - 2 && fits(low) && fits(low - 1)) {
      low -= 2;
      j -= 2;
    }
  }
  const i8 K0 = std::max(NDENSE + 1, low);

  // 3. The union pattern: row K0's columns, then K0 + 1 ... V.
  i8* columns = EQN_POSITION.data();  // columns[i - 1] = BLOCK_COLUMNS(i)
  const i8 nk0 = length(K0);
  const i8 ncols = nk0 + (V - K0);
  if (ncols > EQN_POSITION.size()) {
    EHT_ADD_MESSAGE(eh, {.message = "catastrophic INFILL, try again avoiding the CONTINUE directive or",
                         .etype = ETYPE_INTERNAL});
    EHT_ADD_MESSAGE(eh, {.message = "specifying the SNODE qualifer and send the job to Orvik for debugging",
                         .etype = ETYPE_CONTINUATION});
    return;
  }
  for (i8 i = 0; i < nk0; ++i) columns[i] = ABSORB_ROWS.IX(1, ROW_START(K0) + i);
  for (i8 e = K0 + 1; e <= V; ++e) columns[nk0 + e - K0 - 1] = e;
  auto position_of = [&](i8 e) { return nk0 + (e - K0); };  // list position of equation e >= K0

  std::vector<wp> panel;
  if (!try_allocate_elements(panel, rows * ncols)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = ncols * rows});
    return;
  }
  auto P = [&](i8 s, i8 pos) -> wp& { return panel[static_cast<std::size_t>((pos - 1) * rows + s - 1)]; };

  // L_FILL_BLOCK_ROW: scatter row E of ABSORB_ROWS into block row s.
  auto fill_block_row = [&](i8 s, i8 E) -> bool {
    i8 pos = 1;
    for (i8 j = 0; j < (E == V ? length_v : length(E)); ++j) {
      const i8 c = E == V ? v_cell(j) : ROW_START(E) + j;
      const i8 col = ABSORB_ROWS.IX(1, c);
      while (pos <= ncols && columns[pos - 1] < col) ++pos;
      if (pos > ncols || columns[pos - 1] != col) {
        EHT_ADD_MESSAGE(eh, {.message = "catastrophic INFILL, try again avoiding the CONTINUE directive or",
                             .etype = ETYPE_INTERNAL});
        EHT_ADD_MESSAGE(eh, {.message = "specifying the SNODE qualifer and send the job to Orvik for debugging",
                             .etype = ETYPE_CONTINUATION});
        return false;
      }
      P(s, pos) = ABSORB_ROWS.X(c);
    }
    return true;
  };

  // 4. Block row 1 is row V.
  if (!fill_block_row(1, V)) return;
  pivot_inv[0] = PIVOTS(V);

  // 5. Block rows 2, 3, ... left-looking, until K0 or the first singular equation.
  i8 n = 1;
  for (i8 s = 2; s <= V - K0 + 1; ++s) {
    const i8 E = V - s + 1;
    const i8 pe = position_of(E);
    const i8 last = ROW_START(E + 1) - 1;
    if (ABSORB_ROWS.IX(1, last) != E || last == ROW_START(E)) break;  // no diagonal: not absorbed here
    wp d = ABSORB_ROWS.X(last);
    for (i8 i = 1; i < s; ++i) {
      multipliers[static_cast<std::size_t>(i - 1)] = pivot_inv[static_cast<std::size_t>(i - 1)] * P(i, pe);
      d -= multipliers[static_cast<std::size_t>(i - 1)] * P(i, pe);
    }
    if (std::abs(d) < PIVOTS(E)) break;
    if (!fill_block_row(s, E)) return;
    const SMALL_BLAS_CALL small((s - 1) * pe);
    cblas_dgemv(CblasColMajor, CblasTrans, static_cast<int>(s - 1), static_cast<int>(pe), -1.0, panel.data(),
                static_cast<int>(rows), multipliers.data(), 1, 1.0, &P(s, 1), static_cast<int>(rows));
    P(s, pe) = d;
    logdet += std::log(std::abs(d));
    PIVOTS(E) = 1.0 / d;
    pivot_inv[static_cast<std::size_t>(s - 1)] = 1.0 / d;
    n = s;
  }
  const i8 lowest = V - n + 1;

  // 6. Targets: the list positions before the lowest equation absorbed.
  i8 L = 0;
  while (L < ncols && columns[L] < lowest) ++L;

  // 7. Factor rows of the block's equations below V.  In one pool a row's
  // columns are read before its cells are written over.
  ABSORPTION_ROW_BUFFER local;
  ABSORPTION_ROW_BUFFER& aside = buffer != nullptr ? *buffer : local;
  for (i8 s = 2; s <= n; ++s) {
    const i8 E = V - s + 1;
    FACTOR_START(E) = free_cell;
    const i8 count = cells_up_to_diagonal(ABSORB_ROWS, ROW_START(E), ROW_START(E + 1), E);
    if (one_pool) {
      if (static_cast<i8>(aside.columns.size()) < count && !try_allocate_elements(aside.columns, count)) {
        EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = count});
        return;
      }
      for (i8 k = 0; k < count; ++k) aside.columns[static_cast<std::size_t>(k)] = ABSORB_ROWS.IX(1, ROW_START(E) + k);
    }
    const i8 floor = one_pool ? ROW_START(E) : 1;
    i8 pos = 1;
    for (i8 k = 0; k < count; ++k) {
      const i8 col = one_pool ? aside.columns[static_cast<std::size_t>(k)] : ABSORB_ROWS.IX(1, ROW_START(E) + k);
      while (columns[pos - 1] < col) ++pos;
      if (free_cell < floor) {
        EHT_ADD_MESSAGE(eh, {.message = "array out of bounds: LXZ <= 0", .etype = ETYPE_INTERNAL});
        return;
      }
      FACTOR_ROWS.IX(1, free_cell) = col;
      FACTOR_ROWS.X(free_cell) = P(s, pos);
      ++FACTOR_ROWS.LX;
      --free_cell;
    }
  }

  // L_APPLY_BLOCK_UPDATE: target t (list position) receives -y(i) at column
  // BLOCK_COLUMNS(i), i = 1 ... t; returns false when a union column that the
  // target row lacks would bring something.
  const ROW_CELLS cells(ABSORB_ROWS);
  auto apply = [&](i8 t, const wp* y) {
    const i8 b = columns[t - 1];
    if (b <= NDENSE) {
      for (i8 i = 1; i <= t; ++i) packed(dense, b, columns[i - 1]) -= y[i - 1];
      return true;
    }
    bool complete = true;
    const i8 head = ROW_START(b);
    const i8 last = ROW_START(b + 1) - 1;
    i8 q = head;
    for (i8 i = 1; i <= t; ++i) {
      const i8 c = columns[i - 1];
      if (q == head && c > 1 && head < last) ++q;  // the head stands for column 1
      if (q > head) q = seek_column(cells, q, last, c);
      if (cell_column(cells, head, q) != c) {
        if (y[i - 1] != 0.0) complete = false;
        continue;
      }
      cells.value(q) -= y[i - 1];
      if (q == head) continue;
      // The row's next cells holding the next union columns take their
      // updates as one run (in a dense row, the rest of the target).
      const i8 room = std::min(t - i, last - q);
      i8 run = 0;
      while (run < room && cells.column(q + 1 + run) == columns[i + run]) ++run;
      wp* x = &cells.value(q + 1);
      for (i8 j = 0; j < run; ++j) x[j] -= y[i + j];
      i += run;
      q += run;
    }
    return complete;
  };

  // 8. Targets 1 ... g one at a time, the rest in groups of 20.
  bool missed = false;
  const i8 g = L <= 40 ? L : L % group;
  for (i8 t = 1; t <= g; ++t) {
    for (i8 i = 1; i <= n; ++i) multipliers[static_cast<std::size_t>(i - 1)] = pivot_inv[static_cast<std::size_t>(i - 1)] * P(i, t);
    const SMALL_BLAS_CALL small(n * t);
    cblas_dgemv(CblasColMajor, CblasTrans, static_cast<int>(n), static_cast<int>(t), 1.0, panel.data(),
                static_cast<int>(rows), multipliers.data(), 1, 0.0, update.data(), 1);
    if (!apply(t, update.data())) missed = true;
  }
  // Each group writes only its own 20 target rows, so the groups are dealt to
  // strands (in turn: the later groups are the longer), each with its own
  // scaled panel and update block and each product on its strand's thread;
  // a group's arithmetic is the same whichever strand takes it.  The work is
  // counted in the products' multiply-adds, which the BLAS do many times
  // faster than the elementary updates PARALLEL_MIN_WORK counts, so the
  // groups go to strands only from BLAS_PRODUCT_MIN_WORK: with the lower
  // threshold a fit of 1,500 equations spent 5-7 ms in each such region
  // against 0.2-0.6 ms for the same groups on one thread.
  const i8 groups = L > g ? (L - g) / group : 0;
  const i8 strands = PARALLEL_STRANDS(groups * (g + L) / 2 * group * n, omp_get_max_threads(), BLAS_PRODUCT_MIN_WORK);
  std::vector<wp> scaled_more, update_more;
  if (strands > 1 && (!try_allocate_elements(scaled_more, (strands - 1) * rows * group) ||
                      !try_allocate_elements(update_more, (strands - 1) * ldu * group))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = strands * ldu * group});
    return;
  }
  const auto target_group = [&](i8 k, wp* sc, wp* up) {
    const i8 t0 = g + 1 + k * group;
    for (i8 c = 1; c <= group; ++c)
      for (i8 i = 1; i <= n; ++i)
        sc[static_cast<std::size_t>((c - 1) * rows + i - 1)] = pivot_inv[static_cast<std::size_t>(i - 1)] * P(i, t0 + c - 1);
    const i8 m = t0 + group - 1;
    cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, static_cast<int>(m), static_cast<int>(group),
                static_cast<int>(n), 1.0, panel.data(), static_cast<int>(rows), sc, static_cast<int>(rows), 0.0, up,
                static_cast<int>(ldu));
    bool complete = true;
    for (i8 c = 1; c <= group; ++c) complete = apply(t0 + c - 1, up + (c - 1) * ldu) && complete;
    return complete;
  };
  if (strands > 1) {
    bool group_missed = false;
#pragma omp parallel num_threads(static_cast<int>(strands)) reduction(|| : group_missed)
    {
      const i8 t = omp_get_thread_num();
      wp* sc = t == 0 ? scaled.data() : scaled_more.data() + (t - 1) * rows * group;
      wp* up = t == 0 ? update.data() : update_more.data() + (t - 1) * ldu * group;
#pragma omp for schedule(static, 1)
      for (i8 k = 0; k < groups; ++k)
        if (!target_group(k, sc, up)) group_missed = true;
    }
    missed = missed || group_missed;
  } else {
    for (i8 k = 0; k < groups; ++k) {
      const SMALL_BLAS_CALL small((g + 1 + k * group + group - 1) * group * n, BLAS_PRODUCT_MIN_WORK);
      if (!target_group(k, scaled.data(), update.data())) missed = true;
    }
  }
  if (missed) {
    EHT_ADD_MESSAGE(eh, {.message = "catastrophic INFILL, try again avoiding the CONTINUE directive or",
                         .etype = ETYPE_INTERNAL});
    EHT_ADD_MESSAGE(eh, {.message = "specifying the SNODE qualifer and send the job to Orvik for debugging",
                         .etype = ETYPE_CONTINUATION});
    return;
  }

  // 9. The lowest equation absorbed.
  M = lowest;
}

void W7KKAM2(ERROR_HANDLER& eh, std::span<const wp> dense, fmatrix<i8>& TERM_RANKS, i8& first, i8& h,
             const fvector<i8>& TERM_SIZES, const fvector<wp>& PIVOTS) {
  MIV_ROUTINE(eh, "W7KKAM2");
  if (h < TERM_RANKS(2, 1)) {
    i8 count = 0;
    for (i8 e = first + 1; e <= first + TERM_SIZES(h + 1); ++e)
      if (PIVOTS(e) != 0.0) ++count;
    TERM_RANKS(h + 1, h + 1) = count;
  }
  if (first == 1) {
    first = 0;
    return;
  }
  first -= TERM_SIZES(h);
  h -= 1;
  if (h < 1) return;

  i8 largest = 0;
  for (i8 t = 1; t <= h; ++t) largest = std::max(largest, TERM_SIZES(t));
  std::vector<wp> a;
  if (!try_allocate_elements(a, largest * (largest + 1) / 2)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = largest});
    return;
  }
  auto A = [&](i8 i, i8 j) -> wp& { return a[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)]; };
  i8 w = 1;
  for (i8 t = 1; t <= h; ++t) {
    const i8 F = TERM_SIZES(t);
    if (F >= 1) {
      for (i8 i = 1; i <= F; ++i)
        for (i8 j = 1; j <= i; ++j)
          A(i, j) = dense[static_cast<std::size_t>((w + i) * (w + i - 1) / 2 + w + j - 1)];
      i8 count = 0;
      for (i8 r = F; r >= 2; --r) {
        const wp d = A(r, r);
        if (std::abs(d) <= PIVOTS(w + r)) continue;
        ++count;
        for (i8 k = 1; k < r; ++k) {
          if (A(r, k) == 0.0) continue;
          const wp f = A(r, k) / d;
          for (i8 j = 1; j <= k; ++j) A(k, j) -= f * A(r, j);
        }
      }
      if (std::abs(A(1, 1)) > PIVOTS(w + 1)) ++count;
      TERM_RANKS(t, h + 1) = count;
    }
    w += F;
  }
}

void W7KXXI(ERROR_HANDLER& eh, std::span<wp> v, const fmatrix<i8>& MME_ORDER, i8 NEQ) {
  std::vector<wp> r;
  if (!try_allocate_elements(r, NEQ)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = NEQ, .routine = "W7KXXI"});
    return;
  }
  if (NEQ <= 1) return;
  for (i8 k = 2; k <= NEQ; ++k) r[static_cast<std::size_t>(k - 1)] = v[static_cast<std::size_t>(k - 1)];
  for (i8 k = 2; k <= NEQ; ++k) v[static_cast<std::size_t>(MME_ORDER(2, k) - 1)] = r[static_cast<std::size_t>(k - 1)];
}

}  // namespace miv
