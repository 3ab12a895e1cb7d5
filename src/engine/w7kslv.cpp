/*
 * Produces no solutions: the call only records a terminating ehc_not_implemented error, and the
 * pass keeps its earlier contents.
 */
#include "engine/w7kitr_steps.hpp"

namespace miv {

void W7KSLV(ERROR_HANDLER& eh, W7KITR_PASS& /*p*/) {
  MIV_ROUTINE(eh, "W7KSLV");
  EHT_ADD_MESSAGE(eh, {.message = "the iterative solution of the equations (W7KSLV) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
