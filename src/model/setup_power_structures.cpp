/*
 * Records a terminating not-implemented error in place of the distance-based setup; the argument
 * block is neither read nor changed.
 */
#include "model/setup_power_structures.hpp"

namespace miv {

void SETUP_POWER_STRUCTURES(ERROR_HANDLER& eh, SETUP_POWER_STRUCTURES_ARGS& /*a*/) {
  MIV_ROUTINE(eh, "SETUP_POWER_STRUCTURES");
  EHT_ADD_MESSAGE(eh, {.message = "distance-based (power) variance structures are not available in this build",
                       .etype = ETYPE_ERROR, .ecode = ehc_not_implemented, .terminate = true});
}

}  // namespace miv
