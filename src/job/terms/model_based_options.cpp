// Holds UPDATE_MODEL_BASED_OPTIONS_FROM_JPTR, HANDLE_FOWN (declared in job/terms/model_based_options.hpp).

#include "job/terms/model_based_options.hpp"

#include "run/communication_type.hpp"
#include "run/job_settings.hpp"
#include "job/terms/factor_lookup.hpp"
#include "json/json_errors.hpp"

namespace miv {

// The walk goes over the members present, not over the known keys, so a key written twice is
// stored twice and the later one stands. Each row of the table ties a key to the member of s it
// fills; a new option of this kind needs only a new row.
void UPDATE_MODEL_BASED_OPTIONS_FROM_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR options,
                                          i8 nvar, const fixed_text_vector& VARNAME, JOB_SETTINGS& s) {
  MIV_ROUTINE(eh, "UPDATE_MODEL_BASED_OPTIONS_FROM_JPTR");
  if (options == nullptr) return;
  struct KEY {
    const char* name;
    i8 JOB_SETTINGS::*place;
  };
  static const KEY keys[] = {{"tau", &JOB_SETTINGS::tau},         {"section", &JOB_SETTINGS::section},
                             {"rowfactor", &JOB_SETTINGS::rowfactor}, {"columnfactor", &JOB_SETTINGS::columnfactor},
                             {"kcv", &JOB_SETTINGS::kcv},         {"cinv", &JOB_SETTINGS::cinv}};
  const i8 n = json.count(options);
  for (i8 i = 1; i <= n && !eh.terminate; ++i) {
    JPTR child = json.child_at(options, i);
    const std::string name = json.name(child);
    for (const KEY& k : keys) {
      if (name != k.name) continue;
      i8 id = 0;
      const bool cinv = name == "cinv";
      GET_FACTOR_ID_FROM_JPTR(eh, ct, json, child, nvar, VARNAME, id,
                              {.default_text = cinv ? std::optional<std::string>("-1") : std::nullopt});
      // Leaving before the store keeps the setting's earlier value when the lookup fails; the
      // outer loop's condition then ends the walk.
      if (eh.terminate) break;
      // Factor 3 is stored as -3 for tau and as 3 for the other keys.
      s.*k.place = name == "tau" ? -id : id;
      break;
    }
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void HANDLE_FOWN(ERROR_HANDLER& eh, STATEMENT_MODEL& m, JSON_CORE& json, JPTR job, FOWN_LIST& fown_list,
                 bool& fown_mark, std::string& fown_text, GETFOWN_ROUTINE getfown) {
  MIV_ROUTINE(eh, "HANDLE_FOWN");
  // Both results are reset before the job is looked at, so a null job, which counts as having no
  // members, also clears what an earlier call left.
  fown_mark = false;
  fown_text.clear();
  const i8 n = job != nullptr ? json.count(job) : 0;
  for (i8 i = 1; i <= n; ++i) {
    JPTR child = json.child_at(job, i);
    if (json.name(child) != "fown") continue;
    // Set before the entry is parsed, so the mark stays true when getfown fails.
    fown_mark = true;
    getfown(eh, m, json, child, fown_list);
    if (eh.terminate) return;
  }
}

}  // namespace miv
