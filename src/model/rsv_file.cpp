/*
 * Turns a request to continue an earlier run into an error; otherwise does nothing.
 */
#include "model/rsv_file.hpp"

#include "job/job_part_checks.hpp"

namespace miv {

void HANDLE_RSV_FILE(ERROR_HANDLER& eh, bool continue_run) {
  MIV_ROUTINE(eh, "HANDLE_RSV_FILE");
  if (continue_run) REPORT_NOT_AVAILABLE(eh, "continuing from an earlier run");
}

}  // namespace miv
