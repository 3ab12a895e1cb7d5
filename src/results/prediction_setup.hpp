// The set-up of the predictions, tabulations and cross-validation that a job
// asks for.
#pragma once

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

// The "tabulate" statements of the job.  This build stops a job that has
// them with "<key> is not available in this build".  (Tpredict statements and
// their check: tpredict.hpp; k-fold cross-validation: cross_validation.hpp.)
void HANDLE_TABULATE(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job);

}  // namespace miv
