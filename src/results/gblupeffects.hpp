// Stand-ins of routines that this build does not have yet; each records
// that it is not available (code ehc_not_implemented, terminating).
#pragma once

#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;

// Effects derived from the genomic solutions of the current iteration.
// This build records "the genomic effects of a pass (GBLUPEFFECTS) is not available in this build".
void GBLUPEFFECTS(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
