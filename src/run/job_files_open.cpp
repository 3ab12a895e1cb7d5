// Holds AIOPEN (declared in run/job_files_open.hpp).

#include "run/job_files_open.hpp"

#include "run/communication_type.hpp"
#include "run/core_data_type.hpp"
#include "core/base/ftext.hpp"
#include "core/errors/error_printing.hpp"
#include "core/fileio/file_names.hpp"
#include "core/fileio/units.hpp"
#include "core/text/value_to_text.hpp"
#include "json/json_getters.hpp"

namespace miv {

// Builds the names in two steps: FILE_ROOT, the bare job root with its suffixes, then path_root,
// which may put a folder before it. The settings are filled along the way, so an early return can
// leave FILE_ROOT and its length already changed while file_root still holds the caller's text.
void AIOPEN(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR options, std::string_view part_id,
            std::string& file_root, bool append, CORE_DATA& cd) {
  MIV_ROUTINE(eh, "AIOPEN");
  JOB_SETTINGS& s = cd.settings;
  // Taken on entry so that the test at the end sees only the errors of this call; older ones in eh
  // do not hold back file_root.
  const i8 errors_before = COUNT_ERROR_MESSAGES(eh, ETYPE_ERROR);

  s.FILE_ROOT = STRIP_FILE_EXTENSION(trim_view(file_root));
  const std::string root_without_suffix = s.FILE_ROOT;
  s.FILE_ROOT_LENGTH = static_cast<i8>(len_trim(s.FILE_ROOT));

  // For the root "trial", yvar 12 gives "trial12" and yvar 123 gives "trial_123"; 0 or less adds
  // nothing.
  if (s.yvar > 0) {
    const std::string digits = INTEGER_I8B_TO_STRING(s.yvar);
    s.FILE_ROOT += (digits.size() >= 3 ? "_" : "") + digits;
  }
  if (s.rename > 0 && !is_blank(part_id)) {
    if (part_id.find_first_of("/\\") != std::string_view::npos) {
      EHT_ADD_MESSAGE(eh, {.message = "part_id " + trim(part_id) +
                                      " cannot be added to the names of the listing files: it holds / or \\",
                           .etype = ETYPE_ERROR,
                           .terminate = true});
      return;
    }
    s.FILE_ROOT += trim_view(part_id);
  }
  const std::string_view position = append ? "APPEND" : "ASIS";

  std::string folder;
  bool found = false;
  if (options != nullptr) {
    GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, options, "outfolder", folder, {.found = &found});
    if (eh.terminate) return;
  }
  std::string path_root = s.FILE_ROOT;
  if (found) {
    // A blank folder takes the root from before the suffixes: "trial" with yvar 12 becomes trial12
    // inside the folder trial.
    if (is_blank(folder)) folder = root_without_suffix;
    path_root = JOIN_FILE_NAME(folder, s.FILE_ROOT);
  }
  s.OUTPUT_FOLDER = found ? folder : std::string();

  if (ct.OUTPUT_TO_FILE) {
    struct LISTING {
      i4 unit;
      const char* extension;
      bool continued;
      const char* form;
    };
    const LISTING listings[] = {{UNIT_LISTING, "miv", true, "formatted"},
                                {UNIT_VVP, "vvp", false, "formatted"},
                                {UNIT_VEO, "veo", false, "unformatted"},
                                {UNIT_RES, "res", true, "formatted"}};
    bool res_open = false;
    for (const LISTING& l : listings) {
      // Counted anew for each file, so a listing that failed earlier does not suppress the heading
      // of the residual file.
      const i8 before = COUNT_ERROR_MESSAGES(eh, ETYPE_ERROR);
      OPEN_AND_CHECK_FILE(eh, {.unitno = l.unit,
                               .stem = path_root,
                               .extension = l.extension,
                               .position = l.continued ? position : std::string_view("ASIS"),
                               .form = l.form,
                               .status = "unknown",
                               .action = "readwrite"});
      // Assigned on every pass, so the result lasts only because UNIT_RES is the last entry of the
      // table; an entry placed after it would set this back to false.
      res_open = l.unit == UNIT_RES && COUNT_ERROR_MESSAGES(eh, ETYPE_ERROR) == before;
    }
    if (res_open) {
      UNIT_WRITE(UNIT_RES, " === === === === Residual statistics for " + path_root + ".miv === === === ===");
    }
  }
  if (COUNT_ERROR_MESSAGES(eh, ETYPE_ERROR) > errors_before) return;
  file_root = path_root;
  s.OUTPUT_ROOT_LENGTH = static_cast<i8>(len_trim(path_root));
}

}  // namespace miv
