// Stand-in of a report routine that this build does not have yet.
#pragma once

#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;

// The directional variogram of the residuals of a one-dimensional spatial
// section (st.section) from its coordinate entry, written to the ".res" file.
// This build records "the directional variogram (DIRECTIONAL_VARIOGRAM) is not available in this build"
// (code ehc_not_implemented, terminating).
void DIRECTIONAL_VARIOGRAM(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
