// Holds JPTR_IS_FUNCTION, JPTR_HAS_TERMS, JPTR_IS_INTERACTION, GET_FUNCTION_ARGUMENT_FROM_JPTR,
//   CONVERT_VARIANCE_FUNCTION_NAME, JOIN_NAME_AND_LEVEL (declared in job/vocabulary/term_node_tests.hpp).

#include "job/vocabulary/term_node_tests.hpp"

#include "run/communication_type.hpp"
#include "core/base/ftext.hpp"
#include "core/text/string_utilities.hpp"
#include "core/text/text_to_number.hpp"
#include "job/vocabulary/factor_names.hpp"
#include "job/vocabulary/term_nodes.hpp"
#include "job/vocabulary/variable_names.hpp"
#include "json/json_errors.hpp"

namespace miv {

namespace {
// Tells the forms of a JSON term node apart by the members it carries, and reads call arguments
// and labels. The three node tests rest on has_member, which keeps only the found flag of a
// lookup. GET_FUNCTION_ARGUMENT_FROM_JPTR unwraps a named argument, turns its value into text
// once, and converts that text into each output asked for. The last two functions work on names
// and settings alone, without the JSON tree.
bool has_member(JSON_CORE& json, JPTR node, std::string_view key) {
  bool found = false;
  json.child_named(node, key, found);
  return found;
}
}  // namespace

bool JPTR_IS_FUNCTION(JSON_CORE& json, JPTR node, std::optional<std::string_view> name) {
  if (!has_member(json, node, TN_ARGUMENTS) && !has_member(json, node, TN_FUNCTION)) return false;
  if (!name) return true;
  bool found = false;
  std::string text;
  json.get_string(node, TN_NAME, text, &found);
  return found && text_eq(text, *name);
}

bool JPTR_HAS_TERMS(JSON_CORE& json, JPTR node) { return has_member(json, node, TN_TERMS); }

bool JPTR_IS_INTERACTION(JSON_CORE& json, JPTR node) { return has_member(json, node, TN_INTERACTION); }

void GET_FUNCTION_ARGUMENT_FROM_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR arguments,
                                     i8 position, const GET_FUNCTION_ARGUMENT_ARGS& a) {
  MIV_ROUTINE(eh, "GET_FUNCTION_ARGUMENT_FROM_JPTR");
  if (a.text != nullptr) a.text->clear();
  if (a.value != nullptr) *a.value = nullptr;
  if (a.ivalue != nullptr) *a.ivalue = 0;
  if (a.rvalue != nullptr) *a.rvalue = 0.0;
  if (position < 1 || position > json.count(arguments)) return;

  JPTR value = json.child_at(arguments, position);
  if (JPTR_IS_NAMED_VALUE(json, value)) value = json.child_named(value, TN_VALUE);
  if (value == nullptr) return;
  if (a.value != nullptr) *a.value = value;
  // A caller that wants just the node leaves here, before any text is built.
  if (a.ivalue == nullptr && a.rvalue == nullptr && a.text == nullptr) return;

  std::string text;
  GET_FACNAME_FROM_JPTR(eh, ct, json, value, text);
  const std::string suffix = a.function_name ? " to " + std::string(trim_view(*a.function_name)) : std::string();
  const std::string lead = "invalid " + ORDINAL_STRING(position) + " argument supplied" + suffix;
  // The node output is already set by now, so a reported integer failure still leaves it filled,
  // with the real at 0.0 and the text empty. With reporting off, a text such as "site" leaves the
  // integer 0 and still reaches the text output.
  if (a.ivalue != nullptr) {
    i8 v = 0;
    if (!STRING_TO_INTEGER_I8B(text, v)) {
      *a.ivalue = 0;
      if (a.report_integer_errors.value_or(true)) {
        EHT_ADD_MESSAGE(eh, {.message = lead + ", was expecting an integer value", .ecode = ehc_invalid_syntax});
        return;
      }
    } else {
      *a.ivalue = v;
    }
  }
  if (a.rvalue != nullptr) {
    // Parsing into a local keeps the caller's 0.0 intact when the reading fails.
    wp v = 0.0;
    if (!STRING_TO_REAL_WP(text, v)) {
      EHT_ADD_MESSAGE(eh, {.message = lead + ", was expecting a numeric value", .ecode = ehc_invalid_syntax});
      return;
    }
    *a.rvalue = v;
  }
  if (a.text != nullptr) *a.text = text;
}

std::string CONVERT_VARIANCE_FUNCTION_NAME(std::string_view name, std::optional<bool> reverse) {
  static constexpr std::string_view forward[][2] = {
      {"cor", "coru"}, {"corv", "coruv"}, {"corh", "coruh"}, {"sfa", "fa"}, {"fa", "xfa"}};
  static constexpr std::string_view backward[][2] = {
      {"coru", "cor"}, {"coruv", "corv"}, {"coruh", "corh"}, {"fa", "sfa"}, {"xfa", "fa"}};
  // Both tables need the same number of rows, or this reference would not bind to an array the
  // loop can walk.
  const auto& table = reverse.value_or(false) ? backward : forward;
  for (const auto& row : table) {
    // Returning at the first hit stops a chain: sfa becomes fa and is not carried on to xfa by the
    // next row.
    if (text_eq(name, row[0])) return std::string(row[1]);
  }
  return trim(name);
}

std::string JOIN_NAME_AND_LEVEL(const COMMUNICATION& ct, std::string_view name, std::string_view level,
                                std::optional<i8> count) {
  if (ct.SA_LIKE || (count && *count < 2)) return trim(name);
  const std::size_t b = level.find_first_not_of(' ');
  // The npos test is needed because substr(npos) would throw. A blank level therefore gives the
  // name followed by the bare separator, and " 3 " gives "3".
  const std::string_view lv = b == std::string_view::npos ? std::string_view() : trim_view(level.substr(b));
  return trim(name) + ct.LEVEL_SEP_SYMBOL + std::string(lv);
}

}  // namespace miv
