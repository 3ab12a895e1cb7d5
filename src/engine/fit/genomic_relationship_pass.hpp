// The genomic relationship matrix re-formed in a pass of the fit.
// The genomic relationship matrix re-formed in a pass: GBLUPGIV_IN_PASS, GBLUPGIV
#pragma once

#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;
struct AIWORK_FIT;

// True when a pass from the second on re-forms the genomic relationship
// matrix: a marker file is in the model and its Fast Bayes method (1 or
// more) lets the weights change between passes.
bool GBLUPGIV_IN_PASS(const AIWORK_FIT& f);

// Re-forms and inverts G with the marker data's current weights in the
// known-matrix entry GRM_ENTRY of the fit, which keeps its name and LC4.
// Without marker data or entry: an internal error (terminating).
void GBLUPGIV(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
