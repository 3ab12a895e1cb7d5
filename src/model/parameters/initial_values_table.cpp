// Holds STORE_INITIAL_VALUES_TABLE (declared in model/parameters/initial_values_table.hpp).

#include "model/parameters/initial_values_table.hpp"

#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "job/vocabulary/constraint_codes.hpp"
#include "output/tables/output_scalar_type.hpp"
#include "output/tables/output_table_fill.hpp"
#include "output/tables/output_table_type.hpp"

namespace miv {

// Builds the table in two passes: the first collects the positions of the labels that hold text
// and stops at a duplicate, the second writes one row for each position. The duplicate check comes
// before registration, so a duplicate leaves the store as it was.
void STORE_INITIAL_VALUES_TABLE(ERROR_HANDLER& eh, OUTPUT_TABLE_STORE& store, const fvector<wp>& GAMMAS,
                                const fvector<i8>& GCODE, const STRING_ARRAY& labels) {
  MIV_ROUTINE(eh, "STORE_INITIAL_VALUES_TABLE");
  std::vector<i8> rows;
  for (i8 j = 1; j <= labels.SAT_SIZE(); ++j) {
    const std::string_view label = labels.text(j);
    if (is_blank(label)) continue;
    for (const i8 i : rows)
      if (text_eq(labels.text(i), label)) {
        EHT_ADD_MESSAGE(eh, {.message = "duplicate variance component label: " + trim(label),
                             .etype = ETYPE_INTERNAL});
        return;
      }
    rows.push_back(j);
  }
  const i8 it = OTST_REGISTER_TABLE(store, eh, "TABLE_INITVALS");
  // A table number of 0 must not reach store.table, whose result is dereferenced next.
  if (eh.terminate || it == 0) return;
  OUTPUT_TABLE& t = *store.table(it);
  OTT_INITIALISE(t, eh, "TABLE_INITVALS", {.nrows = static_cast<i8>(rows.size())});
  OTT_ADD_COLUMN(t, eh, ot_col_type_integer, "IDS", {.name = "ID"});
  OTT_ADD_COLUMN(t, eh, ot_col_type_string, "LABELS", {.name = "Label", .justify = 1});
  OTT_ADD_COLUMN(t, eh, ot_col_type_real, "VALUES", {.name = "Value"});
  OTT_ADD_COLUMN(t, eh, ot_col_type_string, "FLAGS", {.name = "Con_Flg", .justify = 1});
  if (eh.terminate) return;
  for (const i8 j : rows) {
    OTT_NEXT_ROW(t, eh);
    // The labels may run past either vector; such a row shows the letter of code 0 and the value
    // 0.0.
    const std::string letter(1, CONSTRAINT_CODE_TO_LETTER(j <= GCODE.ubound() ? GCODE(j) : 0));
    // The ID is the parameter's position, not the row number: with label 2 blank, labels 1 and 3
    // give IDs 1 and 3.
    OTT_SET_INTEGER_VALUES(t, eh, j);
    OTT_SET_STRING_VALUES(t, eh, trim(labels.text(j)), letter);
    OTT_SET_REAL_VALUES(t, eh, j <= GAMMAS.ubound() ? GAMMAS(j) : 0.0);
    if (eh.terminate) return;
  }
}

}  // namespace miv
