/*
 * Reports the variance-structure set-up as unavailable through the error handler, after clearing
 * the stop code; no model data is touched.
 */
#include "model/big_chunk_of_aidata.hpp"

#include <string>

namespace miv {

void BIG_CHUNK_OF_AIDATA(ERROR_HANDLER& eh, i8& stop_code) {
  MIV_ROUTINE(eh, "BIG_CHUNK_OF_AIDATA");
  stop_code = 0;
  EHT_ADD_MESSAGE(eh, {.message = "the variance-structure set-up (BIG_CHUNK_OF_AIDATA) is not available in this build", .ecode = ehc_not_implemented});
}

}  // namespace miv
