/*
 * Records a terminating not-implemented error on each call and returns, reading nothing from the
 * state and computing no variogram.
 */
#include "results/directional_variogram.hpp"

namespace miv {

void DIRECTIONAL_VARIOGRAM(ERROR_HANDLER& eh, AIWORK_STATE& /*st*/) {
  MIV_ROUTINE(eh, "DIRECTIONAL_VARIOGRAM");
  EHT_ADD_MESSAGE(eh, {.message = "the directional variogram (DIRECTIONAL_VARIOGRAM) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
