// Formula and function-call texts of the job to term nodes (see
// term_nodes.hpp for the forms).
// Holds API_EXPAND_FORMULA_STRING, API_FORMULA_STRING_TO_JPTR,
//   API_ADD_INTERACTION_OR_TERM_TO_JSON, API_ADD_TERM_TO_JSON, API_FUNCTION_STRING_TO_JPTR,
//   SPLIT_ARGUMENT_NAME_VALUE.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/containers/string_array_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

struct COMMUNICATION;

// When `node` is a string holding formula text, puts in its place a node
// named `name` that holds the terms: an object with the array "terms" when
// as_object [true], else an array of term nodes; `node` then designates it
// and expanded is true.  After a failure the string node stays.  A node that
// is not a string is left alone.
void API_EXPAND_FORMULA_STRING(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR& node,
                               std::string_view name, std::optional<bool> as_object = std::nullopt,
                               bool* expanded = nullptr);

// Standardises a formula text and writes its terms below `target`:
//   name "linked": into a new array "linked" of target;
//   otherwise into the array "terms" (for a model-part name) or `name`;
//   with as_object [true for a model-part name] that array lies in the
//   member object `name` of target; without it target itself receives the
//   terms when it is an array.  Existing arrays and objects are reused.
// In "fixed", "1" becomes the intercept and "-1" the dropped intercept; any
// other number as a term is "unexpected numeric value in model definition",
// after which no further term is read.  A term with an invalid name is
// reported and the remaining terms are still written.
void API_FORMULA_STRING_TO_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR target,
                                std::string_view text, std::string_view name,
                                std::optional<bool> as_object = std::nullopt);

// Adds term `index` (from 1) of `terms` to parent: a plain factor, an
// interaction, or either dropped (a leading "-" on a text that is not a
// number).  Objects made here are named node_name [TEMP_NAME].
void API_ADD_INTERACTION_OR_TERM_TO_JSON(ERROR_HANDLER& eh, const COMMUNICATION& ct, const STRING_ARRAY& terms,
                                         i8 index, JSON_CORE& json, JPTR parent, std::string_view name,
                                         std::optional<std::string_view> node_name = std::nullopt);

// Adds one factor text to parent: a function node for a call, else its value
// (under node_name [term_name]), checked as a variable name (reserved names
// allowed) unless it is a number, a quoted text or a vector text.
void API_ADD_TERM_TO_JSON(ERROR_HANDLER& eh, const COMMUNICATION& ct, std::string_view text, JSON_CORE& json,
                          JPTR parent, std::string_view name, std::optional<std::string_view> node_name = std::nullopt);

// Makes the detached function node of a call text, named node_name
// [function]: {"name", "arguments"}, or {"linked"} for str.  Named arguments
// become {"name", "value"}; a value that is a call recurses; the first
// argument of dsum is a formula of the part `name`, and the last "|" of a
// dsum call separates it from the next argument.  A text that is no call is
// "<text> is not a function, there are no opening and / or closing
// parenthesis" and `node` stays empty; an argument value that is empty or of
// more than one blank-separated piece is "invalid argument to <function>".
void API_FUNCTION_STRING_TO_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, std::string_view text,
                                 JSON_CORE& json, JSON_OWNED& node, std::string_view name,
                                 std::optional<std::string_view> node_name = std::nullopt);

// Splits "name = value" when the text before the first "=" is a valid
// variable name (silent test, reserved names refused): arg_name gets the name
// and arg_text the value, both without surrounding blanks.  Otherwise
// arg_name is empty and arg_text unchanged ("=x" gives the value x).
void SPLIT_ARGUMENT_NAME_VALUE(const COMMUNICATION& ct, std::string& arg_name, std::string& arg_text);

}  // namespace miv
