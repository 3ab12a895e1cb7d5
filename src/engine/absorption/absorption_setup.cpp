// The work matrix of the absorption and its row update: SETUP_ABSORPTION_STRUCTURE, FILL_ABSORPTION_STRUCTURE

#include "engine/absorption/absorption_setup.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/text/value_to_text.hpp"
#include "engine/absorption/absorption_fill.hpp"
#include "engine/absorption/parallel_work.hpp"
#include "engine/absorption/symbolic_absorption.hpp"

namespace miv {

namespace {

// The position of column x of a source row: dense columns are their own.
i8 mapped(i8 x, i8 d, const fmatrix<i8>& EQN_POSITION) { return x <= d ? x : EQN_POSITION(1, x); }

// The zero-diagonal pre-ordering: every equation whose diagonal is exactly 0
// gets a partner moved to its position, so that the partner is eliminated
// first and leaves it a non-zero pivot.
class ZeroDiagonalOrder {
 public:
  ZeroDiagonalOrder(i8 d, i8 n, fmatrix<i8>& order, const SPARSE_MTX_LLIST& rows)
      : d_(d), n_(n), order_(order), rows_(rows) {}

  bool allocate() { return try_allocate_elements(flag_, n_) && try_allocate_elements(pos_, n_); }

  void run() {
    for (i8 i = d_ + 1; i <= n_; ++i) {
      flag(order_(2, i)) = 0;
      pos(order_(2, i)) = i;
    }
    collect();
    std::size_t examined = 0;
    for (auto& [e, partner] : list_) {
      if (rows_.IX(1, e - d_) <= 0) continue;
      ++examined;
      i8 q = pos(e);
      for (i8 c = e - d_; c > 0; c = rows_.IX(2, c)) {
        const i8 x = rows_.IX(1, c);
        if (x <= d_ || x > n_) continue;
        if (flag(x) == 1) {
          partner = -x;
        } else if (std::abs(rows_.X(c)) > 1e-8) {
          q = std::min(q, pos(x));
        }
      }
      if (q < pos(e)) {
        partner = order_(2, q);
        move(q, pos(e));
      }
    }
    if (examined > 0 && examined < list_.size()) fallback_partners();
    behind_served_neighbours();
  }

  // Row 1 of the inverse order follows the moves.
  void positions_to(fmatrix<i8>& EQN_POSITION) const {
    for (i8 i = d_ + 1; i <= n_; ++i) EQN_POSITION(1, order_(2, i)) = i;
  }

 private:
  i8& flag(i8 e) { return flag_[static_cast<std::size_t>(e - 1)]; }
  i8& pos(i8 e) { return pos_[static_cast<std::size_t>(e - 1)]; }

  // Equations examined without a partner take a common fallback partner.
  void fallback_partners() {
    i8 q = n_;
    for (const auto& [e, partner] : list_)
      if (partner > 0) q = std::min(q, pos(e));
    const i8 fallback = order_(2, q == n_ ? d_ + 1 : q);
    for (auto& [e, partner] : list_) {
      if (partner != -e) continue;
      if (pos(fallback) < pos(e) && flag(fallback) != 1) {
        partner = fallback;
        move(pos(fallback), pos(e));
      }
    }
  }

  // A zero-diagonal equation coupled only to other zero-diagonal equations
  // (a Lagrangian row of a singular G and the genotype without records it
  // constrains) gets no partner of its own: its pivot can only come from a
  // zero-diagonal neighbour eliminated before it, which in turn must follow
  // its own partner.  Starting from the equations that stand below a
  // coupled equation with a non-zero diagonal, each neighbour still without
  // one is put below the equation that serves it; the others keep their
  // relative order.
  void behind_served_neighbours() {
    if (list_.size() < 2) return;
    std::vector<std::vector<std::size_t>> neighbours(list_.size());
    std::vector<std::size_t> slot_of;
    if (!try_allocate_elements(slot_of, n_)) return;  // the absorption then finds the pairs itself
    std::fill(slot_of.begin(), slot_of.end(), list_.size());
    for (std::size_t k = 0; k < list_.size(); ++k) slot_of[static_cast<std::size_t>(list_[k].first - 1)] = k;
    std::vector<char> served(list_.size(), 0);
    std::vector<std::size_t> queue;
    for (std::size_t k = 0; k < list_.size(); ++k) {
      const i8 e = list_[k].first;
      if (rows_.IX(1, e - d_) <= 0) continue;
      for (i8 c = e - d_; c > 0; c = rows_.IX(2, c)) {
        const i8 x = rows_.IX(1, c);
        if (x <= d_ || x > n_ || x == e || std::abs(rows_.X(c)) <= 1e-8) continue;
        if (flag(x) != 1) {
          if (pos(x) > pos(e)) served[k] = 1;
          continue;
        }
        const std::size_t j = slot_of[static_cast<std::size_t>(x - 1)];
        neighbours[k].push_back(j);
        neighbours[j].push_back(k);
      }
      if (served[k] != 0) queue.push_back(k);
    }
    for (std::size_t h = 0; h < queue.size(); ++h) {
      const i8 s = list_[queue[h]].first;
      for (const std::size_t z : neighbours[queue[h]]) {
        if (served[z] != 0) continue;
        served[z] = 1;
        queue.push_back(z);
        const i8 e = list_[z].first;
        if (pos(e) > pos(s)) move_down(pos(e), pos(s));
      }
    }
  }

  // The equation at position p moves to position q < p, those between up one.
  void move_down(i8 p, i8 q) {
    const i8 e = order_(2, p);
    for (i8 x = p; x > q; --x) {
      order_(2, x) = order_(2, x - 1);
      pos(order_(2, x)) = x;
    }
    order_(2, q) = e;
    pos(e) = q;
  }

  // Diagonal cells (the last of a row) of value exactly 0 of live rows.
  void collect() {
    for (i8 k = 1; k <= rows_.LX; ++k) {
      const i8 e = rows_.IX(1, k);
      if (rows_.IX(2, k) != 0 || rows_.X(k) != 0.0 || e == 0 || e <= d_ || e > n_) continue;
      if (rows_.IX(1, e - d_) == 0 || flag(e) == 1) continue;
      flag(e) = 1;
      list_.emplace_back(e, 0);
    }
  }

  // The equation at position q moves to position p > q, those between down one.
  void move(i8 q, i8 p) {
    const i8 e = order_(2, q);
    for (i8 x = q; x < p; ++x) {
      order_(2, x) = order_(2, x + 1);
      pos(order_(2, x)) = x;
    }
    order_(2, p) = e;
    pos(e) = p;
  }

  i8 d_, n_;
  fmatrix<i8>& order_;
  const SPARSE_MTX_LLIST& rows_;
  std::vector<i8> flag_, pos_;
  std::vector<std::pair<i8, i8>> list_;  // zero-diagonal equation, partner entry
};

}  // namespace

void SETUP_ABSORPTION_STRUCTURE(ERROR_HANDLER& eh, i8 d, i8 n, i8 reorder_count, wp t, fvector<i8>& ROW_START,
                                fmatrix<i8>& MME_ORDER, fvector<wp>& XSMD, i8 nxsmd, SPARSE_MTX_LLIST& MME_ROWS,
                                SPARSE_MTX_LLIST& WORK, fvector<wp>& PIVOTS, fmatrix<i8>& EQN_POSITION) {
  WORK.SPMT_RESET(true);
  if (reorder_count < 1) {
    ZeroDiagonalOrder z(d, n, MME_ORDER, MME_ROWS);
    if (!z.allocate()) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = 2 * n, .location = 4});
      return;
    }
    z.run();
    z.positions_to(EQN_POSITION);
  }
  if (n < 3) {
    VVAO(eh, d, n, t, ROW_START, MME_ORDER, XSMD, nxsmd, MME_ROWS, WORK, PIVOTS, EQN_POSITION);
    return;
  }
  // The symbolic absorption leaves the tolerances of empty rows alone, and
  // takes an equation as dropped by its term mark: a dropped row (head marker
  // 0) must not receive the fill that live rows below it need.
  for (i8 i = d + 1; i <= n; ++i) {
    PIVOTS(i) = 0.0;
    const i8 e = MME_ORDER(2, i);
    if (MME_ROWS.IX(1, e - d) == 0) MME_ORDER(1, e) = 0;
  }
  SYMABSF(eh, MME_ROWS, WORK, d, n, ROW_START, PIVOTS, t, MME_ORDER);
}

bool FILL_ABSORPTION_STRUCTURE(ERROR_HANDLER& eh, i8 d, i8 n, wp t, fvector<i8>& ROW_START, fmatrix<i8>& MME_ORDER,
                               SPARSE_MTX_LLIST& MME_ROWS, SPARSE_MTX_LLIST& WORK, const fvector<i8>& SAVED,
                               fvector<wp>& PIVOTS, fmatrix<i8>& EQN_POSITION, i8 reorder_count, fvector<wp>& XSMD,
                               i8 nxsmd, const i8* stamp) {
  const i8 cells = ROW_START(n + 1);
  // A pool of exactly the pattern's size (the last pass's absorbed rows, when
  // the caller absorbs in one pool) is refilled where it stands: every cell
  // is written below, so it needs neither fresh pages nor a clearing pass.
  const bool pool_fits = d < n && ROW_START(d + 1) >= 1 && WORK.X.allocated() && WORK.IX.allocated() &&
                         WORK.SIZE == cells && WORK.X.size() == cells && WORK.IX.rows() == 2 &&
                         WORK.IX.columns() == cells;
  const bool in_pool = stamp != nullptr && SAVED.size() == 0 && pool_fits &&
                       PATTERN_CHECKSUM(WORK, ROW_START(d + 1), cells) == *stamp;
  bool fits = d < n && ROW_START(d + 1) >= 1 && (in_pool || (SAVED.size() > 0 && cells - 1 <= SAVED.size()));
  const bool kept = fits && pool_fits;
  if (kept) {
    WORK.SPMT_RESET(false);
    WORK.CIX.release();
    WORK.STORAGE_KIND = sm_compressed;
  } else {
    WORK.SPMT_RESET(true);
  }
  std::vector<i8> length;
  if (!try_allocate_elements(length, n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n, .location = 3});
    return false;
  }
  if (fits) {
    if (!kept) {
      WORK.SPMT_RESERVE(eh, cells, {.more = false, .kind = sm_compressed, .with_values = true, .exact = true});
      if (eh.terminate) return false;
    }
    WORK.LX = cells;
    for (i8 c = 1; c < ROW_START(d + 1); ++c) {
      WORK.IX(1, c) = WORK.IX(2, c) = 0;
      WORK.X(c) = 0.0;
    }
    for (i8 c = ROW_START(d + 1); c < cells; ++c) {
      WORK.IX(1, c) = WORK.IX(2, c) = in_pool ? WORK.IX(2, c) : SAVED(c);
      WORK.X(c) = 0.0;
    }
    WORK.IX(1, cells) = WORK.IX(2, cells) = 0;
    WORK.X(cells) = 0.0;
    for (i8 r = d + 1; r <= n; ++r) length[static_cast<std::size_t>(r - 1)] = ROW_START(r + 1) - ROW_START(r);
  }
  // The source rows are read in the order they are stored (equation order),
  // not by position: their cells then come one after the other instead of
  // from all over the store.  The order changes nothing: each cell of the
  // work matrix receives its value from one source row alone (the source
  // holds every pair once, in the row of its later equation), and the head
  // marker of a target row read below is always the pattern's own, as a
  // row that received nothing is rewritten only after every row before it
  // (here: after all rows) has been placed.
  std::vector<i8> position;
  if (fits && !try_allocate_elements(position, n - d)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n - d, .location = 3});
    return false;
  }
  if (fits)
    for (i8 i = d + 1; i <= n; ++i) position[static_cast<std::size_t>(MME_ORDER(2, i) - d - 1)] = i;
  for (i8 h = 1; h <= n - d && fits; ++h) {
    const i8 i = position[static_cast<std::size_t>(h - 1)];
    if (MME_ROWS.IX(2, h) < 1) continue;
    PIVOTS(i) = t;  // a row without its diagonal
    for (i8 cell = h; cell > 0; cell = MME_ROWS.IX(2, cell)) {
      const wp v = MME_ROWS.X(cell);
      const i8 c = mapped(MME_ROWS.IX(1, cell), d, EQN_POSITION);
      if (c == i) PIVOTS(i) = std::max(std::abs(v) * t, t);
      const i8 r = std::max(i, c);
      if (c > n || WORK.IX(1, ROW_START(r)) < 0) continue;
      const bool placed = PUTXIJ(eh, std::min(i, c), v, WORK, ROW_START(r), length[static_cast<std::size_t>(r - 1)] - 1);
      if (eh.terminate) return false;
      if (!placed && v != 0.0) fits = false;
    }
  }
  for (i8 h = 1; h <= n - d && fits; ++h) {
    if (MME_ROWS.IX(2, h) >= 1) continue;
    // A row that received nothing: its one cell stands for the diagonal
    // in this pass; the pattern (the second index) keeps the cell as made.
    const i8 i = position[static_cast<std::size_t>(h - 1)];
    WORK.IX(1, ROW_START(i)) = i;
    WORK.X(ROW_START(i)) = 0.0;
    PIVOTS(i) = 0.0;
  }
  if (fits) return true;
  // The saved pattern lacks a cell that now carries a value.
  SETUP_ABSORPTION_STRUCTURE(eh, d, n, reorder_count, t, ROW_START, MME_ORDER, XSMD, nxsmd, MME_ROWS, WORK, PIVOTS,
                             EQN_POSITION);
  return false;
}

i8 PATTERN_CHECKSUM(const SPARSE_MTX_LLIST& pool, i8 first, i8 last) {
  // Each column weighted by an odd multiple of its cell: a column changed,
  // moved or lost changes the sum.
  std::uint64_t sum = static_cast<std::uint64_t>(last);
  for (i8 c = first; c < last; ++c)
    sum += static_cast<std::uint64_t>(pool.IX(2, c)) * (2 * static_cast<std::uint64_t>(c) + 1);
  return static_cast<i8>(sum);
}

void VVAO(ERROR_HANDLER& eh, i8 d, i8 n, wp t, fvector<i8>& ROW_START, fmatrix<i8>& MME_ORDER,
          const fvector<wp>& /*XSMD*/, i8 /*nxsmd*/, SPARSE_MTX_LLIST& MME_ROWS, SPARSE_MTX_LLIST& WORK,
          fvector<wp>& PIVOTS, fmatrix<i8>& EQN_POSITION) {
  WORK.SPMT_RESET(true);
  std::vector<i8> next;
  if (!try_allocate_elements(next, n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n, .location = 5});
    return;
  }
  fvector<i8> free_cell(std::move(next));
  for (i8 i = 1; i <= n; ++i) PIVOTS(i) = 0.0;
  ROW_POINTERS_FROM_LINKED_ROWS(MME_ROWS, MME_ORDER, EQN_POSITION, d, n, ROW_START);
  for (i8 i = std::max<i8>(d, 1); i <= n; ++i) free_cell(i) = ROW_START(i);
  const i8 cells = ROW_START(n + 1);
  WORK.SPMT_RESERVE(eh, cells, {.more = false, .kind = sm_compressed, .with_values = true, .exact = true});
  if (eh.terminate) return;
  WORK.LX = cells - 1;
  const auto overflow = [&eh](const std::string& text) {
    EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_INTERNAL, .iv = 1211});
  };
  const auto put = [&WORK, &free_cell](i8 row, i8 column, wp value) {
    const i8 c = free_cell(row)++;
    WORK.IX(1, c) = WORK.IX(2, c) = column;
    WORK.X(c) = value;
  };
  for (i8 i = d + 1; i <= n; ++i) {
    const i8 h = MME_ORDER(2, i) - d;
    if (MME_ROWS.IX(2, h) < 1) {
      if (free_cell(i) >= ROW_START(i + 1)) {
        overflow("VVAO ABS Setup overflow B (" + INTEGER_I8B_TO_STRING(i) + ")");
        return;
      }
      put(i, i, 0.0);
      continue;
    }
    for (i8 cell = h; cell > 0; cell = MME_ROWS.IX(2, cell)) {
      const wp v = MME_ROWS.X(cell);
      const i8 c = mapped(MME_ROWS.IX(1, cell), d, EQN_POSITION);
      if (c > i) {
        if (free_cell(c) >= ROW_START(c + 1)) {
          overflow("VVAO ABS Setup overflow A (" + INTEGER_I8B_TO_STRING(i) + ", " + INTEGER_I8B_TO_STRING(c) + ")");
          return;
        }
        put(c, i, v);
      } else {
        if (free_cell(i) >= ROW_START(i + 1)) {
          overflow("VVAO ABS Setup overflow B (" + INTEGER_I8B_TO_STRING(i) + ")");
          return;
        }
        put(i, c, v);
        if (c == i) PIVOTS(i) = std::max(std::abs(v) * t, t);
      }
    }
  }
  SYMBOLICABS2(eh, WORK, ROW_START, free_cell, d, n);
  if (eh.terminate) return;
  ROW_START(1) = MME_ROWS.LX;
  WORK.IX(1, cells) = WORK.IX(2, cells) = n + 1;
  WORK.X(cells) = 0.0;
}

void ADD_SCALED_ROW_ENTRIES(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& WORK, i8& cell, const SPARSE_MTX_LLIST& PIVOT_ROWS,
                            i8 first, wp multiplier, i8 count, i8 position, const fvector<i8>& ROW_START, i8 d) {
  const i8 target = PIVOT_ROWS.IX(1, first);
  const i8 end = ROW_START(target + 1);
  const bool target_live = WORK.IX(1, ROW_START(target)) > 0;
  const ROW_CELLS rows(WORK);
  const ROW_CELLS_OF<const wp> pivot(PIVOT_ROWS);
  for (i8 k = count; k >= 0; --k) {
    const wp v = pivot.value(first + k);
    if (v == 0.0) continue;
    const i8 c = pivot.column(first + k);
    cell = seek_column(rows, cell, end, c);
    if (cell < end && rows.column(cell) == c) {
      rows.value(cell) += v * multiplier;
      ++cell;
      continue;
    }
    const std::string text = "IL insertion error XXAO 683 (" + INTEGER_I8B_TO_STRING(position) + ")";
    const bool column_live = c >= 1 && (c <= d || WORK.IX(1, ROW_START(c)) > 0);
    if (target_live && column_live) {
      EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_INTERNAL});
      return;
    }
    EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_WARNING});
  }
}


namespace {

// Target row c of the work matrix -= f times the pivot-row cells q ... top
// (columns ascending from top down to q), matching columns as
// ADD_SCALED_ROW_ENTRIES does; returns the cells missed in live rows.
i8 update_row_quietly(SPARSE_MTX_LLIST& WORK, const SPARSE_MTX_LLIST& F, i8 q, i8 top, wp f,
                      const fvector<i8>& ROW_START, i8 d) {
  const i8 target = F.IX(1, q);
  i8 cell = ROW_START(target);
  const i8 end = ROW_START(target + 1);
  const bool target_live = WORK.IX(1, cell) > 0;
  const ROW_CELLS rows(WORK);
  const ROW_CELLS_OF<const wp> pivot(F);
  i8 missed = 0;
  for (i8 k = top; k >= q; --k) {
    const wp v = pivot.value(k);
    if (v == 0.0) continue;
    const i8 c = pivot.column(k);
    cell = seek_column(rows, cell, end, c);
    if (cell < end && rows.column(cell) == c) {
      rows.value(cell) -= f * v;
      ++cell;
    } else if (target_live && c >= 1 && (c <= d || WORK.IX(1, ROW_START(c)) > 0)) {
      ++missed;
    }
  }
  return missed;
}

void update_dense_row(fvector<wp>& XSMD, const SPARSE_MTX_LLIST& F, i8 q, i8 top, wp f) {
  const i8 c = F.IX(1, q);
  const i8 row = c * (c - 1) / 2;
  for (i8 k = top; k >= q; --k) XSMD(row + F.IX(1, k)) -= f * F.X(k);
}

}  // namespace

void ABSORB_PIVOT_ROW(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& WORK, const SPARSE_MTX_LLIST& FACTOR_ROWS, i8 top, i8 diag,
                      wp pinv, wp cutoff, fvector<wp>& XSMD, const fvector<i8>& ROW_START, i8 d, i8 position,
                      i8 threads) {
  const SPARSE_MTX_LLIST& F = FACTOR_ROWS;
  const i8 cells = top - diag + 1;
  // Each cell q updates its target row at the cells from q up: about
  // cells^2 / 2 updates in all.
  const i8 strands_wanted = PARALLEL_STRANDS(cells * cells / 2, threads);
  if (strands_wanted > 1) {
    const int strands = static_cast<int>(strands_wanted);
    i8 missed = 0;
#pragma omp parallel for num_threads(strands) schedule(static) reduction(+ : missed)
    for (i8 q = diag + 1; q <= top; ++q) {
      const wp f = F.X(q) * pinv;
      if (std::abs(f) < cutoff) continue;
      if (F.IX(1, q) > d) {
        missed += update_row_quietly(WORK, F, q, top, f, ROW_START, d);
      } else if (F.IX(1, q) >= 1) {
        update_dense_row(XSMD, F, q, top, f);
      }
    }
    if (missed > 0)
      EHT_ADD_MESSAGE(eh, {.message = "IL insertion error XXAO 683 (" + INTEGER_I8B_TO_STRING(position) + ")",
                           .etype = ETYPE_INTERNAL,
                           .iv = missed});
    return;
  }
  for (i8 q = diag + 1; q <= top; ++q) {
    const wp f = F.X(q) * pinv;
    if (std::abs(f) < cutoff) continue;
    const i8 c = F.IX(1, q);
    if (c > d) {
      i8 cell = ROW_START(c);
      ADD_SCALED_ROW_ENTRIES(eh, WORK, cell, F, q, -f, top - q, position, ROW_START, d);
      if (eh.terminate) return;
    } else if (c >= 1) {
      update_dense_row(XSMD, F, q, top, f);
    }
  }
}

}  // namespace miv
