// Holds SAVE_INITIAL_VALUES, GET_GMCSTR (declared in job/terms/initial_values_from_json.hpp).

#include "job/terms/initial_values_from_json.hpp"

#include <string>

#include "core/base/ftext.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "job/vocabulary/factor_names.hpp"
#include "run/initial_values_type.hpp"
#include "job/terms/model_term_readers.hpp"
#include "json/json_list_getters.hpp"
#include "job/vocabulary/constraint_codes.hpp"
#include "store/user_dataset_store_type.hpp"

namespace miv {

// Reads the constraint codes and starting values that model terms carry as JSON members.
// GET_GMCSTR turns one member into a number; SAVE_INITIAL_VALUES copies members of a function's
// first argument into a new table entry and takes the entry out again if nothing was set. The two
// do not call each other, and both pass pending JSON errors to the error handler before returning.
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
  // Length decides before content: "P" is translated, "Q" is an error, and "PZ" skips the
  // translation and takes the default 1.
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

void SAVE_INITIAL_VALUES(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR function_node,
                         std::string_view term_name, INITIAL_VALUES& table, const USER_DATASET_STORE* udst) {
  MIV_ROUTINE(eh, "SAVE_INITIAL_VALUES");
  // The body is a lambda so that each early return still reaches the error check after it.
  [&] {
    bool found = false;
    JPTR arguments = json.child_named(function_node, "arguments", found);
    if (!found || json.count(arguments) < 1) return;
    JPTR first = json.child_at(arguments, 1);
    if (json.kind(first) != json_object || json.count(first) < 1) return;
    JPTR root = nullptr;
    GET_ROOT_TERM_NODE(eh, json, function_node, root);
    if (eh.terminate || root == nullptr) return;
    std::string root_name;
    GET_FACNAME_FROM_JPTR(eh, ct, json, root, root_name);
    if (eh.terminate) return;
    // IT_ADD hands back a position counted from 1, hence the minus 1 into ENTRIES. `e` then refers
    // into that container, so nothing may be added to or removed from the table until the last
    // member is read.
    const std::optional<i8> at = table.IT_ADD(eh, root_name, term_name);
    if (eh.terminate || !at) return;
    IVALUE_DATA& e = table.ENTRIES[static_cast<std::size_t>(*at - 1)];
    GET_VALUE_FROM_JPTR_REAL_WP_1D_BY_KEY(eh, json, first, "values", e.VALUES, {.udst = udst});
    GET_VALUE_FROM_JPTR_REAL_WP_1D_BY_KEY(eh, json, first, "coord", e.COORD, {.udst = udst});
    GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, first, "use", e.USE_AS_SAME);
    GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, first, "ps_constraints", e.PS_CONSTRAINTS);
    GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, first, "eq_constraints", e.EQ_CONSTRAINTS);
    GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, first, "subsection", e.SUBSECTION);
    GET_VALUE_FROM_JPTR_LOGICAL_BY_KEY(eh, json, first, "sing", e.SING);
    // The check has to follow the last read, since a new entry is still empty before it and would
    // be removed.
    if (!table.IT_ENTRY_IS_SET(*at)) table.IT_POP(*at);
  }();
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
