// Holds PARSE_MODEL_FORMULA_FROM_JPTR, LOOP_OVER_TERMS_FROM_JPTR, COMPLETE_LEVEL_TERMS,
//   ADD_TERM_FROM_JPTR (declared in job/terms/model_formula_terms.hpp).

#include "job/terms/model_formula_terms.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/base/ftext.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "job/terms/model_function_terms.hpp"
#include "job/terms/model_term_readers.hpp"
#include "job/vocabulary/term_node_tests.hpp"
#include "job/vocabulary/term_nodes.hpp"

namespace miv {

namespace {

bool is_dropped(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node) {
  bool drop = false;
  // Only an object can carry the key, so a term written as a bare value is never dropped; an
  // object without the key is kept too.
  if (json.kind(node) == json_object)
    GET_VALUE_FROM_JPTR_LOGICAL_BY_KEY(eh, json, node, TN_DROP, drop, {.if_missing = false});
  return drop;
}

// A plain scan from the start. COMPLETE_LEVEL_TERMS uses it because it inserts terms in the middle
// of the list, which would make a stored index of positions stale.
bool listed(const MODEL_TERM_LISTS& lists, i8 K) {
  for (i8 i = 1; i <= lists.NFACTP; ++i) {
    if (lists.NEWORD(i) == K) return true;
  }
  return false;
}

// The starting value of a random term made at the given level.
wp random_gamma(ERROR_HANDLER& eh, JSON_CORE& json, JPTR element, i8 level) {
  wp gamma = DEFAULT_RANDOM_GAMMA;
  if (json.kind(element) != json_object) return gamma;
  bool found = false;
  JPTR values = json.child_named(element, "values", found);
  if (!found) return gamma;
  if (json.kind(values) == json_array) {
    // With values [0.2, 0.5], level 2 starts at 0.5 and level 3 keeps the default.
    if (level >= 1 && level <= json.count(values)) GET_VALUE_FROM_JPTR_REAL_WP(eh, json, json.child_at(values, level), gamma);
  } else {
    // A single value serves every level of the term.
    GET_VALUE_FROM_JPTR_REAL_WP(eh, json, values, gamma);
  }
  return gamma;
}

// Room for n terms in the term lists, contents kept.
void room_for_terms(ERROR_HANDLER& eh, MODEL_TERM_LISTS& lists, i8 n) {
  REALLOCATE_INTEGER_I8B_1D(eh, lists.NEWORD, {.new_size = n, .keep = true, .exact = false, .fill = 0});
  if (eh.terminate) return;
  REALLOCATE_INTEGER_I8B_1D(eh, lists.link_groups, {.new_size = n, .keep = true, .exact = false, .fill = 0});
  if (eh.terminate) return;
  // The sub-model and starting value lists are optional: a null pointer means that the caller
  // keeps no such list.
  if (lists.submodels != nullptr) {
    REALLOCATE_INTEGER_I8B_1D(eh, *lists.submodels, {.new_size = n, .keep = true, .exact = false, .fill = 0});
    if (eh.terminate) return;
  }
  if (lists.GAMMAS != nullptr)
    REALLOCATE_REAL_WP_1D(eh, *lists.GAMMAS, {.new_size = n, .keep = true, .exact = false, .fill = 0.0});
}

// The sub-model code of a term element: its "submodel" integer, 0 when it
// has none.  Codes index the fit's table of sub-models, 1 to
// MAXIMUM_SUBMODEL_CODE; a negative code or one above it is an error.
i8 submodel_code(ERROR_HANDLER& eh, JSON_CORE& json, JPTR element, std::string_view part) {
  i8 code = 0;
  if (json.kind(element) != json_object) return code;
  bool found = false;
  GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, element, TN_SUBMODEL, code, {.found = &found});
  if (eh.terminate || !found) return 0;
  if (code < 0 || code > MAXIMUM_SUBMODEL_CODE) {
    REPORT_JSON_ERROR(eh, {.msg = std::to_string(code) + " is not a valid sub-model code, codes run from 0 to " +
                                  std::to_string(MAXIMUM_SUBMODEL_CODE),
                           .key = std::string(TN_SUBMODEL),
                           .object_name = std::string(part),
                           .kind = JSON_REPORT_INVALID_VALUE,
                           .terminate = true,
                           .json = &json,
                           .jptr = element});
    return 0;
  }
  return code;
}

// The count is raised only once there is room, so a failed reallocation leaves NFACTP matching the
// entries filled. The starting value is not set here: the caller writes it at the new NFACTP
// afterwards.
void append_term(ERROR_HANDLER& eh, MODEL_TERM_LISTS& lists, i8 K, i8 group, i8 submodel) {
  const i8 n = lists.NFACTP + 1;
  room_for_terms(eh, lists, n);
  if (eh.terminate) return;
  lists.NFACTP = n;
  lists.NEWORD(n) = K;
  lists.link_groups(n) = group;
  if (lists.submodels != nullptr) (*lists.submodels)(n) = submodel;
}

}  // namespace

void PARSE_MODEL_FORMULA_FROM_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR part_node,
                                   MODEL_TERM_CONTEXT& c, MODEL_TERM_LISTS& lists) {
  MIV_ROUTINE(eh, "PARSE_MODEL_FORMULA_FROM_JPTR");
  if (part_node == nullptr) return;
  const std::string part = json.name(part_node);
  bool found = false;
  JPTR terms = json.child_named(part_node, TN_TERMS, found);
  if (!found) {
    REPORT_JSON_ERROR(eh, {.key = std::string(TN_TERMS), .object_name = part, .kind = JSON_REPORT_MISSING_KEY});
  } else {
    i8 link_counter = 0;
    // Must be taken before the walk: positions up to this count belong to earlier parts, which is
    // how the walk tells a term repeated across parts from one repeated within this part.
    lists.listed_before_part = lists.NFACTP;
    LOOP_OVER_TERMS_FROM_JPTR(eh, ct, json, terms, part, link_counter, 0, c, lists);
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

// The counter is shared by reference through the recursion while the group is passed by value. For
// a linked block holding A, a nested block with B, then C, followed by a second block with D, the
// groups are A 1, B 2, C 1 and D 3.
void LOOP_OVER_TERMS_FROM_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR terms,
                               std::string_view part, i8& link_counter, i8 link_group, MODEL_TERM_CONTEXT& c,
                               MODEL_TERM_LISTS& lists) {
  MIV_ROUTINE(eh, "LOOP_OVER_TERMS_FROM_JPTR");
  const i8 n = json.count(terms);
  // The first position of each term listed, so that a part of many terms is
  // not searched from the start for every one.  The list only grows here
  // (by this loop and the loops of its linked blocks), and the index with it.
  std::unordered_map<i8, i8> first_position;
  i8 indexed = 0;
  const auto index_to_end = [&] {
    // A factor listed twice keeps its first position, since emplace does not overwrite an existing
    // key.
    for (; indexed < lists.NFACTP; ++indexed) first_position.emplace(lists.NEWORD(indexed + 1), indexed + 1);
  };
  const auto position = [&](i8 K) {
    // Catching up at each lookup also takes in the terms that a recursive call appended, as that
    // call has an index of its own.
    index_to_end();
    const auto it = first_position.find(K);
    return it == first_position.end() ? i8{0} : it->second;
  };
  for (i8 i = 1; i <= n; ++i) {
    JPTR element = json.child_at(terms, i);
    if (JPTR_IS_LINKED(json, element)) {
      bool found = false;
      JPTR linked = json.child_named(element, TN_LINKED, found);
      if (!found || json.kind(linked) != json_array) {
        REPORT_JSON_ERROR(eh, {.key = std::string(TN_LINKED), .object_name = std::string(part),
                               .kind = JSON_REPORT_MISSING_KEY});
        return;
      }
      link_counter += 1;
      LOOP_OVER_TERMS_FROM_JPTR(eh, ct, json, linked, part, link_counter, link_counter, c, lists);
      if (eh.terminate) return;
      continue;
    }
    // Read once per element, so all the levels it expands to share one code.
    const i8 submodel = lists.submodels != nullptr ? submodel_code(eh, json, element, part) : 0;
    if (eh.terminate) return;
    c.added_arguments.clear();  // the arguments of this term are added afresh
    // Cleared for each element, so that an expansion noted for one term is not credited to the
    // next.
    c.open_base = 0;
    c.open_levels = 0;
    i8 last = 0;
    i8 level = 1;
    while (level >= 1) {
      // The reader moves level on to the next one, or to 0 after the last, so the level just made
      // is kept for the starting value. An expansion over three levels takes three passes, with
      // level going 1, 2, 3, 0.
      const i8 made_level = level;
      i8 K = 0;
      ADD_TERM_FROM_JPTR(eh, ct, part, json, element, K, c, &level);
      if (eh.terminate) return;
      // In this mode last stays 0, so no family is recorded for COMPLETE_LEVEL_TERMS.
      if (lists.GAMMAS == nullptr) {
        append_term(eh, lists, K, link_group, submodel);
        if (eh.terminate) return;
        continue;
      }
      // Tested after the reader has run, so a dropped term still gets its entry in the factor
      // table and is only kept out of the term lists.
      const bool drop = is_dropped(eh, json, element);
      if (eh.terminate) return;
      if (K == 0 || drop) continue;
      // The warning is limited to terms finished in a single pass; repeated levels of a longer
      // expansion are skipped silently. The two numbers in the message are the position where the
      // term stands and the one it would have taken.
      if (const i8 p = position(K); p != 0) {
        // A term written in an earlier part too (fixed and random, say) is
        // fitted once, where it first stands: the model the user wrote has
        // changed, so the warning says which term went.  Repeats within a
        // part were dropped, with their own warning, when the job was
        // brought into its standard form.
        if (p <= lists.listed_before_part && made_level == 1 && level < 1)
          EHT_ADD_MESSAGE(eh, {.message = "second occurrence of " + trim(c.factors.FACTOR(K)) +
                                          " is droped from the model [" + std::to_string(p) + ", " +
                                          std::to_string(lists.NFACTP + 1) + "]",
                               .etype = ETYPE_WARNING});
        continue;
      }
      wp gamma = 0.0;
      if (part == "random") {
        gamma = random_gamma(eh, json, element, made_level);
        if (eh.terminate) return;
      }
      append_term(eh, lists, K, link_group, submodel);
      if (eh.terminate) return;
      (*lists.GAMMAS)(lists.NFACTP) = gamma;
      last = K;
    }
    // A family is recorded only if at least one of its terms was listed, because the last listed
    // one marks where later levels are inserted.
    if (c.open_base != 0 && last != 0 && c.open_level_terms != nullptr) {
      c.open_level_terms->push_back({.node = element, .part = std::string(part), .link_group = link_group,
                                     .base = c.open_base, .levels = c.open_levels, .last = last});
    }
    c.open_base = 0;
  }
}

void COMPLETE_LEVEL_TERMS(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, MODEL_TERM_CONTEXT& c,
                          MODEL_TERM_LISTS& lists, const std::vector<OPEN_LEVEL_TERM>& open,
                          const std::vector<fvector<i8>*>& alongside) {
  MIV_ROUTINE(eh, "COMPLETE_LEVEL_TERMS");
  const FACTOR_TABLES& f = c.factors;
  for (const OPEN_LEVEL_TERM& o : open) {
    // Nothing is missing unless the factor has grown: with 2 levels made and FLEVEL now 5, levels
    // 3 to 5 are read below.
    if (o.base < 1 || o.base > f.NFACT || f.FLEVEL(o.base) <= o.levels) continue;
    i8 p = 0;
    // Searched afresh for each family, since inserting an earlier family may have moved this one.
    for (i8 i = 1; i <= lists.NFACTP && p == 0; ++i)
      if (lists.NEWORD(i) == o.last) p = i;
    if (p == 0) continue;
    // The terms of the missing levels, then all of them in one move.
    std::vector<std::pair<i8, wp>> added;  // factor and starting value
    i8 level = o.levels + 1;
    while (level >= 1) {
      const i8 made_level = level;
      i8 K = 0;
      ADD_TERM_FROM_JPTR(eh, ct, o.part, json, o.node, K, c, &level);
      if (eh.terminate) return;
      // The lists are not changed until the whole family is read, so a factor gathered in this
      // same pass must be looked for in added as well.
      if (K == 0 || listed(lists, K) ||
          std::any_of(added.begin(), added.end(), [&](const auto& t) { return t.first == K; }))
        continue;
      wp gamma = 0.0;
      if (o.part == "random") {
        gamma = random_gamma(eh, json, o.node, made_level);
        if (eh.terminate) return;
      }
      added.emplace_back(K, gamma);
    }
    if (added.empty()) continue;
    // They follow the family's last term; every later term moves up.
    const i8 d = static_cast<i8>(added.size());
    // With 6 terms, the family's last at 4 and 3 new terms, the count becomes 9: entries 5 and 6
    // move to 8 and 9, and the new terms fill 5 to 7.
    const i8 n = lists.NFACTP + d;
    room_for_terms(eh, lists, n);
    if (eh.terminate) return;
    lists.NFACTP = n;
    for (fvector<i8>* v : alongside) {
      if (v->size() < n) REALLOCATE_INTEGER_I8B_1D(eh, *v, {.new_size = n, .keep = true, .exact = false, .fill = 0});
      if (eh.terminate) return;
      // Runs from the end downwards so that each entry is copied before its place is overwritten;
      // upwards, with one new term, entry p + 1 would be smeared over all the later ones.
      for (i8 i = n; i > p + d; --i) (*v)(i) = (*v)(i - d);
      for (i8 i = p + 1; i <= p + d; ++i) (*v)(i) = (*v)(p);
    }
    for (i8 i = n; i > p + d; --i) {
      lists.NEWORD(i) = lists.NEWORD(i - d);
      lists.link_groups(i) = lists.link_groups(i - d);
      if (lists.GAMMAS != nullptr) (*lists.GAMMAS)(i) = (*lists.GAMMAS)(i - d);
    }
    for (i8 k = 1; k <= d; ++k) {
      lists.NEWORD(p + k) = added[static_cast<std::size_t>(k - 1)].first;
      lists.link_groups(p + k) = o.link_group;
      if (lists.GAMMAS != nullptr) (*lists.GAMMAS)(p + k) = added[static_cast<std::size_t>(k - 1)].second;
    }
  }
}

// Function arguments come back through here from the function reader, so terms nest to any depth.
// The level counter may be null, but an at or sat call that has to expand levels then reports an
// internal error.
void ADD_TERM_FROM_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, std::string_view part, JSON_CORE& json,
                        JPTR node, i8& K, MODEL_TERM_CONTEXT& c, i8* RECURSE_LVL) {
  MIV_ROUTINE(eh, "ADD_TERM_FROM_JPTR");
  if (JPTR_IS_INTERACTION(json, node)) {
    ADD_INTERACTION_FROM_JPTR(eh, ct, part, json, node, K, c, RECURSE_LVL);
  } else if (JPTR_IS_FUNCTION(json, node)) {
    ADD_FUNCTION_FROM_JPTR(eh, ct, part, json, node, K, c, RECURSE_LVL);
  } else {
    ADD_SPECIAL_TERM_FROM_JPTR(eh, ct, json, node, K, c);
    // Callers repeat the read while the counter is above 0; without this a plain term would be
    // read endlessly.
    if (RECURSE_LVL != nullptr) *RECURSE_LVL = 0;
  }
}

}  // namespace miv
