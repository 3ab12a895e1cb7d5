// Stand-ins of routines that this build does not have yet; each records
// that it is not available (code ehc_not_implemented, terminating).
#pragma once

#include "core/errors/error_handler_type.hpp"
#include "store/ainv_mtx_type.hpp"
#include "store/marker_data_type.hpp"

namespace miv {

struct AIWORK_STATE;

// Re-forms and inverts the genomic relationship matrix from the marker
// regressors into its known-matrix entry.
// This build records "the genomic relationship matrix of a pass (GBLUPGIV) is not available in this build".
void GBLUPGIV(ERROR_HANDLER& eh, AIWORK_STATE& st);

// Forms the genomic relationship matrix of the markers into `matrix` (reset
// first) and inverts it there; print_codes asks for the table of the first
// codes to be listed.  Called once for each marker file of a job.
// This build records the same message as the form above.
void GBLUPGIV(ERROR_HANDLER& eh, AINV_MTX& matrix, MARKER_DATA& markers, bool print_codes);

}  // namespace miv
