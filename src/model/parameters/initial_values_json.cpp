// Holds GET_INITIAL_VALUES_FROM_JSON (declared in model/parameters/initial_values_json.hpp).

#include "model/parameters/initial_values_json.hpp"

#include <string>
#include <vector>

#include "core/text/edit_format.hpp"
#include "core/text/value_to_text.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "job/vocabulary/constraint_codes.hpp"

namespace miv {

// Overlays the values and constraints that the job lists by parameter name on gammas and codes.
// Each element's term is looked up in names, and its position there indexes both vectors. Two flag
// vectors record what this call has already set: contents from before the call are overwritten
// freely, while a second, different setting for the same parameter is an error. Elements are
// applied as they are read, so those before an error have already taken effect.
void GET_INITIAL_VALUES_FROM_JSON(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, fvector<wp>& gammas,
                                  fvector<i8>& codes, const STRING_ARRAY& names) {
  MIV_ROUTINE(eh, "GET_INITIAL_VALUES_FROM_JSON");
  bool present = false;
  const JPTR list = json.get(job, "initial_values", present);
  if (!present || list == nullptr) return;

  const i8 n = names.SAT_SIZE();
  // The factor 2 counts both flag vectors; a negative size is taken as 0.
  if (!allocation_permitted(static_cast<std::size_t>(std::max<i8>(n, 0)) * 2)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    return;
  }
  // One extra element lets the 1-based position index the flags directly; element 0 is unused.
  std::vector<bool> value_set(static_cast<std::size_t>(n) + 1, false), code_set(static_cast<std::size_t>(n) + 1, false);
  auto fail = [&](const std::string& text) {
    EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_ERROR, .ecode = ehc_invalid_syntax, .terminate = true});
  };

  const i8 count = json.count(list);
  for (i8 k = 1; k <= count; ++k) {
    const JPTR element = json.child_at(list, k);
    std::string term;
    bool has_term = false;
    GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, element, "term", term, {.if_missing = "", .found = &has_term});
    if (eh.terminate) return;
    if (!has_term) {
      REPORT_JSON_ERROR(eh, {.key = "term", .kind = JSON_REPORT_MISSING_KEY, .terminate = true, .json = &json,
                             .jptr = element});
      return;
    }
    wp value = 0.0;
    bool has_value = false, has_constraint = false;
    std::string constraint;
    GET_VALUE_FROM_JPTR_REAL_WP_BY_KEY(eh, json, element, "value", value, {.if_missing = 0.0, .found = &has_value});
    if (eh.terminate) return;
    GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, element, "constraint", constraint,
                                      {.if_missing = "", .found = &has_constraint});
    if (eh.terminate) return;
    // This comes before the lookup, so an element that sets nothing passes even when its term is
    // not in the model.
    if (!has_value && !has_constraint) continue;

    const i8 A = names.SAT_FIND(term);
    if (A == 0) {
      fail("an initial value was supplied for the term " + term + ", but it is not in the model");
      return;
    }
    const auto a = static_cast<std::size_t>(A);
    if (has_value) {
      // Once the flag is set, gammas(A) holds the earlier element's value. Repeating 0.5 passes,
      // while 0.5 followed by 0.6 fails.
      if (value_set[a] && value != gammas(A)) {
        // Both values in their E12.4 fields, leading blanks kept.
        fail("at least two initial values have been supplied for " + term + ", " +
             format_text("(E12.4)", {gammas(A)}) + " and " + format_text("(E12.4)", {value}));
        return;
      }
      value_set[a] = true;
      gammas(A) = value;
    }
    if (has_constraint) {
      const i8 code = CONSTRAINT_LETTER_TO_CODE(constraint);
      if (code == 0) {
        fail("unexpected constraint code (" + constraint + ") supplied for term " + term);
        return;
      }
      // Codes are compared rather than texts, so two spellings of the same constraint agree.
      if (code_set[a] && code != codes(A)) {
        fail("at least two constraints have been supplied for " + term + ", " +
             std::string(1, CONSTRAINT_CODE_TO_LETTER(codes(A))) + " and " + constraint);
        return;
      }
      code_set[a] = true;
      codes(A) = code;
    }
  }
}

}  // namespace miv
