// Variable names and level counts of the job's data description.
#pragma once

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

// Updates a preset count of levels from the variable's description node
// ("number_of_levels", else the number of "factor_labels").
// Not available in this build yet: records an Error with code
// ehc_not_implemented and leaves the count alone.
void UPDATE_NUMBER_OF_LEVELS(ERROR_HANDLER& eh, JSON_CORE& json, JPTR variable, i8& count);

}  // namespace miv
