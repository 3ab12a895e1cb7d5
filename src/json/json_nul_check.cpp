/*
 * Walks the tree depth first with a last-in, first-out list of nodes and their paths, testing each
 * string's text and each object's member names. A fault sets `what`, which ends the walk with two
 * messages, the second one terminating. Without a fault the list runs empty, and
 * PARSE_ANY_JSON_ERRORS then picks up any library error raised on the way.
 */
#include "json/json_nul_check.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text/value_to_text.hpp"
#include "json/json_errors.hpp"

namespace miv {

void REPORT_ANY_NUL_IN_JSON_TEXTS(ERROR_HANDLER& eh, JSON_CORE& json, JPTR root) {
  MIV_ROUTINE(eh, "REPORT_ANY_NUL_IN_JSON_TEXTS");
  if (root == nullptr) return;
  const auto has_nul = [](std::string_view t) { return t.find('\0') != std::string_view::npos; };
  // Walked without recursion (trees may nest deep), each node with its path.
  std::vector<std::pair<JPTR, std::string>> open = {{root, std::string()}};
  std::string value;
  while (!open.empty()) {
    auto [node, path] = std::move(open.back());
    open.pop_back();
    // With a library error pending every node reports json_unknown, so nothing more is tested or
    // pushed and the list simply drains.
    const JSON_KIND kind = json.kind(node);
    const char* what = nullptr;
    if (kind == json_string) {
      json.get_string(node, value);
      if (has_nul(value)) what = "the text of ";
    }
    if (what == nullptr && (kind == json_object || kind == json_array)) {
      // Children pushed last first, so that the first fault in the text's
      // order is the one reported.
      std::vector<std::pair<JPTR, std::string>> children;
      i8 position = 0;
      for (JPTR c = json.count(node) > 0 ? json.child_at(node, 1) : nullptr; c != nullptr; c = json.next(c)) {
        ++position;
        if (kind == json_object) {
          const std::string name = json.name(c);
          // Below the root the name stands alone, without a leading dot; "variables" under
          // "dataset" gives "dataset.variables".
          const std::string at = path.empty() ? name : path + "." + name;
          if (has_nul(name)) {
            what = "the member name at ";
            path = at;
            break;
          }
          children.emplace_back(c, at);
        } else {
          // `position` was raised before use, so the first element of "a" is "a[1]".
          children.emplace_back(c, path + "[" + INTEGER_I8B_TO_STRING(position) + "]");
        }
      }
      for (auto it = children.rbegin(); what == nullptr && it != children.rend(); ++it) open.push_back(*it);
    }
    if (what == nullptr) continue;
    // The NUL itself would cut the message where the path holds one.
    for (char& ch : path)
      if (ch == '\0') ch = '?';
    EHT_ADD_MESSAGE(eh, {.message = what + (path.empty() ? std::string("the job text") : path) +
                                    " holds a NUL character",
                         .ecode = ehc_invalid_input});
    EHT_ADD_MESSAGE(eh, {.message = "labels, identifiers and names may not hold one (written \\u0000 in JSON)",
                         .etype = ETYPE_CONTINUATION,
                         .terminate = true});
    PARSE_ANY_JSON_ERRORS(eh, json);
    return;
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
