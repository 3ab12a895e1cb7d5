/*
 * Records a not-implemented error under its own routine name and examines nothing of the model.
 */
#include "model/structure_check.hpp"

#include <string>

namespace miv {

void STRUCTURECHECK(ERROR_HANDLER& eh) {
  MIV_ROUTINE(eh, "STRUCTURECHECK");
  EHT_ADD_MESSAGE(eh, {.message = "the structure check (STRUCTURECHECK) is not available in this build", .ecode = ehc_not_implemented});
}

}  // namespace miv
