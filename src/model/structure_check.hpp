// The last check of the variance model before the fit.
#pragma once

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// This build has none: the terminating error "the structure check
// (STRUCTURECHECK) is not available in this build".
void STRUCTURECHECK(ERROR_HANDLER& eh);

}  // namespace miv
