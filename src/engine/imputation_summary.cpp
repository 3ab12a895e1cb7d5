/*
 * Both routines only record a terminating error with code ehc_not_implemented. Neither reads the
 * work state, fills the table or plots anything, and neither returns a status, so callers learn of
 * it through the error handler alone.
 */
#include "engine/imputation_summary.hpp"

namespace miv {

void W7KIMPT(ERROR_HANDLER& eh, AIWORK_STATE& /*st*/) {
  MIV_ROUTINE(eh, "W7KIMPT");
  EHT_ADD_MESSAGE(eh, {.message = "the variance-parameter summary of an imputation run (W7KIMPT) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

void W7KIMPLT(ERROR_HANDLER& eh, AIWORK_STATE& /*st*/) {
  MIV_ROUTINE(eh, "W7KIMPLT");
  EHT_ADD_MESSAGE(eh, {.message = "the parameter-history plots of an imputation run (W7KIMPLT) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
