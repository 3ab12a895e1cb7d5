/*
 * Sets `status` to 0 and records an ehc_not_implemented message, so the failure shows in the
 * handler, not in `status`.
 */
#include "model/aivcc.hpp"

namespace miv {

void AIVCC(ERROR_HANDLER& eh, std::string& /*statement*/, i8& /*vcc_offset*/, VARIANCE_PARAMETER_STATE& /*s*/,
           i4& status) {
  MIV_ROUTINE(eh, "AIVCC");
  status = 0;
  EHT_ADD_MESSAGE(eh, {.message = "AIVCC is not available in this build", .ecode = ehc_not_implemented});
}

}  // namespace miv
