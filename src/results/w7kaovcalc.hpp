// Stand-ins of routines that this build does not have yet; each records
// that it is not available (code ehc_not_implemented, terminating).
#pragma once

#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;

// The incremental and conditional Wald F tests, their denominator degrees of
// freedom and the stratum variances (TABLE_INCRWALD, TABLE_CONDRWALD,
// TABLE_STRATVAR), filling the section work table; may change DDF.
// This build records "the Wald tests (W7KAOVCALC) is not available in this build".
void W7KAOVCALC(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
