// The one-line text of a JSON node: the engine's standard layout with its
// line breaks and indentation left out, so that a member reads "name": value
// and neighbours are separated by "," alone.  Texts inside strings are
// written escaped as in every other JSON text, so a string holding a line
// break or a backslash keeps it.
// Holds JSON_ONE_LINE_TEXT.
#pragma once

#include <string>

#include "json/json_core.hpp"

namespace miv {

// The node and its subtree on one line (the node's own name is not written).
// A null node, or a pending error in json, gives "" and, for a null node,
// raises an error in json as print_to_string does.
std::string JSON_ONE_LINE_TEXT(JSON_CORE& json, JPTR node);

}  // namespace miv
