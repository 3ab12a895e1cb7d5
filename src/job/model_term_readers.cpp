/*
 * Turns a term node of the JSON model into a factor number in the shared factor tables, and
 * reports the terms that this build cannot read. A plain term is looked up by name first, and the
 * tables grow only when that lookup fails and the name is a reserved one. Failures travel through
 * the error handler, not through a return value. A caller must therefore test the handler before
 * it uses the number: when the name itself cannot be read, K is left as it was passed in.
 */
#include "job/model_term_readers.hpp"

#include <string>

#include "api/communication_type.hpp"
#include "core/base/ftext.hpp"
#include "job/factor_entries.hpp"
#include "job/factor_names.hpp"
#include "job/initial_values_from_json.hpp"
#include "job/term_nodes.hpp"
#include "job/variable_names.hpp"
#include "relmat/getgiv.hpp"

namespace miv {

namespace {

// Appends a reserved factor: no data fields, the INTER column (kind, 0, i3, 0)
// and FACONST 0.  Returns its number, 0 when the tables could not grow.
i8 append_reserved_factor(ERROR_HANDLER& eh, FACTOR_TABLES& f, std::string_view name, i8 levels, i8 kind, i8 i3,
                          i8 gmcstr) {
  // The append moves NFACT on to the new entry, so the handler is tested before NFACT is used as
  // an index; after a failed append the writes below would land on an entry that is not the new
  // one.
  APPEND_FACTOR_ENTRY(eh, f);
  if (eh.terminate) return 0;
  const i8 k = f.NFACT;
  f.FACTOR(k) = fixed_length(name, static_cast<std::size_t>(f.FACTOR.length()));
  f.FLEVEL(k) = levels;
  f.NLEV(k) = 0;
  f.INTER(1, k) = kind;
  f.INTER(2, k) = 0;
  f.INTER(3, k) = i3;
  f.INTER(4, k) = 0;
  f.FACONST(k) = 0.0;
  f.GMCSTR(k) = gmcstr;
  return k;
}

}  // namespace

void REPORT_TERM_NOT_AVAILABLE(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR node) {
  std::string name;
  GET_FACNAME_FROM_JPTR(eh, ct, json, node, name);
  EHT_ADD_MESSAGE(eh, {.message = "model term " + name + " is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

void ADD_SPECIAL_TERM_FROM_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR node, i8& K,
                                MODEL_TERM_CONTEXT& c) {
  MIV_ROUTINE(eh, "ADD_SPECIAL_TERM_FROM_JPTR");
  FACTOR_TABLES& f = c.factors;
  std::string facname;
  GET_FACNAME_FROM_JPTR(eh, ct, json, node, facname);
  if (eh.terminate) return;
  // The lookup also resets K: it is 0 from here on unless a branch below appends a factor, which
  // is what the unknown-name error relies on.
  K = FIND_NAME_IN_LIST(f.NFACT, f.FACTOR.vec(), facname);
  if (K != 0) {
    if (!text_eq(facname, ct.VARIABLE_NAME_TRAIT)) GET_GMCSTR(eh, json, node, f.GMCSTR(K));
    return;
  }
  if (text_eq(facname, ct.VARIABLE_NAME_MV)) {
    K = append_reserved_factor(eh, f, "mv_estimates", 0, KIND_MV_FACTOR, 0, 1);
  } else if (text_eq(facname, ct.VARIABLE_NAME_MU)) {
    // NTRAIT is a reference into the caller's count, so the change outlasts this call: a trait
    // factor made after mu gets 1 level, not 0.
    if (c.NTRAIT == 0) c.NTRAIT = 1;
    K = append_reserved_factor(eh, f, facname, 1, KIND_TRAIT_FACTOR, -1, 1);
  } else if (text_eq(facname, ct.VARIABLE_NAME_TRAIT)) {
    K = append_reserved_factor(eh, f, facname, c.NTRAIT, KIND_TRAIT_FACTOR, -1, 0);
  } else if (text_eq(facname, ct.VARIABLE_NAME_UNITS)) {
    // The kind code -9 is passed twice, once as the level count and once as INTER(1), so the units
    // factor carries a negative marker where other factors have a number of levels.
    K = append_reserved_factor(eh, f, facname, KIND_UNITS_FACTOR, KIND_UNITS_FACTOR, 0, 1);
  } else {
    EHT_ADD_MESSAGE(eh, {.message = "unknown term (" + facname + ") in the model", .ecode = ehc_invalid_syntax});
    if (!IS_VALID_VARIABLE_NAME(ct, facname))
      EHT_ADD_MESSAGE(eh, {.message = facname + " is not a valid variable name", .etype = ETYPE_CONTINUATION});
  }
}

void ADD_INTERACTION_FROM_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, std::string_view /*part*/,
                               JSON_CORE& json, JPTR node, i8& K, MODEL_TERM_CONTEXT& /*c*/, i8* RECURSE_LVL) {
  MIV_ROUTINE(eh, "ADD_INTERACTION_FROM_JPTR");
  K = 0;
  if (RECURSE_LVL != nullptr) *RECURSE_LVL = 0;
  REPORT_TERM_NOT_AVAILABLE(eh, ct, json, node);
}

bool JPTR_IS_LINKED(JSON_CORE& json, JPTR node) {
  bool found = false;
  // Only the found flag matters; the member's value is not looked at, so a "linked" member of any
  // content counts.
  json.child_named(node, TN_LINKED, found);
  return found;
}

}  // namespace miv
