/*
 * Rejects the equation-ordering branch with a terminating ehc_not_implemented error, leaving the
 * pass and its equation order as they were.
 */
#include "engine/w7kitr_steps.hpp"

namespace miv {

void L_REORDER_MATRIX(ERROR_HANDLER& eh, W7KITR_PASS& /*p*/) {
  MIV_ROUTINE(eh, "L_REORDER_MATRIX");
  EHT_ADD_MESSAGE(eh, {.message = "the equation-ordering branch of the iteration (L_REORDER_MATRIX) is not connected to the iteration in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
