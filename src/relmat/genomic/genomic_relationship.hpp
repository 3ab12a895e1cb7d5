// The genomic relationship matrix G = X W X' of the genotypes of the marker
// data, formed into a dense known-matrix entry and inverted there.
// Holds GBLUPGIV, GBLUPGIVSNODE.
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ainv_mtx_type.hpp"
#include "store/marker_data_type.hpp"

namespace miv {

// Rows and columns of the table of raw codes kept for the listing.
inline constexpr i8 GRM_CODE_TABLE_SIZE = 20;
// Markers per block of the formation as the driver asks for it.
inline constexpr i8 GRM_MARKER_BLOCK = 50;

// The entry is reset, grm_work set to 0, the line "Form SSP <w1> <wm>"
// written to the .res listing, G formed (GBLUPGIVSNODE) and inverted in the
// entry (L_RESWRITE), which lists the table of raw codes when print_codes is
// true.  On return without termination the entry holds G-inverse.
void GBLUPGIV(ERROR_HANDLER& eh, AINV_MTX& matrix, MARKER_DATA& markers, bool print_codes);

// The entry becomes a dense matrix of order ids holding the packed lower
// triangle of
//   G(q, i) = fbboffset 1e-5 [q = i] + sum_j w_j (x_qj - c_j)(x_ij - c_j)
// over the markers whose weight is not exactly 0 (a NaN weight counts),
// x = code * step in single precision (0 for a missing code, the centred
// value then 0), or the stored single-precision value with 32-bit storage.
// `codes` becomes the 20 x 20 table of the raw codes of the first genotypes
// and markers (0 where none was stored, all 0 with 32-bit storage).
// `block` is the least number of markers decoded together; wider blocks
// are taken when that makes the products faster (the sums then differ
// only in their rounding).
void GBLUPGIVSNODE(ERROR_HANDLER& eh, const MARKER_DATA& markers, i8 block, AINV_MTX& matrix, fmatrix<i8>& codes);

}  // namespace miv
