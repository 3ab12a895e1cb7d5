// Holds API_DROP_DUPLICATE_TERMS (declared in job/standardise/duplicate_terms.hpp).

#include "job/standardise/duplicate_terms.hpp"

#include <string>
#include <unordered_map>
#include <vector>

#include "run/communication_type.hpp"
#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"
#include "job/vocabulary/factor_names.hpp"
#include "job/vocabulary/term_nodes.hpp"
#include "json/json_errors.hpp"

namespace miv {

namespace {
// The state of a term decides its fate: ordinary and dropped terms stay in the array, remove takes
// a term out silently, and repeat takes it out and lists it in the warning.
constexpr int ST_ORDINARY = 0;
constexpr int ST_DROPPED = -1;
constexpr int ST_REMOVE = 1;
constexpr int ST_REPEAT = 2;

bool is_dropped(JSON_CORE& json, JPTR node) {
  bool found = false;
  const JPTR d = json.child_named(node, TN_DROP, found);
  // A drop member that is not a logical counts as absent, so the term is treated as ordinary.
  if (!found || json.kind(d) != JSON_KIND::json_logical) return false;
  bool v = false;
  json.get_logical(d, v);
  return v;
}
}  // namespace

void API_DROP_DUPLICATE_TERMS(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR part,
                              std::string_view name, std::optional<bool> remove_cancelled) {
  MIV_ROUTINE(eh, "API_DROP_DUPLICATE_TERMS");
  bool has_terms = false;
  JPTR terms = json.child_named(part, TN_TERMS, has_terms);
  if (!has_terms) {
    if (json.kind(part) != JSON_KIND::json_array) return;
    terms = part;
  }
  const i8 n = json.count(terms);
  if (n == 0) return;  // an empty list: no term to compare or drop
  if (!allocation_permitted(static_cast<std::size_t>(n) * (sizeof(std::string) + sizeof(int) + sizeof(JPTR)))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    return;
  }
  std::vector<std::string> names(static_cast<std::size_t>(n));
  std::vector<int> state(static_cast<std::size_t>(n), ST_ORDINARY);
  std::vector<JPTR> nodes(static_cast<std::size_t>(n));
  // terms of one name, in array order: only they are compared with each other
  std::unordered_map<std::string, std::vector<std::size_t>> by_name;
  for (i8 i = 1; i <= n; ++i) {
    const std::size_t k = static_cast<std::size_t>(i - 1);
    // Steps from sibling to sibling and keeps each node, so that the removal at the end needs no
    // positions.
    nodes[k] = i == 1 ? json.child_at(terms, 1) : json.next(nodes[k - 1]);
    GET_FACNAME_FROM_JPTR(eh, ct, json, nodes[k], names[k]);
    // A dropped intercept is marked for removal at once, because it has to go even when no other
    // term shares its name.
    if (is_dropped(json, nodes[k])) state[k] = text_eq(names[k], ct.VARIABLE_NAME_MU) ? ST_REMOVE : ST_DROPPED;
    by_name[trim(names[k])].push_back(k);
  }

  const bool cancel_both = remove_cancelled.value_or(false);
  const auto marked = [](int s) { return s == ST_DROPPED || s == ST_REMOVE; };
  // The map's order is unspecified, but groups share no states, so the result does not depend on
  // it. Within a group the pairs run in array order and later pairs see the states set by earlier
  // ones.
  for (auto& [key, group] : by_name) {
    for (std::size_t a = 0; a < group.size(); ++a) {
      for (std::size_t b = a + 1; b < group.size(); ++b) {
        int& si = state[group[a]];
        int& sj = state[group[b]];
        // For a, a, -a the first pair makes the second a a repeat, then the pairs with -a turn all
        // three into silent removals, so no warning is given.
        if (cancel_both) {
          if (marked(si) || marked(sj)) {
            si = ST_REMOVE;
            sj = ST_REMOVE;
          } else {
            sj = ST_REPEAT;
          }
        } else if (si == ST_ORDINARY || sj == ST_ORDINARY) {
          if (marked(sj)) {
            si = ST_REMOVE;
          } else if (marked(si)) {
            sj = ST_REMOVE;
          } else {
            sj = ST_REPEAT;
          }
        }
      }
    }
  }
  if (cancel_both) {
    for (int& s : state) {
      // A dropped term whose name occurs once is in no pair, so the loop above never reached it.
      if (s == ST_DROPPED) s = ST_REMOVE;
    }
  }

  const std::string where = is_model_part_name(name) ? std::string(name) + " part of the model"
                                                     : "predict " + std::string(name) + " statement";
  std::string listed;
  i8 left = n;
  // Backwards, which puts the last name first in the message; removal goes by node, so the entries
  // still to come are unaffected.
  for (i8 i = n; i >= 1; --i) {
    const std::size_t k = static_cast<std::size_t>(i - 1);
    if (state[k] != ST_REMOVE && state[k] != ST_REPEAT) continue;
    json.remove(nodes[k]);
    --left;
    if (state[k] == ST_REPEAT) listed += ", " + trim(names[k]);
  }
  // An emptied list is reported as an error, and the warning about repeats is then left out.
  if (left == 0) {
    // Every term was dropped (a part of "-1" alone, say): nothing is left to fit.
    EHT_ADD_MESSAGE(eh, {.message = "no term is left in the " + where + " once the dropped terms are taken out",
                         .ecode = ehc_invalid_syntax});
  } else if (!listed.empty()) {
    EHT_ADD_MESSAGE(eh, {.message = "duplicate terms were dropped from the " + where, .etype = ETYPE_WARNING});
    // The list was built with a leading comma and blank: ", y, x" becomes "y, x".
    EHT_ADD_MESSAGE(eh, {.message = "terms dropped: " + listed.substr(2), .etype = ETYPE_CONTINUATION});
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
