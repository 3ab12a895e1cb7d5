/*
 * Both routines ignore their arguments and do nothing but record a terminating not-implemented
 * error.
 */
#include "results/gblupreport.hpp"

namespace miv {

// The output span a.se is not written, not even with zeros, so its elements keep their earlier
// values.
void GBLUPPEV(ERROR_HANDLER& eh, const GBLUPPEV_ARGS& /*a*/) {
  MIV_ROUTINE(eh, "GBLUPPEV");
  EHT_ADD_MESSAGE(eh, {.message = "the standard errors of the marker effects (GBLUPPEV) are not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

void GBLUPREPORT(ERROR_HANDLER& eh, const GBLUPREPORT_ARGS& /*a*/) {
  MIV_ROUTINE(eh, "GBLUPREPORT");
  EHT_ADD_MESSAGE(eh, {.message = "the marker report (GBLUPREPORT) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
