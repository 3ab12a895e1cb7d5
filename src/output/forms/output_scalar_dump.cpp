// Diagnostic dump of an output scalar.
// Holds OST_DUMP.
#include "core/debug/debug_dumps.hpp"
#include "core/debug/debug_utilities.hpp"
#include "output/tables/output_scalar_type.hpp"

namespace miv {

// Prints a scalar's name, type and value, the value as IVAL, RVAL or SVAL by type, with strings
// and JSON sharing SVAL. A type outside these four shows no value line.
void OST_DUMP(const OUTPUT_SCALAR& s, std::optional<i8> indent, std::optional<std::string_view> label) {
  const i8 level = indent.value_or(0);
  const i4 unit = pp_default_unit();
  // A label "X" opens the block with " X..." and closes it with " ...X"; neither line follows the
  // indent.
  if (label) pp_write(unit, " " + std::string(*label) + "...\n");
  pp_dump_string_scalar_alloc("NAME", s.name, level);
  pp_dump_string_scalar("TYPE", OST_TYPE_NAME(s.type), level);
  switch (s.type) {
    case ot_col_type_integer: pp_dump_integer_i8b_scalar("IVAL", s.ival, level); break;
    case ot_col_type_real: pp_dump_real_wp_scalar("RVAL", s.rval, level); break;
    case ot_col_type_string:
    case ot_col_type_json: pp_dump_string_scalar_alloc("SVAL", s.sval, level); break;
    default: break;
  }
  if (label) pp_write(unit, " ..." + std::string(*label) + "\n");
}

}  // namespace miv
