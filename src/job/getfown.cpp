/*
 * Records one not-implemented error per call and leaves the node and the list untouched.
 */
#include "job/getfown.hpp"

namespace miv {

void GETFOWN(ERROR_HANDLER& eh, JSON_CORE& /*json*/, JPTR /*fown*/, FOWN_LIST& /*fown_list*/) {
  MIV_ROUTINE(eh, "GETFOWN");
  EHT_ADD_MESSAGE(eh, {.message = "the fown directive is not available in this build", .ecode = ehc_not_implemented});
}

}  // namespace miv
