// Holds JSON_ONE_LINE_TEXT (declared in output/forms/json_one_line.hpp).

#include "output/forms/json_one_line.hpp"

namespace miv {
namespace {

// Scalars and names are written by a compact core, which escapes them as
// every JSON text of the engine does.
void append_node(JSON_CORE& json, JSON_CORE& compact, JPTR node, std::string& out) {
  const JSON_KIND kind = json.kind(node);
  if (kind == json_object || kind == json_array) {
    const bool object = kind == json_object;
    out += object ? '{' : '[';
    const i8 n = json.count(node);
    JPTR child = n > 0 ? json.child_at(node, 1) : nullptr;
    for (i8 i = 1; i <= n && child != nullptr; ++i, child = json.next(child)) {
      if (i > 1) out += ',';
      if (object) {
        JSON_OWNED key = compact.create_string({}, json.name(child));
        out += compact.print_to_string(key.get());
        out += ": ";
      }
      append_node(json, compact, child, out);
    }
    out += object ? '}' : ']';
    return;
  }
  out += compact.print_to_string(node);
}

}  // namespace

std::string JSON_ONE_LINE_TEXT(JSON_CORE& json, JPTR node) {
  if (json.failed()) return {};
  if (node == nullptr) {
    json.raise_error("cannot write a null node");
    return {};
  }
  JSON_CORE compact(JSON_CORE_SETTINGS{.compact = true});
  std::string out;
  append_node(json, compact, node, out);
  if (compact.failed()) {
    json.raise_error(compact.error_message());
    return {};
  }
  return out;
}

}  // namespace miv
