// Stand-in of a report routine that this build does not have yet.
#pragma once

#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;

// Checks a section's residuals (st.section) and may clear its skip flag.
// This build records "the residual check (RESCHK) is not available in this build"
// (code ehc_not_implemented, terminating).
void RESCHK(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
