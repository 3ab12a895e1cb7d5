/*
 * Turns a JSON description of a dataset into a USER_DATASET_INFO record, and resets, searches and
 * prints such records. UDIT_FROM_JSTR parses a text, picks the node that holds the description and
 * hands it to UDIT_FROM_JSON, which fills the record member by member with the help of read_tags
 * and read_variables. Problems go to the ERROR_HANDLER, and its terminate flag is tested between
 * the steps, so the order of the steps decides which message the host sees. is_defined is set as
 * the very last step of a reading, so it must be tested before the other fields are relied on.
 */
#include "store/user_dataset_info_type.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "core/base/ftext.hpp"
#include "core/debug/debug_utilities.hpp"
#include "core/text/string_utilities.hpp"
#include "core/text/value_to_text.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"

namespace miv {

namespace {

void invalid_json(ERROR_HANDLER& eh, std::string text) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .ecode = ehc_invalid_json});
}

void terminating_error(ERROR_HANDLER& eh, std::string text) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = ETYPE_ERROR, .terminate = true});
}

// The kind is tested first, so a node that is no object simply has no members and child_named is
// not asked about it.
bool has_member(JSON_CORE& json, JPTR jptr, std::string_view key) {
  if (json.kind(jptr) != json_object) return false;
  bool found = false;
  json.child_named(jptr, key, found);
  return found;
}

// The member `tags` as a list of texts: an array gives one text per element,
// any other value one text; an absent member leaves the list empty.
void read_tags(USER_DATASET_INFO& info, ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr) {
  info.tags.SAT_RESET();
  bool found = false;
  const JPTR tags = json.child_named(jptr, "tags", found);
  if (!found) return;
  std::string text;
  // A single value is accepted in place of an array: "tags": "pilot" gives the same list as
  // "tags": ["pilot"].
  if (json.kind(tags) != json_array) {
    GET_VALUE_FROM_JPTR_STRING(eh, json, tags, text);
    if (!eh.terminate) info.tags.SAT_ADD_STRING(eh, text);
    return;
  }
  info.tags.SAT_RESIZE(eh, 0);
  // For an empty array child_at reports nothing found, so the loop does not run and the list stays
  // at size 0.
  for (JPTR e = json.child_at(tags, 1, found); found && e != nullptr && !eh.terminate; e = json.next(e)) {
    text.clear();
    GET_VALUE_FROM_JPTR_STRING(eh, json, e, text);
    if (eh.terminate) return;
    info.tags.SAT_ADD_STRING(eh, text);
  }
}

// The variables of the member `variables`; false after an error.
bool read_variables(USER_DATASET_INFO& info, ERROR_HANDLER& eh, JSON_CORE& json, JPTR variables,
                    const std::string& place) {
  const i8 n = json.count(variables);
  info.number_of_variables = n;
  // An empty list is not reported here: the zero count goes back to UDIT_FROM_JSON, whose final
  // check on number_of_variables gives the message for it.
  if (n < 1) return true;
  // The array gets its full size before the loop because seen keeps views into its texts; resizing
  // it while names are being read could leave those views dangling.
  info.variables.SAT_RESIZE(eh, n);
  if (eh.terminate) return false;

  // Names seen so far, without trailing blanks: the duplicate test costs one
  // hash look-up per variable.
  std::unordered_set<std::string_view> seen;
  seen.reserve(static_cast<std::size_t>(n));
  bool found = false;
  i8 k = 0;
  for (JPTR e = json.child_at(variables, 1, found); found && e != nullptr; e = json.next(e)) {
    ++k;
    std::string vname;
    GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, e, "name", vname, {.if_missing = ""});
    if (eh.terminate) return false;
    if (is_blank(vname)) {
      // A lone variable may go without a name and then takes the dataset's: {"name": "yield",
      // "variables": [{}]} gives variable 1 the name "yield". With two or more variables that
      // would be ambiguous, so a missing name is an error there.
      if (n == 1 && !is_blank(info.name)) {
        vname = info.name;
      } else {
        terminating_error(eh, "the " + ORDINAL_STRING(k) + " variable of dataset " + place + " does not have a name");
        return false;
      }
    }
    STRING_ARRAY_ELEMENT& entry = info.variables.element(k);
    // The name moves into the record before it is entered in seen. A view of vname would die at
    // the end of this pass of the loop.
    entry.TEXT = std::move(vname);
    // insert reports false in second when an equal name is already present. Both sides are
    // trimmed, so "block" and "block  " count as duplicates, while "Block" is a different name.
    if (!seen.insert(trim_view(*entry.TEXT)).second) {
      terminating_error(eh, "multiple variables have the name " + *entry.TEXT + " " + place);
      return false;
    }
  }
  return true;
}

}  // namespace

bool JPTR_IS_DATASET_INFO(JSON_CORE& json, JPTR jptr) {
  return has_member(json, jptr, "number_of_observations") &&
         (has_member(json, jptr, "variables") || has_member(json, jptr, "number_of_variables"));
}

// Compares whole words: "so_row_major  " gives 2, while "SO_ROW_MAJOR" or an empty text gives
// so_unknown, which UDIT_FROM_JSON refuses.
i8 STORAGE_ORDER_FROM_STRING(std::string_view text) noexcept {
  const std::string_view t = trim_view(text);
  if (t == "so_column_major") return so_column_major;
  if (t == "so_row_major") return so_row_major;
  return so_unknown;
}

std::string STORAGE_ORDER_TO_STRING(i8 code, std::optional<bool> with_code) {
  std::string s;
  switch (code) {
    case so_column_major: s = "so_column_major"; break;
    case so_row_major: s = "so_row_major"; break;
    case so_unknown: s = "so_unknown"; break;
    default: s = "UNKNOWN"; break;
  }
  // An omitted with_code counts as true: code 2 gives "so_row_major (2)" and code 7 gives "UNKNOWN
  // (7)".
  if (with_code.value_or(true)) s += " (" + INTEGER_I8B_TO_STRING(code) + ")";
  return s;
}

void UDIT_RESET(USER_DATASET_INFO& info) noexcept {
  info.is_defined = false;
  info.name.clear();
  info.number_of_observations = 0;
  info.storage_order = so_unknown;
  info.number_of_variables = 0;
  info.jstr.reset();
  info.variables.SAT_RESET();
  info.tags.SAT_RESET();
}

i8 UDIT_FIND_VAR(const USER_DATASET_INFO& info, std::string_view name) noexcept {
  const std::string_view t = trim_view(name);
  if (t.empty()) return 0;
  // When only a count was given the name array is empty, so the smaller of the two sizes keeps the
  // loop from asking for names that do not exist.
  const i8 n = std::min(info.variables.SAT_SIZE(), info.number_of_variables);
  for (i8 k = 1; k <= n; ++k) {
    if (trim_view(info.variables.text(k)) == t) return k;
  }
  // Tried after the variables, so a variable that bears the dataset's name wins over this shortcut
  // to variable 1.
  if (trim_view(info.name) == t) return 1;
  return 0;
}

void UDIT_FROM_JSON(USER_DATASET_INFO& info, ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr) {
  MIV_ROUTINE(eh, "UDIT_FROM_JSON");
  // The steps run inside a lambda so that every early return still reaches PARSE_ANY_JSON_ERRORS
  // below, which must see the state of json after success and failure alike.
  [&] {
    JPTR node = jptr;
    // A `dataset` member is followed without testing its content; whatever it lacks is reported by
    // the checks on the single members further down.
    if (has_member(json, jptr, "dataset")) {
      node = json.child_named(jptr, "dataset");
    } else if (!JPTR_IS_DATASET_INFO(json, jptr)) {
      invalid_json(eh, "supplied JSON does not describe a dataset");
      return;
    }

    // Only a complete earlier description brings the warning; one that broke off with an error
    // left is_defined false. The reset also drops jstr, so a caller that wants to keep the text
    // must store it after this routine.
    if (info.is_defined) {
      EHT_ADD_MESSAGE(eh, {.message = "data information has been supplied multiple times, the previous "
                                      "information will be overwritten",
                           .etype = ETYPE_WARNING});
      UDIT_RESET(info);
    }

    info.name.clear();
    GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, node, "name", info.name, {.if_missing = ""});
    if (eh.terminate) return;

    bool found = false;
    i8 nobs = 0;
    GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, node, "number_of_observations", nobs, {.found = &found});
    if (eh.terminate) return;
    // found separates an absent member from a supplied 0, which gets the message about an invalid
    // number instead.
    if (!found) {
      invalid_json(eh, "number of observations not specified");
      return;
    }
    info.number_of_observations = nobs;
    if (nobs < 1) {
      invalid_json(eh, "invalid number of observations (nobs = " + INTEGER_I8B_TO_STRING(nobs) + ") specified, nobs >= 1");
      return;
    }

    std::string order;
    GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, node, "storage_order", order, {.if_missing = "so_column_major"});
    if (eh.terminate) return;
    info.storage_order = STORAGE_ORDER_FROM_STRING(order);
    // The text "so_unknown" is refused here too, since it maps to the same code as an unrecognised
    // one.
    if (info.storage_order == so_unknown) {
      invalid_json(eh, "invalid value (" + order + ") supplied for storage_order. Valid values = " +
                           STORAGE_ORDER_TO_STRING(so_column_major) + " or " + STORAGE_ORDER_TO_STRING(so_row_major));
      return;
    }

    const std::string place =
        is_blank(info.name) ? std::string("in the dataset description") : "in the description of " + info.name;

    read_tags(info, eh, json, node);
    if (eh.terminate) return;

    info.number_of_variables = 0;
    const JPTR variables = json.child_named(node, "variables", found);
    // `variables` takes precedence: when it is present, `number_of_variables` is not read, even if
    // the two disagree.
    if (found) {
      if (!read_variables(info, eh, json, variables, place)) return;
    } else {
      GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, node, "number_of_variables", info.number_of_variables);
      if (eh.terminate) return;
    }

    // Both branches meet here: an empty `variables` list, an absent `number_of_variables` and a
    // count below 1 all end in this error.
    if (info.number_of_variables < 1) {
      invalid_json(eh, "no variables supplied " + place);
      return;
    }
    info.is_defined = true;
  }();
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void UDIT_FROM_JSTR(USER_DATASET_INFO& info, ERROR_HANDLER& eh, std::string_view text) {
  MIV_ROUTINE(eh, "UDIT_FROM_JSTR");
  JSON_CORE json;
  JSON_OWNED doc = json.parse(text);
  if (json.text_refused()) {
    // A text refused whole (not UTF-8, nested too deep) is reported as such.
    PARSE_ANY_JSON_ERRORS(eh, json);
    return;
  }
  // Dropping the document leads a malformed text to the doc == nullptr test below, so it gets the
  // same message as well-formed JSON that is no dataset.
  if (json.failed()) {
    // The parser's own text is not shown: the host sees what was expected.
    json.clear_exceptions();
    doc.reset();
  }

  i8 n_dataset = 0;
  JPTR description = nullptr;
  if (json.kind(doc.get()) == json_object) {
    // The members are walked one by one because a repeated key has to be noticed: {"dataset": {},
    // "dataset": {}} counts 2 and is refused, where a look-up by name would not show the second.
    for (JPTR m = json.count(doc.get()) > 0 ? json.child_at(doc.get(), 1) : nullptr; m != nullptr; m = json.next(m)) {
      if (json.name(m) == "dataset") {
        if (++n_dataset == 1) description = m;
      }
    }
  }
  if (n_dataset >= 2) {
    invalid_json(eh, "supplied JSON describes more than one dataset");
    return;
  }
  if (n_dataset == 0) {
    if (doc == nullptr || !JPTR_IS_DATASET_INFO(json, doc.get())) {
      invalid_json(eh, "supplied JSON does not describe a dataset");
      return;
    }
    description = doc.get();
  }

  UDIT_FROM_JSON(info, eh, json, description);
  // Must follow UDIT_FROM_JSON, which may call UDIT_RESET and so clear jstr. No test of eh stands
  // before it, so a failed description keeps its text as well.
  info.jstr = json.print_to_string(description);
  json.clear_exceptions();
}

void UDIT_DUMP(const USER_DATASET_INFO& info, std::optional<i4> unit) {
  const i4 u = unit.value_or(PP_DEFAULT_UNIT);
  const auto line = [&](std::string_view label, const std::string& value) {
    pp_write(u, pp_label_text(label) + " " + value + "\n");
  };
  if (!info.is_defined) {
    pp_write(u, "none specified\n");
    return;
  }
  line("name", trim(info.name));
  line("storage order", STORAGE_ORDER_TO_STRING(info.storage_order));
  line("number of observations", INTEGER_I8B_TO_STRING(info.number_of_observations));
  line("number of variables", INTEGER_I8B_TO_STRING(info.number_of_variables));
  std::string text = pp_label_text("variable names", {.own_line = true});
  // Runs over the stored names, not over number_of_variables, so a dataset described by a count
  // alone prints the label with nothing under it.
  for (i8 k = 1; k <= info.variables.SAT_SIZE(); ++k) {
    text += "   " + INTEGER_I8B_TO_STRING(k) + " " + std::string(trim_view(info.variables.text(k))) + "\n";
  }
  text += pp_label_text("tags", {.own_line = true});
  for (i8 k = 1; k <= info.tags.SAT_SIZE(); ++k) {
    text += "   " + std::string(trim_view(info.tags.text(k))) + "\n";
  }
  pp_write(u, text);
  if (info.jstr) pp_write(u, *info.jstr + "\n");
}

}  // namespace miv
