// Stand-ins of routines that this build does not have yet; each records
// that it is not available (code ehc_not_implemented, terminating).
#pragma once

#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;

// For submodel st.fit.ISUB: its solutions cleared and the working response
// formed from the other submodels' fitted values; its column of the
// per-submodel type codes loaded.
// This build records "the residual step of a submodel pass (SUBMODEL_RESIDUAL_STEP) is not available in this build".
void SUBMODEL_RESIDUAL_STEP(ERROR_HANDLER& eh, AIWORK_STATE& st);

// The submodel's current solutions stored and, past the first RBG
// iterations, added to the running sums.
// This build records "the summary of a submodel pass (SUBMODEL_SUMMARY) is not available in this build".
void SUBMODEL_SUMMARY(ERROR_HANDLER& eh, AIWORK_STATE& st);

// Adds an iteration of a submodel run to the running sums of solutions and
// variance parameters and counts the imputation rounds.
// This build records "the sums of an imputation run (RBG_ACCUMULATE) is not available in this build".
void RBG_ACCUMULATE(ERROR_HANDLER& eh, AIWORK_STATE& st);

// The entry of one iteration in the parameter-trace file ".aiv", written only
// when the fit opened it (OUTPUT_TO_FILE): the pass number as I6, then the
// variance parameters GAMMAS(1..NGAMMA) as G14.6, five to a line, further
// lines starting with 6 blanks.
void PARAMETER_HISTORY_ENTRY(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
