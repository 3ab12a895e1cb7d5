/*
 * Answers a pval statement with a not-available report, leaving the model and the text untouched.
 */
#include "job/rdpval.hpp"

#include "job/job_part_checks.hpp"

namespace miv {

void RDPVAL(ERROR_HANDLER& eh, [[maybe_unused]] STATEMENT_MODEL& m, [[maybe_unused]] std::string& text,
            bool& error) {
  MIV_ROUTINE(eh, "RDPVAL");
  error = false;
  REPORT_NOT_AVAILABLE(eh, "the pval statement");
}

}  // namespace miv
