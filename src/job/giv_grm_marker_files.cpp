/*
 * Tests the job for two keys in turn and returns at the first one present, so one call records at
 * most one refusal.
 */
#include "job/giv_grm_marker_files.hpp"

#include "job/job_part_checks.hpp"

namespace miv {

void HANDLE_GIV_GRM_MARKER_FILES(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job) {
  MIV_ROUTINE(eh, "HANDLE_GIV_GRM_MARKER_FILES");
  if (REFUSE_JOB_KEY(eh, json, job, "grm_file")) return;
  if (REFUSE_JOB_KEY(eh, json, job, "marker_file")) return;
}

}  // namespace miv
