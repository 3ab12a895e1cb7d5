/*
 * Forms no working variables for the average-information step; it records a terminating
 * ehc_not_implemented error and leaves the pass alone.
 */
#include "engine/w7kitr_steps.hpp"

namespace miv {

void W7KWVA(ERROR_HANDLER& eh, W7KITR_PASS& /*p*/) {
  MIV_ROUTINE(eh, "W7KWVA");
  EHT_ADD_MESSAGE(eh, {.message = "the working variables of the average-information step (W7KWVA) is not connected to the iteration in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
