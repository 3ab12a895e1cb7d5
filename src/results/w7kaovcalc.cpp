/*
 * Reports the Wald tests as unavailable through one terminating error; the state argument is never
 * touched.
 */
#include "results/w7kaovcalc.hpp"

namespace miv {

void W7KAOVCALC(ERROR_HANDLER& eh, AIWORK_STATE& /*st*/) {
  MIV_ROUTINE(eh, "W7KAOVCALC");
  EHT_ADD_MESSAGE(eh, {.message = "the Wald tests (W7KAOVCALC) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
