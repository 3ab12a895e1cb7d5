// The API options of the model object: reset, reading from a job (and moving
// them out of the job options), their JSON form and their print.
// Holds MOPT_RESET, MOPT_FROM_JPTR, MOPT_TO_JSTR, MOPT_PRINT, MOT_CHECK_FOR_API_OPTIONS_FROM_JPTR,
//   MOT_CHECK_FOR_API_OPTIONS_FROM_JSTR.
#include "api/object_type.hpp"

#include "core/base/ftext.hpp"
#include "core/debug/debug_dumps.hpp"
#include "core/debug/debug_utilities.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"

namespace miv {

namespace {

constexpr std::string_view key_api_options = "api_options";
constexpr std::string_view key_options = "options";

// Puts the option member into api_options.  A member of the same name there
// gives way: the moved member takes the place of the first one and any
// further ones are dropped, so that every later reading of the tree finds the
// value that was read from the member now.
void move_option_member(JSON_CORE& json, JPTR member, JPTR api_options) {
  const std::string name = json.name(member);
  JPTR first = nullptr;
  bool any = false;
  for (JPTR c = json.child_at(api_options, 1, any); c != nullptr;) {
    JPTR next = json.next(c);
    if (json.name(c) == name) {
      if (first == nullptr) {
        first = c;
      } else {
        json.remove(c);
      }
    }
    c = next;
  }
  if (first == nullptr) {
    json.move_to(member, api_options);
  } else {
    json.move_after(member, first);
    json.remove(first);
  }
}

}  // namespace

void MOPT_RESET(MIV_OPTIONS& opt) {
  opt.clean_up_sa_files = true;
  opt.debug_level = 0;
  opt.tmp_file_root.assign(MOPT_DEFAULT_TMP_FILE_ROOT);
  opt.output_to_file = false;
}

void MOPT_FROM_JPTR(MIV_OPTIONS& opt, ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, bool move, bool* changed) {
  MIV_ROUTINE(eh, "MOPT_FROM_JPTR");
  bool moved = false;
  const auto finish = [&] {
    if (changed != nullptr) *changed = moved;
    PARSE_ANY_JSON_ERRORS(eh, json);
  };
  if (node == nullptr || json.count(node) == 0) {
    finish();
    return;
  }

  JPTR api_options = nullptr;
  if (move) {
    JPTR parent = json.parent(node);
    bool found = false;
    api_options = json.child_named(parent, key_api_options, found);
    if (!found) api_options = json.add_object(parent, key_api_options);
    if (json.failed()) {
      finish();
      return;
    }
  }

  // After a member was read: move it when asked; false when reading must stop.
  const auto take = [&](bool found, JPTR member) {
    if (eh.terminate || json.failed()) return false;
    if (found && move) {
      move_option_member(json, member, api_options);
      if (json.failed()) return false;
      moved = true;
    }
    return true;
  };

  bool found = false;
  JPTR member = nullptr;
  GET_VALUE_FROM_JPTR_LOGICAL_BY_KEY(eh, json, node, "clean_up_sa_files", opt.clean_up_sa_files,
                                     {.found = &found, .found_jptr = &member});
  if (!take(found, member)) {
    finish();
    return;
  }
  GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, node, "debug_level", opt.debug_level,
                                     {.found = &found, .found_jptr = &member});
  if (!take(found, member)) {
    finish();
    return;
  }
  GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, node, "tmp_file_root", opt.tmp_file_root,
                                    {.found = &found, .found_jptr = &member});
  if (!take(found, member)) {
    finish();
    return;
  }
  GET_VALUE_FROM_JPTR_LOGICAL_BY_KEY(eh, json, node, "output_to_file", opt.output_to_file,
                                     {.found = &found, .found_jptr = &member});
  if (!take(found, member)) {
    finish();
    return;
  }

  if (move && json.count(node) == 0) json.remove(node);
  finish();
}

std::string MOPT_TO_JSTR(const MIV_OPTIONS& opt, ERROR_HANDLER& eh) {
  MIV_ROUTINE(eh, "MOPT_TO_JSTR");
  JSON_CORE json;
  JSON_OWNED root = json.create_object();
  JPTR options = json.add_object(root.get(), key_options);
  json.add_logical(options, "clean_up_sa_files", opt.clean_up_sa_files);
  json.add_integer(options, "debug_level", opt.debug_level);
  json.add_string(options, "tmp_file_root", opt.tmp_file_root);
  json.add_logical(options, "output_to_file", opt.output_to_file);
  std::string text = json.print_to_string(root.get());
  PARSE_ANY_JSON_ERRORS(eh, json);
  return text;
}

void MOPT_PRINT(const MIV_OPTIONS& opt, std::optional<bool> heading, std::optional<i8> indent) {
  const i8 level = indent.value_or(0);
  if (heading) pp_print_label("options", {.indent = level, .own_line = true});
  pp_dump_integer_i8b_scalar("debug_level", opt.debug_level, level + 1);
  pp_dump_logical_scalar("clean_up_sa_files", opt.clean_up_sa_files, level + 1);
  pp_dump_string_scalar("tmp_file_root", opt.tmp_file_root, level + 1);
  pp_dump_logical_scalar("output_to_file", opt.output_to_file, level + 1);
}

void MOT_CHECK_FOR_API_OPTIONS_FROM_JPTR(MIV_OBJECT& obj, ERROR_HANDLER& eh, JSON_CORE& json, JPTR root,
                                         bool* changed) {
  MIV_ROUTINE(eh, "MOT_CHECK_FOR_API_OPTIONS_FROM_JPTR");
  if (changed != nullptr) *changed = false;
  bool found = false;
  JPTR api_options = json.child_named(root, key_api_options, found);
  if (found) MOPT_FROM_JPTR(obj.options, eh, json, api_options, false);
  if (!eh.terminate) {
    JPTR options = json.child_named(root, key_options, found);
    if (found) MOPT_FROM_JPTR(obj.options, eh, json, options, true, changed);
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void MOT_CHECK_FOR_API_OPTIONS_FROM_JSTR(MIV_OBJECT& obj, ERROR_HANDLER& eh, std::string& text) {
  MIV_ROUTINE(eh, "MOT_CHECK_FOR_API_OPTIONS_FROM_JSTR");
  // A blank text is stored like any other and skipped when the job is built;
  // it holds no options.
  if (is_blank(text)) return;
  JSON_CORE json;
  JSON_OWNED root = json.parse(text);
  PARSE_ANY_JSON_ERRORS(eh, json);
  if (eh.terminate || !root) return;
  bool changed = false;
  MOT_CHECK_FOR_API_OPTIONS_FROM_JPTR(obj, eh, json, root.get(), &changed);
  if (!eh.terminate && changed) {
    std::string rewritten = json.print_to_string(root.get());
    PARSE_ANY_JSON_ERRORS(eh, json);
    if (!eh.terminate) text = std::move(rewritten);
  }
}

}  // namespace miv
