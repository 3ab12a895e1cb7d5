#include "engine/imputation_sums.hpp"

#include <string>

#include "core/fileio/units.hpp"
#include "core/text/edit_fields.hpp"
#include "engine/aiwork_state.hpp"

namespace miv {

void SUBMODEL_RESIDUAL_STEP(ERROR_HANDLER& eh, AIWORK_STATE& /*st*/) {
  MIV_ROUTINE(eh, "SUBMODEL_RESIDUAL_STEP");
  EHT_ADD_MESSAGE(eh, {.message = "the residual step of a submodel pass (SUBMODEL_RESIDUAL_STEP) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

void SUBMODEL_SUMMARY(ERROR_HANDLER& eh, AIWORK_STATE& /*st*/) {
  MIV_ROUTINE(eh, "SUBMODEL_SUMMARY");
  EHT_ADD_MESSAGE(eh, {.message = "the summary of a submodel pass (SUBMODEL_SUMMARY) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

void RBG_ACCUMULATE(ERROR_HANDLER& eh, AIWORK_STATE& /*st*/) {
  MIV_ROUTINE(eh, "RBG_ACCUMULATE");
  EHT_ADD_MESSAGE(eh, {.message = "the sums of an imputation run (RBG_ACCUMULATE) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

void PARAMETER_HISTORY_ENTRY(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  MIV_ROUTINE(eh, "PARAMETER_HISTORY_ENTRY");
  if (st.aiv_unit < 0) return;  // no parameter-trace files in this run
  const AIWORK_FIT& f = st.fit;
  // The pass number, then the parameters five to a line, in the layout of
  // the ".aiv" lines that the read-back of the file expects.
  std::string line;
  append_integer_field(line, f.ITER, 6);
  i8 on_line = 0;
  for (i8 j = 1; j <= f.NGAMMA && j <= f.GAMMAS.size(); ++j) {
    if (on_line == 5) {
      UNIT_WRITE(st.aiv_unit, line);
      line = std::string(6, ' ');
      on_line = 0;
    }
    append_real_field(line, f.GAMMAS(j), {.kind = 'G', .w = 14, .d = 6});
    ++on_line;
  }
  UNIT_WRITE(st.aiv_unit, line);
}

}  // namespace miv
