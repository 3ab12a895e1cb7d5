#include "results/prscore.hpp"

namespace miv {

void PRSCORE(ERROR_HANDLER& eh, AIWORK_STATE& /*st*/) {
  MIV_ROUTINE(eh, "PRSCORE");
  EHT_ADD_MESSAGE(eh, {.message = "the score listing (PRSCORE) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
