// Stand-ins of routines that this build does not have yet; each records
// that it is not available (code ehc_not_implemented, terminating).
#pragma once

#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;

// One average-information iteration of a pass: the structure matrices, the
// mixed-model equations, the working variables, scores and AI matrix, the
// parameter update and the log-likelihood, on the state of the fit.
// This build records "one average-information iteration of a pass (W7KITR) is not available in this build".
void W7KITR(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
