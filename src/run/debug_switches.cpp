#include "run/debug_switches.hpp"

#include <string>

#include "api/handle_record.hpp"
#include "api/miv_object_type.hpp"
#include "core/base/ftext.hpp"
#include "core/debug/debug_utilities.hpp"
#include "json/json_dumps.hpp"
#include "json/json_getters.hpp"
#include "relmat/ainv_object_type.hpp"

namespace miv {

std::optional<i8> DEBUG_SWITCH_BIT(std::string_view name) noexcept {
  // Compared letter by letter with the capitals of the name, so no copy is
  // needed; trailing blanks of either side do not matter.
  const std::size_t n = len_trim(name);
  for (std::size_t bit = 0; bit < DEBUG_SWITCH_NAMES.size(); ++bit) {
    const std::string_view sw = DEBUG_SWITCH_NAMES[bit];
    if (sw.size() != n) continue;
    bool equal = true;
    for (std::size_t k = 0; k < n && equal; ++k) {
      char c = name[k];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      equal = c == sw[k];
    }
    if (equal) return static_cast<i8>(bit);
  }
  return std::nullopt;
}

bool TEST_DEBUG_FLAG(i8 word, std::string_view name) noexcept {
  const std::optional<i8> bit = DEBUG_SWITCH_BIT(name);
  return bit && ((word >> *bit) & 1) != 0;
}

bool MOT_DUMP_REQUESTED(const MIV_OBJECT& obj, std::string_view name) noexcept {
  return TEST_DEBUG_FLAG(obj.options.debug_level, name);
}

bool XXX_DUMP_REQUESTED(i8 kind, const MIV_OBJECT* miv, const AINV_OBJECT* ainv,
                        std::string_view name) noexcept {
  // The look-up records nothing: a failed one is only a "no".
  i8 flag = 0;
  CHECK_OBJECT_POINTER(kind, miv, ainv, std::nullopt, &flag, nullptr);
  if (flag != 0 || kind != handle_for_miv_object) return false;
  return MOT_DUMP_REQUESTED(*miv, name);
}

void MOT_DUMP(const MIV_OBJECT& obj, std::optional<std::string_view> label) {
  const std::string_view title = label.value_or("MIV object");
  pp_section_marker(title, {.dots = true});
  MOPT_PRINT(obj.options, true, 0);
  if (obj.n_stored_jstr <= 0) {
    pp_write(PP_DEFAULT_UNIT, "no JSON available\n");
  } else {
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
  pp_flush_unit();
}

void READ_DEBUG_OPTION(ERROR_HANDLER& eh, JSON_CORE& json, JPTR root, i8& word) {
  MIV_ROUTINE(eh, "READ_DEBUG_OPTION");
  if (root == nullptr || json.kind(root) != json_object) return;
  bool found = false;
  JPTR options = json.child_named(root, "options", found);
  if (!found || json.kind(options) != json_object) return;
  i8 value = word;
  GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, options, "debug", value,
                                     {.default_value = DEBUG_ALL_SWITCHES, .found = &found});
  if (!eh.terminate && found) word = value;
}

bool ADJUST_RUN_DEBUG_WORD(i8& word) noexcept {
  if (word < DEBUG_RUN_ADJUST_FROM) return false;
  word = word == DEBUG_RUN_ADJUST_FROM ? DEBUG_ALL_SWITCHES : word - DEBUG_RUN_ADJUST_FROM;
  return true;
}

}  // namespace miv
