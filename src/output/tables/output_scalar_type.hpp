// Named scalar results handed back to the host beside the tables, and the
// value-type codes shared with table columns and model-function arguments.
//
// A scalar holds one integer, real, text or JSON text.  Only the value field
// that matches `type` carries the value; setting a value never clears the
// other value fields.
// Holds OST_SET, OST_TYPE_NAME, OST_TYPE_FROM_NAME, OST_ADD_VALUE_TO_JPTR, OST_ADD_TO_JPTR,
//   OST_TO_JSTR, OST_VALUE_TO_JSTR, OST_DUMP.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

// ---------------------------------------------------------------------------
// Value-type codes
inline constexpr i8 ot_col_type_unknown = 0;
inline constexpr i8 ot_col_type_integer = 1;
inline constexpr i8 ot_col_type_real = 2;
inline constexpr i8 ot_col_type_string = 3;
inline constexpr i8 ot_col_type_logical = 4;
inline constexpr i8 ot_col_type_json = 5;

// Enumerator names (written into JSON and read back) and plain words, by code.
inline constexpr std::array<std::string_view, 6> OT_COL_TYPE_NAMES = {
    "ot_col_type_unknown", "ot_col_type_integer", "ot_col_type_real",
    "ot_col_type_string",  "ot_col_type_logical", "ot_col_type_json"};
inline constexpr std::array<std::string_view, 6> OT_COL_TYPE_WORDS = {
    "unknown", "integer", "real", "string", "logical", "JSON"};

// The name given to a code that names nothing, in every name table of the
// output records.
inline constexpr std::string_view UNKNOWN_NAME = "<UNKNOWN>";

// ---------------------------------------------------------------------------
// The scalar record

struct OUTPUT_SCALAR {
  std::optional<std::string> name;  // the scalar's ID; unset in a new scalar
  i8 type = ot_col_type_unknown;
  wp rval = 0.0;                    // value when type is real
  i8 ival = 0;                      // value when type is integer
  std::optional<std::string> sval;  // value when type is string or JSON text
};

// One owned scalar; the output store keeps a list of these.
struct P_OUTPUT_SCALAR {
  std::unique_ptr<OUTPUT_SCALAR> p;
};

// Sets the name (whole, untrimmed) and the first value given, in the order
// real, integer, text, with the matching type; a given type code then
// overrides the type (a JSON text is saved as text plus ot_col_type_json).
// Without any value the type becomes 0 and the value fields keep what they
// held.  Records nothing.
void OST_SET(OUTPUT_SCALAR& scalar, std::string_view name, std::optional<wp> rval = std::nullopt,
             std::optional<i8> ival = std::nullopt,
             std::optional<std::string_view> sval = std::nullopt,
             std::optional<i8> type = std::nullopt);

// The name of a type code: the enumerator name, or with plain (default false)
// the plain word; "<UNKNOWN>" outside 0..5.  with_code defaults to the
// opposite of plain and appends " (" code ")".
std::string OST_TYPE_NAME(i8 code, std::optional<bool> with_code = std::nullopt,
                          std::optional<bool> plain = std::nullopt);

// The code of an enumerator name of codes 1..5 (exact, case-sensitive,
// trailing blanks ignored); 0 for any other text.
i8 OST_TYPE_FROM_NAME(std::string_view name);

// ---------------------------------------------------------------------------
// JSON forms

// Adds the value alone as one member of parent, named member_name (default
// the scalar's name): a JSON integer, real or string, or for a JSON scalar
// the JSON its text holds (a text that holds none goes in as a string).  Any
// other type adds nothing and records the internal message "unexpected
// scalar type: " and the type's name.
void OST_ADD_VALUE_TO_JPTR(const OUTPUT_SCALAR& scalar, ERROR_HANDLER& eh, JSON_CORE& json,
                           JPTR parent,
                           std::optional<std::string_view> member_name = std::nullopt);

// Adds the scalar as an object named after it holding "type" (the bare
// enumerator name) and, with value (default false), "value" for the types
// integer, real, string and JSON (its JSON as OST_ADD_VALUE_TO_JPTR adds it).  The first form adds it as the last member
// of parent; the second adds it to root when root holds a node and otherwise
// makes it the root.  Both return the new object (null on failure).
JPTR OST_ADD_TO_JPTR(const OUTPUT_SCALAR& scalar, ERROR_HANDLER& eh, JSON_CORE& json, JPTR parent,
                     std::optional<bool> value = std::nullopt);
JPTR OST_ADD_TO_JPTR(const OUTPUT_SCALAR& scalar, ERROR_HANDLER& eh, JSON_CORE& json,
                     JSON_OWNED& root, std::optional<bool> value = std::nullopt);

// The scalar's object as one line of JSON text, such as
//   {"type": "ot_col_type_real","value": 1.5}
// without the scalar's name.  Texts inside keep their line breaks and
// backslashes (escaped as in any JSON string).
std::string OST_TO_JSTR(const OUTPUT_SCALAR& scalar, ERROR_HANDLER& eh,
                        std::optional<bool> value = std::nullopt);

// An object with the one member named after the scalar holding its value, in
// the standard layout over several lines; "{}" when the type has no value.
std::string OST_VALUE_TO_JSTR(const OUTPUT_SCALAR& scalar, ERROR_HANDLER& eh);

// Diagnostic dump on standard output at the indent level (default 0):
// "NAME", "TYPE" and, by type, "IVAL", "RVAL" or "SVAL"; framed by
// " label..." and " ...label" when a label is given.
void OST_DUMP(const OUTPUT_SCALAR& scalar, std::optional<i8> indent = std::nullopt,
              std::optional<std::string_view> label = std::nullopt);

}  // namespace miv
