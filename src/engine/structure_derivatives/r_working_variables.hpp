// Working variables of the residual (R) structures: for every observation of
// a block of a residual section and every parameter of the section's R
// structure, the observation's entry of the derivative of R applied to the
// transformed residuals, added to the observation's row of the working-
// variable rows; and their listing file.
// Working variables of the residual (R) structures and their listing file: W7KWVR, W7KWVR_UNI, W7KWVR_MULTI
#pragma once

#include <span>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "core/containers/linked_rows.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

// The arguments of W7KWVR, in their order (the unused 23rd left out).
struct W7KWVR_ARGS {
  fvector<LINKED_ROW_NODE>& rows;        // one row per observation (head = row)
  i8 b = 0;                              // the block's rows are b + 1 ... b + n
  i8& lx;
  i8& mx;
  i8 n = 0;
  i8 first = 1;                          // STRUC column of component 1
  std::span<const wp> residuals;         // n values
  bool xfa_rebuild = false;              // only the G step asks for it
  const fvector<wp>& GAMMAS;
  fmatrix<i8>& parameter_descriptors;    // 6 x NGAMMA; words 4 ... 6 the derivative record
  fmatrix<i8>& structure_descriptors;    // 6 x structures; word 3 the matrix id, 4 ... 6 the record
  const fmatrix<i8>& PARAMETER_MAP;      // 2 x NGAMMA; (1, g) the working-variable position of g
  i8 G = 1;                              // components of the section's R
  const fmatrix<i8>& STRUC;
  std::span<const wp> wvu_values;        // handed to W7KWVU (read for code 11)
  AINV_MTXS& structures;
  i8 NTRT = 1;
  i8 NECODE = 0;                         // below 1: univariate
  std::span<const i8> trait_structures;  // per record of the block (multivariate)
  i8 xfa_position = -1;
  AINV_MTXS& known;
  fmatrix<i8>* trait_table = nullptr;    // 5 x NECODE (multivariate)
};

// The univariate form for NECODE < 1, else the multivariate form.
void W7KWVR(ERROR_HANDLER& eh, const W7KWVR_ARGS& x);

// R as the direct product of components first ... first + G - 1 (the first
// outermost, its order n / the others' product): for each component with
// parameters, J = the residuals times the component's own matrix (or its
// neighbour's, form flag 2), and for each parameter the derivative applied to
// J, entries below 1e-10 of J taken as 0 and zero results not stored;
// matrix-based components (codes 8, 9, and 11 with form flag 2) and a single
// identity or known matrix go through W7KWVU.  Allocation failure: -999 with n.
void W7KWVR_UNI(ERROR_HANDLER& eh, const W7KWVR_ARGS& x);

// Q = R^-1 e record by record from the trait structures (W7KXXM), then the
// working variables of the trait structure's parameters (W7KWVU, code 9).
void W7KWVR_MULTI(ERROR_HANDLER& eh, const W7KWVR_ARGS& x);

// Writes rows first ... last to the listing "<root>.wvr": on the call for
// section 1 whose first row is 1 the file is opened (on a new unit stored in
// `unit`, with the position word) and the heading written; then one line
// (2I7,G14.6) per node whose value is not 0: row, column, value.
void AIDWVR(ERROR_HANDLER& eh, i8 section, i8 first, i8 last, std::string_view fileroot, std::string_view position,
            const fvector<LINKED_ROW_NODE>& rows, i4& unit);

}  // namespace miv
