// The equations absorbed last: the equation numbers of the model terms that
// the LAST qualifier names.
// Holds SETHIGH.
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Rebuilds the last list from the pairs table EQHIGH (2 x 3: factor code F
// and count c per column; a code below 1 ends it, so a first code below 1
// empties the list).  Equations are numbered from 2 in term order, FLEVEL
// each.  Pair by pair, each term of NEWORD(1 ... nterms) gives: when it is F,
// its first min(FLEVEL(F), c) equations; for an interaction whose first
// component reads F's data column, the first min(INTER(3), c) levels of that
// component with every level of the second (consecutive equations); for one
// whose second component reads it, the first min(INTER(4), c) levels within
// every level of the first; for a term that is no interaction, reads F's
// column and has at least F's levels, its first min(FLEVEL, c) equations.  A
// pair that selects nothing records the Notice "!LAST <name>: Term not found
// in model.".
void SETHIGH(ERROR_HANDLER& eh, fvector<i8>& last_list, const fvector<i8>& NEWORD, const fmatrix<i8>& INTER,
             i8 nterms, const fixed_text_vector& FACTOR, const fvector<i8>& FLEVEL, const fvector<i8>& NLEV,
             const fmatrix<i8>& EQHIGH);

}  // namespace miv
