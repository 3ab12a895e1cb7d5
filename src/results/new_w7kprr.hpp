// The prediction steps of the fitting driver: the listing's opening, and a
// stand-in of the report that this build does not have yet (it records that
// it is not available, code ehc_not_implemented, terminating).
#pragma once

#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;

// Opens the run's ".pvs" file on unit 27 in the form of the pvsform option
// ("ASIS" for the object's first fit, the run's open mode afterwards) and
// writes its heading: the job's title and the tail of the file root.
void OPEN_PVS_FILE(ERROR_HANDLER& eh, AIWORK_STATE& st);

// Predicted values, their standard errors and differences, written to unit
// 27 and registered as tables.
// This build records "the predicted values (NEW_W7KPRR) is not available in this build".
void NEW_W7KPRR(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
