// Plain and interaction terms of the model parts of the JSON job.
#pragma once

#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "job/model_term_context.hpp"
#include "json/json_core.hpp"

namespace miv {

struct COMMUNICATION;

// The factor of a plain term, by its user-facing name K: an existing factor
// (its constraint code then read from the term's "ps_constraints", unless it
// is the trait factor); else the reserved names, each made on first use:
//   mv     "mv_estimates", levels 0, kind -4, constraint 1
//   mu     levels 1 (the trait count becomes 1 when it was 0), kind -8,
//          INTER(3) -1, constraint 1
//   trait  levels = the trait count, kind -8, INTER(3) -1, constraint 0
//   units  levels -9, kind -9, constraint 1
// (no data fields, the other fields 0).  Any other name is the terminating
// error "unknown term (<name>) in the model", with the continuation line
// "<name> is not a valid variable name" when it is not one; K is then 0.
void ADD_SPECIAL_TERM_FROM_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR node, i8& K,
                                MODEL_TERM_CONTEXT& c);

// The factor of an interaction term.  Not available in this build: records
// the terminating error "model term <name> is not available in this build"
// (code ehc_not_implemented); K and the level counter become 0.
void ADD_INTERACTION_FROM_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, std::string_view part, JSON_CORE& json,
                               JPTR node, i8& K, MODEL_TERM_CONTEXT& c, i8* RECURSE_LVL = nullptr);

// The node has a member "linked".
bool JPTR_IS_LINKED(JSON_CORE& json, JPTR node);

// The terminating error "model term <user-facing name> is not available in
// this build" (code ehc_not_implemented), shared by the term readers this
// build lacks.
void REPORT_TERM_NOT_AVAILABLE(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR node);

}  // namespace miv
