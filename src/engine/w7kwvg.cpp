/*
 * Holds two working-variable steps, for G structures and for relationship-matrix terms, which each
 * record a terminating ehc_not_implemented error and leave the pass unchanged.
 */
#include "engine/w7kitr_steps.hpp"

namespace miv {

void W7KWVG(ERROR_HANDLER& eh, W7KITR_PASS& /*p*/) {
  MIV_ROUTINE(eh, "W7KWVG");
  EHT_ADD_MESSAGE(eh, {.message = "the working variables of the G structures (W7KWVG) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

// Registers its own routine name, so its error can be told from that of W7KWVG.
void W7KWVE(ERROR_HANDLER& eh, W7KITR_PASS& /*p*/) {
  MIV_ROUTINE(eh, "W7KWVE");
  EHT_ADD_MESSAGE(eh, {.message = "the working variables of the relationship-matrix terms (W7KWVE) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
