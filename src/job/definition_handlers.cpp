/*
 * Refuses jobs that have a spline, mbf, fam, gindex or pval part. The five handlers share no code
 * path of their own: each names its routine and hands its key to REFUSE_JOB_KEY, whose result ends
 * the handler either way.
 */
#include "job/definition_handlers.hpp"

#include "job/job_part_checks.hpp"

namespace miv {

void HANDLE_SPLINE(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job) {
  MIV_ROUTINE(eh, "HANDLE_SPLINE");
  if (REFUSE_JOB_KEY(eh, json, job, "spline")) return;
}

void HANDLE_MBF(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job) {
  MIV_ROUTINE(eh, "HANDLE_MBF");
  if (REFUSE_JOB_KEY(eh, json, job, "mbf")) return;
}

void HANDLE_FAM(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job) {
  MIV_ROUTINE(eh, "HANDLE_FAM");
  if (REFUSE_JOB_KEY(eh, json, job, "fam")) return;
}

void HANDLE_GINDEX(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job) {
  MIV_ROUTINE(eh, "HANDLE_GINDEX");
  if (REFUSE_JOB_KEY(eh, json, job, "gindex")) return;
}

void HANDLE_PVAL(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job) {
  MIV_ROUTINE(eh, "HANDLE_PVAL");
  if (REFUSE_JOB_KEY(eh, json, job, "pval")) return;
}

}  // namespace miv
