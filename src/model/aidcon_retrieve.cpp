/*
 * Records a message with code ehc_not_implemented and leaves the name, the state and the table
 * untouched.
 */
#include "model/aidcon_retrieve.hpp"

namespace miv {

void AIDCON_RETRIEVE(ERROR_HANDLER& eh, std::string_view /*name*/, VARIANCE_PARAMETER_STATE& /*s*/,
                     fmatrix<i8>& /*table*/) {
  MIV_ROUTINE(eh, "AIDCON_RETRIEVE");
  EHT_ADD_MESSAGE(eh, {.message = "AIDCON_RETRIEVE is not available in this build", .ecode = ehc_not_implemented});
}

}  // namespace miv
