/*
 * Sets the terminate flag as well as recording its message, so a caller must test the handler
 * before it uses the count.
 */
#include "job/variable_names.hpp"

namespace miv {

void UPDATE_NUMBER_OF_LEVELS(ERROR_HANDLER& eh, JSON_CORE& /*json*/, JPTR /*variable*/, i8& /*count*/) {
  MIV_ROUTINE(eh, "UPDATE_NUMBER_OF_LEVELS");
  EHT_ADD_MESSAGE(eh, {.message = "UPDATE_NUMBER_OF_LEVELS is not available in this build",
                       .etype = ETYPE_ERROR,
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
