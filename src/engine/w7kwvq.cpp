/*
 * Records a terminating ehc_not_implemented error without reading the arguments, so the work and
 * product buffers keep whatever the caller put there.
 */
#include "engine/w7kwvq.hpp"

namespace miv {

void W7KWVQ(ERROR_HANDLER& eh, const W7KWVQ_ARGS& /*a*/) {
  MIV_ROUTINE(eh, "W7KWVQ");
  EHT_ADD_MESSAGE(eh, {.message = "the working variables of XFA components with a relationship-matrix partner "
                                  "(W7KWVQ) are not available in this build",
                       .ecode = ehc_not_implemented, .terminate = true});
}

}  // namespace miv
