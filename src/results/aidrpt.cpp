#include "results/aidrpt.hpp"

namespace miv {

void AIDRPT(ERROR_HANDLER& eh, AIWORK_STATE& /*st*/) {
  MIV_ROUTINE(eh, "AIDRPT");
  EHT_ADD_MESSAGE(eh, {.message = "the main report (AIDRPT) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
