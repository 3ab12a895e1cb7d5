// The set-up pass of the data summary: basis-function, bisquare and
// spline-type terms.  Not built yet: a term that needs it records that it is
// not available, which ends the summary.
#include "core/base/ftext.hpp"
#include "data/aidsum_pass.hpp"

namespace miv {

void AIDSUM_SET_UP_TERMS(AIDSUM_PASS& p) {
  const AIDSUM_ARGS& a = p.a;
  for (i8 t = 1; t <= a.NFACT; ++t) {
    const i8 k = a.INTER(1, t);
    if (k != -34 && k != -24 && k != -31 && k != -13 && k != -7 && k != -5 && k != -3) continue;
    if (a.FLEVEL(t) != k) continue;
    // A term without a column of its own, not on the traits, is skipped.
    if (a.NLEV(t) == 0 && a.INTER(3, t) >= -1) continue;
    EHT_ADD_MESSAGE(p.eh, {.message = "the set-up of " + p.trimmed(t) + " is not available in this build",
                           .ecode = ehc_not_implemented});
    return;
  }
}

}  // namespace miv
