// Model-function terms of the JSON job (calls such as lin(x) or ar1(row)).
#pragma once

#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "job/model_term_context.hpp"
#include "json/json_core.hpp"

namespace miv {

struct COMMUNICATION;

// The factor that a function term describes, appended to the factor list;
// `part` names the model part ("response" for a response).  Not available in
// this build: records the terminating error "model term <name> is not
// available in this build" (code ehc_not_implemented); K and the level
// counter become 0.
void ADD_FUNCTION_FROM_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, std::string_view part, JSON_CORE& json,
                            JPTR node, i8& K, MODEL_TERM_CONTEXT& c, i8* RECURSE_LVL = nullptr);

}  // namespace miv
