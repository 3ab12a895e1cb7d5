// Row-linked accumulation lists: rows of (column, value) nodes in one array
// of LINKED_ROW_NODE, node r the head of row r (column 0 while the row is
// empty), further nodes taken from lx + 1.  Heads never move: a value in
// front of a node copies that node to a new one and takes its place.  The
// owner keeps the capacity (mx) and grows the array with GROWLL before a run
// of additions; these operations test nothing and report nothing.
// Row-linked accumulation lists of (column, value) nodes: LINKED_ROW_ADD, LINKED_ROW_ADD_SCALED
#pragma once

#include <algorithm>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/linked_rows.hpp"

namespace miv {

// Adds `value` at `column` of the row headed by `head`.  The search starts at
// the hint node when the hint is positive and its column is at most the one
// sought, else at the head; a positive hint is left on the node holding the
// column, a hint of 0 stays 0.
inline void LINKED_ROW_ADD(fvector<LINKED_ROW_NODE>& nodes, i8& lx, i8& hint, i8 head, i8 column, wp value) {
  LINKED_ROW_NODE* n = nodes.data() - 1;  // n[k] is node k
  i8 k = hint > 0 && n[hint].column <= column ? hint : head;
  for (;;) {
    LINKED_ROW_NODE& cur = n[k];
    if (cur.column == 0) {
      cur.column = column;
      cur.value = value;
      break;
    }
    if (cur.column == column) {
      cur.value += value;
      break;
    }
    if (cur.column > column) {
      lx += 1;
      n[lx] = cur;
      cur = {column, lx, value};
      break;
    }
    if (cur.link == 0) {
      lx += 1;
      n[lx] = {column, 0, value};
      cur.link = lx;
      k = lx;
      break;
    }
    k = cur.link;
  }
  if (hint > 0) hint = k;
}

// Adds multiplier(p) times every node of source row rows(p) into the row
// headed by `head`, for p = start, start + 1, ... while rows(p) >= 2 (and
// within both lists); empty source rows add nothing.
inline void LINKED_ROW_ADD_SCALED(fvector<LINKED_ROW_NODE>& nodes, i8 head, i8& hint, i8& lx,
                                  const fvector<wp>& multipliers, const fvector<i8>& rows,
                                  const fvector<LINKED_ROW_NODE>& source, i8 start) {
  const i8 last = std::min(multipliers.ubound(), rows.ubound());
  for (i8 p = start; p <= last && rows(p) >= 2; ++p) {
    const i8 r = rows(p);
    if (source(r).column == 0) continue;
    const wp m = multipliers(p);
    for (i8 s = r; s != 0; s = source(s).link) LINKED_ROW_ADD(nodes, lx, hint, head, source(s).column, m * source(s).value);
  }
}

}  // namespace miv
