/*
 * Answers each marker-file request with a terminating message in eh, leaving the marker data
 * untouched.
 */
#include "relmat/marker_files.hpp"

#include "job/job_part_checks.hpp"

namespace miv {

void GETMARKERS(ERROR_HANDLER& eh, const GETMARKERS_ARGS& /*a*/, MARKER_DATA& /*markers*/) {
  MIV_ROUTINE(eh, "GETMARKERS");
  REPORT_NOT_AVAILABLE(eh, "GETMARKERS");
}

}  // namespace miv
