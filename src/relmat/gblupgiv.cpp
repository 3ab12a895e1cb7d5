#include "relmat/gblupgiv.hpp"

namespace miv {

void GBLUPGIV(ERROR_HANDLER& eh, AIWORK_STATE& /*st*/) {
  MIV_ROUTINE(eh, "GBLUPGIV");
  EHT_ADD_MESSAGE(eh, {.message = "the genomic relationship matrix of a pass (GBLUPGIV) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
