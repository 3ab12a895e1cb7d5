// Variable-name rules, the conversion of argument-value texts into JSON
// values, the job's primary dataset description and a factor's number of
// levels: small services shared by the job standardisation, the data
// description reader and the model parser.  None of them keeps state.
// Holds CHECK_VARIABLE_NAME_VALIDITY, IS_VALID_VARIABLE_NAME, IS_RESERVED_VARIABLE_NAME,
//   IS_VECTOR_TEXT, JPTR_IS_NAMED_VALUE, VALUE_STRING_TO_JPTR, GET_PRIMARY_DATA_DESCRIPTION,
//   UPDATE_NUMBER_OF_LEVELS.
#pragma once

#include <optional>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

struct COMMUNICATION;

// The member name VALUE_STRING_TO_JPTR uses when the caller gives none.
inline constexpr std::string_view VALUE_DEFAULT_MEMBER_NAME = "TEMP_NAME";
// The absent-value marker of the job JSON.
inline constexpr std::string_view NO_VALUE_SUPPLIED = "NoValueSupplied";

// Applies the variable-name rules in order, the first failure deciding:
// not empty; at most 31 characters (trailing blanks counted); begins with a
// letter; holds none of VARIABLE_NAME_INVALID_SYMBOLS; and, when
// check_reserved [true], is not a reserved name.  Returns whether the name is
// valid.  With a handler a broken rule records the terminating error
// "<name> is invalid, variable names <reason>" (code ehc_invalid_syntax,
// routine CHECK_VARIABLE_NAME_VALIDITY); without one it is silent.
bool CHECK_VARIABLE_NAME_VALIDITY(const COMMUNICATION& ct, std::string_view name, ERROR_HANDLER* eh = nullptr,
                                  std::optional<bool> check_reserved = std::nullopt);

// The silent form with the reserved-name test on.
bool IS_VALID_VARIABLE_NAME(const COMMUNICATION& ct, std::string_view name);

// The name equals one of the reserved names trait, mu, mv, units (as the
// settings hold them; case counts, trailing blanks do not).
bool IS_RESERVED_VARIABLE_NAME(const COMMUNICATION& ct, std::string_view name);

// At least two characters, the first VEC_OPEN_BRACE and the last (at the
// length passed, blanks not trimmed) VEC_CLOSE_BRACE.
bool IS_VECTOR_TEXT(const COMMUNICATION& ct, std::string_view text);

// The node has both a member "name" and a member "value".
bool JPTR_IS_NAMED_VALUE(JSON_CORE& json, JPTR node);

// Adds the value of a text under parent with the member name [TEMP_NAME]:
// an integer, a real, or a text (with unquote [false] one pair of enclosing
// quotes removed; "nan" and "novaluesupplied" in any case become
// "NoValueSupplied").  A vector text "[a,b,...]" becomes an array, its
// elements converted the same way, nested vectors and double-quoted texts
// kept whole.  With append [false] a scalar goes into the array member of
// that name, created when parent has none.  A JSON library failure stays
// pending in `json`.
void VALUE_STRING_TO_JPTR(const COMMUNICATION& ct, JSON_CORE& json, JPTR parent, std::string_view text,
                          std::optional<std::string_view> name = std::nullopt,
                          std::optional<bool> unquote = std::nullopt, std::optional<bool> append = std::nullopt);

// The first member "dataset" of node, or null.  With found given the look-up
// is silent; without it a missing member is the terminating error "missing
// key dataset".
void GET_PRIMARY_DATA_DESCRIPTION(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, JPTR& dataset,
                                  bool* found = nullptr);

// Updates a preset count of levels from a variable's description: an integer
// "number_of_levels" of 2 or more becomes the count (below 2 the preset
// stays); without "number_of_levels" the number of "factor_labels" becomes
// the count; with neither the preset stays.  A "number_of_levels" that is not
// an integer is reported by the getter.
void UPDATE_NUMBER_OF_LEVELS(ERROR_HANDLER& eh, JSON_CORE& json, JPTR variable, i8& count);

}  // namespace miv
