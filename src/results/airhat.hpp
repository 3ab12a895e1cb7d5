// Stand-ins of routines that this build does not have yet; each records
// that it is not available (code ehc_not_implemented, terminating).
#pragma once

#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;

// Per record, the prediction variance of the fitted value (its hat value)
// written into the residual matrix, at the scale st.hat_scale.
// This build records "the prediction variances of the fitted values (AIRHAT) is not available in this build".
void AIRHAT(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
