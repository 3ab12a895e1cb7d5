// The table of the initial values of the variance parameters.
#pragma once

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// This build has none: the terminating error "the table of initial values
// (STORE_INITIAL_VALUES_TABLE) is not available in this build".
void STORE_INITIAL_VALUES_TABLE(ERROR_HANDLER& eh);

}  // namespace miv
