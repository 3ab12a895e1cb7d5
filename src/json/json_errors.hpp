// Turning JSON trouble into the engine's own messages.
//
//   PARSE_ANY_JSON_ERRORS   the pending error of a JSON_CORE becomes a
//                           terminating Error (code ehc_invalid_json) with the
//                           core's text as a continuation line; the core is
//                           cleared.  Call it after every group of JSON calls.
//   REPORT_JSON_ERROR       a fault of the job JSON found by our own code,
//                           worded by its kind and located by a display path
//                           such as variables[3].name.
//   REPORT_IF_JSON_KEY_DUPLICATED
//                           reports a key given more than once in an object.
//
// None of them stops processing by itself: the error handler's terminate
// flag decides, as everywhere.
#pragma once

#include <optional>
#include <string>

#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

// Report kinds of REPORT_JSON_ERROR.  Without a message of the caller's own,
// the kind chooses the text and the code (6 for the 100x kinds but 1003).
inline constexpr i8 JSON_REPORT_NOT_IMPLEMENTED = 4;   // key accepted, ignored
inline constexpr i8 JSON_REPORT_MISSING_KEY = 1001;
inline constexpr i8 JSON_REPORT_INVALID_VALUE = 1002;  // not an allowed value
inline constexpr i8 JSON_REPORT_GENERAL = 1003;        // with the caller's own text
inline constexpr i8 JSON_REPORT_UNKNOWN_KEY = 1004;
inline constexpr i8 JSON_REPORT_VALUE_IGNORED = 1005;  // duplicate or conflicting values
inline constexpr i8 JSON_REPORT_NO_VALUE = 1006;       // a needed value was not given
inline constexpr i8 JSON_REPORT_INVALID_VALUE_2 = 1007;  // worded as 1002
inline constexpr i8 JSON_REPORT_MULTIPLE_VALUES = 1008;
inline constexpr i8 JSON_REPORT_DEFAULT_KIND = 6;

void PARSE_ANY_JSON_ERRORS(ERROR_HANDLER& eh, JSON_CORE& json);

// Optional arguments of REPORT_JSON_ERROR, in the routine's order:
//   REPORT_JSON_ERROR(eh, {.key = "variables", .kind = JSON_REPORT_MISSING_KEY,
//                          .json = &json, .jptr = node});
struct REPORT_JSON_ERROR_ARGS {
  std::optional<std::string> msg;          // the caller's own text; the kind then only sets the code
  std::optional<std::string> value;        // the offending value as text
  std::optional<std::string> key;          // the key concerned
  std::optional<std::string> object_name;  // the object holding the key
  std::optional<i8> idx;                   // shown as object_name[idx]
  std::optional<std::string> routine;
  std::optional<i8> kind;                  // default JSON_REPORT_DEFAULT_KIND (6)
  std::optional<i8> etype;
  std::optional<bool> terminate;
  std::optional<i4> id;
  std::optional<i8> location;
  // The node the report is about; consulted only when both are given.
  JSON_CORE* json = nullptr;
  JPTR jptr = nullptr;
  // true: jptr is the offending value (its name is the key, its parent the
  // object); false (default): jptr is the object being processed.
  std::optional<bool> jptr_is_value;
};

void REPORT_JSON_ERROR(ERROR_HANDLER& eh, const REPORT_JSON_ERROR_ARGS& a = {});

// Reports (kind 1008) the second member of the object jptr named key; a key
// present three or more times is reported once.
void REPORT_IF_JSON_KEY_DUPLICATED(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                   std::string_view key,
                                   std::optional<i8> etype = std::nullopt,
                                   std::optional<bool> terminate = std::nullopt);

// The display path: object_name[idx].key, each part left out when blank
// (idx only with an object name, the dot only between two parts).
std::string JSON_DISPLAY_PATH(std::string_view object_name, std::optional<i8> idx,
                              std::string_view key);

}  // namespace miv
