/*
 * Answers each request for selection indexes with one terminating error; the arguments are never
 * read.
 */
#include "results/selind.hpp"

namespace miv {

void SELIND(ERROR_HANDLER& eh, const SELIND_ARGS& /*a*/) {
  MIV_ROUTINE(eh, "SELIND");
  EHT_ADD_MESSAGE(eh, {.message = "selection indexes (SELIND) are not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
