#include "job/missing_main_effects.hpp"

#include "job/job_part_checks.hpp"

namespace miv {

void CHECK_FOR_INTERACTION_NO_MAIN(ERROR_HANDLER& eh, i8 nterms, const fvector<i8>& NEWORD, const fvector<i8>& NLEV,
                                   const fmatrix<i8>& INTER) {
  MIV_ROUTINE(eh, "CHECK_FOR_INTERACTION_NO_MAIN");
  for (i8 i = 1; i <= nterms; ++i) {
    const i8 f = NEWORD(i);
    if (f >= 1 && f <= NLEV.size() && NLEV(f) == 0 && INTER(1, f) >= 1) {
      REPORT_NOT_AVAILABLE(eh, "an interaction term");
      return;
    }
  }
}

void HANDLE_HIGH(ERROR_HANDLER& eh) { MIV_ROUTINE(eh, "HANDLE_HIGH"); }

}  // namespace miv
