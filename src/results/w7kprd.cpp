/*
 * Answers a request for a prediction design with a terminating error, using none of its other
 * arguments.
 */
#include "results/w7kprd.hpp"

namespace miv {

void W7KPRD(ERROR_HANDLER& eh, COMMUNICATION& /*ct*/, i8 /*npred*/, PREDICTION_DESIGN_COUNTS& /*counts*/) {
  MIV_ROUTINE(eh, "W7KPRD");
  EHT_ADD_MESSAGE(eh, {.message = "the prediction design (W7KPRD) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
