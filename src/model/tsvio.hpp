// Stand-ins of routines that this build does not have yet; each records
// that it is not available (code ehc_not_implemented, terminating).
#pragma once

#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;

// Rewrites the run's parameter templates with the current parameters.
// This build records "the parameter templates of a pass (TSVIO_WRITE) is not available in this build".
void TSVIO_WRITE(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
