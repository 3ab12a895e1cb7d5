/*
 * Either empties the last list or refuses the request, judging by the first factor code of EQHIGH
 * alone; a refusal leaves the list as it was.
 */
#include "job/sethigh.hpp"

namespace miv {

void SETHIGH(ERROR_HANDLER& eh, fvector<i8>& last_list, const fvector<i8>& /*NEWORD*/, const fmatrix<i8>& /*INTER*/,
             i8 /*nterms*/, const fixed_text_vector& /*FACTOR*/, const fvector<i8>& /*FLEVEL*/,
             const fvector<i8>& /*NLEV*/, const fmatrix<i8>& EQHIGH) {
  MIV_ROUTINE(eh, "SETHIGH");
  // The size test goes first because an empty table has no element (1, 1).
  if (EQHIGH.size() == 0 || EQHIGH(1, 1) < 1) {
    REALLOCATE_INTEGER_I8B_1D(eh, last_list, {.new_size = 0});
    return;
  }
  EHT_ADD_MESSAGE(eh, {.message = "equations absorbed last (!LAST) are not available in this build",
                       .ecode = ehc_not_implemented});
}

}  // namespace miv
