// The last check of the variance model before the fit: the residual sections
// against the design rows, the number of structures of every residual
// section and random term that carry a variance, over-parameterised
// structures, and a variance added to a random term whose structures carry
// none.
// Holds STRUCTURECHECK.
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Everything STRUCTURECHECK reads and may change.  Pointers belong to the
// caller; tables count from 1.
struct STRUCTURECHECK_ARGS {
  i8 NSTRUC = 0;
  fmatrix<i8>* STRUC = nullptr;
  i8 NSECT = 0;
  fmatrix<i8>* NRSECT = nullptr;
  const fvector<i8>* STRLNK = nullptr;
  fvector<i8>* GSAME = nullptr;
  i8* NGAMMA = nullptr;
  fvector<i8>* GKIND = nullptr;
  i8 NFACTP = 0;
  fvector<wp>* GAMMAS = nullptr;
  const fixed_text_vector* FACTOR = nullptr;
  fvector<i8>* GCODE = nullptr;
  i8 link = 1;              // link code of the first response (1 identity)
  i8 weights = 0;           // weights factor, 0 for none
  i8 NSPAT = 1;
  i8 NVTRT = 1;
  wp aipenalty = 0.0;
  i8 design_rows = 0;
  i8 missing_values = 0;    // the missing-value option value
  // Positions that move when a variance parameter is inserted.
  fvector<wp>* GVCM = nullptr;         // gains a scale factor 0.0 at the new position
  i8* FIRST_RANDOM_TERM = nullptr;
  i8 added = 0;                        // out: variance parameters added (the labels must be rebuilt)
};

// Messages:
//   Error (terminating) "R structure for the model is invalid[, probably due
//     to an imbalance caused by the removal of missing values]" with the
//     continuation "number of sections: <n>, total size of sections: <t>,
//     number of rows in design matrix: <r>"
//   Warning "R structure for section <i> appears to have <n> variance scale
//     parameters to estimate" with the continuation "normally (only) one
//     structure term includes a variance, maybe you should change the
//     parameterisation"
//   Error "Overparamaterized variance model: <factor as stored>" (every such
//     column; the handler is terminated once the walk ends)
//   Note "the XFA term in <factor> appears to have more free parameters
//     (<n>-<k>) than formally expected (<m>), ignoring any formal user
//     constraints" with two continuations
//   Warning "G structure for <factor> has <n> variance scale parameters to
//     estimate" (or "G structure for term with <levels> levels has ...") with
//     the continuation "normally (only) one structure term includes a variance"
//   Warning "adding Variance parameter for <factor>;<component>"
// An added parameter moves every stored position at or after it up by one:
// rows 4 and 13 of STRUC, NRSECT row 2, GSAME links and VCM marks,
// FIRST_RANDOM_TERM, and the scale factors of GVCM.
void STRUCTURECHECK(ERROR_HANDLER& eh, STRUCTURECHECK_ARGS& a);

}  // namespace miv
