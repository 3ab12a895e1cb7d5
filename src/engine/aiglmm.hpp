// Stand-ins of routines that this build does not have yet; each records
// that it is not available (code ehc_not_implemented, terminating).
#pragma once

#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;

// The GLM/GLMM/HGLM step of a pass: the working variable and the weights for
// the current solutions; st.glm_abort is raised when predicted values fall
// out of bounds for the link.
// This build records "the GLM step of a pass (AIGLMM) is not available in this build".
void AIGLMM(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
