// Stand-ins of routines that this build does not have yet; each records
// that it is not available (code ehc_not_implemented, terminating).
#pragma once

#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;

// Fills TABLE_VPARSUM (registered at st.imputation_table) with the means and
// standard deviations of the variance parameters over the rounds.
// This build records "the variance-parameter summary of an imputation run (W7KIMPT) is not available in this build".
void W7KIMPT(ERROR_HANDLER& eh, AIWORK_STATE& st);

// Reads the parameters of the iterations back from the ".aiv" file and plots
// their history to the listing.
// This build records "the parameter-history plots of an imputation run (W7KIMPLT) is not available in this build".
void W7KIMPLT(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
