/*
 * Stops with a terminating ehc_not_implemented error before any prediction row is absorbed; the
 * pass is neither read nor written.
 */
#include "engine/w7kitr_steps.hpp"

namespace miv {

void W7KPRA(ERROR_HANDLER& eh, W7KITR_PASS& /*p*/) {
  MIV_ROUTINE(eh, "W7KPRA");
  EHT_ADD_MESSAGE(eh, {.message = "the absorption of the prediction rows (W7KPRA) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
