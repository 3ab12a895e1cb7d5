// Holds OST_SET, OST_TYPE_NAME, OST_TYPE_FROM_NAME, OST_ADD_VALUE_TO_JPTR, OST_ADD_TO_JPTR,
//   OST_TO_JSTR, OST_VALUE_TO_JSTR, OST_DUMP (declared in output/tables/output_scalar_type.hpp).

#include "output/tables/output_scalar_type.hpp"

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {

// Fills a named scalar and translates value-type codes to names and back. The value given decides
// the type code, which doubles as the index into the name tables, so their order must follow the
// ot_col_type constants.
void OST_SET(OUTPUT_SCALAR& scalar, std::string_view name, std::optional<wp> rval,
             std::optional<i8> ival, std::optional<std::string_view> sval, std::optional<i8> type) {
  scalar.name.emplace(name);
  scalar.type = ot_col_type_unknown;
  if (rval) {
    scalar.rval = *rval;
    scalar.type = ot_col_type_real;
  } else if (ival) {
    scalar.ival = *ival;
    scalar.type = ot_col_type_integer;
  } else if (sval) {
    scalar.sval.emplace(*sval);
    scalar.type = ot_col_type_string;
  }
  // Comes last so that it wins: a text given with type 5 is first typed 3, then 5.
  if (type) scalar.type = *type;
}

std::string OST_TYPE_NAME(i8 code, std::optional<bool> with_code, std::optional<bool> plain) {
  const bool use_plain = plain.value_or(false);
  // Code 2 gives "ot_col_type_real (2)" by default and "real" with plain; plain and with_code both
  // true give "real (2)".
  const bool use_code = with_code.value_or(!use_plain);
  std::string r;
  if (code >= 0 && code < static_cast<i8>(OT_COL_TYPE_NAMES.size())) {
    const auto k = static_cast<std::size_t>(code);
    r.assign(use_plain ? OT_COL_TYPE_WORDS[k] : OT_COL_TYPE_NAMES[k]);
  } else {
    r.assign(UNKNOWN_NAME);
  }
  if (use_code) r += " (" + INTEGER_I8B_TO_STRING(code) + ")";
  return r;
}

i8 OST_TYPE_FROM_NAME(std::string_view name) {
  // Starts at 1 because the name of code 0 ends at the same result as an unmatched text.
  for (i8 code = ot_col_type_integer; code <= ot_col_type_json; ++code)
    if (text_eq(name, OT_COL_TYPE_NAMES[static_cast<std::size_t>(code)])) return code;
  return ot_col_type_unknown;
}

}  // namespace miv
