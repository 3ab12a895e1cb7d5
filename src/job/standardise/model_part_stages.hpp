// The three stages every model part goes through: formula text to term
// nodes, model functions, duplicate terms.
// Holds API_EXPAND_MODEL_PARTS, API_EXPAND_MODEL_PART.
#pragma once

#include <string_view>

#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

struct COMMUNICATION;

// The three stages on one part, stopping at the first terminating message.
// part follows the node when it is replaced.  within_function and
// within_interaction go to the model-function stage.
void API_EXPAND_MODEL_PARTS(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR& part,
                            JPTR options, JPTR job, std::string_view name, bool within_function,
                            bool within_interaction, bool full);

// The formula stage of one part, and two rules for a part given as text: a
// "fixed" part gets the intercept VARIABLE_NAME_MU as its first term unless
// a string term is that name or VARIABLE_NAME_TRAIT; a "response" part of
// one term becomes that term.  A fixed or response text without terms is
// the internal message "not expecting to get here with no terms".
void API_EXPAND_MODEL_PART(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR& part,
                           std::string_view name);

}  // namespace miv
