// Holds ADD_SPECIAL_TERM_FROM_JPTR, ADD_INTERACTION_FROM_JPTR, GET_ROOT_TERM_NODE,
//   RENAME_INITIAL_VALUES_TERM, JPTR_IS_LINKED (declared in job/terms/model_term_readers.hpp).

#include "job/terms/model_term_readers.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "run/communication_type.hpp"
#include "core/base/ftext.hpp"
#include "job/vocabulary/factor_entries.hpp"
#include "job/vocabulary/factor_names.hpp"
#include "job/terms/initial_values_from_json.hpp"
#include "job/vocabulary/term_nodes.hpp"
#include "job/vocabulary/variable_names.hpp"
#include "core/containers/split_string.hpp"
#include "run/initial_values_type.hpp"
#include "job/terms/model_formula_terms.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "job/vocabulary/name_lookup.hpp"

namespace miv {

namespace {

// Appends a reserved factor: no data fields, the INTER column (kind, 0, i3, 0)
// and FACONST 0.  Returns its number, 0 when the tables could not grow.
i8 append_reserved_factor(ERROR_HANDLER& eh, FACTOR_TABLES& f, std::string_view name, i8 levels, i8 kind, i8 i3,
                          i8 gmcstr) {
  // The table growth comes first because it raises NFACT and gives the new entry constraint 1,
  // which gmcstr then replaces.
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

// Sets K from the list first, so a term written twice shares one entry; only a name that is not
// there yet is matched against the reserved names.
void ADD_SPECIAL_TERM_FROM_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR node, i8& K,
                                MODEL_TERM_CONTEXT& c) {
  MIV_ROUTINE(eh, "ADD_SPECIAL_TERM_FROM_JPTR");
  FACTOR_TABLES& f = c.factors;
  std::string facname;
  GET_FACNAME_FROM_JPTR(eh, ct, json, node, facname);
  if (eh.terminate) return;
  K = FIND_NAME_IN_LIST(f.NFACT, f.FACTOR.vec(), facname);
  if (K != 0) {
    // The trait factor keeps the constraint it was made with, whatever a later term says.
    if (!text_eq(facname, ct.VARIABLE_NAME_TRAIT)) GET_GMCSTR(eh, json, node, f.GMCSTR(K));
    return;
  }
  if (text_eq(facname, ct.VARIABLE_NAME_MV)) {
    K = append_reserved_factor(eh, f, "mv_estimates", 0, KIND_MV_FACTOR, 0, 1);
  } else if (text_eq(facname, ct.VARIABLE_NAME_MU)) {
    if (c.NTRAIT == 0) c.NTRAIT = 1;
    K = append_reserved_factor(eh, f, facname, 1, KIND_TRAIT_FACTOR, -1, 1);
  } else if (text_eq(facname, ct.VARIABLE_NAME_TRAIT)) {
    K = append_reserved_factor(eh, f, facname, c.NTRAIT, KIND_TRAIT_FACTOR, -1, 0);
  } else if (text_eq(facname, ct.VARIABLE_NAME_UNITS)) {
    K = append_reserved_factor(eh, f, facname, KIND_UNITS_FACTOR, KIND_UNITS_FACTOR, 0, 1);
  } else {
    EHT_ADD_MESSAGE(eh, {.message = "unknown term (" + facname + ") in the model", .ecode = ehc_invalid_syntax});
    if (!IS_VALID_VARIABLE_NAME(ct, facname))
      EHT_ADD_MESSAGE(eh, {.message = facname + " is not a valid variable name", .etype = ETYPE_CONTINUATION});
  }
}

// Reads the components first, then folds them into pairs that are shared by name. A null
// RECURSE_LVL means that level 1 is built and no next level is reported.
void ADD_INTERACTION_FROM_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, std::string_view part, JSON_CORE& json,
                               JPTR node, i8& K, MODEL_TERM_CONTEXT& c, i8* RECURSE_LVL) {
  MIV_ROUTINE(eh, "ADD_INTERACTION_FROM_JPTR");
  FACTOR_TABLES& f = c.factors;
  i8 y = RECURSE_LVL != nullptr ? *RECURSE_LVL : 1;
  // Remembered so that the rename further down can tell whether reading the components added
  // initial values.
  const i8 c0 = c.initial_values != nullptr ? c.initial_values->IT_COUNT() : 0;
  K = 0;
  // The body is a lambda so that each early return still reaches the write-back of the level at
  // the end.
  [&] {
    std::string facname;
    GET_FACNAME_FROM_JPTR(eh, ct, json, node, facname);
    if (eh.terminate) return;
    K = c.factor_index.FIND(f, facname);
    if (K != 0) {
      // Level 0 tells the caller that no further level is to be built for this term.
      y = 0;
      return;
    }
    bool found = false;
    JPTR components = json.child_named(node, TN_INTERACTION, found);
    if (!found) {
      REPORT_JSON_ERROR(eh, {.key = std::string(TN_INTERACTION), .kind = JSON_REPORT_MISSING_KEY, .json = &json,
                             .jptr = node});
      return;
    }
    const i8 n = json.count(components);
    std::vector<i8> e(static_cast<std::size_t>(n), 0), l(static_cast<std::size_t>(n), y);
    for (i8 i = 1; i <= n; ++i) {
      const auto at = static_cast<std::size_t>(i - 1);
      // Factor numbers are kept, not references, because this call may append entries and
      // reallocate the tables. Each component gets its own copy of the level, which the call
      // replaces by its next one.
      ADD_TERM_FROM_JPTR(eh, ct, part, json, json.child_at(components, i), e[at], c, &l[at]);
      if (eh.terminate) return;
    }
    y = n > 0 ? *std::max_element(l.begin(), l.end()) : 0;
    // A positive value marks a component with levels still to come. Returned values 2 and 0 give y
    // = 2 and the interaction goes on; 2 and 2 are refused, since one counter cannot step two
    // expansions.
    if (y > 0 && std::count_if(l.begin(), l.end(), [](i8 v) { return v > 0; }) > 1) {
      EHT_ADD_MESSAGE(eh, {.message = "can only have one function in an interaction that expands to multiple terms",
                           .ecode = ehc_invalid_syntax});
      EHT_ADD_MESSAGE(eh, {.message = "the interaction " + facname + " has expanding functions:",
                           .etype = ETYPE_CONTINUATION});
      for (std::size_t i = 0; i < l.size(); ++i) {
        if (l[i] > 0) EHT_ADD_MESSAGE(eh, {.message = trim(f.FACTOR(e[i])), .etype = ETYPE_CONTINUATION});
      }
      return;
    }
    // One component needs no pair and is itself the result; an empty list leaves K at 0.
    if (n == 1) K = e[0];
    if (n <= 1) return;
    i8 r = e[static_cast<std::size_t>(n - 1)];
    std::string rname = trim(f.FACTOR(r));
    // With a, b and c of 2, 3 and 4 levels, j = 2 makes b:c with INTER (b, c, 3, 4) and 12 levels,
    // and j = 1 makes a:b:c with INTER (a, b:c, 2, 12) and 24 levels.
    for (i8 j = n - 1; j >= 1; --j) {
      const i8 left = e[static_cast<std::size_t>(j - 1)];
      const std::string pname = JOIN_INTERACTION_NAME(ct, trim(f.FACTOR(left)), rname);
      i8 p = c.factor_index.FIND(f, pname);
      // A pair found by name is reused untouched: neither its constraint nor the initial values
      // are changed.
      if (p == 0) {
        APPEND_FACTOR_ENTRY(eh, f);
        if (eh.terminate) return;
        p = f.NFACT;
        f.FACTOR(p) = fixed_length(pname, static_cast<std::size_t>(f.FACTOR.length()));
        f.INTER(1, p) = left;
        f.INTER(2, p) = r;
        f.INTER(3, p) = std::max<i8>(1, f.FLEVEL(left));
        f.INTER(4, p) = std::max<i8>(1, f.FLEVEL(r));
        f.FLEVEL(p) = f.FLEVEL(left) * f.FLEVEL(r);
        f.NLEV(p) = 0;
        f.FACONST(p) = 0.0;
        // Only j = 1 makes the whole interaction, the one facname stands for; the newest
        // initial-values entry is the one renamed.
        if (j == 1 && c.initial_values != nullptr && c.initial_values->IT_COUNT() > c0) {
          INITIAL_VALUES& iv = *c.initial_values;
          RENAME_INITIAL_VALUES_TERM(ct, iv.ENTRIES[static_cast<std::size_t>(iv.COUNT - 1)], facname, pname);
        }
        GET_GMCSTR(eh, json, node, f.GMCSTR(p));
        if (eh.terminate) return;
      }
      r = p;
      rname = pname;
    }
    K = r;
  }();
  if (RECURSE_LVL != nullptr) *RECURSE_LVL = y;
}

void GET_ROOT_TERM_NODE(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, JPTR& root) {
  MIV_ROUTINE(eh, "GET_ROOT_TERM_NODE");
  root = nullptr;
  for (JPTR t = node; t != nullptr; t = json.parent(t)) {
    bool drop = false;
    // Only an object can hold the drop key, so arrays on the way up are passed over. The test
    // comes before the parent test, so a dropped top-level term gives no root.
    if (json.kind(t) == json_object)
      GET_VALUE_FROM_JPTR_LOGICAL_BY_KEY(eh, json, t, TN_DROP, drop, {.if_missing = false});
    if (eh.terminate || drop) break;
    const std::string parent = json.name(json.parent(t));
    if (json.parent(t) != nullptr && (parent == TN_TERMS || parent == TN_LINKED)) {
      root = t;
      break;
    }
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void RENAME_INITIAL_VALUES_TERM(const COMMUNICATION& ct, IVALUE_DATA& entry, std::string_view u, std::string_view f) {
  if (!text_eq(entry.TERM_NAME, u) || text_eq(u, f)) return;
  entry.TERM_NAME = std::string(f);
  if (text_eq(entry.PARTIAL_TERM_NAME, u)) {
    entry.PARTIAL_TERM_NAME = std::string(f);
    return;
  }
  STRING_ARRAY pieces;
  SPLIT_STRING(pieces, u, {.delimiters = ct.INTERACTION_SYMBOL});
  // With u = a:b, f = a:c and second name b, piece 2 of u matches and the second name becomes c.
  // Only the first matching piece counts, and an f with too few pieces leaves the name alone.
  for (i8 i = 1; i <= pieces.SAT_SIZE(); ++i) {
    if (!text_eq(pieces.text(i), entry.PARTIAL_TERM_NAME)) continue;
    STRING_ARRAY factor_pieces;
    SPLIT_STRING(factor_pieces, f, {.delimiters = ct.INTERACTION_SYMBOL});
    if (factor_pieces.SAT_SIZE() >= i) entry.PARTIAL_TERM_NAME = std::string(factor_pieces.text(i));
    return;
  }
}

bool JPTR_IS_LINKED(JSON_CORE& json, JPTR node) {
  bool found = false;
  json.child_named(node, TN_LINKED, found);
  return found;
}

}  // namespace miv
