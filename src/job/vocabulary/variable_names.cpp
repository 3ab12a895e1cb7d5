// Holds CHECK_VARIABLE_NAME_VALIDITY, IS_VALID_VARIABLE_NAME, IS_RESERVED_VARIABLE_NAME,
//   IS_VECTOR_TEXT, JPTR_IS_NAMED_VALUE, VALUE_STRING_TO_JPTR, GET_PRIMARY_DATA_DESCRIPTION,
//   UPDATE_NUMBER_OF_LEVELS (declared in job/vocabulary/variable_names.hpp).

#include "job/vocabulary/variable_names.hpp"

#include <string>

#include "run/communication_type.hpp"
#include "core/base/ftext.hpp"
#include "core/containers/split_string.hpp"
#include "core/text/string_utilities.hpp"
#include "core/text/text_to_number.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"

namespace miv {

namespace {
// The limit is also written out in the message text below, so both must change together.
constexpr std::size_t MAX_VARIABLE_NAME_LENGTH = 31;

// Compares plain ranges, so the result does not depend on the locale and accented letters do not
// count.
bool is_ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Gives a blank for an empty setting, since front() must not be called on an empty string.
char first_char(const std::string& s) noexcept { return s.empty() ? ' ' : s.front(); }
}  // namespace

bool CHECK_VARIABLE_NAME_VALIDITY(const COMMUNICATION& ct, std::string_view name, ERROR_HANDLER* eh,
                                  std::optional<bool> check_reserved) {
  // The chain stops at the first broken rule, and the test for an empty name must stay ahead of
  // the one that calls name.front(). The final else is the sole way to return true.
  std::string reason;
  if (name.empty()) {
    reason = "null string is not a valid name";
  } else if (name.size() > MAX_VARIABLE_NAME_LENGTH) {
    reason = "must be <= 31 characters long";
  } else if (!is_ascii_letter(name.front())) {
    reason = "must begin with a character";
  } else if (trim_view(name).find_first_of(ct.VARIABLE_NAME_INVALID_SYMBOLS) != std::string_view::npos) {
    // Trailing blanks are trimmed before the search, so a blank among the invalid symbols would
    // match inside a name but not in its padding.
    reason = "must not contain any of the following symbols: " + ct.VARIABLE_NAME_INVALID_SYMBOLS;
  } else if (check_reserved.value_or(true) && IS_RESERVED_VARIABLE_NAME(ct, name)) {
    reason = "may not be one of the following reserved words: " + ct.VARIABLE_NAME_TRAIT + ", " +
             ct.VARIABLE_NAME_MU + ", " + ct.VARIABLE_NAME_MV + " or " + ct.VARIABLE_NAME_UNITS;
  } else {
    return true;
  }
  if (eh != nullptr) {
    EHT_ADD_MESSAGE(*eh, {.message = trim(name) + " is invalid, variable names " + reason,
                          .ecode = ehc_invalid_syntax,
                          .routine = "CHECK_VARIABLE_NAME_VALIDITY"});
  }
  return false;
}

bool IS_VALID_VARIABLE_NAME(const COMMUNICATION& ct, std::string_view name) {
  // Passing no handler keeps a broken rule silent, and the omitted last argument turns the
  // reserved-word test on.
  return CHECK_VARIABLE_NAME_VALIDITY(ct, name);
}

bool IS_RESERVED_VARIABLE_NAME(const COMMUNICATION& ct, std::string_view name) {
  return text_eq(name, ct.VARIABLE_NAME_TRAIT) || text_eq(name, ct.VARIABLE_NAME_MU) ||
         text_eq(name, ct.VARIABLE_NAME_MV) || text_eq(name, ct.VARIABLE_NAME_UNITS);
}

bool IS_VECTOR_TEXT(const COMMUNICATION& ct, std::string_view text) {
  // The minimum of two characters makes the opening and closing brace two separate characters; a
  // lone brace is not a vector.
  return text.size() >= 2 && text.front() == first_char(ct.VEC_OPEN_BRACE) &&
         text.back() == first_char(ct.VEC_CLOSE_BRACE);
}

bool JPTR_IS_NAMED_VALUE(JSON_CORE& json, JPTR node) {
  bool found = false;
  json.child_named(node, "name", found);
  if (!found) return false;
  // found can be used again because child_named resets it on entry. A node that is not an object
  // fails at the first look-up.
  json.child_named(node, "value", found);
  return found;
}

void VALUE_STRING_TO_JPTR(const COMMUNICATION& ct, JSON_CORE& json, JPTR parent, std::string_view text,
                          std::optional<std::string_view> name, std::optional<bool> unquote,
                          std::optional<bool> append) {
  const std::string member(name.value_or(VALUE_DEFAULT_MEMBER_NAME));
  i8 ivalue = 0;
  wp rvalue = 0.0;
  std::string svalue;
  i8 kind = 0;
  // The branches below read the kind as 1 for an integer held in ivalue, 2 for a real held in
  // rvalue, and anything else as text held in svalue.
  CLASSIFY_VALUE_STRING(text, ivalue, rvalue, svalue, kind);

  if (kind == 3 && IS_VECTOR_TEXT(ct, svalue)) {
    STRING_ARRAY pieces;
    // Opening and closing marks correspond by position: the quote closes a quote, and the vector
    // brace closes a vector brace. Separators between such a pair do not split.
    const std::string opening = "\"" + ct.VEC_OPEN_BRACE.substr(0, 1);
    const std::string closing = "\"" + ct.VEC_CLOSE_BRACE.substr(0, 1);
    // The outer braces are cut off first. With square brackets and commas, [1,[2,3]] is split as
    // 1,[2,3] into the pieces 1 and [2,3], and the second becomes a nested array in the recursion.
    SPLIT_STRING(pieces, std::string_view(svalue).substr(1, svalue.size() - 2),
                 {.delimiters = ct.VEC_VAL_SEP, .opening = opening, .closing = closing});
    const JPTR array = json.add_array(parent, member);
    for (i8 i = 1; i <= pieces.SAT_SIZE(); ++i) {
      // append must be off here, because a look-up by name in an array finds nothing and each
      // element would then get an array of its own.
      VALUE_STRING_TO_JPTR(ct, json, array, pieces.element(i).view(), member, unquote, false);
    }
    return;
  }

  JPTR target = parent;
  if (append.value_or(false)) {
    bool found = false;
    // Two calls with append, the same name and the values 1 and 2 thus give one array [1,2]. If
    // the member exists but is a scalar, the add below leaves an error pending in json.
    target = json.child_named(parent, member, found);
    if (!found) target = json.add_array(parent, member);
  }
  if (kind == 1) {
    json.add_integer(target, member, ivalue);
  } else if (kind == 2) {
    json.add_real(target, member, rvalue);
  } else {
    // Unquoting comes before the comparison, so a quoted nan also turns into the marker when
    // unquote is on. The upper-case copy serves the comparison alone; other texts keep their case.
    if (unquote.value_or(false)) UNQUOTE_STRING(svalue);
    std::string upper = trim(svalue);
    TO_UPPER(upper);
    if (upper == "NAN" || upper == "NOVALUESUPPLIED") svalue = std::string(NO_VALUE_SUPPLIED);
    json.add_string(target, member, trim(svalue));
  }
}

void GET_PRIMARY_DATA_DESCRIPTION(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, JPTR& dataset, bool* found) {
  MIV_ROUTINE(eh, "GET_PRIMARY_DATA_DESCRIPTION");
  bool present = false;
  dataset = json.child_named(node, "dataset", present);
  if (!present) {
    dataset = nullptr;
    // The caller's wish for found decides between a silent null and a reported error.
    if (found == nullptr) {
      REPORT_JSON_ERROR(eh, {.key = "dataset", .kind = JSON_REPORT_MISSING_KEY, .json = &json, .jptr = node});
    }
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
  if (found != nullptr) *found = present;
}

void UPDATE_NUMBER_OF_LEVELS(ERROR_HANDLER& eh, JSON_CORE& json, JPTR variable, i8& count) {
  MIV_ROUTINE(eh, "UPDATE_NUMBER_OF_LEVELS");
  bool present = false;
  i8 levels = 0;
  GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, variable, "number_of_levels", levels, {.found = &present});
  if (present) {
    // With the value 1 the preset count stays, and factor_labels is not consulted, because the
    // mere presence of number_of_levels decides the branch. After a failed read the terminate test
    // keeps levels from being used.
    if (!eh.terminate && levels >= 2) count = levels;
  } else {
    bool labelled = false;
    const JPTR labels = json.child_named(variable, "factor_labels", labelled);
    // One label leaves the preset count, as a "number_of_levels" of 1 does:
    // a factor with one label stays a factor.  (No label at all is the count
    // 0, which the caller refuses.)
    if (labelled && json.count(labels) != 1) count = json.count(labels);
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
