/*
 * Turns the compile-time version record into text and JSON. VERSION_STRING joins the numbers with
 * dots; VERSION_INFORMATION_ADD_TO_JPTR puts that string and the single fields into a new object
 * under a given parent, and VERSION_INFORMATION_TO_JSTR wraps that object in a root of its own and
 * prints it.
 */
#include "api/version_information.hpp"

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {

std::string VERSION_STRING(std::optional<i8> count) {
  const i8 n = count.value_or(99);
  const VERSION_RECORD& v = MIVERN_VERSION;
  std::string text = INTEGER_I8B_TO_STRING(v.major);
  // A count of 1 or less, even 0 or negative, still gives the major number; 3 gives 1.0.0, and 4
  // or more gives 1.0.0.26.
  if (n <= 1) return text;
  text += "." + INTEGER_I8B_TO_STRING(v.minor);
  if (n == 2) return text;
  text += "." + INTEGER_I8B_TO_STRING(v.patch);
  if (n == 3) return text;
  return text + "." + INTEGER_I8B_TO_STRING(v.build);
}

void VERSION_INFORMATION_ADD_TO_JPTR(JSON_CORE& json, JPTR parent, std::string_view name) {
  const VERSION_RECORD& v = MIVERN_VERSION;
  JPTR obj = json.add_object(parent, name);
  json.add_string(obj, "number", VERSION_STRING());
  json.add_integer(obj, "major", v.major);
  json.add_integer(obj, "minor", v.minor);
  json.add_integer(obj, "patch", v.patch);
  json.add_integer(obj, "build", v.build);
  json.add_string(obj, "tagstr", trim_view(v.tagstr));
  json.add_string(obj, "product_name", trim_view(v.product_name));
  json.add_integer(obj, "year", v.year);
  json.add_integer(obj, "month", v.month);
  json.add_integer(obj, "day", v.day);
}

std::string VERSION_INFORMATION_TO_JSTR() {
  JSON_CORE json;
  JSON_OWNED root = json.create_object("TOP_LEVEL");
  VERSION_INFORMATION_ADD_TO_JPTR(json, root.get(), "version_information");
  return json.print_to_string(root.get());
}

}  // namespace miv
