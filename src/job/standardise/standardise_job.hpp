// Bringing the job JSON of a model object into its standard form: datasets,
// model parts and formula strings to term trees, model functions and their
// arguments, the family, and the wald, na_action and predict parts.
// Holds API_STANDARDISE_AND_EXPAND_JSON, API_EXPAND_MODEL.
#pragma once

#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

struct COMMUNICATION;

// Standardises and expands the job below the top-level node `job` in place,
// with the formula symbols of `ct`, in this order: the datasets, the model
// (API_EXPAND_MODEL), then with full the wald, na_action and predict parts.
// The model's "options" is kept detached while the stages may fill it; it
// goes when empty and is appended to the model when filled.  With full false
// the family stays text, wald, na_action and predict are left alone and no
// model function is adjusted.  "model", "wald" or "na_action" given twice
// is the error "multiple values have been supplied for <key> when only one
// was expected" and nothing is expanded.  A null job node is the internal
// error "JPTR is not associated".
void API_STANDARDISE_AND_EXPAND_JSON(ERROR_HANDLER& eh, COMMUNICATION& ct, JSON_CORE& json, JPTR job,
                                     bool full);

// The model's parts: "fixed" (VARIABLE_NAME_MU when absent, appended),
// "random", "sparse", "residual" and "response" (each element of an array)
// through the three stages of a model part; with full, the "family" text
// (or each text of an array) becomes its function node.  A null model is
// the error "missing key model".
void API_EXPAND_MODEL(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR model, JPTR options,
                      JPTR job, bool full);

}  // namespace miv
