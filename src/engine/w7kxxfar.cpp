/*
 * Stops a call of W7KXXFAR with a terminating not-implemented error; the pass it receives is left
 * untouched.
 */
#include "engine/w7kitr_steps.hpp"

namespace miv {

void W7KXXFAR(ERROR_HANDLER& eh, W7KITR_PASS& /*p*/) {
  MIV_ROUTINE(eh, "W7KXXFAR");
  EHT_ADD_MESSAGE(eh, {.message = "the rotation of factor-analytic loadings (W7KXXFAR) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
