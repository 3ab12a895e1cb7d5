// Diagnostic dumps of column descriptions and column sets.
// Holds ICIT_DUMP, CIT_DUMP.
#include <algorithm>

#include "core/debug/debug_dumps.hpp"
#include "core/debug/debug_utilities.hpp"
#include "core/text/string_utilities.hpp"
#include "core/text/value_to_text.hpp"
#include "output/tables/column_info_type.hpp"
#include "output/tables/output_scalar_type.hpp"

namespace miv {

// Prints a column description as labelled lines, and a column set as its counts followed by one
// such block for each listed column. The set's dump calls the column's dump, one level deeper than
// its own lines, so both show a column in the same form.
void ICIT_DUMP(const INDIVIDUAL_COLUMN_INFO& c, std::optional<i8> indent) {
  const i8 level = indent.value_or(0);
  pp_dump_string_scalar_alloc("TAG", c.tag, level);
  pp_dump_string_scalar_alloc("NAME", c.name, level);
  pp_dump_string_scalar("TYPE", OST_TYPE_NAME(c.type), level);
  pp_dump_integer_i8b_scalar("POS", c.pos, level);
  pp_dump_logical_scalar("DISPLAY_MISSING", c.display_missing, level);
  pp_dump_string_scalar_alloc("FMT", c.fmt, level);
  pp_dump_string_scalar("JUSTIFY", JUSTIFY_NAME_FROM_CODE(c.justify), level);
  pp_dump_string_scalar("CUTOFF_TYPE", CUTOFF_NAME_FROM_CODE(c.cutoff_type), level);
  // A dump without the two cut-off lines means the type is cft_cut_none, whatever the value and
  // label hold.
  if (c.cutoff_type != cft_cut_none) {
    pp_dump_real_wp_scalar("CUTOFF_VAL", c.cutoff_val, level);
    pp_dump_string_scalar_alloc("CUTOFF_LABEL", c.cutoff_label, level);
  }
}

void CIT_DUMP(const COLUMN_INFO& ci, std::optional<std::string_view> heading, std::optional<i8> indent) {
  if (heading) pp_print_label(*heading, {.indent = indent, .own_line = true});
  // With indent 2 the heading stands at 2, the counts at 3 and the members of a column at 4.
  // Without an indent the counts start at 0, heading or not.
  const i8 level = indent ? *indent + 1 : 0;
  pp_dump_integer_i8b_scalar("NCOL", ci.ncol, level);
  pp_dump_integer_i8b_scalar("NC_STRING", ci.nc_string, level);
  pp_dump_integer_i8b_scalar("NC_REAL", ci.nc_real, level);
  pp_dump_integer_i8b_scalar("NC_INTEGER", ci.nc_integer, level);
  // The count and the list can disagree; the smaller one keeps column(j) inside the list.
  const i8 n = std::min(ci.ncol, ci.list_size());
  for (i8 j = 1; j <= n; ++j) {
    pp_print_label("COLUMN " + INTEGER_I8B_TO_STRING(j), {.indent = level, .own_line = true});
    ICIT_DUMP(ci.column(j), level + 1);
  }
}

}  // namespace miv
