/*
 * Records a terminating not-implemented error for the residual check and leaves the fit state
 * untouched.
 */
#include "results/reschk.hpp"

namespace miv {

void RESCHK(ERROR_HANDLER& eh, AIWORK_STATE& /*st*/) {
  MIV_ROUTINE(eh, "RESCHK");
  EHT_ADD_MESSAGE(eh, {.message = "the residual check (RESCHK) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
