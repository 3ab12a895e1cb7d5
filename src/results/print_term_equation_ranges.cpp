/*
 * Records a terminating not-implemented error in place of the listing; the state argument is
 * unnamed and is not read.
 */
#include "results/print_term_equation_ranges.hpp"

namespace miv {

void PRINT_TERM_EQUATION_RANGES(ERROR_HANDLER& eh, AIWORK_STATE& /*st*/) {
  MIV_ROUTINE(eh, "PRINT_TERM_EQUATION_RANGES");
  EHT_ADD_MESSAGE(eh, {.message = "the equation ranges of the model terms (PRINT_TERM_EQUATION_RANGES) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
