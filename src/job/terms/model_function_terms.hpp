// Model-function terms of the JSON job (calls such as lin(x), ar1(row),
// fa2(site), at(site) or and(a, 0.5)).
// Holds ADD_FUNCTION_FROM_JPTR.
#pragma once

#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "job/terms/model_term_context.hpp"
#include "json/json_core.hpp"

namespace miv {

struct COMMUNICATION;

// The factor entry of a function term; `part` names the model part
// ("response" for a response).  K is the entry (0 when none was found or
// made).  The term's user-facing name (facname) names the entry; an existing
// entry of that name is returned as it is.  Arguments that are themselves
// calls or interactions, or that name no factor yet, are added first (from
// the inside out).  The name is read, in this order, as a structure keyword
// (an entry of kind -40 with its code and order), "zero" (kind -39) or a
// model function (completed by NEW_MI_NEXTFACT; out() here).  at() and
// sat() over several levels build one entry per call: the level counter
// gives the level to build and returns the next one, 0 after the last.
// Every message recorded meanwhile carries the prefix "when processing
// <facname>, ", which is cleared on the way out.  Errors terminate.
void ADD_FUNCTION_FROM_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, std::string_view part, JSON_CORE& json,
                            JPTR node, i8& K, MODEL_TERM_CONTEXT& c, i8* RECURSE_LVL = nullptr);

}  // namespace miv
