/*
 * Refuses a pedigree factor by recording a not-available report and returning.
 */
#include "relmat/aipeda.hpp"

#include "job/job_part_checks.hpp"

namespace miv {

void AIPEDA(ERROR_HANDLER& eh) {
  MIV_ROUTINE(eh, "AIPEDA");
  REPORT_NOT_AVAILABLE(eh, "a pedigree factor");
}

}  // namespace miv
