// Main effects that the model's interactions need and the LAST qualifier of
// pedigree terms.
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Appends the main effects missing from the model terms 1 ... nterms.  This
// build appends none: a model with an interaction term (a factor without
// data fields, NLEV 0, whose INTER(1) names its first component) stops with
// "an interaction term is not available in this build".
void CHECK_FOR_INTERACTION_NO_MAIN(ERROR_HANDLER& eh, i8 nterms, const fvector<i8>& NEWORD, const fvector<i8>& NLEV,
                                   const fmatrix<i8>& INTER);

// The LAST qualifier of up to two pedigree terms.  It needs a known
// relationship matrix that carries a LAST count, which only the pedigree
// step makes; this build reads no pedigree (that step stops the job), so
// there is nothing to do here.
void HANDLE_HIGH(ERROR_HANDLER& eh);

}  // namespace miv
