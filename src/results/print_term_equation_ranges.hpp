// Stand-ins of routines that this build does not have yet; each records
// that it is not available (code ehc_not_implemented, terminating).
#pragma once

#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;

// Per model term, its size and the first and last of its equations, to the
// main listing.
// This build records "the equation ranges of the model terms (PRINT_TERM_EQUATION_RANGES) is not available in this build".
void PRINT_TERM_EQUATION_RANGES(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
