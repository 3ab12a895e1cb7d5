// Linked rows of the mixed-model equations.
//
// Two kinds of linked row are used while the equations of a pass are built
// and absorbed:
//
//  * rows of a SPARSE_MTX_LLIST in linked-list storage: a row is a chain of
//    cells starting at its head cell, columns strictly increasing along the
//    chain, and the last cell (the diagonal in the equations) carrying a
//    column not below any column ever inserted into the row.  W7KLLI adds one
//    value into such a row.
//
//  * arrays of LINKED_ROW_NODE records (the working-variable lists of a
//    pass), whose owners keep the number of nodes in use and the capacity
//    beside the array.  GROWLL enlarges such an array.
//
// Both are leaf routines: they push no routine name and run on the calling
// thread only.
#pragma once

#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// One node of a node-array linked list.  A node whose three fields are all
// zero is empty; column 0 marks a free node (or the head of an empty row).
struct LINKED_ROW_NODE {
  i8 column = 0;  // column of the entry
  i8 link = 0;    // index of the next node of the same row; 0 ends the row
  wp value = 0.0;
};

// Adds `value` at `column` of the row of `list` whose chain passes through
// cell `position`.
//
// Walks the chain from `position` while the cell's column is below `column`;
// an equal column receives the value; otherwise the new entry goes in front
// of the cell reached: that cell is copied whole to cell LX + 1 and rewritten
// with the new entry linked to the copy, so that a row's head cell never
// changes its number.  On return `position` is the cell from which the next
// insertion of a larger column into the same row may start (after an
// insertion, the cell that now follows the new entry).
//
// A full list first grows through SPMT_RESERVE (at least 10 spare cells).  A
// broken chain (a link below 1 or beyond the cells in use, a link back to the
// cell just left, or a walk longer than the cells in use) records an internal
// terminating message naming the link reached and the cell it was reached
// from (0 for the starting cell); the list is then unchanged and `position`
// holds the bad link.
void W7KLLI(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& list, i8& position, i8 column, wp value);

// Values bound for rows of a SPARSE_MTX_LLIST in linked-list storage,
// gathered in the order they arise and entered a row at a time.  Entering a
// value alone walks its row from the head, so a long row costs its length for
// every value; here each row is walked once for all of a batch's values:
// present cells add the values in the order gathered (every cell therefore
// sums exactly as entering the values one by one in that order would), and
// the new columns, each summed in that order too, are inserted by one
// ascending W7KLLI walk.  A batch holds at most `capacity` values and enters
// them whenever it is full; `flush` enters what is left.
class LinkedRowBatch {
 public:
  // rows: the list; row_count: its rows (head cells 1 ... row_count);
  // columns: the largest column any value may carry.  ready() is false when
  // the work arrays could not be had (an allocation failure is recorded).
  LinkedRowBatch(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& rows, i8 row_count, i8 columns, i8 capacity);
  bool ready() const { return ready_; }
  // Adds v at column c of row r; false after a failure.
  bool add(i8 r, i8 c, wp v) {
    if (count_ == static_cast<i8>(values_.size()) && !flush()) return false;
    values_[static_cast<std::size_t>(count_++)] = {r, c, v};
    return true;
  }
  // Enters every value gathered; false after a failure (W7KLLI's messages).
  bool flush();

 private:
  struct Value {
    i8 row, column;
    wp v;
  };
  ERROR_HANDLER& eh_;
  SPARSE_MTX_LLIST& rows_;
  i8 row_count_;
  bool ready_ = false;
  i8 count_ = 0;
  std::vector<Value> values_, by_row_;
  std::vector<i8> row_end_;  // counting sort by row
  std::vector<i8> cell_;     // per column: its cell in the row in hand, 0 absent, -1 new
  std::vector<wp> sum_;      // per new column: its sum
  std::vector<i8> fresh_;    // the new columns of the row in hand
};

// Makes `nodes` hold exactly `new_size` nodes (0 when negative), never
// shrinking an allocated array whose `capacity` already suffices.  Nodes 1 ...
// n_keep of an allocated array are kept, every other node is empty;
// `capacity` becomes new_size.  An allocation failure records code -999 with
// the requested size (identifier 1 and routine "GROWLL" when growing,
// identifier 2 without a routine on the first allocation) and leaves `nodes`
// and `capacity` as they were.
void GROWLL(ERROR_HANDLER& eh, fvector<LINKED_ROW_NODE>& nodes, i8 n_keep, i8& capacity, i8 new_size);

}  // namespace miv
