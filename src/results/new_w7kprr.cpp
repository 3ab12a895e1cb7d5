#include "results/new_w7kprr.hpp"

namespace miv {

void OPEN_PVS_FILE(ERROR_HANDLER& eh, AIWORK_STATE& /*st*/) {
  MIV_ROUTINE(eh, "OPEN_PVS_FILE");
  EHT_ADD_MESSAGE(eh, {.message = "the predictions file (OPEN_PVS_FILE) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

void NEW_W7KPRR(ERROR_HANDLER& eh, AIWORK_STATE& /*st*/) {
  MIV_ROUTINE(eh, "NEW_W7KPRR");
  EHT_ADD_MESSAGE(eh, {.message = "the predicted values (NEW_W7KPRR) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
