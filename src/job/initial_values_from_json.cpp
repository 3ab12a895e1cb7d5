/*
 * Turns the one-letter constraint member of a term node into its number. A node that is no object
 * is not searched and gets code 1.
 */
#include "job/initial_values_from_json.hpp"

#include <string>

#include "core/base/ftext.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "model/constraint_codes.hpp"

namespace miv {

void GET_GMCSTR(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, i8& code) {
  MIV_ROUTINE(eh, "GET_GMCSTR");
  std::string text;
  bool found = false;
  if (json.kind(node) == json_object) {
    GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, node, "ps_constraints", text, {.found = &found});
    if (eh.terminate) {
      PARSE_ANY_JSON_ERRORS(eh, json);
      return;
    }
  }
  // The length decides before the letter does: "P" is looked up and gives 1, an empty text is
  // looked up and refused, and "PP" skips the lookup and gives 1 without an error.
  if (found && len_trim(text) <= 1) {
    code = CONSTRAINT_LETTER_TO_CODE(trim(text));
    if (code == 0)
      REPORT_JSON_ERROR(eh, {.msg = trim(text) + " is not a valid value for a constraint code",
                             .key = "ps_constraints", .kind = JSON_REPORT_INVALID_VALUE_2, .terminate = true,
                             .json = &json, .jptr = node});
  } else {
    code = 1;
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
