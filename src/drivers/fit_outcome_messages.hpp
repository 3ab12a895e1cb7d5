// Why the estimation of a fit ended abnormally, and the note of a local peak
// of the log-likelihood over the cycles of a cyclic job.
#pragma once

#include <string>
#include <string_view>

#include "run/communication_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "run/cycle_peak_state.hpp"

namespace miv {

// The first case that applies:
//  1. no results: the terminating Error "the estimation was ABORTED because a
//     fault occurred, no further output possible" with the fault as its value;
//  2. fault > 0: a Warning that the estimation was aborted, with a
//     continuation; results unreliable;
//  3. blup > 0: the Notice that variance parameters were not estimated, with
//     two continuations; results unreliable when blup is 1;
//  4. non-convergence count > 2: a Warning with a continuation, and the
//     stage "Warning: Convergence failed";
//  5. nothing.
void FIT_OUTCOME_MESSAGES(ERROR_HANDLER& eh, i8 fault, i8 blup, i8 nonconvergence, std::string& stage,
                          bool& unreliable, bool no_results);

// One step of the scan over the cycle list with the log-likelihood `logl` of
// cycle `cycle` (of `last_cycle`) labelled `label`: the reference follows the
// profile into each valley; a rise of more than 1.4 above it is a new peak; a
// fall back below reference + 1.4 after a peak more than 1.3 above it (or the
// last cycle) writes " Local CYCLE LogL Peak at CYCLE:" with the peak cycle
// (I5), its label, " LogL:" (F9.2) and " Deviance:" 2 (P - R) (F8.2) to the
// main listing, only with OUTPUT_TO_FILE.
void CYCLE_PEAK_NOTE(const COMMUNICATION& ct, std::string_view stage, wp logl, i8 cycle, i8 last_cycle,
                     std::string_view label, CYCLE_PEAK_STATE& state);

}  // namespace miv
