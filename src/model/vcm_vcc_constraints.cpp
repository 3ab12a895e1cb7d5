/*
 * Both routines only look through the job tree and keep no state between calls.
 */
#include "model/vcm_vcc_constraints.hpp"

#include "job/job_part_checks.hpp"

namespace miv {

void HANDLE_VCM(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job) {
  MIV_ROUTINE(eh, "HANDLE_VCM");
  bool present = false;
  JPTR list = json.child_named(job, "vcm_values", present);
  // The fallback turns on the key being absent, not on the list being empty: an empty "vcm_values"
  // still hides the entries in "initial_values".
  if (!present) list = json.child_named(job, "initial_values", present);
  if (!present) return;
  const i8 n = json.count(list);
  for (i8 k = 1; k <= n; ++k) {
    bool vcm = false;
    json.child_named(json.child_at(list, k), "vcm", vcm);
    if (vcm) {
      REPORT_NOT_AVAILABLE(eh, "a VCM constraint");
      return;
    }
  }
}

void HANDLE_VCC_CONSTRAINTS(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job) {
  MIV_ROUTINE(eh, "HANDLE_VCC_CONSTRAINTS");
  REFUSE_JOB_KEY(eh, json, job, "vcc_constraint");
}

}  // namespace miv
