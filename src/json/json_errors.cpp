/*
 * Turns two kinds of trouble into messages of the error handler: the error a JSON_CORE holds
 * pending, and faults that callers describe by kind, key, value and node. REPORT_JSON_ERROR fills
 * blank names from the node, joins them through JSON_DISPLAY_PATH and, when the caller gives no
 * text, takes the wording from text_of_kind and the code from code_of_kind. The pending error
 * lives in the core and stays there until it is cleared. PARSE_ANY_JSON_ERRORS does that after
 * copying the text out, so it belongs after the JSON calls whose errors it is to collect.
 */
#include "json/json_errors.hpp"

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {

void PARSE_ANY_JSON_ERRORS(ERROR_HANDLER& eh, JSON_CORE& json) {
  MIV_ROUTINE(eh, "PARSE_ANY_JSON_ERRORS");
  bool ok = true;
  std::string text;
  json.check_for_errors(ok, text);
  if (ok) return;
  EHT_ADD_MESSAGE(eh, {.message = "the following error was thrown by the JSON library",
                       .ecode = ehc_invalid_json});
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = ETYPE_CONTINUATION});
  // Cleared last, once the text has been taken. A core left in error would have the same trouble
  // reported again at the next check, and REPORT_JSON_ERROR would stop reading values from it.
  json.clear_exceptions();
}

// Builds the path in two halves. "bounds" with idx 2 and a blank key gives "bounds[2]"; a blank
// object name with idx 2 and key "type" gives just "type", as an index alone would point nowhere.
std::string JSON_DISPLAY_PATH(std::string_view object_name, std::optional<i8> idx,
                              std::string_view key) {
  std::string path;
  if (!is_blank(object_name)) {
    path = trim(object_name);
    if (idx) path += "[" + INTEGER_I8B_TO_STRING(*idx) + "]";
  }
  if (!is_blank(key)) {
    if (!path.empty()) path += '.';
    path += trim_view(key);
  }
  return path;
}

namespace {

// The code recorded when the kind chooses the text.
i8 code_of_kind(i8 kind) {
  switch (kind) {
    case JSON_REPORT_NOT_IMPLEMENTED: return ehc_not_implemented;
    case JSON_REPORT_MISSING_KEY:
    case JSON_REPORT_INVALID_VALUE:
    case JSON_REPORT_UNKNOWN_KEY:
    case JSON_REPORT_VALUE_IGNORED:
    case JSON_REPORT_NO_VALUE:
    case JSON_REPORT_INVALID_VALUE_2:
    case JSON_REPORT_MULTIPLE_VALUES: return ehc_invalid_syntax;
    // Any other kind serves as its own code: the default kind is recorded as 6 and
    // JSON_REPORT_GENERAL as 1003.
    default: return kind;
  }
}

// Words the message around whichever of path and value is not blank. For
// JSON_REPORT_INVALID_VALUE, path "variables[2].type" and value "Q" give "Q is an invalid value
// for variables[2].type"; with both blank the text is just "invalid value".
std::string text_of_kind(i8 kind, const std::string& path, std::string_view value) {
  const bool has_path = !is_blank(path);
  const bool has_value = !is_blank(value);
  switch (kind) {
    case JSON_REPORT_NOT_IMPLEMENTED: {
      std::string t;
      if (has_path) {
        t = "the " + path + " key";
        if (has_value) t += " (value:" + trim(value) + ")";
        t += " is not";
      } else {
        t = "a key has not been";
      }
      return t + " implemented and will be ignored";
    }
    case JSON_REPORT_MISSING_KEY: return "missing key " + path;
    case JSON_REPORT_INVALID_VALUE:
    case JSON_REPORT_INVALID_VALUE_2: {
      std::string t;
      if (has_value) t = trim(value) + " is an ";
      t += "invalid value";
      if (has_path) t += " for " + path;
      return t;
    }
    case JSON_REPORT_UNKNOWN_KEY: return has_path ? path + " is an unknown key" : "unknown key";
    case JSON_REPORT_VALUE_IGNORED:
      return (has_path ? "value supplied for " + path : std::string("a value")) +
             " has been ignored, probably due to duplicate or conflicting values being supplied";
    case JSON_REPORT_NO_VALUE: return "a value was not specified for " + path;
    case JSON_REPORT_MULTIPLE_VALUES:
      return (has_path ? "multiple values have been supplied for " + path
                       : std::string("multiple values have been supplied")) +
             " when only one was expected";
    default: return "something went wrong processing " + path;
  }
}

}  // namespace

// What the caller passes wins over what the node offers: the node fills blanks and replaces
// nothing.
void REPORT_JSON_ERROR(ERROR_HANDLER& eh, const REPORT_JSON_ERROR_ARGS& a) {
  MIV_ROUTINE(eh, "REPORT_JSON_ERROR");
  const i8 kind = a.kind.value_or(JSON_REPORT_DEFAULT_KIND);
  std::string object_name = a.object_name.value_or(std::string());
  std::string key = a.key.value_or(std::string());
  std::string value = a.value.value_or(std::string());

  // Fill the blanks from the node.  A pending library error is left alone
  // for the caller's next check; an error raised here while reading the
  // value is cleared at once and the value left out.
  if (a.json != nullptr && a.jptr != nullptr) {
    JSON_CORE& json = *a.json;
    if (a.jptr_is_value.value_or(false)) {
      // Sampled before any call on the node, because afterwards an older error could not be told
      // from one raised by get_string. With an older one pending the value is not read, so the
      // clearing below cannot wipe it out.
      const bool pending_before = json.failed();
      JSON_KIND kind_of_node = json_unknown;
      std::string node_name;
      json.info(a.jptr, &kind_of_node, nullptr, &node_name);
      if (is_blank(key)) key = node_name;
      if (is_blank(value) && kind_of_node != json_object && kind_of_node != json_array &&
          !pending_before) {
        json.get_string(a.jptr, value);
        if (json.failed()) {
          json.clear_exceptions();
          value.clear();
        }
      }
      if (is_blank(object_name)) object_name = json.name(json.parent(a.jptr));
    } else if (is_blank(object_name)) {
      // Here the node supplies the object part alone and the key must come from the caller: a node
      // named "options" with key "tol" gives "options.tol".
      object_name = json.name(a.jptr);
    }
  }

  const std::string path = JSON_DISPLAY_PATH(object_name, a.idx, key);

  if (a.msg) {
    // The count shows whether the handler stored the message. Without this test the path line
    // would follow whichever message happened to be stored last.
    const i8 before = eh.n_messages;
    EHT_ADD_MESSAGE(eh, {.message = *a.msg,
                         .etype = a.etype,
                         .ecode = kind,
                         .terminate = a.terminate,
                         .routine = a.routine,
                         .id = a.id,
                         .location = a.location});
    // The path line belongs under the message; none when it was not stored.
    if (!is_blank(path) && eh.n_messages > before)
      EHT_ADD_MESSAGE(eh, {.message = "issue occurred trying to process path: " + path,
                           .etype = ETYPE_CONTINUATION});
    return;
  }

  // The path is already part of this text, so no continuation line follows, and the kind is mapped
  // to a code, whereas with the caller's own text it is recorded as it stands.
  EHT_ADD_MESSAGE(eh, {.message = text_of_kind(kind, path, value),
                       .etype = a.etype,
                       .ecode = code_of_kind(kind),
                       .terminate = a.terminate,
                       .routine = a.routine,
                       .id = a.id,
                       .location = a.location});
}

void REPORT_IF_JSON_KEY_DUPLICATED(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                   std::string_view key, std::optional<i8> etype,
                                   std::optional<bool> terminate) {
  MIV_ROUTINE(eh, "REPORT_IF_JSON_KEY_DUPLICATED");
  const i8 n = json.count(jptr);
  bool seen = false;
  // Children count from 1. An empty object is not asked for its first child, which could leave an
  // error pending in the core; the null child skips the loop.
  JPTR child = n > 0 ? json.child_at(jptr, 1) : nullptr;
  for (i8 i = 1; i <= n && child != nullptr; ++i, child = json.next(child)) {
    if (!text_eq(json.name(child), key)) continue;
    if (seen) {
      // jptr is passed as the object, so its name and the key form the path. For members a, b, a,
      // a and key a, the third member triggers the report and the fourth is not visited.
      REPORT_JSON_ERROR(eh, {.key = std::string(key),
                             .kind = JSON_REPORT_MULTIPLE_VALUES,
                             .etype = etype,
                             .terminate = terminate,
                             .json = &json,
                             .jptr = jptr});
      break;
    }
    seen = true;
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
