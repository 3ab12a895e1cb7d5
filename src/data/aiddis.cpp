/*
 * Posts one note under its routine name and displays nothing.
 */
#include "data/aiddis.hpp"

namespace miv {

void AIDDIS(ERROR_HANDLER& eh) {
  MIV_ROUTINE(eh, "AIDDIS");
  EHT_ADD_MESSAGE(eh, {.message = "AIDDIS is not available in this build", .etype = ETYPE_NOTE});
}

}  // namespace miv
