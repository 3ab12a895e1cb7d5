// Tests of a term node's form, reading the n-th argument of a function call,
// the two forms of variance-function names, and name-and-level labels.
// Holds JPTR_IS_FUNCTION, JPTR_HAS_TERMS, JPTR_IS_INTERACTION, GET_FUNCTION_ARGUMENT_FROM_JPTR,
//   CONVERT_VARIANCE_FUNCTION_NAME, JOIN_NAME_AND_LEVEL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

struct COMMUNICATION;

// The node has "arguments" or "function"; with a name, its member "name"
// must also read as that text (a node without "name" then gives false).
bool JPTR_IS_FUNCTION(JSON_CORE& json, JPTR node, std::optional<std::string_view> name = std::nullopt);
// The node has "terms" (a formula given as a list of terms).
bool JPTR_HAS_TERMS(JSON_CORE& json, JPTR node);
// The node has "interaction".
bool JPTR_IS_INTERACTION(JSON_CORE& json, JPTR node);

// Outputs of GET_FUNCTION_ARGUMENT_FROM_JPTR; each is filled only when given.
struct GET_FUNCTION_ARGUMENT_ARGS {
  std::optional<std::string_view> function_name;  // named in the messages, after " to "
  JPTR* value = nullptr;                          // the argument's value node
  i8* ivalue = nullptr;
  wp* rvalue = nullptr;
  std::string* text = nullptr;                    // the value's user-facing name
  std::optional<bool> report_integer_errors;      // [true]
};

// Reads argument `position` (from 1) of a call's "arguments" array.  Every
// output given is cleared first; a position outside the list leaves them so,
// silently.  A named argument is read through its "value".  The text is the
// value's user-facing name; the integer, the real and the text are filled in
// that order, a failed reading stopping the chain with
//   "invalid <ordinal> argument supplied[ to <fn>], was expecting an integer value"
//   (only when report_integer_errors; otherwise the integer stays 0 and the
//   chain goes on), or "..., was expecting a numeric value".
void GET_FUNCTION_ARGUMENT_FROM_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR arguments,
                                     i8 position, const GET_FUNCTION_ARGUMENT_ARGS& a = {});

// cor -> coru, corv -> coruv, corh -> coruh, sfa -> fa, fa -> xfa, and back
// with reverse [false]; the first match only; other names unchanged.
std::string CONVERT_VARIANCE_FUNCTION_NAME(std::string_view name, std::optional<bool> reverse = std::nullopt);

// name + LEVEL_SEP_SYMBOL + level ("site_3"); the name alone when SA_LIKE is
// set or a count below 2 is given.
std::string JOIN_NAME_AND_LEVEL(const COMMUNICATION& ct, std::string_view name, std::string_view level,
                                std::optional<i8> count = std::nullopt);

}  // namespace miv
