#include "engine/imputation_sums.hpp"

#include "engine/parameter_history.hpp"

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

void PARAMETER_HISTORY_ENTRY(ERROR_HANDLER& eh, AIWORK_STATE& st) { ITERATION_LOG_LINE(eh, st); }

}  // namespace miv
