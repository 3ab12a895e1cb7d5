#include "results/prediction_setup.hpp"

#include "job/job_part_checks.hpp"

namespace miv {

void HANDLE_TABULATE(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job) {
  MIV_ROUTINE(eh, "HANDLE_TABULATE");
  REFUSE_JOB_KEY(eh, json, job, "tabulate");
}

}  // namespace miv
