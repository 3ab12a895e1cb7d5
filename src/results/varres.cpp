/*
 * Records a terminating not-implemented error on each call and returns; the state argument is not
 * read.
 */
#include "results/varres.hpp"

namespace miv {

void VARRES(ERROR_HANDLER& eh, AIWORK_STATE& /*st*/) {
  MIV_ROUTINE(eh, "VARRES");
  EHT_ADD_MESSAGE(eh, {.message = "the sample variogram of residuals (VARRES) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
