// Stand-ins of routines that this build does not have yet; each records
// that it is not available (code ehc_not_implemented, terminating).
#pragma once

#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;

// The score listing of the variance parameters to its files.
// This build records "the score listing (PRSCORE) is not available in this build".
void PRSCORE(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
