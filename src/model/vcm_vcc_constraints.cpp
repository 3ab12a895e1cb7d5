#include "model/vcm_vcc_constraints.hpp"

#include <string>

namespace miv {

void HANDLE_VCM(ERROR_HANDLER& eh) {
  MIV_ROUTINE(eh, "HANDLE_VCM");
  EHT_ADD_MESSAGE(eh, {.message = "the VCM constraints (HANDLE_VCM) are not available in this build", .ecode = ehc_not_implemented});
}

void HANDLE_VCC_CONSTRAINTS(ERROR_HANDLER& eh) {
  MIV_ROUTINE(eh, "HANDLE_VCC_CONSTRAINTS");
  EHT_ADD_MESSAGE(eh, {.message = "the VCC constraints (HANDLE_VCC_CONSTRAINTS) are not available in this build", .ecode = ehc_not_implemented});
}

}  // namespace miv
