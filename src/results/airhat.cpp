/*
 * Records one terminating message with code ehc_not_implemented and returns, leaving the residuals
 * in the work state untouched.
 */
#include "results/airhat.hpp"

namespace miv {

void AIRHAT(ERROR_HANDLER& eh, AIWORK_STATE& /*st*/) {
  MIV_ROUTINE(eh, "AIRHAT");
  EHT_ADD_MESSAGE(eh, {.message = "the prediction variances of the fitted values (AIRHAT) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
