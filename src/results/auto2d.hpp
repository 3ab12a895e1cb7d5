// Stand-in of a report routine that this build does not have yet.
#pragma once

#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;

// Spatial diagnostics and the plot of a section's residuals (st.section).
// This build records "the residual plot (AUTO2D) is not available in this build"
// (code ehc_not_implemented, terminating).
void AUTO2D(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
