// Starting values and constraint codes that model terms of the JSON job carry.
// Holds SAVE_INITIAL_VALUES, GET_GMCSTR.
#pragma once

#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

struct COMMUNICATION;
struct INITIAL_VALUES;
struct USER_DATASET_STORE;

// When the first argument of the function node is an object, adds one entry
// to the table named by the user-facing name of the term's top-level term
// (none: nothing is added) and by `term_name`, filled from the argument's
// "values", "coord" (real lists; a user-dataset variable may supply them),
// "use", "ps_constraints", "eq_constraints", "subsection" and "sing"; an
// entry that ends up holding nothing is dropped again.
void SAVE_INITIAL_VALUES(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR function_node,
                         std::string_view term_name, INITIAL_VALUES& table, const USER_DATASET_STORE* udst);

// The constraint code of a term from its member "ps_constraints": one letter
// P Z U F C S B H gives 1 ... 8; any other text of at most one character
// (lower case and empty included) is the terminating error "<text> is not a
// valid value for a constraint code" with code 0; no member (a term given as
// a plain text has none), or a text of two or more characters, gives 1.  A
// value that cannot be read leaves the code as it was.
void GET_GMCSTR(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, i8& code);

}  // namespace miv
