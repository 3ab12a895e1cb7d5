// The VCM and VCC constraints among the variance parameters.
#pragma once

#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

// The VCM constraints of the job: entries with a "vcm" key in its
// "vcm_values" list, or in "initial_values" when that is absent.  This
// build has none: a job that gives such entries stops with "a VCM
// constraint is not available in this build"; without them there is
// nothing to do.
void HANDLE_VCM(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job);

// The VCC constraints of the job (its "vcc_constraint" members): a job that
// has one stops with "vcc_constraint is not available in this build".
void HANDLE_VCC_CONSTRAINTS(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job);

}  // namespace miv
