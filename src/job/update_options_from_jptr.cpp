/*
 * Walks the members of the options object in order and writes each known one straight into the
 * core data or the handler, so a new debug level already holds while later options are read. The
 * walk ends at the first terminating error; an unknown key only warns and the walk goes on.
 */
#include "job/update_options_from_jptr.hpp"

#include <string>

#include "api/core_data_type.hpp"
#include "api/debug_switches.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"

namespace miv {

void UPDATE_OPTIONS_FROM_JPTR(ERROR_HANDLER& eh, JSON_CORE& json, JPTR options, CORE_DATA& cd) {
  MIV_ROUTINE(eh, "UPDATE_OPTIONS_FROM_JPTR");
  // A null node counts as zero options, so the loop is skipped.
  const i8 n = options != nullptr ? json.count(options) : 0;
  for (i8 i = 1; i <= n && !eh.terminate; ++i) {
    JPTR child = json.child_at(options, i);
    const std::string key = json.name(child);
    if (key == "debug") {
      GET_VALUE_FROM_JPTR_INTEGER(eh, json, child, eh.debug_level, {.default_value = DEBUG_ALL_SWITCHES});
    } else if (key == "maxiterations") {
      GET_VALUE_FROM_JPTR_INTEGER(eh, json, child, cd.MAXIT(), {.default_value = 1});
    } else if (key == "process_stage") {
      std::string stage;
      GET_VALUE_FROM_JPTR_STRING(eh, json, child, stage);
      // Leaving here keeps a failed read from also being reported as an invalid stage.
      if (eh.terminate) break;
      if (stage == "preprocess") {
        cd.settings.STAGE_STOP = STAGE_STOP_PREPROCESS;
      } else if (stage == "all") {
        cd.settings.STAGE_STOP = STAGE_STOP_NEVER;
      } else {
        EHT_ADD_MESSAGE(eh, {.message = "invalid value supplied for option process_stage, was expecting one of: "
                                        "preprocess or all",
                             .ecode = ehc_invalid_syntax});
      }
    } else {
      REPORT_JSON_ERROR(eh, {.key = key, .kind = JSON_REPORT_NOT_IMPLEMENTED, .etype = ETYPE_WARNING,
                             .json = &json, .jptr = child, .jptr_is_value = true});
    }
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
