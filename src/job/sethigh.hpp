// The equations absorbed last: the equation numbers of the model terms that
// the LAST qualifier names.
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Rebuilds the last list from the pairs table EQHIGH (2 x 3: factor code and
// LAST count per column, a factor code of 0 ending it).  This build marks no
// equations: a table whose first factor code is below 1 empties the list; a
// table that holds a pair records the terminating "equations absorbed last
// (!LAST) are not available in this build".
void SETHIGH(ERROR_HANDLER& eh, fvector<i8>& last_list, const fvector<i8>& NEWORD, const fmatrix<i8>& INTER,
             i8 nterms, const fixed_text_vector& FACTOR, const fvector<i8>& FLEVEL, const fvector<i8>& NLEV,
             const fmatrix<i8>& EQHIGH);

}  // namespace miv
