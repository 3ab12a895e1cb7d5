// List steps of the absorption of prediction rows.
//
// While the mixed-model equations are absorbed, the prediction coefficients
// stand in the prediction linked list (prediction_linked_list.hpp), one row per
// equation, columns ascending along NEXT, row heads never moving.  Rows that
// the elimination no longer needs are threaded into a free chain through
// their NEXT links, whose head the caller keeps; the chain's last node is
// never handed out.  The row-contiguous form stores the nodes of each row
// one after another from its row start, ended by a node of column 0.
// List steps of the absorption of prediction rows: W7KPRB, W7KPRV, PRED_ADD_TO_LINKED_ROW
#pragma once

#include <span>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "engine/prediction_rows/prediction_linked_list.hpp"

namespace miv {

// Re-expresses the prediction rows of a term whose dependent factor (K
// levels, the first t dependent, the last P independent) has its first
// levels as combinations of its last: for every dependent level i whose flag
// coef(i, 1) is exactly 0 and every block j, the row of (i, j) is added,
// times coef(i, ii + 1), into the row of (t + ii, j) for ii = 1 ... P, and
// its values are then set to 0.  coef is t x (P + 1), by columns.
// Layout 1: row of (level L, j) = u + (L - 1) S + j, j = 1 ... S.  Any other
// layout: row u + (j - 1) S + L, j = 1 ... R, S = K.  New nodes come from
// above the used region, the list growing when full; a refused growth
// returns at once with the rows touched so far updated.
void W7KPRB(ERROR_HANDLER& eh, PRED_LINKLIST& list, i8& used, i8 u, i8 R, i8 S, i8 layout, i8 P,
            std::span<const wp> coef, i8 t);

// Adds s * values(i) into column columns(i) (ascending) of the row holding
// node `start`, for i = 1 ... n, skipping values that are exactly 0.  An
// empty head takes the entry in place; a missing column gets a node from the
// free chain (never its last node), else node used + 1 (the list growing
// when needed).  A refused growth leaves `used` as it was and returns.
void W7KPRV(ERROR_HANDLER& eh, PRED_LINKLIST& list, i8& used, i8& free_head, i8 start, wp s,
            std::span<const wp> values, std::span<const i8> columns, i8 n);

// Adds s * values(i) into the existing entry of column columns(i) of `row`
// of the row-contiguous form (row starts ROWSTART(row), 1-based spans), for
// i = 1 ... n, skipping exact zeros.  status 0 done, 1 the row ended (or was
// empty) before a column was found, 2 a larger column came first; it stops
// at the first non-zero status.  Records nothing and allocates nothing, so
// it may run on disjoint rows from many threads at once.
void PRED_ADD_TO_LINKED_ROW(std::span<LINKLIST_NODE> nodes, std::span<const i8> ROWSTART, i8 row, wp s,
                            std::span<const wp> values, std::span<const i8> columns, i8 n, i4& status);

}  // namespace miv
