// The job options: one walk over the job's "options" object into the
// settings of the core data (its JOB_SETTINGS, MAXIT, AIOPT, the real option
// vector, the fit options) and the debug word of the call's handler, then the
// rules that tie the options together.
// Holds UPDATE_OPTIONS_FROM_JPTR.
#pragma once

#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

struct CORE_DATA;

// Reads the options node (null: the job has none) in member order.  Every
// known key stores its value, "NoValueSupplied" giving the key's default; a
// key without effect here (read by the model-based options, the knot points,
// the listing files) is passed over; an unknown key draws the Warning (code 4)
// that it is not implemented and will be ignored, and the walk goes on.  A
// rejected value (the getters' terminating Errors, a process_stage other than
// "preprocess" or "all") stops the walk and skips the closing rules; otherwise
// the closing rules run, also without an options node.  Keys absent from the
// node leave what CDT_RESET_MODEL_STATE set.
void UPDATE_OPTIONS_FROM_JPTR(ERROR_HANDLER& eh, JSON_CORE& json, JPTR options, CORE_DATA& cd);

}  // namespace miv
