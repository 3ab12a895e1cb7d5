#include "api/miv_process.hpp"

namespace miv {

void MIV_CHECK(ERROR_HANDLER& eh, MIV_OBJECT& /*obj*/) { MIV_ROUTINE(eh, "MIV_CHECK"); }

void MIV_PROCESS(ERROR_HANDLER& eh, MIV_OBJECT& obj, std::string_view /*options*/) {
  MIV_ROUTINE(eh, "MIV_PROCESS");
  MIV_CHECK(eh, obj);
  if (eh.terminate) return;
  // Building the job and running the preprocessing driver are not part of
  // this build yet: say so rather than report a success.
  EHT_ADD_MESSAGE(eh, {.message = "processing of a model object is not available in this build",
                       .ecode = ehc_not_implemented});
}

}  // namespace miv
