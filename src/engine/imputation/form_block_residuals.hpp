// The set-up of a pass on one block of equations, when the fitting driver
// fits the equations block by block.
// Set-up of a pass on one block of equations: FORM_BLOCK_RESIDUALS
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"

namespace miv {

// For block k: its solutions (equations f_k + 1 to l_k, with f_k and l_k the
// second and third of the four entries of the block's row in `blocks`) are
// zeroed, and the right-hand-side entry of every record whose response is not
// missing becomes the response minus the record's design row times the
// solutions, its residual with respect to all other blocks.  `rhs_position`
// holds the position in `a` of each record's right-hand-side entry.  Then, at
// pass 1 for block 1, the n type codes are copied into every block's saved
// copy (`saved`, n per block); otherwise they are replaced by block k's copy.
void FORM_BLOCK_RESIDUALS(i8 k, std::span<const i8> blocks, i8 neq, i8 nrecords, std::span<const wp> responses,
                          fvector<wp>& a, const fvector<i8>& ia, std::span<const i8> rhs_position,
                          fvector<wp>& solutions, i8 nblocks, std::span<i8> saved, std::span<i8> type_codes,
                          i8 pass, i8 n);

}  // namespace miv
