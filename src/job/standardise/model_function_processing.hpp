// The model-function stage of a model part: every call of a model function
// is checked against the catalogue, its arguments completed, the calls and
// formulae nested in it processed, and (when the job is processed) the
// adjustment of its function applied.
// Holds API_PROCESS_MODEL_FUNCTIONS, API_PROCESS_MODEL_FUNCTION.
#pragma once

#include <string_view>

#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

struct COMMUNICATION;

// Walks every node below `node` (counting its children afresh on each pass)
// and processes each function-call node met, looking at a position again
// when the call there was replaced.  A node inside an interaction is walked
// with within_interaction true.  options: the model's options (may be
// detached); job: the root of the job; name: the model part.
void API_PROCESS_MODEL_FUNCTIONS(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR node,
                                 JPTR options, JPTR job, std::string_view name, bool within_function,
                                 bool within_interaction, bool full);

// One function-call node (a wrapper with "function" is handled through that
// member; a call marked "already_processed" is passed over): validated,
// arguments completed, nested calls and formula arguments processed; with
// full, the adjustment of offset, vm, dsum, at, sat, grp, the renamed
// variance functions and the spatial functions.  Every message about the
// call starts "in the function call <call as written>, ".  replaced: this
// node was replaced or taken out, so that its position must be looked at
// again.
void API_PROCESS_MODEL_FUNCTION(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR& node,
                                JPTR options, JPTR job, std::string_view name, bool within_function,
                                bool within_interaction, bool& replaced, bool full);

}  // namespace miv
