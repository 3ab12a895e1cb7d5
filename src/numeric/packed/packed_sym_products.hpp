// Products of symmetric matrices held as packed lower triangles, for the Wald
// tests and the variance-structure kernels.
//
// Packed storage: the lower triangle row by row, n(n+1)/2 values; element
// (i, j), j <= i, counting from 1, at position i(i-1)/2 + j (pointer offset
// i(i-1)/2 + j - 1).  Dense matrices are n x n, column by column, leading
// dimension n.  No routine here carries an error handler or reports.
// Holds PACKED_SYM_PRODUCT, PACKED_SYM_RANK2_UPDATE, SET_PACKED_FIRST_COLUMN,
//   CLEAR_ZERO_VALUE_ROWS, PACKED_SANDWICH_BLOCK.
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

// C (packed, order n) := C + alpha (X V + V X'), V packed symmetric, X dense
// n x n; the lower triangle only, no tolerance.  n <= 0 leaves C untouched.
void PACKED_SYM_RANK2_UPDATE(wp* C, wp alpha, const wp* V, const wp* X, i8 n);

// Element (1, 1) of the packed A := s and element (k, 1) := v(k) (v[k-1]) for
// k = 2 ... n; v(1) is not read and nothing else changes.
void SET_PACKED_FIRST_COLUMN(wp* A, i8 n, wp s, const wp* v);

// Clears (sets to 0.0 in every column 0 ... b) the rows of the derivative
// stack M (column 0 at M, leading dimension ld, one row per packed position of
// order n) that belong to equations marked by v(r) = 0: row 1 always, the
// whole packed row r when v(r) = 0, and position (r, c), 2 <= c < r, when
// v(c) = 0.  v(1) is never read; b < 0 does nothing.
void CLEAR_ZERO_VALUE_ROWS(const wp* v, wp* M, i8 ld, i8 b, i8 n);

// One diagonal block of A X A over rows and columns 2 ... N: for the block
// rows c+1 ... c+a of B (packed, same layout as X), on return
//   B(i, j) = sum over t, u = 2 ... N of A(i, t) X(t, u) A(u, j),
// for e <= j <= i, e the first block row with A(e, e) != 0 (none: the block is
// 0); columns 1 ... c of the block rows are 0 and other rows of B untouched.
// A is packed with element (1, 1) at A[0]; rows of A whose diagonal is 0 must
// be zero throughout (they are skipped).  S is N x a work storage.  Zero
// elements of X and zero rows of A cost one test each; nothing is allocated.
void PACKED_SANDWICH_BLOCK(const wp* A, wp* B, const wp* X, i8 c, i8 N, i8 a, wp* S);

}  // namespace miv
