// Plain and interaction terms of the model parts of the JSON job.
// Holds ADD_SPECIAL_TERM_FROM_JPTR, ADD_INTERACTION_FROM_JPTR, GET_ROOT_TERM_NODE,
//   RENAME_INITIAL_VALUES_TERM, JPTR_IS_LINKED.
#pragma once

#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "job/terms/model_term_context.hpp"
#include "json/json_core.hpp"

namespace miv {

struct COMMUNICATION;
struct IVALUE_DATA;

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

// The factor of an interaction term {"interaction": [a, b, c]}: its
// components are added first (each with the caller's level), then the
// pairs from the right, c with b as b:c and a with that as a:b:c, each
// found by name (INTERACTION_SYMBOL joins the names) before it is made: INTER
// (left, right, max(1, levels of left), max(1, levels of right)), levels the
// product, no fields.  K is the whole; an interaction already entered under
// its user-facing name is returned as it is (level 0).  The level returned
// is the largest of the components'; two expanding components are refused.
void ADD_INTERACTION_FROM_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, std::string_view part, JSON_CORE& json,
                               JPTR node, i8& K, MODEL_TERM_CONTEXT& c, i8* RECURSE_LVL = nullptr);

// The top-level term of a term node: the first node on the way up whose
// parent is named "terms" or "linked"; none past the top of the tree or when
// a node on the way has "drop": true.
void GET_ROOT_TERM_NODE(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, JPTR& root);

// Keeps an initial-values entry filed under the interaction's user-facing
// name u with the interaction once it takes its factor name f: the term
// name becomes f, and the second name u becomes f, or the piece of u it
// equals becomes the same piece of f.
void RENAME_INITIAL_VALUES_TERM(const COMMUNICATION& ct, IVALUE_DATA& entry, std::string_view u, std::string_view f);

// The node has a member "linked".
bool JPTR_IS_LINKED(JSON_CORE& json, JPTR node);

}  // namespace miv
