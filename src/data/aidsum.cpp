/*
 * Neither entry point does any summary work: each registers its name, then adds a note without an
 * error code.
 */
#include "data/aidsum.hpp"

namespace miv {

void AIDSUM(ERROR_HANDLER& eh) {
  MIV_ROUTINE(eh, "AIDSUM");
  EHT_ADD_MESSAGE(eh, {.message = "AIDSUM is not available in this build", .etype = ETYPE_NOTE});
}

void AIDDIS(ERROR_HANDLER& eh) {
  MIV_ROUTINE(eh, "AIDDIS");
  EHT_ADD_MESSAGE(eh, {.message = "AIDDIS is not available in this build", .etype = ETYPE_NOTE});
}

}  // namespace miv
