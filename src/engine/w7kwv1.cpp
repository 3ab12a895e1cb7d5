/*
 * Handles no data value; the call records a terminating ehc_not_implemented error, so a loop over
 * values should stop at the first.
 */
#include "engine/w7kitr_steps.hpp"

namespace miv {

void W7KWV1(ERROR_HANDLER& eh, W7KITR_PASS& /*p*/) {
  MIV_ROUTINE(eh, "W7KWV1");
  EHT_ADD_MESSAGE(eh, {.message = "the working variables of one data value (W7KWV1) is not connected to the iteration in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
