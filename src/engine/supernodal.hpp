// Absorption of a node of dense equations (DSMINODEABS).  A is the packed
// lower triangle by rows (element (i, j) at i(i - 1)/2 + j); absorbing
// equation k subtracts (row k)'(row k)/d_k from the equations before it and
// keeps row k with its pivot on the diagonal.
//
// This build absorbs the node one equation at a time.
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Equation k0 is pivoted by the caller (reciprocal pivot pinv_k0, row k0 at
// s + 1 ... s + k0).  Absorbs k0 and up to 79 equations below it: equation k
// takes d = A(k, k) after the equations above it and is singular when |d| <
// PIVOTS(k), or, with a status array, when status(1, k) < 0 or d < PIVOTS(k);
// an accepted one gets PIVOTS(k) = 1/d, log|d| added to logdet and a negative
// d counted.  kstop is the highest equation not absorbed (k0 - 80 after a full
// node); rows 1 ... kstop carry the update of every equation absorbed.
void DSMINODEABS(ERROR_HANDLER& eh, i8 k0, i8& kstop, fvector<wp>& A, fvector<wp>& PIVOTS, i8 s, i8& negative,
                 wp pinv_k0, wp& logdet, const fmatrix<i8>* status = nullptr);

}  // namespace miv
