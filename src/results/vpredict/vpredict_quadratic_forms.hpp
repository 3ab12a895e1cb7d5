// Quadratic forms k S k' of coefficient vectors with a symmetric matrix S
// held, packed by rows, in a run of VPREDICT entries (the parameters of an
// unstructured variance matrix).  S may be cut into equal diagonal blocks to
// which the vectors are applied block by block.
// Quadratic forms k S k' of VPREDICT: VCFUNC_KSK
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "results/vpredict/vpredict_support.hpp"

namespace miv {

// Forms M(i,m; j,n) = k_m S_ij k_n' for the nI vectors from column I of
// kcoeff (row 1 the length, rows 2.. the coefficients; the length of vector
// I rules for all) and S in entries J..JJ, cut into blocks of the vectors'
// order: the lower triangle of M by rows (blocks slowest), or with di >= 1
// its diagonal.  Each result is appended through VCCALC1 with the statement
// label and gets a TABLE_PVC row ("Negative!" for a negative variance); a
// description line precedes the first row.  S not a packed triangle, or its
// order not a multiple of the vectors' length, is an error (not
// terminating) and nothing is appended.  `d` is the work vector of the
// derivatives, grown and never shrunk.
void VCFUNC_KSK(VPREDICT_CONTEXT& ctx, const fmatrix<wp>& kcoeff, i8 I, i8 nI, i8 J, i8 JJ,
                const fixed_text_vector& klabels, i8 di, fvector<wp>& d);

}  // namespace miv
