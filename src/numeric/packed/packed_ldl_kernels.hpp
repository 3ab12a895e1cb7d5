// In-place kernels of the Cholesky-type structures.  The packed lower
// triangle (row by row, element (i, j) at offset i(i-1)/2 + j - 1) holds a
// unit lower triangular factor L in its strictly lower elements (the unit
// diagonal is not stored) and a diagonal D on its diagonal.
// Holds PACKED_LDLT_FORM, PACKED_LD_INVERT, PACKED_LTDL_FORM.
#pragma once

#include "core/base/kinds.hpp"

namespace miv {

// (L, D) := the packed symmetric L D L'.  Works from the last row upwards,
// without work storage.  n < 2 leaves v unchanged.
void PACKED_LDLT_FORM(wp* v, i8 n);

// (L, D) := (L^-1, D^-1) in the same layout; logdet := the sum of ln|d_i| over
// the d_i with |d_i| > 1e-20 (smaller ones are kept as they are and left out).
// logdet is set to 0 first; n < 1 leaves v unchanged.
void PACKED_LD_INVERT(wp* v, wp& logdet, i8 n);

// (L, D) := the packed symmetric L' D L.  n < 2 leaves v unchanged.
void PACKED_LTDL_FORM(wp* v, i8 n);

}  // namespace miv
