// Texts of a job that must not hold a NUL character.
//
//   REPORT_ANY_NUL_IN_JSON_TEXTS
//                           refuses a tree whose string or member name holds
//                           a NUL (an escaped \u0000).
#pragma once

#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

// A terminating Error (code ehc_invalid_input) naming the first string value
// or member name under root (root included) that holds a NUL character, by
// its path from root such as dataset.variables[1].factor_labels[2] (1-based
// positions in arrays).  Labels, identifiers and names are handed on as C
// texts, which end at a NUL, and the flat texts of the output tables are
// NUL-separated: one NUL would cut a label and shift every later one.
void REPORT_ANY_NUL_IN_JSON_TEXTS(ERROR_HANDLER& eh, JSON_CORE& json, JPTR root);

}  // namespace miv
