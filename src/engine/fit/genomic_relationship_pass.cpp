// The genomic relationship matrix re-formed in a pass: GBLUPGIV_IN_PASS, GBLUPGIV

#include "engine/fit/genomic_relationship_pass.hpp"

#include <optional>
#include <string>

#include "engine/fit/fit_state.hpp"
#include "relmat/genomic/genomic_relationship.hpp"

namespace miv {

// Decides whether a pass must rebuild the known matrix that depends on marker data, and rebuilds
// it in place in the fit's known-matrix store. The test looks only at the fit record, so it can be
// asked before any entry is resolved.
bool GBLUPGIV_IN_PASS(const AIWORK_FIT& f) {
  return f.ITER >= 2 && f.MARKER_REGRESSORS > 0 && f.MARKERS != nullptr && f.MARKERS->method >= 1;
}

void GBLUPGIV(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  MIV_ROUTINE(eh, "GBLUPGIV");
  AIWORK_FIT& f = st.fit;
  i8 target = 0;
  if (f.MARKERS == nullptr || AMTXS_RESOLVE_ID(st.cx.known, f.GRM_ENTRY, target) == 0) {
    EHT_ADD_MESSAGE(eh, {.message = "the genomic relationship matrix has no marker data or known-matrix entry",
                         .etype = ETYPE_INTERNAL});
    return;
  }
  AINV_MTX& entry = st.cx.known.entry(target);
  // Both values are copied out before the rebuild receives the entry, because reading them
  // afterwards would pick up whatever it left there.
  const std::optional<std::string> name = entry.name;
  const i8 lc4 = entry.LC4;
  GBLUPGIV(eh, entry, *f.MARKERS, false);
  entry.name = name;
  entry.LC4 = lc4;
}

}  // namespace miv
