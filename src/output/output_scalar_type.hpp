// Named scalar results handed back to the host beside the tables, and the
// value-type codes shared with table columns and model-function arguments.
//
// A scalar holds one integer, real, text or JSON text.  Only the value field
// that matches `type` carries the value; setting a value never clears the
// other value fields.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"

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

}  // namespace miv
