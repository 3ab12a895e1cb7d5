// Kernels on symmetric matrices held as packed lower triangles (row by row,
// element (i, j), j <= i, at offset i(i-1)/2 + j - 1): traces and A*B*A
// products of the variance structures and the Kenward-Roger step, and the
// inverse of a symmetric tridiagonal Toeplitz matrix.
//
// None of them carries an error handler, reports or needs storage from the
// caller beyond the arguments; for n <= 0 they return at once.  Elements of A
// whose magnitude is below 1e-12 count as zero in the products.
// Holds PACKED_SYM_TRACE_PRODUCT, PACKED_PRODUCT_LOWER_TRIANGLE, PACKED_SANDWICH_PRODUCT,
//   PACKED_SANDWICH_PRODUCT_IN_PLACE, TRIDIAGONAL_TOEPLITZ_INVERSE.
#pragma once

#include "core/base/kinds.hpp"

namespace miv {

// trace(A * B) for packed symmetric A and B: the sum of a_ij * b_ij over the
// whole symmetric matrices.  0 for n <= 0.
wp PACKED_SYM_TRACE_PRODUCT(const wp* A, const wp* B, i8 n);

// R (packed) := the lower triangle of W * A, W dense n x n.  Symmetric only
// when W * A is.
void PACKED_PRODUCT_LOWER_TRIANGLE(wp* R, const wp* A, const wp* W, i8 n);

// R (packed) := A * B * A; W (dense n x n) holds A * B on return.
void PACKED_SANDWICH_PRODUCT(wp* R, const wp* A, const wp* B, wp* W, i8 n);

// B (packed) := A * B * A; W (dense n x n) holds A * B on return.
void PACKED_SANDWICH_PRODUCT_IN_PLACE(wp* B, const wp* A, wp* W, i8 n);

// R (packed) := the inverse of the n x n symmetric tridiagonal matrix with
// every diagonal element b and every off-diagonal element c.  c = 0 gives 1/b
// on the diagonal and 0 elsewhere; a singular matrix gives no defined result.
// Formed without overflow for every order.
void TRIDIAGONAL_TOEPLITZ_INVERSE(wp b, wp c, wp* R, i8 n);

}  // namespace miv
