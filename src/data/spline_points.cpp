/*
 * Raises a terminating not-implemented error on every call, leaving the points, basis array and
 * counts as the caller passed them.
 */
#include "data/spline_points.hpp"

namespace miv {

void SPLINE(ERROR_HANDLER& eh, const SPLINE_ARGS&, i8, std::span<i8>, fvector<wp>&, i8&, i8&, std::span<i8>, i8&) {
  MIV_ROUTINE(eh, "SPLINE");
  EHT_ADD_MESSAGE(eh, {.message = "SPLINE is not available in this build", .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
