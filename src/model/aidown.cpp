/*
 * Records one terminating message with code ehc_not_implemented; the state passed in is neither
 * read nor changed.
 */
#include "model/aidown.hpp"

namespace miv {

void AIDOWN(ERROR_HANDLER& eh, AIWORK_STATE& /*st*/) {
  MIV_ROUTINE(eh, "AIDOWN");
  EHT_ADD_MESSAGE(eh, {.message = "user-defined variance structures (AIDOWN) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
