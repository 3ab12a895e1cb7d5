// Packed symmetric kernels of the EM update of unstructured covariance
// matrices.  Packed storage is the lower triangle row by row: element (i, j),
// i >= j, at offset i(i-1)/2 + j - 1.
// Holds PACKED_SYM_MATVEC, PACKED_SYM_SOLVE, W7KEMM.
#pragma once

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// y (n values, no initial value needed) := A x.  n < 1 does nothing.
void PACKED_SYM_MATVEC(const wp* A, const wp* x, wp* y, i8 n);

// Solves A z = b in place: b becomes z and A the eliminated matrix.
// Backward elimination from the last row, in which a pivot not above 1e-8
// (or NaN) takes no part, then forward substitution on the lower triangle.
// n = 1 divides; n < 1 does nothing.  No failure path: a zero pivot met by
// the forward pass gives an infinite or undefined result.
void PACKED_SYM_SOLVE(wp* b, wp* A, i8 n);

// S (packed, order n) := M S M', M dense n x n column by column.  A failed
// allocation of its work storage is recorded (code ehc_alloc_fail, value
// n(n+1)/2) and leaves S unchanged.
void W7KEMM(ERROR_HANDLER& eh, const wp* M, wp* S, i8 n);

}  // namespace miv
