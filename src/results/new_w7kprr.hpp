// Stand-ins of routines that this build does not have yet; each records
// that it is not available (code ehc_not_implemented, terminating).
#pragma once

#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;

// Opens the run's ".pvs" file on unit 27 and writes its heading.
// This build records "the predictions file (OPEN_PVS_FILE) is not available in this build".
void OPEN_PVS_FILE(ERROR_HANDLER& eh, AIWORK_STATE& st);

// Predicted values, their standard errors and differences, written to unit
// 27 and registered as tables.
// This build records "the predicted values (NEW_W7KPRR) is not available in this build".
void NEW_W7KPRR(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
