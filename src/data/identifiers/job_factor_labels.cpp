// Holds INITFLL (declared in data/identifiers/job_factor_labels.hpp).

#include "data/identifiers/job_factor_labels.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "json/json_errors.hpp"
#include "json/json_list_getters.hpp"

namespace miv {

namespace {

// The variable (1-based) whose fields include field f; 0 past the last.
i8 variable_of_field(std::span<const i8> group_sizes, i8 f) {
  // Adds up the group sizes until the running total reaches f: with sizes 1, 3, 1, field 4 meets
  // the totals 1 and 4 and so belongs to variable 2. A size below 1 counts as one field.
  i8 last = 0;
  for (std::size_t v = 0; v < group_sizes.size(); ++v) {
    last += std::max<i8>(group_sizes[v], 1);
    if (f <= last) return static_cast<i8>(v) + 1;
  }
  return 0;
}

// Writes column NLABTAB + 1, so FLLKEY must already be that wide; INITFLL widens it before either
// call.
void close_tables(fmatrix<i8>& FLLKEY, i8 NLABTAB, i8 offset) {
  FLLKEY(1, NLABTAB + 1) = offset;
  FLLKEY(5, NLABTAB + 1) = 0;
}

}  // namespace

// Goes over FLLKEY twice, so its rows must be filled beforehand (1 offset, 2 label count, 4 field,
// 5 kind of table): the first pass finds the size of FCTRLL, the second copies the labels.
void INITFLL(ERROR_HANDLER& eh, JSON_CORE& json, JPTR description, variable_text_vector& FCTRLL, i8& NFCTRLL,
             i8 NLABTAB, fmatrix<i8>& FLLKEY, std::span<const i8> group_sizes) {
  MIV_ROUTINE(eh, "INITFLL");
  // Read before the release, so that the new array keeps the element length the caller chose.
  const i8 length = FCTRLL.length() > 0 ? FCTRLL.length() : FCTRLL_LABEL_LENGTH;
  FCTRLL.release();
  if (FLLKEY.columns() < NLABTAB + 1) {
    REALLOCATE_INTEGER_I8B_2D(eh, FLLKEY, {.new_rows = 5, .new_columns = NLABTAB + 1, .keep = true, .fill = 0});
    if (eh.terminate) return;
  }
  const auto text_table = [&](i8 k) { return FLLKEY(5, k) == 1 && FLLKEY(1, k) != FLLKEY_INTEGER_OFFSET; };

  i8 S = 0;
  // A text table takes one slot per label and one for its end mark: offset 0 with 3 labels ends at
  // slot 4, offset 4 with 2 labels at slot 7, giving S = 7. Taking the maximum makes the order of
  // the tables irrelevant.
  for (i8 k = 1; k <= NLABTAB; ++k)
    if (text_table(k)) S = std::max(S, FLLKEY(1, k) + FLLKEY(2, k) + 1);
  REALLOCATE_CHARACTER_1D(eh, FCTRLL, {.new_size = S, .fill = FCTRLL_FREE_SLOT, .element_length = length});
  if (eh.terminate) {
    PARSE_ANY_JSON_ERRORS(eh, json);
    return;
  }
  if (S < 1) {
    NFCTRLL = 0;
    close_tables(FLLKEY, NLABTAB, 0);
    PARSE_ANY_JSON_ERRORS(eh, json);
    return;
  }

  bool found = false;
  const JPTR variables = json.child_named(description, "variables", found);
  if (!found) {
    REPORT_JSON_ERROR(eh, {.key = "variables", .kind = JSON_REPORT_MISSING_KEY, .json = &json, .jptr = description});
    PARSE_ANY_JSON_ERRORS(eh, json);
    return;
  }
  const i8 nvariables = json.count(variables);
  bool stopped = false;
  for (i8 k = 1; k <= NLABTAB && !stopped; ++k) {
    if (!text_table(k)) continue;
    const i8 offset = FLLKEY(1, k), count = FLLKEY(2, k);
    // The entry of the variable that owns the table's field (fields and
    // entries part ways after a grouped variable).
    const i8 v = variable_of_field(group_sizes, FLLKEY(4, k));
    std::vector<std::string> labels;
    bool listed = false;
    if (v >= 1 && v <= nvariables) {
      GET_VALUE_FROM_JPTR_STRING_1D_BY_KEY(eh, json, json.child_at(variables, v), "factor_labels", labels,
                                           {.found = &listed});
      if (eh.terminate) {
        stopped = true;
        break;
      }
    }
    // A variable without a list is no error: its slots keep the fill value and the end mark is
    // still written.
    if (listed) {
      // The slots were laid out from the count in FLLKEY, so a longer list would run over the end
      // mark into the next table.
      if (static_cast<i8>(labels.size()) != count) {
        EHT_ADD_MESSAGE(eh, {.message = "FLLKEY not consistent with labels listed in JSON", .etype = ETYPE_INTERNAL});
        stopped = true;
        break;
      }
      for (i8 j = 1; j <= count && !stopped; ++j) {
        if (offset + j > S || offset + j < 1) {
          EHT_ADD_MESSAGE(eh, {.message = "size of FCTRLL not consistent with FLLKEY", .etype = ETYPE_INTERNAL});
          stopped = true;
        } else {
          FCTRLL(offset + j) = fixed_length(labels[static_cast<std::size_t>(j - 1)], static_cast<std::size_t>(length));
        }
      }
      if (stopped) break;
    }
    if (offset + count + 1 >= 1 && offset + count + 1 <= S)
      FCTRLL(offset + count + 1) = fixed_length(FCTRLL_END_MARK, static_cast<std::size_t>(length));
  }
  // After a stop neither NFCTRLL nor the closing column is set.
  if (!stopped) {
    NFCTRLL = S;
    close_tables(FLLKEY, NLABTAB, S);
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
