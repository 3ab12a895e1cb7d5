// Set-up of the quadrature of a GLMM that integrates a random factor out
// numerically: the model check, the design rows of the quadrature points and
// the nodes and weights (QUINIT).  The driver calls it for every job, right
// after the design matrix is formed.
// Holds SETUP_QUADRATURE_POINTS.
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/design_mtx_type.hpp"

namespace miv {

// The three work arrays of the quadrature, owned by the fit.
struct QUADRATURE_ARRAYS {
  fmatrix<wp> record_values;  // the random-effect design of the data rows
  fmatrix<wp> nodes;
  fvector<wp> weights;
};

// Releases the work arrays and sets first_row to the row count.  Without a
// quadrature factor (0) nothing more happens.  Otherwise the model must have
// one trait and a first term (NEWORD(1)) of q(q+1)/2 levels, else the Error
// "unable to preform quadrature, <name> may not be correct for quadrature"
// with the continuation "multivariate not permitted with quadrature"; then
// (r + 1) FLEVEL(factor) rows are appended, each with weight 0 and the value
// 0.0 in columns 1 ... NEQR, and QUINIT builds the nodes and weights.  The
// work arrays are left allocated (empty when nothing was done).
void SETUP_QUADRATURE_POINTS(ERROR_HANDLER& eh, i8 factor, i8 q, i8 r, i8 NTRT, i8 NEQR, const fvector<i8>& FLEVEL,
                             const fvector<i8>& NEWORD, const fixed_text_vector& FACTOR, DESIGN_MTX& dm,
                             QUADRATURE_ARRAYS& work, i8& first_row, i8 p, fvector<wp>& row_weights,
                             i8& row_count);

}  // namespace miv
