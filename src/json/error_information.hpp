// The JSON form of an error handler's messages: the ERROR_INFORMATION output
// and the members of the monitor's "einfo" message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

// With a key, adds an object of that name under parent holding the handler's
// state; without one, adds the members straight into parent.  A handler
// without messages adds nothing.
void EHT_ADD_TO_JPTR(const ERROR_HANDLER& eh, JSON_CORE& json, JPTR parent,
                     std::optional<std::string_view> key = std::nullopt);

// {"error_information": {...}}, or {} when the handler holds no message.
std::string EHT_TO_JSTR(const ERROR_HANDLER& eh);

// One object in the array holding the message's members.
void EMT_ADD_TO_JPTR(const ERROR_MESSAGE& m, JSON_CORE& json, JPTR array);

// An array of the routine names, outermost first; nothing for an empty stack.
void EST_ADD_TO_JPTR(const ERROR_STACK& st, JSON_CORE& json, JPTR parent, std::string_view key);

}  // namespace miv
