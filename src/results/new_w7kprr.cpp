#include "results/new_w7kprr.hpp"

#include "engine/aiwork_state.hpp"
#include "results/prediction_listing.hpp"

namespace miv {

void OPEN_PVS_FILE(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  bool opened = f.PVS_OPENED != nullptr && *f.PVS_OPENED;
  // The heading shows the tail of the root as a blank-padded text.
  OPEN_PVS_FILE(eh, PVS_LISTING_UNIT, opened, f.FILE_ROOT + std::string(20, ' '), f.OPEN_MODE, f.TITLE, f.PVS_FORM);
  if (f.PVS_OPENED != nullptr) *f.PVS_OPENED = opened;
}

void NEW_W7KPRR(ERROR_HANDLER& eh, AIWORK_STATE& /*st*/) {
  MIV_ROUTINE(eh, "NEW_W7KPRR");
  EHT_ADD_MESSAGE(eh, {.message = "the predicted values (NEW_W7KPRR) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
