// Holds GET_FACTOR_ID_FROM_JPTR, STORE_BASIC_MODEL_INFO (declared in job/terms/factor_lookup.hpp).

#include "job/terms/factor_lookup.hpp"

#include "run/communication_type.hpp"
#include "core/base/ftext.hpp"
#include "core/text/text_to_number.hpp"
#include "job/formula/standardise_formula.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "job/vocabulary/name_lookup.hpp"

namespace miv {

// Resolves a JSON value to a factor number, given as digits or as a name, and files the response
// node in the output store. The value is read as text, tried as an integer first and searched for
// by name only when that fails. A lookup that fails ends either in the caller's `found` flag or in
// a terminating error, not in both.
void GET_FACTOR_ID_FROM_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR node, i8 nfact,
                             const fixed_text_vector& FACTOR, i8& id, const GET_FACTOR_ID_ARGS& a) {
  MIV_ROUTINE(eh, "GET_FACTOR_ID_FROM_JPTR");
  id = 0;
  JPTR value = node;
  if (a.key) {
    bool present = false;
    value = json.child_named(node, *a.key, present);
    if (!present) {
      // A caller that passes `found` handles absence itself, so `required` is then ignored;
      // `numeric` is left untouched on this way out.
      if (a.found != nullptr) {
        *a.found = false;
      } else if (a.required.value_or(false)) {
        REPORT_JSON_ERROR(eh, {.msg = "unable to read value", .key = std::string(*a.key),
                               .kind = JSON_REPORT_INVALID_VALUE_2, .terminate = true, .json = &json,
                               .jptr = node});
      }
      return;
    }
  }

  std::string text;
  GET_VALUE_FROM_JPTR_STRING(eh, json, value, text);
  if (eh.terminate) return;
  if (a.default_text && text_eq(text, "NoValueSupplied")) text = *a.default_text;

  const bool is_number = STRING_TO_INTEGER_I8B(trim(text), id);
  if (is_number && id > nfact) {
    id = 0;  // no such factor: later stages would read the tables past their end
  } else if (!is_number) {
    id = 0;
    std::string name;
    STANDARDISE_FORMULA_STRING(eh, ct, text, name);
    if (eh.terminate) return;
    id = FIND_NAME_IN_LIST(nfact, FACTOR.vec(), name);
  }
  // Tells how the text was read, not whether it names a factor: with nfact 12 the text "15" gives
  // id 0 and numeric true.
  if (a.numeric != nullptr) *a.numeric = is_number;

  // A literal "0" counts as not found here, while a negative number passes as found because only 0
  // is tested.
  if (a.found != nullptr) {
    *a.found = id != 0;
  } else if (id == 0) {
    REPORT_JSON_ERROR(eh, {.msg = "unable to find a factor called " + trim(text),
                           .kind = JSON_REPORT_INVALID_VALUE_2, .terminate = true, .json = &json,
                           .jptr = value, .jptr_is_value = true});
  }
}

void STORE_BASIC_MODEL_INFO(ERROR_HANDLER& eh, OUTPUT_TABLE_STORE& store, JSON_CORE& json, JPTR response) {
  MIV_ROUTINE(eh, "STORE_BASIC_MODEL_INFO");
  OTST_SAVE_JSON(store, eh, "INFO_RESPONSE", json, response);
}

}  // namespace miv
