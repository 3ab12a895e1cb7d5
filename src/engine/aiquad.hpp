// Stand-ins of routines that this build does not have yet; each records
// that it is not available (code ehc_not_implemented, terminating).
#pragma once

#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;

// Checks the data of a GLMM fitted by quadrature and transforms them for the
// quadrature points.
// This build records "the quadrature step of a GLMM fit (AIQUAD) is not available in this build".
void AIQUAD(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
