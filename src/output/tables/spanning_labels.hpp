// Spanning labels and line inserts of an output table: adding them, their
// diagnostic dumps and their JSON forms.
//
// A spanning label stands over columns from_col to to_col; the printer reads
// from_col below 2 as the first column and to_col outside 1 to ncol as the
// last, so -1 (the default) in both spans the whole table.  Nothing checks
// the range when a label is added.  A line insert is printed after the row
// that was current when it was added (0: before the first row).
// Holds OTT_ADD_SPANNING_LABEL, SLT_ADD_TO_JPTR, SLT_SET_FROM_JPTR, SLT_DUMP, OTT_INSERT_TEXT,
//   LITS_INSERT_TEXT, LITS_ADD_TO_JPTR, LITS_DUMP.
#pragma once

#include <optional>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"
#include "output/tables/line_inserts_type.hpp"
#include "output/tables/output_table_type.hpp"
#include "output/tables/spanning_label_type.hpp"

namespace miv {

// ---------------------------------------------------------------------------
// Spanning labels

struct OTT_SPANNING_LABEL_ARGS {
  std::optional<i8> from_col;      // default -1: from the first column
  std::optional<i8> to_col;        // default -1: to the last column
  std::optional<bool> main_label;  // default false
};

// Appends a label (its text kept untrimmed).  A failed growth of the list
// records code -999 with the size asked for and leaves the table unchanged.
//   OTT_ADD_SPANNING_LABEL(t, eh, "Wald F statistics", {.from_col = 3});
//   OTT_ADD_SPANNING_LABEL(t, eh, "Component Coefficients", {.from_col = 4, .main_label = true});
void OTT_ADD_SPANNING_LABEL(OUTPUT_TABLE& table, ERROR_HANDLER& eh, std::string_view label,
                            const OTT_SPANNING_LABEL_ARGS& args = {});

// Adds the label's object to the parent under the object name (default
// "TEMP"; not written inside an array): "text", "from_col", "to_col",
// "main_label" in this order.  A label without text adds nothing.  Returns
// the object (null when nothing was added).
JPTR SLT_ADD_TO_JPTR(const SPANNING_LABEL& label, ERROR_HANDLER& eh, JSON_CORE& json, JPTR parent,
                     std::optional<std::string_view> object_name = std::nullopt);

// Reads a label's object; a missing member leaves its field as it was.
void SLT_SET_FROM_JPTR(SPANNING_LABEL& label, ERROR_HANDLER& eh, JSON_CORE& json, JPTR node);

// Dumps the label to standard output: "LABEL", "FROM_COL", "TO_COL",
// "MAIN_LABEL".
void SLT_DUMP(const SPANNING_LABEL& label, std::optional<i8> indent = std::nullopt);

// ---------------------------------------------------------------------------
// Line inserts

// Inserts a line after the table's current row.
void OTT_INSERT_TEXT(OUTPUT_TABLE& table, ERROR_HANDLER& eh, std::string_view text);

// Appends a line printed after row lineno (text kept untrimmed).  A failed
// allocation records code -999 with the new count (id 1 first list, 2 grown
// list, 3 the line) and keeps the earlier lines and count.
void LITS_INSERT_TEXT(LINE_INSERTS& lits, ERROR_HANDLER& eh, i8 lineno, std::string_view text);

// Adds the array `array_name` (default "TOP_LEVEL") of the lines, each an
// object with "lineno" then "text"; no lines add no member at all.
void LITS_ADD_TO_JPTR(const LINE_INSERTS& lits, ERROR_HANDLER& eh, JSON_CORE& json, JPTR parent,
                      std::optional<std::string_view> array_name = std::nullopt);

// Dumps the lines to standard output: "N_INSERTS", then for each line the
// heading "INSERTS<i>" and, one level deeper, "LINENO" and "TXT".
void LITS_DUMP(const LINE_INSERTS& lits, std::optional<i8> indent = std::nullopt);

}  // namespace miv
