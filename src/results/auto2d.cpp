/*
 * Records one terminating message with code ehc_not_implemented and returns; no plot is drawn and
 * the work state stays unread.
 */
#include "results/auto2d.hpp"

namespace miv {

void AUTO2D(ERROR_HANDLER& eh, AIWORK_STATE& /*st*/) {
  MIV_ROUTINE(eh, "AUTO2D");
  EHT_ADD_MESSAGE(eh, {.message = "the residual plot (AUTO2D) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
