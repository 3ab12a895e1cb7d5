// The working-variable rows of the absorption: one chain of cells per
// equation in one cell store, and the steps that add into them.
//
// Cell store: an array of LINKED_ROW_NODE cells indexed from 1.  Cell k is
// the head of the row of equation k (a head with column 0 is an empty row);
// every chain holds strictly increasing working-variable columns.  The owner
// keeps beside it `lx` (cells handed out, the highest index in use), `mx`
// (the capacity; lx <= mx, cells above lx are zero) and a chain of free cells
// with its head index and count `nwvfr`.
//
// Adding a run of values with increasing columns walks the row once: the
// walk never moves back, an empty head takes the first value, a value in
// front of a larger column copies that cell to a new one and takes its place
// (so a row never changes its head cell), and a value past the end of the
// chain is appended.
// The working-variable rows of the absorption, one chain of cells per equation: W7KWVB, W7KWVL, W7KWVV
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "core/containers/linked_rows.hpp"

namespace miv {

// Adds e * v(i) at column i, i = 1 ... n, into the row whose head is h.
//
// Nothing happens when |e| < 1e-15; scaled values of size at most 1e-15 are
// not stored.  Before adding, when lx > mx - 2n and nwvfr < n the store
// doubles through GROWLL (a failure adds the continuation line "reallocation
// error thrown in W7KWVV" and returns); after such a growth a negative nwvfr
// returns without adding.  lx > mx on entry is an internal error.  New cells
// come from the free chain while its head has a successor (nwvfr - 1),
// otherwise from lx + 1 (a positive nwvfr then becomes 0), the store doubling
// first whenever lx has reached mx.
void W7KWVV(ERROR_HANDLER& eh, fvector<LINKED_ROW_NODE>& cells, i8& lx, i8& free_head, i8& nwvfr, i8& mx, i8 h,
            wp e, const wp* v, i8 n);

// As W7KWVV for values v(i) at the strictly increasing columns c(i).
void W7KWVL(ERROR_HANDLER& eh, fvector<LINKED_ROW_NODE>& cells, i8& lx, i8& free_head, i8& nwvfr, i8& mx, i8 h,
            wp e, const wp* v, const i8* c, i8 n);

// Adds weighted copies of the rows of the source levels of one term into the
// rows of its trailing levels, before the elimination starts.  `weights` is
// nsrc x (k + 1), column by column: source level j takes part only when
// weights(j, 1) is exactly zero, and its rows are added into those of
// trailing level t with weight weights(j, t + 1).  With layout 1 there are m2
// positions g per level, source equation base + (j - 1) m2 + g and target
// base + (nsrc + t - 1) m2 + g; otherwise m1 positions, source base + j +
// (g - 1) m2 and target base + nsrc + t + (g - 1) m2.  Every product is
// merged, whatever its size; new cells always come from lx + 1, and an index
// reaching mx is the internal error "something went wrong with the linked
// list" (lx already increased).
void W7KWVB(ERROR_HANDLER& eh, fvector<LINKED_ROW_NODE>& cells, i8& lx, i8 mx, i8 base, i8 m1, i8 m2, i8 layout,
            i8 k, const fmatrix<wp>& weights, i8 nsrc);

namespace wv_detail {

// Merges x at column `column` into a row, walking from cell `cursor` (which
// is left on the cell holding the column).  `take` returns a new cell index,
// or 0 when none can be had (the merge then stops and returns false).
template <class Take>
bool merge_into_row(fvector<LINKED_ROW_NODE>& cells, i8& cursor, i8 column, wp x, Take&& take) {
  for (;;) {
    LINKED_ROW_NODE& cell = cells(cursor);
    if (cell.column == 0) {
      cell.column = column;
      cell.value = x;
      return true;
    }
    if (cell.column == column) {
      cell.value += x;
      return true;
    }
    if (cell.column > column) {
      const i8 fresh = take();  // may reallocate the store: `cell` is stale below
      if (fresh == 0) return false;
      cells(fresh) = cells(cursor);
      cells(cursor) = {column, fresh, x};
      return true;
    }
    if (cell.link != 0) {
      cursor = cell.link;
      continue;
    }
    const i8 fresh = take();
    if (fresh == 0) return false;
    cells(cursor).link = fresh;
    cells(fresh) = {column, 0, x};
    cursor = fresh;
    return true;
  }
}

// Takes cell lx + 1, doubling the store first when lx has reached mx (or
// the cells allocated).  0 when the store cannot grow (GROWLL has recorded
// why).
i8 take_from_end(ERROR_HANDLER& eh, fvector<LINKED_ROW_NODE>& cells, i8& lx, i8& mx);

}  // namespace wv_detail

}  // namespace miv
