// Stand-ins of routines that this build does not have yet; each records
// that it is not available (code ehc_not_implemented, terminating).
#pragma once

#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;

// The requested portion of the inverse coefficient matrix (st.cinv_request
// from st.cinv_position) to its file and as TABLE_CINV_INFO and TABLE_CINV.
// This build records "the inverse-coefficient output (AIRCINV) is not available in this build".
void AIRCINV(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
