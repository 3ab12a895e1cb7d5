// Stand-ins of routines that this build does not have yet; each records
// that it is not available (code ehc_not_implemented, terminating).
#pragma once

#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;

// Re-forms and inverts the genomic relationship matrix from the marker
// regressors into its known-matrix entry.
// This build records "the genomic relationship matrix of a pass (GBLUPGIV) is not available in this build".
void GBLUPGIV(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
