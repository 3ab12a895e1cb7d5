// Cells of the sparse part of the coefficient matrix (rows of a
// SPARSE_MTX_LLIST in linked-list storage: equation NDENSE + r is row r with
// head cell r, whose first word is the row's status and whose value is its
// right-hand side; further cells ascend in column up to the diagonal), and
// the rewriting of extended factor-analytic terms whose specific variances
// are zero onto their factor equations.
// Sparse coefficient cells; XFA zero-psi rewriting: W7KLLD, W7KXXF, LL_FIND_COLUMN
#pragma once

#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Appends the cell (column, value) after cell p, which must end its chain.
// A full list grows (about doubling) through SPMT_RESERVE; a failed growth
// adds the continuation line "reallocation error thrown in W7KLLD" and
// leaves the list as it was.
void W7KLLD(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& list, i8 p, i8 column, wp value);

// The first cell of the row of equation `column` (row column - offset) whose
// column is at least `column`: the head when its first word reaches it, else
// the first such cell along the chain; 0 when the row has no further cells
// (head link negative) or none reaches the column.
i8 LL_FIND_COLUMN(i8 column, const SPARSE_MTX_LLIST& list, i8 offset);

// For the term occupying equations e0 + 1 ... e0 + D1 D2 whose first (nest
// 1) or second (nest 2) structure is extended factor-analytic with t sites
// and k factors (params: the t specific variances, then loading (i, f) at
// f t + i, 1-based): gives every sparse row of the term its diagonal cell,
// and, when a specific variance is zero, rewrites the rows so that every
// coupling of the eliminated site effects is carried by the factor equations
// (u = lambda F), sets the status of the eliminated rows to 0 and flag to -1.
// A zero specific variance with an equation of the term in the dense part is
// an error; a nest other than 1 or 2 is internal.
void W7KXXF(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& list, i8 ndense, i8 neq, i8 e0, const wp* params, i8 nest,
            i8 k, i8 D1, i8 D2, i8 t, i4& flag);

}  // namespace miv
