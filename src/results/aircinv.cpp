/*
 * Records one terminating message with code ehc_not_implemented and returns; the work state is
 * neither read nor changed.
 */
#include "results/aircinv.hpp"

namespace miv {

void AIRCINV(ERROR_HANDLER& eh, AIWORK_STATE& /*st*/) {
  MIV_ROUTINE(eh, "AIRCINV");
  EHT_ADD_MESSAGE(eh, {.message = "the inverse-coefficient output (AIRCINV) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
