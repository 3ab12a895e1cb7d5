// Products of symmetric matrices held as packed lower triangles, for the Wald
// tests and the variance-structure kernels.
//
// Packed storage: the lower triangle row by row, n(n+1)/2 values; element
// (i, j), j <= i, counting from 1, at position i(i-1)/2 + j (pointer offset
// i(i-1)/2 + j - 1).  Dense matrices are n x n, column by column, leading
// dimension n.  No routine here carries an error handler or reports.
#pragma once

#include "core/base/kinds.hpp"

namespace miv {

// Elements of the left factor A whose magnitude is below this count as zero.
inline constexpr wp PACKED_ZERO_TOLERANCE = 1e-12;

// C (dense, n x n) := A * B, with A and B packed symmetric of order n.
// Elements of A with |a| < 1e-12 contribute nothing (1e-12 itself does); B is
// used as stored.  n <= 0 leaves C untouched.  Large orders go through BLAS-3
// with thread-local scratch kept between calls; the result is the same to
// rounding.
void PACKED_SYM_PRODUCT(wp* C, const wp* A, const wp* B, i8 n);

}  // namespace miv
