/*
 * Reports pedigree file reading as unavailable; the arguments are never touched.
 */
#include "relmat/aipedm.hpp"

#include "job/job_part_checks.hpp"

namespace miv {

void AIPEDM(ERROR_HANDLER& eh, AIPEDM_ARGS& /*a*/) {
  MIV_ROUTINE(eh, "AIPEDM");
  REPORT_NOT_AVAILABLE(eh, "reading a pedigree file");
}

}  // namespace miv
