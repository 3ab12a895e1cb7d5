/*
 * Answers a request to rewrite the parameter templates with one terminating message, and leaves
 * the run state untouched.
 */
#include "model/tsvio.hpp"

namespace miv {

void TSVIO_WRITE(ERROR_HANDLER& eh, AIWORK_STATE& /*st*/) {
  MIV_ROUTINE(eh, "TSVIO_WRITE");
  EHT_ADD_MESSAGE(eh, {.message = "the parameter templates of a pass (TSVIO_WRITE) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
