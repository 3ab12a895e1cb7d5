/*
 * Answers a call of MBF_SBF_ZED with a terminating not-implemented error, its arguments unread and
 * its outputs unchanged.
 */
#include "data/mbf_key_points.hpp"

namespace miv {

void MBF_SBF_ZED(ERROR_HANDLER& eh, const MBF_SBF_ZED_ARGS&, std::span<i8>, i8&, i8&) {
  MIV_ROUTINE(eh, "MBF_SBF_ZED");
  EHT_ADD_MESSAGE(eh, {.message = "MBF_SBF_ZED is not available in this build", .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
