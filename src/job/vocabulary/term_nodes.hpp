// The node forms of model terms in the standardised job, as member and node
// names shared by every writer and reader.
//
//   model part         {"terms": [term, ...]}
//   variable term      a string (a number as an interaction factor or a
//                      value, an array for a vector text); node name
//                      "term_name" unless the writer is given another
//   function term      {"name": <text>, "arguments": [argument, ...]},
//                      node name "function" ("family", "value")
//   linked term        {"linked": [term, ...]}  (a call of str)
//   interaction        {"interaction": [factor, ...]}, node name "TEMP_NAME"
//   dropped term       an interaction with "drop": true after
//                      "interaction", or {"term_name"|"function": node,
//                      "drop": true}
//   named argument     {"name": <text>, "value": node}, node name "TEMP_NAME"
//   positional argument the value node itself, node name "value"
//   dsum formula       {"terms": [...]} as the first argument of dsum in a
//                      model part
//
// Readers tell the forms apart by their members: "arguments" or "function"
// (function), "interaction", "terms", "name" with "value" (named argument),
// "linked", and the logical "drop" (absent reads as false).
#pragma once

#include <string_view>

namespace miv {

// Members
inline constexpr std::string_view TN_TERMS = "terms";
inline constexpr std::string_view TN_NAME = "name";
inline constexpr std::string_view TN_ARGUMENTS = "arguments";
inline constexpr std::string_view TN_LINKED = "linked";
inline constexpr std::string_view TN_INTERACTION = "interaction";
inline constexpr std::string_view TN_DROP = "drop";
inline constexpr std::string_view TN_SUBMODEL = "submodel";
inline constexpr std::string_view TN_TERM_NAME = "term_name";
inline constexpr std::string_view TN_FUNCTION = "function";
inline constexpr std::string_view TN_VALUE = "value";
inline constexpr std::string_view TN_USER_FACING_FACTOR_NAME = "user_facing_factor_name";
inline constexpr std::string_view TN_ALREADY_PROCESSED = "already_processed";
inline constexpr std::string_view TN_SUPPLIED = "supplied";
inline constexpr std::string_view TN_DROP_FROM_FACNAME = "drop_from_facname";

// Node names given by the writers
inline constexpr std::string_view TN_TEMP_NAME = "TEMP_NAME";
inline constexpr std::string_view TN_FAMILY = "family";

// The model parts
inline constexpr std::string_view MODEL_PART_NAMES[] = {"response", "fixed", "random", "sparse", "residual"};

inline bool is_model_part_name(std::string_view name) {
  for (std::string_view p : MODEL_PART_NAMES) {
    if (p == name) return true;
  }
  return false;
}

}  // namespace miv
