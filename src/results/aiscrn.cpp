/*
 * Records one terminating message with code ehc_not_implemented and returns; the table is not
 * filled and the arguments are not read.
 */
#include "results/aiscrn.hpp"

namespace miv {

void AISCRN(ERROR_HANDLER& eh, OUTPUT_TABLE& /*table*/, const AISCRN_ARGS& /*a*/) {
  MIV_ROUTINE(eh, "AISCRN");
  EHT_ADD_MESSAGE(eh, {.message = "the regression screen (AISCRN) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
