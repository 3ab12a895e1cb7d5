// Formula standardisation: a model formula text becomes its canonical text,
// the fully expanded terms joined by the add symbol.  Blanks are normalised,
// a dropped term is marked by the add symbol followed by the drop symbol,
// bracketed sums and crossings are expanded (expand_formula), and the
// factorial and nested operators are expanded into their terms:
// "a*b" -> "a+b+a:b", "a/b" -> "a+a:b", "a - 1" -> "a+-1".
// Holds STANDARDISE_FORMULA_STRING, REPORT_FORMULA_ERROR, ADD_FACTOR_COMBINATIONS.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

struct COMMUNICATION;
struct TEXT_LINE;

// The canonical text of a formula (empty for a blank formula).  Failures,
// each terminating, leave the result as said:
//   a last element that is a lone operator other than ")": "incomplete term
//     in the model statement" about that operator, with the formula (or the
//     line's text); the result is empty;
//   a nested term of more than two parts: "invalid nested term in the model"
//     about the term; the result is the text before the terms were expanded;
//   an expansion error (expand_formula): "*** Error in formula ***".
// `line`, when given, names the statement line in the messages.
void STANDARDISE_FORMULA_STRING(ERROR_HANDLER& eh, const COMMUNICATION& ct, std::string_view formula,
                                std::string& result, const TEXT_LINE* line = nullptr);

// Optional arguments of REPORT_FORMULA_ERROR, in the routine's order.
struct REPORT_FORMULA_ERROR_ARGS {
  std::optional<std::string> message;
  std::optional<std::string> second_message;
  const TEXT_LINE* line = nullptr;
  std::optional<std::string> subject;
  std::optional<std::string> routine;
  std::optional<i8> code;  // [ehc_invalid_syntax]
  std::optional<i8> etype;
  std::optional<bool> terminate;
  std::optional<i8> value;
  std::optional<std::string> extra;
};

// Records a formula error: the message (with the second one as a
// continuation line), then the continuation "issue occurred trying to process
// <subject>[ on line <label>]" (or "... process line <label>" with a line and
// no subject), then a continuation with the line's text, or else with the
// extra text.
void REPORT_FORMULA_ERROR(ERROR_HANDLER& eh, const REPORT_FORMULA_ERROR_ARGS& a = {});

// Appends to `text` every combination of k of the factors, chosen in
// increasing position from `start` (1-based) on, each joined by the
// interaction symbol after `prefix`; terms are separated by the add symbol.
// Called with level 1, start 1 and an empty prefix.
void ADD_FACTOR_COMBINATIONS(const COMMUNICATION& ct, const std::vector<std::string>& factors, std::string& text,
                             i8 k, i8 level, i8 start, std::string_view prefix);

}  // namespace miv
