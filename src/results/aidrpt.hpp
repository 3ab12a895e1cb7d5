// Stand-ins of routines that this build does not have yet; each records
// that it is not available (code ehc_not_implemented, terminating).
#pragma once

#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;

// The main report: variance components, solutions, fitted values and the
// listing files; sets st.not_converged to the parameters whose last change
// exceeded the convergence tolerance.
// This build records "the main report (AIDRPT) is not available in this build".
void AIDRPT(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
