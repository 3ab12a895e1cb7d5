// JSON forms of an output scalar.
// Holds OST_ADD_VALUE_TO_JPTR, OST_ADD_TO_JPTR, OST_TO_JSTR, OST_VALUE_TO_JSTR.
#include "json/json_errors.hpp"
#include "output/forms/json_one_line.hpp"
#include "output/tables/output_scalar_type.hpp"

namespace miv {
namespace {

// The value of a JSON scalar under `name`: the JSON its text holds, whole; a
// text that holds no JSON (the empty text of a node that could not be
// written) goes in as a string.
void add_json_value(JSON_CORE& json, JPTR parent, std::string_view name, const std::string& text) {
  JSON_OWNED value = json.parse(text);
  if (value) {
    json.rename(value.get(), name);
    json.add(parent, std::move(value));
    return;
  }
  json.clear_exceptions();
  json.add_string(parent, name, text);
}

// The members of the scalar's object.
void fill_scalar_object(const OUTPUT_SCALAR& s, JSON_CORE& json, JPTR obj, bool with_value) {
  json.add_string(obj, "type", OST_TYPE_NAME(s.type, false));
  if (!with_value) return;
  switch (s.type) {
    case ot_col_type_integer: json.add_integer(obj, "value", s.ival); break;
    case ot_col_type_real: json.add_real(obj, "value", s.rval); break;
    case ot_col_type_string: json.add_string(obj, "value", s.sval.value_or("")); break;
    case ot_col_type_json: add_json_value(json, obj, "value", s.sval.value_or("")); break;
    default: break;
  }
}

}  // namespace

void OST_ADD_VALUE_TO_JPTR(const OUTPUT_SCALAR& s, ERROR_HANDLER& eh, JSON_CORE& json, JPTR parent,
                           std::optional<std::string_view> member_name) {
  MIV_ROUTINE(eh, "OST_ADD_VALUE_TO_JPTR");
  const std::string name(member_name ? std::string(*member_name) : s.name.value_or(""));
  switch (s.type) {
    case ot_col_type_integer: json.add_integer(parent, name, s.ival); break;
    case ot_col_type_real: json.add_real(parent, name, s.rval); break;
    case ot_col_type_string: json.add_string(parent, name, s.sval.value_or("")); break;
    case ot_col_type_json: add_json_value(json, parent, name, s.sval.value_or("")); break;
    default:
      EHT_ADD_MESSAGE(eh, {.message = "unexpected scalar type: " + OST_TYPE_NAME(s.type),
                           .etype = ETYPE_INTERNAL});
      break;
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

JPTR OST_ADD_TO_JPTR(const OUTPUT_SCALAR& s, ERROR_HANDLER& eh, JSON_CORE& json, JPTR parent,
                     std::optional<bool> value) {
  MIV_ROUTINE(eh, "OST_ADD_TO_JPTR");
  JPTR obj = json.add_object(parent, s.name.value_or(""));
  if (obj != nullptr) fill_scalar_object(s, json, obj, value.value_or(false));
  PARSE_ANY_JSON_ERRORS(eh, json);
  return obj;
}

JPTR OST_ADD_TO_JPTR(const OUTPUT_SCALAR& s, ERROR_HANDLER& eh, JSON_CORE& json, JSON_OWNED& root,
                     std::optional<bool> value) {
  if (root) return OST_ADD_TO_JPTR(s, eh, json, root.get(), value);
  MIV_ROUTINE(eh, "OST_ADD_TO_JPTR");
  JSON_OWNED obj = json.create_object(s.name.value_or(""));
  if (obj) {
    fill_scalar_object(s, json, obj.get(), value.value_or(false));
    root = std::move(obj);
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
  return root.get();
}

std::string OST_TO_JSTR(const OUTPUT_SCALAR& s, ERROR_HANDLER& eh, std::optional<bool> value) {
  MIV_ROUTINE(eh, "OST_TO_JSTR");
  JSON_CORE json;
  JSON_OWNED root;
  OST_ADD_TO_JPTR(s, eh, json, root, value.value_or(false));
  // One line, written as such: the line breaks of the standard layout are
  // never made, so nothing has to be taken out of the text afterwards.
  return JSON_ONE_LINE_TEXT(json, root.get());
}

std::string OST_VALUE_TO_JSTR(const OUTPUT_SCALAR& s, ERROR_HANDLER& eh) {
  MIV_ROUTINE(eh, "OST_VALUE_TO_JSTR");
  JSON_CORE json;
  JSON_OWNED root = json.create_object("TOP_LEVEL");
  OST_ADD_VALUE_TO_JPTR(s, eh, json, root.get());
  return json.print_to_string(root.get());
}

}  // namespace miv
