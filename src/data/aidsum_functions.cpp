/*
 * Answers two requests for summary work with a not-implemented error code and no result: one
 * message names term j, the other the factor whose level argument was to be read.
 */
#include "core/base/ftext.hpp"
#include "data/aidsum_pass.hpp"

namespace miv {

void AIDSUM_FUNCTION_TERM(AIDSUM_PASS& p, i8 j) {
  EHT_ADD_MESSAGE(p.eh, {.message = "the data summary of " + p.trimmed(j) + " is not available in this build",
                         .ecode = ehc_not_implemented});
}

void L_PARSE_LEVEL_ARGUMENT(ERROR_HANDLER& eh, const COMMUNICATION&, const AIDSUM_ARGS& a, i8 j) {
  MIV_ROUTINE(eh, "L_PARSE_LEVEL_ARGUMENT");
  EHT_ADD_MESSAGE(eh, {.message = "reading the level argument of " + trim(a.FACTOR(j)) + " is not available in this build",
                       .ecode = ehc_not_implemented});
}

}  // namespace miv
