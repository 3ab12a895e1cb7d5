/*
 * Clears the three results before recording the refusal, so a caller finds zeros in them and not
 * values left from an earlier statement.
 */
#include "job/getfam.hpp"

#include "job/job_part_checks.hpp"

namespace miv {

void GETFAM(ERROR_HANDLER& eh, [[maybe_unused]] fvector<i8>& codes, [[maybe_unused]] std::span<const i8> inter,
            [[maybe_unused]] std::string& text, i8& largest, i8& count, i8& failed) {
  MIV_ROUTINE(eh, "GETFAM");
  largest = 0;
  count = 0;
  failed = 0;
  REPORT_NOT_AVAILABLE(eh, "the family code file of a fam statement");
}

}  // namespace miv
