/*
 * Leaves the variance parameters at their current values and records a terminating
 * ehc_not_implemented error through the error handler.
 */
#include "engine/w7kitr_steps.hpp"

namespace miv {

void W7KUPD(ERROR_HANDLER& eh, W7KITR_PASS& /*p*/) {
  MIV_ROUTINE(eh, "W7KUPD");
  EHT_ADD_MESSAGE(eh, {.message = "the update of the variance parameters (W7KUPD) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
