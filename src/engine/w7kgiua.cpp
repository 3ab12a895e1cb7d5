/*
 * Ends each call with a terminating ehc_not_implemented error; the pass argument is unnamed and
 * stays unchanged.
 */
#include "engine/w7kitr_steps.hpp"

namespace miv {

void W7KGIUA(ERROR_HANDLER& eh, W7KITR_PASS& /*p*/) {
  MIV_ROUTINE(eh, "W7KGIUA");
  EHT_ADD_MESSAGE(eh, {.message = "the outlier statistics (W7KGIUA) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
