// Factors named in the job JSON by number or by name, and the response part
// of the model kept among the results.
// Holds GET_FACTOR_ID_FROM_JPTR, STORE_BASIC_MODEL_INFO.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

struct COMMUNICATION;
struct OUTPUT_TABLE_STORE;

// Optional arguments of GET_FACTOR_ID_FROM_JPTR, in the routine's order.
struct GET_FACTOR_ID_ARGS {
  std::optional<std::string_view> key;       // read node.key; absent: the node itself
  bool* found = nullptr;                     // out: a factor was named; asking for it silences the errors
  std::optional<bool> required;              // [false] a missing key is an error
  bool* numeric = nullptr;                   // out: the value was read as a number
  std::optional<std::string> default_text;   // stands for "NoValueSupplied"
};

// The factor number that a JSON value names: a text that reads as an integer
// is the number itself (0 and negative numbers included; one above nfact is
// a factor not found); any other text is
// standardised as a formula and looked up among the first nfact names.  The
// number is 0 when the key is missing or the name unknown.  Without `found`,
// an unknown name is the terminating error "unable to find a factor called
// <name>", and a missing key that is required "unable to read value" (both
// invalid values, kind 1007).
void GET_FACTOR_ID_FROM_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR node, i8 nfact,
                             const fixed_text_vector& FACTOR, i8& id, const GET_FACTOR_ID_ARGS& a = {});

// Keeps the model's response node, whole, as the JSON scalar "INFO_RESPONSE".
void STORE_BASIC_MODEL_INFO(ERROR_HANDLER& eh, OUTPUT_TABLE_STORE& store, JSON_CORE& json, JPTR response);

}  // namespace miv
