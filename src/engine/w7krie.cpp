/*
 * Reports a terminating ehc_not_implemented error instead of doing the residual step, so no R
 * structure result reaches the pass.
 */
#include "engine/w7kitr_steps.hpp"

namespace miv {

void W7KRIE(ERROR_HANDLER& eh, W7KITR_PASS& /*p*/) {
  MIV_ROUTINE(eh, "W7KRIE");
  EHT_ADD_MESSAGE(eh, {.message = "the residual step of the R structures (W7KRIE) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
