// Bringing the job JSON of a model object into its standard form: model parts
// and formula strings to term trees, model functions and their arguments, and
// the dataset, wald, na_action and predict parts.
#pragma once

#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

struct COMMUNICATION;

// Standardises and expands the job below the top-level node `job` in place,
// with the formula symbols of `ct`; with full false the wald, na_action and
// predict parts are left as they are.  The top-level node stays the same
// node.  Every failure is recorded in the handler and terminates it; a null
// job node is the internal error "JPTR is not associated".
//
// This build does not standardise jobs yet: every job that reaches this
// routine gets the terminating error "standardisation and expansion of the
// job JSON is not available in this build" (code ehc_not_implemented), so a
// host never mistakes an unprocessed job for a processed one.
void API_STANDARDISE_AND_EXPAND_JSON(ERROR_HANDLER& eh, COMMUNICATION& ct, JSON_CORE& json, JPTR job,
                                     bool full);

}  // namespace miv
