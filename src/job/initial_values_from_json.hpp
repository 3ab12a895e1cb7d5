// Starting values and constraint codes that model terms of the JSON job carry.
#pragma once

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

// The constraint code of a term from its member "ps_constraints": one letter
// P Z U F C S B H gives 1 ... 8; any other text of at most one character
// (lower case and empty included) is the terminating error "<text> is not a
// valid value for a constraint code" with code 0; no member (a term given as
// a plain text has none), or a text of two or more characters, gives 1.  A
// value that cannot be read leaves the code as it was.
void GET_GMCSTR(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, i8& code);

}  // namespace miv
