/*
 * Answers whether a diagnostic switch is on for an object and prints objects to the default unit.
 * The two functions taking a kind first have CHECK_OBJECT_POINTER examine the kind and its
 * pointers, then branch to the model object's or the pedigree-inverse object's own routine. A
 * non-zero flag ends the look-up before a pointer is dereferenced.
 */
#include "api/object_dumps.hpp"

#include <string>

#include "api/handle_record.hpp"
#include "core/debug/debug_utilities.hpp"
#include "json/json_dumps.hpp"
#include "run/debug_switches.hpp"

namespace miv {

bool MOT_DUMP_REQUESTED(const MIV_OBJECT& obj, std::string_view name) noexcept {
  return TEST_DEBUG_FLAG(obj.options.debug_level, name);
}

bool XXX_DUMP_REQUESTED(i8 kind, const MIV_OBJECT* miv, const AINV_OBJECT* ainv,
                        std::string_view name) noexcept {
  // The look-up records nothing: a failed one is only a "no".
  i8 flag = 0;
  CHECK_OBJECT_POINTER(kind, miv, ainv, std::nullopt, &flag, nullptr);
  if (flag != 0) return false;
  if (kind == handle_for_miv_object) return MOT_DUMP_REQUESTED(*miv, name);
  if (kind == handle_for_ainv_object) return AINVT_DUMP_REQUESTED(*ainv, name);
  return false;
}

void MOT_DUMP(const MIV_OBJECT& obj, std::optional<std::string_view> label) {
  const std::string_view title = label.value_or("MIV object");
  // The opening and closing markers share one title, so a label given by the caller shows at both
  // ends.
  pp_section_marker(title, {.dots = true});
  MOPT_PRINT(obj.options, true, 0);
  if (obj.n_stored_jstr <= 0) {
    pp_write(PP_DEFAULT_UNIT, "no JSON available\n");
  } else {
    // Texts count from 1: with n_stored_jstr = 2 the headings are "JSON file 1" and "JSON file 2".
    for (i8 i = 1; i <= obj.n_stored_jstr; ++i)
      pp_dump_jstr(obj.stored_jstr.text(i), "JSON file " + std::to_string(i));
  }
  pp_section_marker(title, {.dots = true, .closing = true});
}

void XXX_DUMP(i8 kind, const MIV_OBJECT* miv, const AINV_OBJECT* ainv) {
  i8 flag = 0;
  CHECK_OBJECT_POINTER(kind, miv, ainv, std::nullopt, &flag, nullptr);
  if (flag != 0) {
    pp_write(PP_DEFAULT_UNIT, "something went wrong with the pointers when trying to dump data\n");
  } else if (kind == handle_for_miv_object) {
    MOT_DUMP(*miv);
  } else if (kind == handle_for_ainv_object) {
    AINVT_DUMP(*ainv);
  } else {
    pp_write(PP_DEFAULT_UNIT, "handle to an unknown type supplied when trying to dump data\n");
  }
  // Reached from every branch, so the one-line failure notes are flushed as well.
  pp_flush_unit();
}

}  // namespace miv
