// The node routines of supernodal.hpp for a symmetric matrix held in a square
// column-major array instead of the packed triangle: row i of the lower
// triangle, A(i, 1 ... i), is column i of the upper triangle, U(1 ... i, i),
// at U + (i - 1) ld.  With a constant leading dimension every block of the
// matrix is a BLAS operand as it stands, so the updates of a node run as
// matrix products on the matrix itself instead of on copies.  The strict
// lower triangle of the array is scratch: it may be written, its values are
// never used.
//
// The equations, pivots, tests and bookkeeping are those of DSMINODEABS and
// DSNODEBACKPASS; the results agree with theirs to rounding.  Neither routine
// depends on the thread count beyond rounding.
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Absorbs the node of equation k0 (pivoted by the caller, 1/d_k0 given) and
// the equations below it, at most 80 in all, while |d| >= pivots[k - 1]; each
// absorbed equation gets U(k, k) = d, pivots[k - 1] = 1/d, ln|d| added to
// logdet and, for d < 0, 1 added to negative (set to 0 on entry).  Then rows
// and columns 1 ... kstop receive the update of the node, in parallel tiles.
// kstop: the equation whose pivot failed, else the one below the node (0
// when the node reached equation 1).
void DSMINODEABS_DENSE(ERROR_HANDLER& eh, i8 k0, i8& kstop, wp* U, i8 ld, wp* pivots, i8& negative, wp pivot_inverse_k0,
                       wp& logdet);

// Back pass of a node: with columns 1 ... k-1 of U holding the upper triangle
// of the inverse and columns k ... n the absorbed rows (d: the inverse
// diagonal below k, the reciprocal pivots from k on, 0 for a singular
// equation), borders equations k ... kend onto the inverse; kend = min(k + 39,
// n), lowered to the equation before the first singular one among k + 1 ...
// kend.  d(k ... kend) receives the inverse diagonal.
void DSNODEBACKPASS_DENSE(ERROR_HANDLER& eh, i8 k, i8& kend, i8 n, wp* U, i8 ld, wp* d);

}  // namespace miv
