#include "data/aidsum_pass.hpp"

namespace miv {

void AIDSUM_FUNCTION_TERM(AIDSUM_PASS& p, i8 j) {
  EHT_ADD_MESSAGE(p.eh, {.message = "the data summary of " + p.trimmed(j) + " is not available in this build",
                         .ecode = ehc_not_implemented});
}

}  // namespace miv
