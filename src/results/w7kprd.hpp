// The prediction design of a fit's predict statements.
#pragma once

#include "run/communication_type.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

struct PREDICTION_DESIGN_COUNTS;

// Forms the prediction design of `npred` predict statements and returns its
// counts.  This build has no prediction design: every call records the
// terminating error "the prediction design (W7KPRD) is not available in this
// build" (code ehc_not_implemented) and leaves the counts alone.
void W7KPRD(ERROR_HANDLER& eh, COMMUNICATION& ct, i8 npred, PREDICTION_DESIGN_COUNTS& counts);

}  // namespace miv
