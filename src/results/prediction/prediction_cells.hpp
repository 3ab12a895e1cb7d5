// Present-table cells of predict statements and their count tables.
//
// A present-table cell numbers a combination of levels of the present
// factors 1 ... F in mixed radix, the first factor most significant and the
// last fastest, from 1.  Count tables (COUNT_PAIR lists, pair i at span
// index i - 1) are either direct, as many pairs as cells with the count of
// cell k in the key of pair k, or sorted: (cell, count) pairs in increasing
// cell order which, while they are built, may hold holes (key 0, never two
// in a row, never first or last) and always end with a (0, 0) pair after the
// last one in use.  A table is direct exactly when its length equals its
// size.  W7KPRDT squeezes the holes out once all counts are in.
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "results/prediction/prediction_cell_walk.hpp"

namespace miv {

// Adds `increment` to the count of `key`: in a direct table (length = size)
// to the key field of pair `key`; otherwise in key order, appending, filling
// a hole, shifting up to the next hole or spreading the tail with a hole
// after every moved pair.  A new key takes the increment as its count.  The
// list's storage is `pairs`; a change that would write past it writes
// nothing and sets status 1 (0 otherwise).
void ADD_TO_SORTED_PAIRS(std::span<COUNT_PAIR> pairs, i8& length, i8 key, i8 increment, i8 size, i8& holes,
                         i4& status);

// Splits a present-table cell number into its 0-based numbers over the
// factors of the first present list (marks -100 ... -1) and of the second
// (marks below -100); factors with other marks drop their digit.
void SPLIT_CELL_INDEX(std::span<const PRESENT_FACTOR> records, i8 n_records, i8 cell, i8& first, i8& second);

// Turns a per-list count table of statement s (list -1 or -2) into, for each
// occupied cell, the number of occupied cells of the list sharing its levels
// of the list's classified factors.  A direct table is marked -111.  The
// counters are work storage (counter i at span index i - 1).
void L_PRESENT_LIST_COUNTS(std::span<COUNT_PAIR> table, std::span<i8> counters, i8 size, i8 length, i8 list,
                           std::span<const PRESENT_FACTOR> records, i8 n_records, const fmatrix<i8>& PRDFAC, i8 s,
                           i8 NPFAC);

// The equal averaging weight (1/nA)/nB of the cell (index_a, index_b),
// 0-based, from the counts of table A and table B (nB = 1 for a table B of
// length 1); 0 when either count is 0 or missing.
void PREDICT_CELL_WEIGHT(wp& weight, std::span<const COUNT_PAIR> table_a, i8 length_a, i8 index_a,
                         std::span<const COUNT_PAIR> table_b, i8 length_b, i8 index_b);

// The state of one statement's walk over its prediction cells.  Before the
// first cell the cursors and the level counters of the walked factors are 0
// and end_flag 0; after each call `cell` is the cell's number and end_flag
// -1 once the last cell has been set.
struct PREDICT_CELL_WALK {
  i8 s = 0;         // statement
  i4 end_flag = 0;  // -1: the walk is complete after this cell
  i8 cell = 0;      // number of the cell set
  i8 N1 = 1, N2 = 1, N3 = 1;  // place value of list 1, spans of list 2 and of the rest
  i8 parallel = 0;            // PRDCTL row 4: parallel selector
  std::span<const COUNT_PAIR> table1;
  i8 cursor1 = 0;
  i8 length1 = 0;
  std::span<const COUNT_PAIR> table2;
  i8 cursor2 = 0;
  i8 length2 = 0;
  i8 index1 = 0, index2 = 0;
  i4 error = 0;  // 1: a classified factor has no values
};

// Sets the prediction point (0-based, slot = data key) to the next cell of
// the statement's table: the classify levels form the inner odometer (last
// walk position fastest, or all together when the parallel selector is -1),
// the cells of table 2 the middle loop and those of table 1 the outer one.
void PREDICT_NEXT_CELL_SET(PREDICT_CELL_WALK& walk, std::span<const wp> PVALS, fmatrix<i8>& PRDFAC, i8 NPFAC,
                           std::span<wp> point, std::span<const PRESENT_FACTOR> records, i8 n_records);

// Squeezes the holes out of a sorted list of `length` positions holding
// `holes` holes; the length becomes the number of pairs kept.  When the kept
// pairs and the holes do not add up to the old length the internal message
// "unexpected values: " (old length, holes, w + 1, read position) is
// recorded and the length is left unchanged.
void W7KPRDT(ERROR_HANDLER& eh, std::span<COUNT_PAIR> pairs, i8& length, i8 holes);

// Rearranges weights(0 ... N - 1) of a k-dimensional table with sizes
// n(1 ... k), given with dimension perm(i) at position i (last position
// fastest), into table order (dimension 1 slowest).  Spans hold entry i at
// index i - 1; digits is work storage of k entries.  When the work copy
// cannot be had, ehc_alloc_fail with N is recorded and nothing changes.
void W7KPRDTR(ERROR_HANDLER& eh, i8 k, std::span<const i8> perm, std::span<const i8> sizes, std::span<i8> digits,
              std::span<wp> weights);

}  // namespace miv
