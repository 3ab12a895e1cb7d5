/*
 * Hands key names to REFUSE_JOB_KEY one at a time. The options check ends at the first key
 * present, so a node with both tau and kcv is refused for tau alone.
 */
#include "job/model_based_options.hpp"

#include "job/job_part_checks.hpp"

namespace miv {

void UPDATE_MODEL_BASED_OPTIONS_FROM_JPTR(ERROR_HANDLER& eh, JSON_CORE& json, JPTR options) {
  MIV_ROUTINE(eh, "UPDATE_MODEL_BASED_OPTIONS_FROM_JPTR");
  for (const char* key : {"tau", "section", "rowfactor", "columnfactor", "kcv", "cinv"}) {
    if (REFUSE_JOB_KEY(eh, json, options, key)) return;
  }
}

void HANDLE_FOWN(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job) {
  MIV_ROUTINE(eh, "HANDLE_FOWN");
  REFUSE_JOB_KEY(eh, json, job, "fown");
}

}  // namespace miv
