// Holds API_STANDARDISE_AND_EXPAND_JSON, API_EXPAND_MODEL (declared in job/standardise/standardise_job.hpp).

#include "job/standardise/standardise_job.hpp"

#include <string>

#include "run/communication_type.hpp"
#include "core/base/ftext.hpp"
#include "job/standardise/dataset_expansion.hpp"
#include "job/standardise/predict_expansion.hpp"
#include "job/standardise/wald_expansion.hpp"
#include "job/formula/formula_terms.hpp"
#include "job/model_functions/function_arguments.hpp"
#include "job/standardise/model_part_stages.hpp"
#include "job/vocabulary/term_nodes.hpp"
#include "json/json_errors.hpp"

namespace miv {

// Drives the expansion of a whole job: it finds the members that may stand only once, then hands
// the job to the dataset, model, wald, na_action and predict routines in turn. Nodes are changed
// in place, and the first terminating message ends the run. One options node is shared by the
// model stages and is settled at the end, when it is known whether anything was put into it.
void API_STANDARDISE_AND_EXPAND_JSON(ERROR_HANDLER& eh, COMMUNICATION& ct, JSON_CORE& json, JPTR job, bool full) {
  MIV_ROUTINE(eh, "API_STANDARDISE_AND_EXPAND_JSON");
  [&] {
    if (job == nullptr) {
      EHT_ADD_MESSAGE(eh, {.message = "JPTR is not associated", .etype = ETYPE_INTERNAL});
      return;
    }
    JPTR model = nullptr;
    JPTR wald = nullptr;
    JPTR na_action = nullptr;
    // Only looks and changes nothing, so a repeated key is found before any expansion. The
    // pointers kept here are used after the dataset and model stages, which therefore must leave
    // the wald and na_action nodes in place.
    for (JPTR m = json.count(job) > 0 ? json.child_at(job, 1) : nullptr; m != nullptr; m = json.next(m)) {
      const std::string key = trim(json.name(m));
      JPTR* slot = key == "model" ? &model : key == "wald" ? &wald : key == "na_action" ? &na_action : nullptr;
      if (slot == nullptr) continue;
      if (*slot != nullptr) {
        REPORT_JSON_ERROR(eh, {.key = key, .kind = JSON_REPORT_MULTIPLE_VALUES});
        return;
      }
      *slot = m;
    }

    // The model's options, or a detached node that the stages may fill.
    bool attached = false;
    JPTR options = json.kind(model) == json_object ? json.child_named(model, "options", attached) : nullptr;
    // Owns the options node while it is outside the tree; options is then just a plain pointer to
    // it.
    JSON_OWNED detached;
    if (!attached) {
      detached = json.create_object("options");
      options = detached.get();
    }

    API_EXPAND_DATASETS(eh, json, job);
    if (eh.terminate) return;
    API_EXPAND_MODEL(eh, ct, json, model, options, job, full);
    if (eh.terminate) return;
    if (full) {
      API_EXPAND_WALD(eh, json, job, wald);
      if (eh.terminate) return;
      API_EXPAND_NA_ACTION(eh, ct, json, job, na_action);
      if (eh.terminate) return;
      API_STANDARDISE_AND_EXPAND_PREDICT(eh, ct, json, job);
      if (eh.terminate) return;
    }
    // An empty node that was attached is taken out of the model, while an empty detached one is
    // simply not added.
    if (json.count(options) == 0) {
      if (attached) json.remove(options);
    } else if (!attached) {
      json.add(model, std::move(detached));
    }
  }();
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void API_EXPAND_MODEL(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR model, JPTR options,
                      JPTR job, bool full) {
  MIV_ROUTINE(eh, "API_EXPAND_MODEL");
  [&] {
    if (model == nullptr) {
      REPORT_JSON_ERROR(eh, {.key = "model", .kind = JSON_REPORT_MISSING_KEY});
      return;
    }
    bool found = false;
    json.child_named(model, "fixed", found);
    // Added as text and before the members are counted, so the loop below expands it like a part
    // the user supplied.
    if (!found) json.add_string(model, "fixed", trim(ct.VARIABLE_NAME_MU));
    const i8 n = json.count(model);
    for (i8 i = 1; i <= n && !eh.terminate; ++i) {
      JPTR member = json.child_at(model, i);
      const std::string name = trim(json.name(member));
      if (name == "response" && json.kind(member) == json_array) {
        // Each element goes through the stages under the name response, so an element with a
        // single term is itself replaced by that term.
        for (i8 j = 1; j <= json.count(member) && !eh.terminate; ++j) {
          JPTR element = json.child_at(member, j);
          API_EXPAND_MODEL_PARTS(eh, ct, json, element, options, job, name, false, false, full);
        }
      } else if (is_model_part_name(name)) {
        API_EXPAND_MODEL_PARTS(eh, ct, json, member, options, job, name, false, false, full);
      } else if (name == "family" && full) {
        const i8 m = json.count(member);
        // A plain text has no children, so m is 0 and the loop makes one pass over the member
        // itself; an array of two texts gives two passes over its elements.
        for (i8 j = 1; j <= std::max<i8>(m, 1); ++j) {
          const JPTR element = m > 0 ? json.child_at(member, j) : member;
          std::string text;
          json.get_string(element, text);
          if (json.failed()) return;
          JSON_OWNED family;
          API_FUNCTION_STRING_TO_JPTR(eh, ct, text, json, family, TN_FAMILY, TN_FAMILY);
          if (eh.terminate) return;
          // The old element no longer stands in the tree after this, so the argument handling has
          // to use the returned node.
          const JPTR placed = json.replace(element, std::move(family));
          API_HANDLE_FAMILY_ARGUMENTS(eh, json, placed);
          if (eh.terminate) return;
        }
      }
    }
  }();
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
