// Stand-in of a report routine that this build does not have yet.
#pragma once

#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;

// The sample variogram of a two-dimensional section's residuals (st.section),
// labelled "Residuals   ", written to the ".res" file.
// This build records "the sample variogram of residuals (VARRES) is not available in this build"
// (code ehc_not_implemented, terminating).
void VARRES(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
