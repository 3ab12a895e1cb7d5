/*
 * Keeps the caller's file root in the settings, or records an error and leaves the settings alone
 * when listings should go to files.
 */
#include "job/aiopen.hpp"

#include "api/communication_type.hpp"
#include "api/core_data_type.hpp"
#include "core/base/ftext.hpp"

namespace miv {

void AIOPEN(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& /*json*/, JPTR /*options*/,
            std::string_view /*part_id*/, std::string& file_root, bool /*append*/, CORE_DATA& cd) {
  MIV_ROUTINE(eh, "AIOPEN");
  if (ct.OUTPUT_TO_FILE) {
    EHT_ADD_MESSAGE(eh, {.message = "listing files are not available in this build", .ecode = ehc_not_implemented});
    return;
  }
  // Trimmed first, so the length counts no outer blanks.
  cd.settings.FILE_ROOT = trim(file_root);
  cd.settings.FILE_ROOT_LENGTH = static_cast<i8>(cd.settings.FILE_ROOT.size());
}

}  // namespace miv
