/*
 * Stops a call of W7KXXAIL with a terminating not-implemented error; the pass it receives is left
 * untouched.
 */
#include "engine/w7kitr_steps.hpp"

namespace miv {

void W7KXXAIL(ERROR_HANDLER& eh, W7KITR_PASS& /*p*/) {
  MIV_ROUTINE(eh, "W7KXXAIL");
  EHT_ADD_MESSAGE(eh, {.message = "the absorption of the mixed-model equations (W7KXXAIL) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
