// Holds GET_TERM_IDS_FROM_FORMULA_JPTR, PREDICT_TERM_LIST, PREDICT_TERM_VALUES,
//   FLATTEN_INTERACTION (declared in job/predict/predict_terms.hpp).

#include "job/predict/predict_terms.hpp"

#include "core/alloc/reallocate.hpp"
#include "core/base/ftext.hpp"
#include "job/vocabulary/factor_names.hpp"
#include "job/vocabulary/name_lookup.hpp"
#include "job/vocabulary/term_node_tests.hpp"
#include "json/json_errors.hpp"
#include "json/json_list_getters.hpp"

namespace miv {

// Resolves the terms named in a predict statement. A node is first reduced to its list of terms;
// the terms are then matched one by one against a name table to give positions, and the values a
// term carries can be read separately. Interaction nodes can be expanded into a new array of
// copies, which leaves the job tree as it was.
JPTR PREDICT_TERM_LIST(JSON_CORE& json, JPTR node) {
  bool found = false;
  const JPTR terms = json.kind(node) == json_object ? json.child_named(node, "terms", found) : nullptr;
  if (found) return terms;
  return json.kind(node) == json_array ? node : nullptr;
}

void GET_TERM_IDS_FROM_FORMULA_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR node,
                                    std::vector<i8>& ids, i8 count, std::span<const std::string> names,
                                    std::optional<std::string_view> context) {
  MIV_ROUTINE(eh, "GET_TERM_IDS_FROM_FORMULA_JPTR");
  ids.clear();
  const JPTR list = PREDICT_TERM_LIST(json, node);
  const i8 n = list != nullptr ? json.count(list) : 0;
  if (!allocate_work_elements(eh, ids, n)) return;
  JPTR term = n > 0 ? json.child_at(list, 1) : nullptr;
  for (i8 k = 1; k <= n && term != nullptr; ++k, term = json.next(term)) {
    std::string name;
    GET_FACNAME_FROM_JPTR(eh, ct, json, term, name);
    if (eh.terminate) return;
    const i8 at = FIND_NAME_IN_LIST(count, names, name);
    if (at == 0) {
      std::string text = "invalid term supplied";
      if (context && !is_blank(*context)) text += " " + std::string(*context);
      EHT_ADD_MESSAGE(eh, {.message = text + ", " + trim(name) + " is unknown", .ecode = ehc_invalid_syntax});
      // Leaves the loop rather than the method, so pending JSON errors are still reported; a
      // handler terminated by the name getter returns at once instead.
      break;
    }
    ids[static_cast<std::size_t>(k - 1)] = at;
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void PREDICT_TERM_VALUES(ERROR_HANDLER& eh, JSON_CORE& json, JPTR term, std::vector<wp>& values, bool& found) {
  // Cleared before the kind test, so a term given as a bare name cannot leave the caller with
  // values from an earlier term.
  values.clear();
  found = false;
  if (json.kind(term) != json_object) return;
  GET_VALUE_FROM_JPTR_REAL_WP_1D_BY_KEY(eh, json, term, "values", values, {.found = &found});
}

void FLATTEN_INTERACTION(ERROR_HANDLER& eh, JSON_CORE& json, JPTR list, JSON_OWNED& flat, std::string_view name) {
  MIV_ROUTINE(eh, "FLATTEN_INTERACTION");
  flat = json.create_array(name);
  const i8 n = json.count(list);
  JPTR element = n > 0 ? json.child_at(list, 1) : nullptr;
  for (i8 k = 1; k <= n && element != nullptr; ++k, element = json.next(element)) {
    if (!JPTR_IS_INTERACTION(json, element)) {
      // A copy is added because the original must stay linked in the job tree, where the loop
      // still has to find the element after it.
      json.add(flat.get(), json.clone(element));
      continue;
    }
    bool found = false;
    const JPTR parts = json.child_named(element, "interaction", found);
    if (!found || json.kind(parts) != json_array) {
      REPORT_JSON_ERROR(eh, {.key = "interaction", .kind = JSON_REPORT_MISSING_KEY, .json = &json, .jptr = element});
      return;
    }
    const i8 m = json.count(parts);
    JPTR part = m > 0 ? json.child_at(parts, 1) : nullptr;
    // For the list A, B:C, D the result is A, B, C, D; an interaction with no parts adds nothing.
    for (i8 i = 1; i <= m && part != nullptr; ++i, part = json.next(part)) json.add(flat.get(), json.clone(part));
  }
}

}  // namespace miv
