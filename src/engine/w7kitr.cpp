/*
 * Answers a call with a terminating ehc_not_implemented error; the fit state is never accessed, so
 * the forward declaration of AIWORK_STATE suffices.
 */
#include "engine/w7kitr.hpp"

namespace miv {

void W7KITR(ERROR_HANDLER& eh, AIWORK_STATE& /*st*/) {
  MIV_ROUTINE(eh, "W7KITR");
  EHT_ADD_MESSAGE(eh, {.message = "one average-information iteration of a pass (W7KITR) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
