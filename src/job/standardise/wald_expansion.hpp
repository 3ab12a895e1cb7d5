// The job's shorthand members "wald" and "na_action", rewritten into the
// job options, the root member "fown" and the model's sparse part.
// Holds API_EXPAND_WALD, API_EXPAND_NA_ACTION.
#pragma once

#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

struct COMMUNICATION;

// wald {den_df: none|numeric|algebraic, ss_type: incremental|conditional,
// f_test: text} → options "ddf" -1|1|2, "fcon" (true for conditional, gone
// otherwise), root "fown" = "!FOWN " + text with "|" as ";"; then "wald"
// goes.  The root "options" is created when missing.  An invalid den_df ends
// the routine with "wald" kept; an invalid ss_type is reported and the rest
// still done.  A null `wald` does nothing.
void API_EXPAND_WALD(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, JPTR wald);

// na_action {x: omit|include|fail, y: omit|include|fail} → options
// "missing_values" mv_remove|mv_include|mv_fail; y include appends
// VARIABLE_NAME_MV to the terms of the model's sparse part (created when
// missing), y fail adds options "y_missing_values" mv_fail; then
// "na_action" goes.  An invalid x or y, or y include without a model, ends
// the routine with "na_action" kept.  A null `na_action` does nothing.
void API_EXPAND_NA_ACTION(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR job, JPTR na_action);

}  // namespace miv
