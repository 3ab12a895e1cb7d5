/*
 * Adds nothing to the working variables after the residual sections; the only effect is a
 * terminating ehc_not_implemented error.
 */
#include "engine/w7kitr_steps.hpp"

namespace miv {

void W7KWVC(ERROR_HANDLER& eh, W7KITR_PASS& /*p*/) {
  MIV_ROUTINE(eh, "W7KWVC");
  EHT_ADD_MESSAGE(eh, {.message = "the working-variable step after the residual sections (W7KWVC) is not connected to the iteration in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
