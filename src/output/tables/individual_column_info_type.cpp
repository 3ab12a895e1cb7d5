// Holds ICIT_RESET, ICIT_COPY, CUTOFF_NAME_FROM_CODE, CUTOFF_CODE_FROM_NAME, ICIT_MEETS_CUTOFF,
//   ICIT_ADD_TO_JPTR, ICIT_SET_FROM_JPTR, ICIT_DUMP, ICIT_TO_JSTR.

#include "output/tables/individual_column_info_type.hpp"

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "output/tables/output_scalar_type.hpp"

namespace miv {

// Resets and copies column descriptions, translates cut-off kinds between code and name, and tests
// values against a column's cut-off. Both translations use the code as index into CFT_CUT_NAMES,
// so the order of that array must follow the cft_cut constants. The test reads only the cut-off
// kind and value, not the label.
void ICIT_RESET(INDIVIDUAL_COLUMN_INFO& column) {
  column.tag.reset();
  column.name.reset();
  column.fmt.reset();
  column.cutoff_label.reset();
  column.type = 0;
  column.pos = 0;
  column.cutoff_type = cft_cut_none;
  column.cutoff_val = 0.0;
  column.display_missing = true;
}

void ICIT_COPY(INDIVIDUAL_COLUMN_INFO& destination, const INDIVIDUAL_COLUMN_INFO& source) {
  if (&destination == &source) return;
  // Copying into a new entry, as CIT_RESIZE does, therefore gives an equal description, while a
  // used destination can keep an older text.
  if (source.tag) destination.tag = source.tag;
  if (source.name) destination.name = source.name;
  if (source.fmt) destination.fmt = source.fmt;
  if (source.cutoff_label) destination.cutoff_label = source.cutoff_label;
  destination.type = source.type;
  destination.pos = source.pos;
  destination.justify = source.justify;
  destination.cutoff_type = source.cutoff_type;
  destination.cutoff_val = source.cutoff_val;
  destination.display_missing = source.display_missing;
}

std::string CUTOFF_NAME_FROM_CODE(i8 code, std::optional<bool> with_code) {
  std::string r(code >= 0 && code < static_cast<i8>(CFT_CUT_NAMES.size())
                    ? CFT_CUT_NAMES[static_cast<std::size_t>(code)]
                    : UNKNOWN_NAME);
  // Code 2 gives "cft_cut_less_than (2)" and code 7 gives "<UNKNOWN> (7)".
  if (with_code.value_or(true)) r += " (" + INTEGER_I8B_TO_STRING(code) + ")";
  return r;
}

i8 CUTOFF_CODE_FROM_NAME(std::string_view name) {
  for (std::size_t k = 0; k < CFT_CUT_NAMES.size(); ++k)
    if (text_eq(name, CFT_CUT_NAMES[k])) return static_cast<i8>(k);
  // Negative, so it can't clash with an array index.
  return cft_cut_not_recognised;
}

bool ICIT_MEETS_CUTOFF(const INDIVIDUAL_COLUMN_INFO& column, wp value) noexcept {
  // Every comparison with a NaN is false, so a NaN meets no cut-off.
  switch (column.cutoff_type) {
    // With cut-off 0.05, the value 0.05 itself fails the two strict kinds and meets the two
    // inclusive ones.
    case cft_cut_greater_than: return value > column.cutoff_val;
    case cft_cut_less_than: return value < column.cutoff_val;
    case cft_cut_less_than_or_equal_to: return value <= column.cutoff_val;
    case cft_cut_greater_than_or_equal_to: return value >= column.cutoff_val;
    // Takes in cft_cut_none and cft_cut_not_recognised.
    default: return false;
  }
}

}  // namespace miv
