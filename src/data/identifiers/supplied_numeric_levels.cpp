// Holds L_GET_SUPPLIED_NUMERIC_LEVELS, L_APPLY_SUPPLIED_NUMERIC_LEVELS.

#include "data/identifiers/supplied_numeric_levels.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/text/value_to_text.hpp"
#include "json/json_errors.hpp"
#include "json/json_list_getters.hpp"

namespace miv {

void L_GET_SUPPLIED_NUMERIC_LEVELS(ERROR_HANDLER& eh, JSON_CORE& json, JPTR description, i8 n,
                                   const fvector<i2>& FLLCODE, const fmatrix<i8>& FLLKEY,
                                   std::vector<RAGGED_COLUMN>& level_values,
                                   std::span<const i8> fields_per_variable) {
  MIV_ROUTINE(eh, "L_GET_SUPPLIED_NUMERIC_LEVELS");
  bool found = false;
  const JPTR variables = json.get(description, "variables", found);
  if (!found || variables == nullptr) {
    REPORT_JSON_ERROR(eh, {.key = "variables", .kind = JSON_REPORT_MISSING_KEY, .terminate = true,
                           .json = &json, .jptr = description});
  } else {
    const i8 count = json.count(variables);
    i8 field = 1;  // the first field of variable i
    for (i8 i = 1; i <= count && field <= n; ++i) {
      // Variables beyond the end of fields_per_variable count as one field.
      const i8 span = i <= static_cast<i8>(fields_per_variable.size())
                          ? fields_per_variable[static_cast<std::size_t>(i - 1)]
                          : 1;
      // Only the first field of a variable is looked up; 0 means that it has no table.
      const i8 t = FLLCODE.allocated() && field <= FLLCODE.ubound() ? FLLCODE(field) : 0;
      if (t > 0 && FLLKEY(5, t) == 2) {
        std::vector<i8> labels;
        GET_VALUE_FROM_JPTR_INTEGER_1D_BY_KEY(eh, json, variables, "factor_labels", labels, {.idx = i});
        if (eh.terminate) break;
        // Columns go by table number, not by variable, so level_values needs an element for every
        // such table t.
        RAGGED_COLUMN& column = level_values[static_cast<std::size_t>(t - 1)];
        // Old values are dropped first, so a repeated call does not mix two lists.
        column.values.release();
        i8 position = 0;
        for (const i8 v : labels) {
          RCT_SET_VALUE(column, eh, v, position, true);
          if (eh.terminate) break;
        }
        if (eh.terminate) break;
      }
      // Sizes 1, 3, 1 make the variables start at fields 1, 2 and 5. A size below 1 still moves on
      // by one field.
      field += span > 0 ? span : 1;
    }
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

namespace {

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. The result is only defined when it fits
// the integer, hence the magnitude tests on the record's values below.
i8 round_half_away(wp x) { return static_cast<i8>(std::llround(x)); }

}  // namespace

// Each value is shifted first and then used as an index into the recode map. With a shift of -1999
// and 5 map entries, 2003 becomes 4 and is replaced by the fourth entry.
void L_APPLY_SUPPLIED_NUMERIC_LEVELS(ERROR_HANDLER& eh, std::span<wp> record, i8 n,
                                     const FACTOR_ADJUSTMENTS& adjustments) {
  MIV_ROUTINE(eh, "L_APPLY_SUPPLIED_NUMERIC_LEVELS");
  const i8 last = std::min<i8>(n, static_cast<i8>(record.size()));
  for (i8 k = 1; k <= last; ++k) {
    wp& v = record[static_cast<std::size_t>(k - 1)];
    // Comes before the test of is_set, so that these values are made missing even when there are
    // no adjustments.
    if (!std::isfinite(v)) {  // NaN and the infinities are missing
      v = MISSING_VALUE;
      continue;
    }
    if (!adjustments.is_set || v == MISSING_VALUE) continue;
    // Goes on instead of leaving the loop, because later fields still need the test for non-finite
    // values.
    if (!adjustments.entries.allocated() || k > adjustments.entries.ubound()) continue;
    const FACTOR_ADJUST& entry = adjustments.entries(k);
    const wp o = entry.index_shift;
    const wp x = v + o;
    v = x;
    // Without a map the shifted value is the final one.
    if (!entry.recode_map.allocated()) continue;
    const i8 levels = entry.recode_map.size();
    // A value too large to round becomes 0, which is below the first level and so ends in the
    // message.
    const i8 i = std::abs(x) < 2147483648.0 ? round_half_away(x) : 0;
    if (i >= 1 && i <= levels) {
      v = entry.recode_map(entry.recode_map.lbound() + i - 1);
      continue;
    }
    // The shift is taken back so that the message speaks in the user's own numbers: in the example
    // above, 2010 is reported with the range 2000 to 2004.
    const wp given = x - o;
    EHT_ADD_MESSAGE(eh, {.message = "factor value of " +
                                    (std::abs(given) < 2147483648.0 ? INTEGER_I8B_TO_STRING(round_half_away(given))
                                                                    : REAL_WP_TO_STRING(given, std::nullopt, true)) +
                                    " was supplied, was expecting a value between " +
                                    INTEGER_I8B_TO_STRING(round_half_away(1 - o)) + " and " +
                                    INTEGER_I8B_TO_STRING(round_half_away(static_cast<wp>(levels) - o)),
                         .etype = ETYPE_ERROR,
                         .terminate = true});
    // The first bad value ends the work: field k keeps its shifted value and the fields after it
    // are untouched.
    return;
  }
}

}  // namespace miv
