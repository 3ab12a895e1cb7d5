// The prediction linked list: the row store of prediction coefficients.
//
// Row r of the list belongs to equation r of the mixed-model equations; each
// cell of a row holds the coefficient of one predicted value (its column) on
// that equation.  Nodes 1 ... n are the row heads; further cells of a row
// live in overflow nodes above n, reached through NEXT.  A head whose COLUMN
// is 0 marks an empty row.  The prediction design fills the list once per fit
// (one column per predicted value, in increasing order); the absorption of
// the prediction rows rearranges, extends and consumes it, growing it through
// GROW_LINKLIST.
//
// Invariants as the design leaves the list: along NEXT the columns of a row
// strictly increase; every non-zero NEXT is a node not above the used count;
// nodes never used hold zeros.  Row heads never move: a cell inserted before
// an existing one takes that cell's node, the old cell moving to the new node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "core/alloc/huge_pages.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

struct LINKLIST_NODE {
  i8 COLUMN = 0;    // number of the predicted value; 0 in a head: empty row
  i8 NEXT = 0;      // next node of the same row; 0 ends the row
  wp VALUE = 0.0;   // the coefficient
};

// The list's storage runs to megabytes (11 nodes an equation in the design)
// of which a fit may use little, and nodes never used hold zeros: it is fresh
// zero memory from the system (HUGE_PAGE_FILL::zero), so a value-initialised
// node is not written at all.  Sound because every node the vector
// value-initialises lies in storage just obtained (the list is never shrunk
// and grown back within its capacity).
//
// 1-based array of nodes; its size is the capacity (0 when unallocated).  The
// number of nodes in use (LINKLIST_USED) is kept by the owner beside it.
using PRED_LINKLIST = fvector<LINKLIST_NODE, HUGE_PAGE_ALLOCATOR<LINKLIST_NODE, HUGE_PAGE_FILL::zero>>;

// Makes room for `requested` nodes.  Without `exact` (the default) nothing
// happens when the request fits the capacity C; otherwise the list gets
// max(requested, 2C) nodes, so a first call gives exactly the request.  With
// `exact` the list gets exactly `requested` nodes (at least 0) whatever C is.
// The new nodes are all zero and the first min(used or C, C, new capacity)
// are copied from the old array.  A refused allocation records ehc_alloc_fail
// with the requested count under GROW_LINKLIST and leaves the list as it was.
void GROW_LINKLIST(ERROR_HANDLER& eh, PRED_LINKLIST& list, i8 requested, std::optional<i8> used = std::nullopt,
                   std::optional<bool> exact = std::nullopt);

// The design's list while it fills it: the nodes, the used count and the row
// cursors (LINKLIST_LAST(r): the node of the cell last added to row r, r at
// the start).
struct PRED_LINKLIST_CURSORS {
  i8* first = nullptr;  // the cursor of row 1
  PRED_LINKLIST_CURSORS(fvector<i8>& rows) : first(rows.data()) {}
  PRED_LINKLIST_CURSORS(std::span<i8> rows) : first(rows.data()) {}
  i8& operator()(i8 r) const { return first[r - 1]; }
};
struct PRED_LINKLIST_FILL {
  PRED_LINKLIST& list;
  i8& LINKLIST_USED;
  PRED_LINKLIST_CURSORS LINKLIST_LAST;
};

// Adds `value` to the cell of `column` in `row` (rows below 1 are ignored).
// Starts at the row's cursor unless the cursor's column is above `column`
// (then at the head).  An empty row takes the cell in its head; an equal
// column accumulates; a larger column is copied to the new node LINKLIST_USED
// + 1 and its node rewritten with the new cell; otherwise the cell is
// appended and becomes the cursor.  The caller must have made room for one
// more node.  Appends and accumulations at the cursor take constant time;
// the append after a row's last cell, what a design filled in column order
// does nearly always, is made here, the rest by L_ADD_TO_LINKLIST_ROW_AT.
void L_ADD_TO_LINKLIST_ROW_AT(PRED_LINKLIST_FILL& fill, i8 column, wp value, i8 row);
inline void L_ADD_TO_LINKLIST_ROW(PRED_LINKLIST_FILL& fill, i8 column, wp value, i8 row) {
  if (row >= 1) {
    i8& last = fill.LINKLIST_LAST(row);
    LINKLIST_NODE& node = fill.list(last);
    if (node.COLUMN > 0 && node.COLUMN < column && node.NEXT == 0) {
      const i8 m = ++fill.LINKLIST_USED;
      node.NEXT = m;
      fill.list(m) = {column, 0, value};
      last = m;
      return;
    }
  }
  L_ADD_TO_LINKLIST_ROW_AT(fill, column, value, row);
}

struct PP_LINKLIST_ARGS {
  std::optional<i8> rows;            // default: smallest non-zero NEXT - 1
  std::optional<i8> line_limit;      // row mode: printed groups before the dump closes
  std::optional<i8> cells_per_line;  // row mode, default 5
  std::optional<std::string_view> title;
  std::optional<bool> node_by_node;  // default false: row mode
  std::optional<i8> first;           // node-by-node mode, default 1
  std::optional<i8> last;            // node-by-node mode, default 0 (see below)
};

// Diagnostic print of the list to standard output.  Row mode prints every
// non-empty row ("row " and its number when more than one cell goes on a
// line), its cells in groups of `cells_per_line` column and value pairs, a
// blank line after each row but the list's last; node-by-node mode prints
// nodes first ... last as node, column, next and value, a last below the
// first becoming the larger of the row count and the final node of every
// row's chain.  When the row count is not given and no row has a second
// cell, every node counts as a row.
void pp_dump_linklist(const PRED_LINKLIST& nodes, const PP_LINKLIST_ARGS& args = {});

}  // namespace miv
