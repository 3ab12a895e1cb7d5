// The inverse of the mixed-model equations and the solutions of the last
// pass, taken from the records of the iteration into the fit's report record
// (AIWORK_FIT::REPORT) for the reports after the fit.
// Inverse and solutions of the last pass for the reports: AIWORK_REPORT_INVERSE
#pragma once

#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_FIT;

// Fills, from *fit.EQUATIONS after the last pass (the inverse that the
// working-variable step left, in equation order):
// - DENSE_INVERSE: the dense block XSMD (packed by rows, equations 1 ... NEQD);
// - INVERSE_COLUMNS, INVERSE_CELLS, INVERSE_ENDS: the sparse rows, row e at
//   cells INVERSE_ENDS(e - 1) + 1 ... INVERSE_ENDS(e), its diagonal first and
//   the columns falling;
// - EQUATION_VARIANCES: the diagonal of the inverse, equation e at e - 1;
// - SOLN: NEQR x 3 from row 0, column 1 the solutions (GI and its variance
//   0).
// Nothing is filled when the iteration left no inverse.  A failed
// allocation is recorded (code ehc_alloc_fail) and terminates.
void AIWORK_REPORT_INVERSE(ERROR_HANDLER& eh, AIWORK_FIT& fit);

}  // namespace miv
