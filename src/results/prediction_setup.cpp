/*
 * Refuses a job's tpredict statements and a positive kcv through the shared job checks; the
 * selection index check does no work.
 */
#include "results/prediction_setup.hpp"

#include "job/job_part_checks.hpp"

namespace miv {

void HANDLE_TPREDICT(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job) {
  MIV_ROUTINE(eh, "HANDLE_TPREDICT");
  REFUSE_JOB_KEY(eh, json, job, "tpredict");
}

void CROSSVALA(ERROR_HANDLER& eh, i8 kcv) {
  MIV_ROUTINE(eh, "CROSSVALA");
  if (kcv > 0) REPORT_NOT_AVAILABLE(eh, "kcv");
}

void CHECK_SELINDEX(ERROR_HANDLER& eh) { MIV_ROUTINE(eh, "CHECK_SELINDEX"); }

}  // namespace miv
