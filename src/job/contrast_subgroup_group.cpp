/*
 * Stops a job that has a "contrast" part by handing the key to REFUSE_JOB_KEY.
 */
#include "job/contrast_subgroup_group.hpp"

#include "job/job_part_checks.hpp"

namespace miv {

void HANDLE_CONTRAST_SUBGROUP_GROUP(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job) {
  MIV_ROUTINE(eh, "HANDLE_CONTRAST_SUBGROUP_GROUP");
  if (REFUSE_JOB_KEY(eh, json, job, "contrast")) return;
}

}  // namespace miv
