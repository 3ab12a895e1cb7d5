#include "model/rsv_file.hpp"

#include <string>

namespace miv {

void HANDLE_RSV_FILE(ERROR_HANDLER& eh) {
  MIV_ROUTINE(eh, "HANDLE_RSV_FILE");
  EHT_ADD_MESSAGE(eh, {.message = "the parameter files of an earlier run (HANDLE_RSV_FILE) are not available in this build", .ecode = ehc_not_implemented});
}

}  // namespace miv
