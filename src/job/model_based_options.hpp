// The options that name model factors (tau, section, rowfactor,
// columnfactor, kcv, cinv) and the job's "fown" directives.
#pragma once

#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

// Reads the model-based options of the options node (may be null).  This
// build reads none of them: an options node holding one stops the job with
// "<key> is not available in this build".
void UPDATE_MODEL_BASED_OPTIONS_FROM_JPTR(ERROR_HANDLER& eh, JSON_CORE& json, JPTR options);

// The "fown" members of the job.  This build stops a job that has one with
// "fown is not available in this build".
void HANDLE_FOWN(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job);

}  // namespace miv
