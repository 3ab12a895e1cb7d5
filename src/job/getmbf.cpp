/*
 * Zeroes both counts and the failure flag, then records the refusal; the caller has to look at the
 * error handler, not at failed, to learn that nothing was read.
 */
#include "job/getmbf.hpp"

#include "job/job_part_checks.hpp"

namespace miv {

void GETMBF(ERROR_HANDLER& eh, [[maybe_unused]] STATEMENT_MODEL& m, [[maybe_unused]] fvector<wp>& values,
            [[maybe_unused]] fvector<i8>& index, [[maybe_unused]] std::string_view name,
            [[maybe_unused]] std::span<i8> inter, [[maybe_unused]] std::string& text, i8& nval, i8& nrec,
            [[maybe_unused]] i8 brief, i8& failed) {
  MIV_ROUTINE(eh, "GETMBF");
  nval = 0;
  nrec = 0;
  failed = 0;
  REPORT_NOT_AVAILABLE(eh, "the covariate file of an mbf statement");
}

}  // namespace miv
