/*
 * Turns the elements of a JSON array into text lines, sent to an output unit or added to the error
 * handler as messages. Both entry points resolve the optional path before they test the node's
 * kind. The object form makes a label for each member and calls the array form on it, so a member
 * that is not an array is reported there and the loop goes on.
 */
#include "json/json_listing.hpp"

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "json/json_errors.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {

namespace {

// The node to list, or null when the path is not found.
JPTR listed_node(JSON_CORE& json, JPTR jptr, const std::optional<std::string>& path) {
  // jptr is passed back untested, so a null result means "not found" only if a path was given.
  // Callers test a.path as well for that reason.
  if (!path) return jptr;
  bool found = false;
  JPTR node = json.get(jptr, *path, found);
  return found ? node : nullptr;
}

void report_wrong_kind(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node) {
  REPORT_JSON_ERROR(eh, {.kind = JSON_REPORT_GENERAL, .json = &json, .jptr = node, .jptr_is_value = true});
}

// One line on the unit; false, with the failure recorded, when the unit
// refuses it.
bool write_line(ERROR_HANDLER& eh, i4 unit, std::string_view text) {
  const i8 iostat = UNIT_WRITE(unit, trim_view(text));
  if (iostat == IOSTAT_OK) return true;
  EHT_ADD_MESSAGE(eh, {.message = "could not write to unit " + INTEGER_I8B_TO_STRING(unit) + ": " + UNIT_IOSTAT_TEXT(iostat),
                       .ecode = ehc_io});
  return false;
}

void list_array(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, const JSON_LISTING_ARGS& a) {
  if (json.kind(node) != json_array) {
    report_wrong_kind(eh, json, node);
    return;
  }
  bool first = true;
  std::string value;
  for (JPTR e = json.count(node) > 0 ? json.child_at(node, 1) : nullptr; e != nullptr; e = json.next(e)) {
    const JSON_KIND kind = json.kind(e);
    // Tested before the element is written, so the lines of the elements ahead of a refused one
    // are already out.
    if (kind != json_integer && kind != json_real && kind != json_string) {
      report_wrong_kind(eh, json, e);
      return;
    }
    json.get_string(e, value);
    if (a.unit) {
      // The heading waits until the first element has passed the kind test; an array that is empty
      // or starts with a refused element prints none.
      if (first && a.heading && !write_line(eh, *a.unit, *a.heading)) return;
      if (!write_line(eh, *a.unit, value)) return;
    } else if (first && a.heading) {
      // Heading "H" with values 1 and 2 gives the Note "H" and continuations "1" and "2"; without
      // a heading, "1" is the Note and "2" its continuation.
      EHT_ADD_MESSAGE(eh, {.message = trim(*a.heading), .etype = ETYPE_NOTE});
      EHT_ADD_MESSAGE(eh, {.message = value, .etype = ETYPE_CONTINUATION});
    } else {
      EHT_ADD_MESSAGE(eh, {.message = value, .etype = first ? ETYPE_NOTE : ETYPE_CONTINUATION});
    }
    first = false;
  }
}

}  // namespace

void OUTPUT_JSON_ARRAY_VALUES(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr, const JSON_LISTING_ARGS& a) {
  MIV_ROUTINE(eh, "OUTPUT_JSON_ARRAY_VALUES");
  // A null node is passed over only when a path was given; without one it goes on to the kind test
  // in list_array.
  if (const JPTR node = listed_node(json, jptr, a.path); node != nullptr || !a.path) list_array(eh, json, node, a);
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void OUTPUT_JSON_OBJECT_WITH_ARRAYS(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                    const JSON_LISTING_ARGS& a) {
  MIV_ROUTINE(eh, "OUTPUT_JSON_OBJECT_WITH_ARRAYS");
  const JPTR node = listed_node(json, jptr, a.path);
  if (node != nullptr || !a.path) {
    if (json.kind(node) != json_object) {
      report_wrong_kind(eh, json, node);
    } else {
      for (JPTR m = json.count(node) > 0 ? json.child_at(node, 1) : nullptr; m != nullptr; m = json.next(m)) {
        const std::string name = json.name(m);
        // Heading "macro variable" and member "n" give "macro variable n :".
        std::string label = a.heading ? trim(*a.heading) + " " + name + " :" : name;
        OUTPUT_JSON_ARRAY_VALUES(eh, json, m, {.heading = std::move(label), .unit = a.unit});
      }
    }
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
