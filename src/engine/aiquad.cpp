/*
 * Records a terminating ehc_not_implemented message and returns, leaving the fit state it is given
 * unread and unchanged.
 */
#include "engine/aiquad.hpp"

namespace miv {

void AIQUAD(ERROR_HANDLER& eh, AIWORK_STATE& /*st*/) {
  MIV_ROUTINE(eh, "AIQUAD");
  EHT_ADD_MESSAGE(eh, {.message = "the quadrature step of a GLMM fit (AIQUAD) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
