// Levels of a factor as the job's dataset descriptions give them: finding a
// variable's description and labels, turning a level written by the user
// into its level number, and flagging a factor to take the column labels of
// a user matrix as its levels (for vm calls).
// Holds L_FIND_VAR_LEVELS, L_CONVERT_JPTR_VALUE_TO_LEVEL_ID, L_FLAG_FACTOR_FOR_RECODING.
#pragma once

#include <string>
#include <string_view>

#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

struct COMMUNICATION;

// The description of the variable `name` in the first "dataset" member of
// the job that has it, and its "factor_labels" (null when it has none).  A
// reserved name gives two nulls silently; a name in no dataset is the error
// prefix + "variable <name> is not in the supplied dataset"; a dataset
// without "variables" is an internal "missing key" message.
void L_FIND_VAR_LEVELS(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR job,
                       std::string_view name, std::string_view prefix, JPTR* labels = nullptr,
                       JPTR* description = nullptr);

// Turns the level in `value` (an integer level number or a label text, its
// enclosing quotes removed) into the level number, in place.  Label out is
// the level's label (the number as text for a factor without labels);
// changed out tells whether the value was converted: a factor without labels
// keeps any integer, unchecked, and reports level 1 as unchanged.  Errors
// (code ehc_invalid_syntax, after prefix): a level that is neither integer
// nor text; an integer outside 1..n ("<k> is not a valid level for variable
// <name>" with "expecting a value between 1 and <n>"); a text that is no
// label.  A reserved name converts nothing.
void L_CONVERT_JPTR_VALUE_TO_LEVEL_ID(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR job,
                                      JPTR value, std::string_view name, std::string_view prefix,
                                      std::string* label = nullptr, bool* changed = nullptr);

// Gives the factor `factor` of the primary dataset the "column_labels" of
// the dataset `matrix` as its "factor_labels", keeping the former labels (or
// the former level count, 0 when none, for a factor coded 1 to n) under
// "recode_factor_labels_from" and the reason under
// "recode_factor_labels_because"; "number_of_levels" becomes the number of
// column labels and "field_type" goes.  Does nothing when any of the nodes
// involved is missing, or when the same reason flagged it before.
void L_FLAG_FACTOR_FOR_RECODING(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, std::string_view factor,
                                std::string_view matrix, std::string_view reason);

}  // namespace miv
