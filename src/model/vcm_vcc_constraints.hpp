// The VCM and VCC constraints among the variance parameters.
#pragma once

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// This build has no VCM constraints: the terminating error "the VCM
// constraints (HANDLE_VCM) are not available in this build".
void HANDLE_VCM(ERROR_HANDLER& eh);

// The same for the VCC constraints.
void HANDLE_VCC_CONSTRAINTS(ERROR_HANDLER& eh);

}  // namespace miv
