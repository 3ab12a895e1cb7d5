/*
 * Writes nothing for the two listing parts, and lets each iteration count pass except -999, which
 * records an error and stays as it is.
 */
#include "job/analysis_header.hpp"

namespace miv {

void WRITE_RELATIONSHIP_MATRIX_LIST() {}

void WRITE_ANALYSIS_HEADER() {}

void DEFAULT_MAXIMUM_ITERATIONS(ERROR_HANDLER& eh, i8& maxiterations) {
  MIV_ROUTINE(eh, "DEFAULT_MAXIMUM_ITERATIONS");
  if (maxiterations != -999) return;
  EHT_ADD_MESSAGE(eh, {.message = "the default number of iterations is not available in this build, give the "
                                  "option maxiterations",
                       .ecode = ehc_not_implemented});
}

}  // namespace miv
