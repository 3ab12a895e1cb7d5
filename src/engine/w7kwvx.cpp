/*
 * Raises a terminating not-implemented error whenever W7KWVX is called with the iteration's pass,
 * which is neither read nor changed.
 */
#include "engine/w7kitr_steps.hpp"

namespace miv {

void W7KWVX(ERROR_HANDLER& eh, W7KITR_PASS& /*p*/) {
  MIV_ROUTINE(eh, "W7KWVX");
  EHT_ADD_MESSAGE(eh, {.message = "the completion of the working variables of a section (W7KWVX) is not connected to the iteration in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
