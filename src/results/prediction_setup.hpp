// The set-up of the predictions, tabulations and cross-validation that a job
// asks for.
#pragma once

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

// The "tpredict" statements of the job.  This build stops a job that has
// them with "tpredict is not available in this build".
void HANDLE_TPREDICT(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job);

// The set-up of k-fold cross-validation on the factor kcv (0: none).  This
// build stops a job that asks for it with "kcv is not available in this
// build".
void CROSSVALA(ERROR_HANDLER& eh, i8 kcv);

// The check of the selection indices; the job cannot define one in this
// build (its gindex part is refused), so there is nothing to check.
void CHECK_SELINDEX(ERROR_HANDLER& eh);

}  // namespace miv
