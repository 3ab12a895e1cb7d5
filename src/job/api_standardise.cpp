/*
 * Refuses each job with one recorded error: a null node is reported as an internal one and returns
 * first, so the second message needs a real node.
 */
#include "job/api_standardise.hpp"

namespace miv {

void API_STANDARDISE_AND_EXPAND_JSON(ERROR_HANDLER& eh, COMMUNICATION& /*ct*/, JSON_CORE& /*json*/, JPTR job,
                                     bool /*full*/) {
  MIV_ROUTINE(eh, "API_STANDARDISE_AND_EXPAND_JSON");
  if (job == nullptr) {
    EHT_ADD_MESSAGE(eh, {.message = "JPTR is not associated", .etype = ETYPE_INTERNAL});
    return;
  }
  EHT_ADD_MESSAGE(eh, {.message = "standardisation and expansion of the job JSON is not available in this build",
                       .ecode = ehc_not_implemented});
}

}  // namespace miv
