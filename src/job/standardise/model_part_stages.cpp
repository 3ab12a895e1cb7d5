// Holds API_EXPAND_MODEL_PARTS, API_EXPAND_MODEL_PART (declared in job/standardise/model_part_stages.hpp).

#include "job/standardise/model_part_stages.hpp"

#include <string>

#include "run/communication_type.hpp"
#include "core/base/ftext.hpp"
#include "job/standardise/duplicate_terms.hpp"
#include "job/formula/formula_terms.hpp"
#include "job/standardise/model_function_processing.hpp"
#include "job/vocabulary/term_nodes.hpp"
#include "json/json_errors.hpp"

namespace miv {

// Takes one part of a model through formula expansion, model functions and duplicate removal, in
// that order because each stage works on the nodes left by the one before. The part pointer goes
// through the stages by reference, so a node swapped in by one is the node the next one sees. A
// stage that sets eh.terminate keeps the later ones from running.
void API_EXPAND_MODEL_PARTS(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR& part,
                            JPTR options, JPTR job, std::string_view name, bool within_function,
                            bool within_interaction, bool full) {
  API_EXPAND_MODEL_PART(eh, ct, json, part, name);
  if (eh.terminate) return;
  API_PROCESS_MODEL_FUNCTIONS(eh, ct, json, part, options, job, name, within_function, within_interaction, full);
  if (eh.terminate) return;
  API_DROP_DUPLICATE_TERMS(eh, ct, json, part, name);
}

void API_EXPAND_MODEL_PART(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR& part,
                           std::string_view name) {
  MIV_ROUTINE(eh, "API_EXPAND_MODEL_PART");
  // The early returns leave only this lambda, so the JSON error pass after it runs on each path.
  [&] {
    bool expanded = false;
    API_EXPAND_FORMULA_STRING(eh, ct, json, part, name, std::nullopt, &expanded);
    // The rules below are for a part expanded from text in this call; a part that was not keeps
    // its form and gets no added intercept.
    if (eh.terminate || !expanded) return;
    const bool fixed = name == "fixed";
    if (!fixed && name != "response") return;
    bool found = false;
    const JPTR terms = json.child_named(part, TN_TERMS, found);
    if (!found || json.count(terms) == 0) {
      // A formula text without a term: the part asks for nothing.
      EHT_ADD_MESSAGE(eh, {.message = "the " + std::string(name) + " part of the model holds no term",
                           .ecode = ehc_invalid_syntax});
      return;
    }
    if (fixed) {
      std::string text;
      for (JPTR t = json.child_at(terms, 1); t != nullptr; t = json.next(t)) {
        if (json.kind(t) != json_string) continue;
        json.get_string(t, text);
        if (text_eq(text, ct.VARIABLE_NAME_MU) || text_eq(text, ct.VARIABLE_NAME_TRAIT)) return;
      }
      const JPTR first = json.child_at(terms, 1);
      // The new node goes in second and the old first term is then moved behind it: A, B becomes
      // A, mu, B and then mu, A, B.
      const JPTR mu = json.insert_after(first, json.create_string(TN_TEMP_NAME, trim(ct.VARIABLE_NAME_MU)));
      json.move_after(first, mu);
      return;
    }
    if (json.count(terms) == 1) {
      // The term is detached first, since it hangs below the very part that it replaces.
      JSON_OWNED term = json.detach(json.child_at(terms, 1));
      json.rename(term.get(), "response");
      if (json.failed()) return;
      part = json.replace(part, std::move(term));
    }
  }();
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
