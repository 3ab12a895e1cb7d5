// Stand-ins of routines that this build does not have yet; each records
// that it is not available (code ehc_not_implemented, terminating).
#pragma once

#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;

// Runs the user's program of structure st.own_structure and reads the
// matrices it wrote back into known-matrix entry st.own_entry.
// This build records "user-defined variance structures (AIDOWN) is not available in this build".
void AIDOWN(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
