// Contrasts, subsets and groups of factor levels that the job defines.
#pragma once

#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

// The "contrast" part.  This build stops a job that has one with "contrast
// is not available in this build".
void HANDLE_CONTRAST_SUBGROUP_GROUP(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job);

}  // namespace miv
