// Taking the text of a data transformation apart and reading its arguments.
//
// A transformation is written as one short text: a target part, an operator
// and a value ("V3<=5", "D>2", "M-9", "DV0"), or a keyword followed by its
// arguments ("SIN 12", "SET 1 2 3").  The routines here hold no state.
// Holds SPLIT_TRANS_STRING, L_GET_TRANS_VALUE, L_GET_TRANS_ARRAY.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/string_array_type.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// The operator characters, in this order: + = - * / ^ < > ' and the blank.
inline constexpr std::string_view TRANSFORMATION_TOKEN_CHARACTERS = "+=-*/^<>' ";

// Splits a text into name, operator and value (all three emptied first).
// The name is the text before the first operator character; the operator
// runs from there up to, not including, the next "+", "-" or other
// character; the value is the rest.  An operator at the end of the text
// leaves the value empty; a text without an operator character is all name.
// With the sign rule (default on): a text without operator characters that is
// one character, or "DV", followed by a number splits into that prefix and
// the number; and when the name is one character or "DV", a "+" or "-"
// operator before a number, or a final "*", moves into the value ("D-5" gives
// D, no operator, -5; "D*" gives D and "*").  Never fails.
void SPLIT_TRANS_STRING(std::string_view text, std::string& name, std::string& op, std::string& value,
                        std::optional<bool> sign_rule = std::nullopt);

struct L_GET_TRANS_VALUE_ARGS {
  std::optional<wp> default_value;  // taken when no argument is given
  bool* used_default = nullptr;     // true only when the default was taken
  // Names whose 1-based position stands for a value that is not a number;
  // only the first count of them are searched.
  std::optional<i8> count;
  std::optional<std::span<const std::string>> names;
};

// Reads the single argument (word 2) of a function transformation whose
// keyword is word 1; variable names the variable being made, for messages.
// The value is 0 unless set.  Errors (code 6, terminating): no argument and
// no default; more than one argument; a word that is neither a number nor,
// with names, one of the names.
void L_GET_TRANS_VALUE(ERROR_HANDLER& eh, std::string_view variable, wp& value, const STRING_ARRAY& words,
                       const L_GET_TRANS_VALUE_ARGS& a = {});

// Appends the arguments (words 2 ...) to the list as one group: their count
// n, then the n values.  p is the position of the last element in use and
// advances past the group; the list grows as needed, contents kept.  With
// expected given, exactly that many arguments are required.  Errors (code 6,
// terminating): no argument, a count other than expected, a word that is not
// a number (the group is then left as far as it was filled).
void L_GET_TRANS_ARRAY(ERROR_HANDLER& eh, std::string_view variable, i8& p, fvector<wp>& list,
                       const STRING_ARRAY& words, std::optional<i8> expected = std::nullopt);

}  // namespace miv
