/*
 * Turns the genomic effects step into a recorded, terminating not-implemented error, leaving the
 * state it is handed unread and unchanged.
 */
#include "results/gblupeffects.hpp"

namespace miv {

void GBLUPEFFECTS(ERROR_HANDLER& eh, AIWORK_STATE& /*st*/) {
  MIV_ROUTINE(eh, "GBLUPEFFECTS");
  EHT_ADD_MESSAGE(eh, {.message = "the genomic effects of a pass (GBLUPEFFECTS) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
