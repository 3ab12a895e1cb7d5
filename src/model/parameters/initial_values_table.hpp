// The table of the starting point of the fit, "TABLE_INITVALS": one row per
// labelled variance parameter with its number, label, initial value and
// constraint letter.
// Holds STORE_INITIAL_VALUES_TABLE.
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/string_array_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/registry/output_table_store_type.hpp"

namespace miv {

// Registers (or replaces) "TABLE_INITVALS" in the store: columns IDS "ID",
// LABELS "Label", VALUES "Value" and FLAGS "Con_Flg", one row per label that
// holds text.  Two equal labels record the internal message "duplicate
// variance component label: <label>" and no table.
void STORE_INITIAL_VALUES_TABLE(ERROR_HANDLER& eh, OUTPUT_TABLE_STORE& store, const fvector<wp>& GAMMAS,
                                const fvector<i8>& GCODE, const STRING_ARRAY& labels);

}  // namespace miv
