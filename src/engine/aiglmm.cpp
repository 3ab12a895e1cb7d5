/*
 * Records a terminating ehc_not_implemented message and returns; the fit state passed in is
 * neither read nor changed.
 */
#include "engine/aiglmm.hpp"

namespace miv {

void AIGLMM(ERROR_HANDLER& eh, AIWORK_STATE& /*st*/) {
  MIV_ROUTINE(eh, "AIGLMM");
  EHT_ADD_MESSAGE(eh, {.message = "the GLM step of a pass (AIGLMM) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
