// Conformity of and() terms and the ordering of the model terms into a dense
// block (the leading fixed terms, held as a full matrix) and a sparse block.
//
// Both work on the factor list and the per-position term lists: position p
// of the model holds the factor number NEWORD(p) of its term (0 an empty
// position, a negative entry a position passed over), with its initial value
// GAMMAS(p), its link group and its sub-model code SUBMDS(p).
// Holds CHECK_AND_CONFORMITY, REORDER_MODEL_TERMS.
#pragma once

#include "run/communication_type.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Compares every and() term (kind -12) with the term before it (its
// partner): equal level counts give the Notice "it is assumed that A and B
// have the same levels in the same order"; different ones the Warning
// "A and B have different sizes [m and n]", both counts set to the larger,
// with the continuation "they should be the same size with levels in the same
// order, both have been reset to <count>", and afterwards one pass over the
// interactions in factor order brings their level counts up to date.  A
// partner without levels is replaced by the nearest earlier term that has
// some; an and() term without any such partner is left uncompared.  Records
// no Error.
void CHECK_AND_CONFORMITY(ERROR_HANDLER& eh, i8 NFACT, i8 NFACTP, const fvector<i8>& NEWORD, const fvector<i8>& NLEV,
                          fmatrix<i8>& INTER, fvector<i8>& FLEVEL, const fixed_text_vector& FACTOR);

// Orders the terms: the leading fixed terms that fit within the dense limit
// (option `dense`: 0 gives 800, above 8000 gives 8000 and sets the option)
// form the dense block, in reverse order with and() terms after the terms
// they join; with `gdense` above 0 a first random GRM term joins it; the
// sparse terms follow sorted by increasing level count, linked and and()
// related terms and trailing sub-model terms keeping their places.  On return
// `dense` is one more than the number of dense equations and `gdense` the
// levels of the GRM term taken in (else 0).  With REORDER_TERMS false and no
// gdense the order stays and `dense` is the limit plus one.  The only failure
// is the allocation of a work list of NFACT entries (code -999).
void REORDER_MODEL_TERMS(ERROR_HANDLER& eh, const COMMUNICATION& comm, i8 NFACT, i8 NFACTP, const fvector<i8>& FLEVEL,
                         const fixed_text_vector& FACTOR, const fmatrix<i8>& INTER, bool REORDER_TERMS, i8& dense,
                         i8& gdense, fvector<i8>& NEWORD, fvector<i8>& links, i8 SUBMODEL_CODES_PRESENT,
                         fvector<i8>& SUBMDS, fvector<wp>& GAMMAS);

}  // namespace miv
