// Holds API_EXPAND_WALD, API_EXPAND_NA_ACTION (declared in job/standardise/wald_expansion.hpp).

#include "job/standardise/wald_expansion.hpp"

#include <string>

#include "run/communication_type.hpp"
#include "core/base/ftext.hpp"
#include "core/text/string_utilities.hpp"
#include "job/vocabulary/variable_names.hpp"
#include "json/json_errors.hpp"

namespace miv {

namespace {

// The member `key` of node as text; false when absent or when it has no text
// form (which counts as absent).
bool member_text(JSON_CORE& json, JPTR node, std::string_view key, std::string& text) {
  // Cleared first, so that a caller never sees the text of an earlier key when the result is
  // false.
  text.clear();
  if (json.kind(node) != json_object) return false;
  bool found = false;
  const JPTR m = json.child_named(node, key, found);
  if (!found) return false;
  json.get_string(m, text);
  if (json.failed()) {
    // The failure is cleared here so that the error pass at the end of the calling routine does
    // not report a member that counts as absent.
    json.clear_exceptions();
    text.clear();
    return false;
  }
  text = trim(text);
  return true;
}

// The root's "options", appended empty when missing.
JPTR root_options(JSON_CORE& json, JPTR job) {
  bool found = false;
  const JPTR options = json.child_named(job, "options", found);
  return found ? options : json.add_object(job, "options");
}

// Does nothing when the key is absent, so callers can use it before adding a key without testing
// for an older value.
void remove_member(JSON_CORE& json, JPTR node, std::string_view key) {
  bool found = false;
  const JPTR m = json.child_named(node, key, found);
  if (found) json.remove(m);
}

void invalid_value(ERROR_HANDLER& eh, JSON_CORE& json, JPTR member, std::string_view key,
                   std::optional<std::string> value = std::nullopt) {
  REPORT_JSON_ERROR(eh, {.value = std::move(value), .key = std::string(key), .kind = JSON_REPORT_INVALID_VALUE,
                         .json = &json, .jptr = member});
}

}  // namespace

void API_EXPAND_WALD(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, JPTR wald) {
  MIV_ROUTINE(eh, "API_EXPAND_WALD");
  if (wald == nullptr) return;
  [&] {
    // These are the options at the root of the job, not those inside the model. They are created
    // even when wald turns out to hold none of the three members.
    const JPTR options = root_options(json, job);
    std::string text;
    if (member_text(json, wald, "den_df", text)) {
      i8 ddf = 0;
      if (text == "none") {
        ddf = -1;
      } else if (text == "numeric") {
        ddf = 1;
      } else if (text == "algebraic") {
        ddf = 2;
      } else {
        invalid_value(eh, json, wald, "den_df");
        return;
      }
      // Runs only once the text has been recognised, so an invalid den_df leaves an existing ddf
      // untouched. With ddf 2 present and den_df "numeric", the 2 is removed and 1 is added.
      remove_member(json, options, "ddf");
      json.add_integer(options, "ddf", ddf);
    }
    if (member_text(json, wald, "ss_type", text)) {
      // The incremental type is expressed by the absence of fcon, so an older value must go before
      // the text is looked at.
      remove_member(json, options, "fcon");
      if (text == "conditional") {
        json.add_logical(options, "fcon", true);
      } else if (text != "incremental") {
        invalid_value(eh, json, wald, "ss_type");
      }
    }
    if (member_text(json, wald, "f_test", text)) {
      remove_member(json, job, "fown");
      // For example, the text "A|B" is stored as "!FOWN A;B".
      REPLACE_CHARACTERS(text, "|", ';');
      json.add_string(job, "fown", "!FOWN " + text);
    }
    // Comes last because the members are read from this node up to here; the caller's pointer must
    // not be used afterwards.
    json.remove(wald);
  }();
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void API_EXPAND_NA_ACTION(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR job, JPTR na_action) {
  MIV_ROUTINE(eh, "API_EXPAND_NA_ACTION");
  if (na_action == nullptr) return;
  [&] {
    std::string text;
    // The x setting is written before y is examined, so it stays in the options even if y is then
    // refused.
    if (member_text(json, na_action, "x", text)) {
      const JPTR options = root_options(json, job);
      std::string value;
      if (text == "omit") {
        value = "mv_remove";
      } else if (text == "include") {
        value = "mv_include";
      } else if (text == "fail") {
        value = "mv_fail";
      } else {
        invalid_value(eh, json, na_action, "x", text);
        return;
      }
      json.add_string(options, "missing_values", value);
    }
    if (member_text(json, na_action, "y", text)) {
      if (text == "include") {
        bool found = false;
        const JPTR model = json.child_named(job, "model", found);
        if (!found) {
          REPORT_JSON_ERROR(eh, {.key = "model", .kind = JSON_REPORT_MISSING_KEY, .json = &json, .jptr = job});
          return;
        }
        JPTR sparse = json.child_named(model, "sparse", found);
        if (!found) sparse = json.add_object(model, "sparse");
        // The model has already been through its stages when the job routine gets here, so the
        // name is put straight under "terms" rather than into a formula text.
        VALUE_STRING_TO_JPTR(ct, json, sparse, trim(ct.VARIABLE_NAME_MV), "terms", false, true);
      } else if (text == "fail") {
        json.add_string(root_options(json, job), "y_missing_values", "mv_fail");
      } else if (text != "omit") {
        invalid_value(eh, json, na_action, "y");
        return;
      }
    }
    json.remove(na_action);
  }();
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
