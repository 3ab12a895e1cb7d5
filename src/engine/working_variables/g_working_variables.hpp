// Working variables of the G structures (the variance structures of the
// random terms) and the solutions of the equations of extended
// factor-analytic structures.
// Working variables of the G structures and the solutions of XFA equations: W7KWVG, W7KWVE
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "core/containers/linked_rows.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

// The solutions of the XFA equations: positions NEQD + 1 ... NEQ whose factor
// column holds two or more entries; a column whose last entry has row
// position 0 is an XFA equation, solved from that entry's value less its
// couplings with the positions before the first XFA equation.  An ordinary
// coupled equation after an XFA equation is an order error: "W7KWVE XFA
// Equation order error." (error, terminating, value 3015).
//   pointers[q] (q = 0 ... NEQ): the last entry of column q (the first entry
//   of column q is pointers[q - 1] + 1, its pivot); cells carry the row
//   position in IX(1, .) and the value in X(.).
//   list(2, q): the equation at position q; solutions[e - 1]: equation e.
void W7KWVE(ERROR_HANDLER& eh, std::span<wp> solutions, const SPARSE_MTX_LLIST& factor, i8 NEQD, i8 NEQ,
            std::span<const i8> pointers, const fmatrix<i8>& list);

// The arguments of W7KWVG, numbered as its argument list.
struct W7KWVG_ARGS {
  fvector<LINKED_ROW_NODE>& rows;            // 2 one head per equation (cleared by the caller)
  i8& lx;                                    // 3 nodes in use
  i8& mx;                                    // 4 capacity
  const fmatrix<i8>& PARAMETER_MAP;          // 5 (1, g): the column of parameter g
  i8 NFACT;                                  // 6
  const fvector<i8>& equations;              // 7 per term
  const fvector<i8>& status;                 // 8 per term
  i8 active_status;                          // 9 also counts as taking part
  const fvector<wp>& GAMMAS;                 // 10
  const fvector<i8>& variance_code;          // 11 per term
  std::span<const wp> solutions;             // 12 per equation
  i8 NEQ;                                    // 13
  const fmatrix<i8>& STRUC;                  // 14
  fmatrix<i8>& parameter_descriptors;        // 15 (W7KWVR)
  AINV_MTXS& structures;                     // 16 structure-matrix store
  wp& logdet_sum;                            // 17
  const fvector<wp>& logdet_count;           // 18 per term: multiplier of ln|gamma|
  const fvector<wp>& logdets;                // 19 per STRUC column
  fmatrix<i8>& structure_descriptors;        // 20 (W7KWVR, W7KWVP)
  std::span<const wp> wvu_values;            // 21 (W7KWVR)
  AINV_MTXS& known;                          // 22 known-matrix store of the fit
  bool xfa = false;                          // 23 XFA handling of direct products
};

// Fills rows 1 ... NEQ with the working variables of every G parameter
// (column = its position) and adds the log-determinant of every G structure
// to the sum.  Errors that end the loop over terms (error, terminating):
// "XFA component MUST be first or last in a 3 way structure", "NRM/GRM term
// must be last in XFA.S.GRM structure"; allocation failures -999 with NEQ or N.
void W7KWVG(ERROR_HANDLER& eh, W7KWVG_ARGS& a);

}  // namespace miv
