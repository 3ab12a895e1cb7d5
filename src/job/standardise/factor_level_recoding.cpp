// Holds L_FIND_VAR_LEVELS, L_CONVERT_JPTR_VALUE_TO_LEVEL_ID, L_FLAG_FACTOR_FOR_RECODING.

#include "job/standardise/factor_level_recoding.hpp"

#include "run/communication_type.hpp"
#include "core/base/ftext.hpp"
#include "core/text/string_utilities.hpp"
#include "core/text/value_to_text.hpp"
#include "job/standardise/dataset_expansion.hpp"
#include "job/vocabulary/variable_names.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "json/json_node_search.hpp"

namespace miv {

void L_FIND_VAR_LEVELS(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR job,
                       std::string_view name, std::string_view prefix, JPTR* labels, JPTR* description) {
  MIV_ROUTINE(eh, "L_FIND_VAR_LEVELS");
  if (labels != nullptr) *labels = nullptr;
  if (description != nullptr) *description = nullptr;
  // The body is a lambda so that each early return still reaches the report of pending library
  // errors below. The other routines here use the same form.
  [&] {
    // A reserved name has no description to find: both outputs stay null and no message is
    // recorded, so callers must test the description and not just the terminate flag.
    if (IS_RESERVED_VARIABLE_NAME(ct, name)) return;
    JPTR found = nullptr;
    for (JPTR d = json.count(job) > 0 ? json.child_at(job, 1) : nullptr; d != nullptr; d = json.next(d)) {
      if (!text_eq(json.name(d), "dataset")) continue;
      bool has_variables = false;
      const JPTR variables = json.child_named(d, "variables", has_variables);
      // Datasets are examined in order, so one without "variables" ends the search only if no
      // earlier dataset held the name.
      if (!has_variables) {
        REPORT_JSON_ERROR(eh, {.key = "variables", .kind = JSON_REPORT_MISSING_KEY, .etype = ETYPE_INTERNAL,
                               .json = &json, .jptr = d});
        return;
      }
      L_API_FIND_VAR_COLNO(eh, json, variables, name, nullptr, &found);
      if (eh.terminate) return;
      // The first dataset that has the variable wins. The look-up sets found to null on each call,
      // so nothing is carried over from the dataset before.
      if (found != nullptr) break;
    }
    if (found == nullptr) {
      EHT_ADD_MESSAGE(eh, {.message = std::string(prefix) + "variable " + trim(name) + " is not in the supplied dataset",
                           .ecode = ehc_invalid_syntax});
      return;
    }
    // Null labels together with a description mean a known variable without labels, which differs
    // from a reserved or unknown name, where both are null.
    if (labels != nullptr) {
      bool labelled = false;
      const JPTR l = json.child_named(found, "factor_labels", labelled);
      *labels = labelled ? l : nullptr;
    }
    if (description != nullptr) *description = found;
  }();
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void L_CONVERT_JPTR_VALUE_TO_LEVEL_ID(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR job,
                                      JPTR value, std::string_view name, std::string_view prefix,
                                      std::string* label, bool* changed) {
  MIV_ROUTINE(eh, "L_CONVERT_JPTR_VALUE_TO_LEVEL_ID");
  std::string level_label;
  bool converted = false;
  [&] {
    const JSON_KIND kind = json.kind(value);
    if (kind != json_integer && kind != json_string) {
      EHT_ADD_MESSAGE(eh, {.message = std::string(prefix) +
                                      "invalid factor level supplied, expected either an integer or string",
                           .ecode = ehc_invalid_syntax});
      return;
    }
    JPTR labels = nullptr;
    JPTR description = nullptr;
    L_FIND_VAR_LEVELS(eh, ct, json, job, name, prefix, &labels, &description);
    // The null test covers a reserved name, which gives no message: the value is left as it is,
    // changed is false and the label is empty.
    if (eh.terminate || description == nullptr) return;
    i8 k = 0;
    if (kind == json_integer) {
      json.get_integer(value, k);
      if (labels == nullptr) {
        // A factor coded 1 to n without labels: any level is taken as given.
        level_label = INTEGER_I8B_TO_STRING(k);
        // Level 1 leaves here with changed false, though its label "1" is still handed back; level
        // 7 goes on and reports label "7" with changed true.
        if (k == 1) return;
      } else {
        const i8 n = json.count(labels);
        // The range is checked before the labels are indexed. With the labels lo, mid, hi the
        // level 2 gives "mid", while 0 and 4 are refused.
        if (k < 1 || k > n) {
          EHT_ADD_MESSAGE(eh, {.message = std::string(prefix) + INTEGER_I8B_TO_STRING(k) +
                                          " is not a valid level for variable " + trim(name),
                               .ecode = ehc_invalid_syntax});
          EHT_ADD_MESSAGE(eh, {.message = "expecting a value between 1 and " + INTEGER_I8B_TO_STRING(n),
                               .etype = ETYPE_CONTINUATION});
          return;
        }
        json.get_string(json.child_at(labels, k), level_label);
      }
    } else {
      std::string text;
      json.get_string(value, text);
      UNQUOTE_STRING(text);
      // Without labels a text cannot be matched, so it takes the same path as an unknown label.
      // With the labels lo, mid, hi the text "hi" gives level 3.
      k = labels == nullptr ? 0 : FIND_STRING_IN_JSON_ARRAY(json, labels, text);
      if (k == 0) {
        EHT_ADD_MESSAGE(eh, {.message = std::string(prefix) + trim(text) + " is not a valid level for variable " +
                                        trim(name),
                             .ecode = ehc_invalid_syntax});
        return;
      }
      level_label = text;
    }
    converted = true;
    // The node ends up holding the level number even when it came in as text; the caller can still
    // get the text through label.
    json.set_integer(value, k);
  }();
  // Set after the lambda, so the outputs are defined on failure too: changed is then false.
  if (changed != nullptr) *changed = converted;
  if (label != nullptr) *label = trim(level_label);
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void L_FLAG_FACTOR_FOR_RECODING(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, std::string_view factor,
                                std::string_view matrix, std::string_view reason) {
  MIV_ROUTINE(eh, "L_FLAG_FACTOR_FOR_RECODING");
  [&] {
    JPTR primary = nullptr;
    bool has_primary = false;
    GET_PRIMARY_DATA_DESCRIPTION(eh, json, job, primary, &has_primary);
    // A job without a primary description has no factor to recode, so the routine ends silently.
    // The same goes for a missing factor, a missing matrix or a matrix without column labels.
    if (eh.terminate || !has_primary) return;
    bool found = false;
    const JPTR variables = json.child_named(primary, "variables", found);
    if (!found) return;
    JPTR v = nullptr;
    JPTR m = nullptr;
    FIND_NODE_IN_JPTR(eh, json, variables, "name", factor, {.match = &v});
    if (eh.terminate) return;
    FIND_NODE_IN_JPTR(eh, json, job, "name", matrix, {.match = &m, .name = "dataset"});
    if (eh.terminate || v == nullptr || m == nullptr) return;
    const JPTR columns = json.child_named(m, "column_labels", found);
    if (!found) return;

    // Such a factor takes its coding from another variable, so giving it labels of its own here
    // would conflict with that.
    json.child_named(v, "code_levels_as", found);
    if (found) {
      EHT_ADD_MESSAGE(eh, {.message = "was not expecting to have to recode the factor levels for a variable"
                                      "that was coded the same as something else",
                           .etype = ETYPE_INTERNAL});
      return;
    }
    bool has_type = false;
    std::string type;
    // Read early because it is used twice below: to accept a factor without labels, and to know
    // whether there is a type to remove.
    GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, v, "field_type", type, {.found = &has_type});
    if (eh.terminate) return;
    json.child_named(v, "recode_factor_labels_from", found);
    // An earlier call has already put a matrix's column labels into "factor_labels". The same
    // reason means the work is done; another reason is accepted only if its matrix has the same
    // labels, since a factor can follow just one order of levels.
    if (found) {
      bool has_because = false;
      std::string because;
      GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, v, "recode_factor_labels_because", because,
                                        {.found = &has_because});
      if (eh.terminate || (has_because && text_eq(because, reason))) return;
      if (!JSON_STRING_ARRAYS_EQUAL(json, json.child_named(v, "factor_labels", found), columns)) {
        EHT_ADD_MESSAGE(eh, {.message = trim(factor) + " is already flagged as needing recoding, and the levels "
                                                       "are not the same",
                             .ecode = ehc_invalid_syntax});
        EHT_ADD_MESSAGE(eh, {.message = "this is likely to be due to multiple inconsistent calls to the vm() function",
                             .etype = ETYPE_CONTINUATION});
      }
      return;
    }

    bool labelled = false;
    const JPTR labels = json.child_named(v, "factor_labels", labelled);
    if (labelled) {
      // The old labels move aside before the new list is added under their former name; otherwise
      // the variable would have two members called "factor_labels", and the source of the recoding
      // would be lost.
      json.rename(labels, "recode_factor_labels_from");
    } else if (!(has_type && text_eq(type, "vt_integer_factor_1_to_n"))) {
      EHT_ADD_MESSAGE(eh, {.message = "was expecting levels to be specified for " + trim(factor) +
                                      " due to recoding needed in " + trim(reason),
                           .etype = ETYPE_INTERNAL});
      return;
    }

    const i8 ncol = json.count(columns);
    bool has_levels = false;
    i8 m_levels = 0;
    JPTR levels_node = nullptr;
    GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, v, "number_of_levels", m_levels,
                                       {.found = &has_levels, .found_jptr = &levels_node});
    if (eh.terminate) return;
    if (has_levels) {
      // A matrix may have more columns than the factor has levels, but not fewer. With 3 levels
      // and 5 columns the count becomes 5; with 6 levels and 5 columns it is an error.
      if (ncol < m_levels) {
        EHT_ADD_MESSAGE(eh, {.message = INTEGER_I8B_TO_STRING(m_levels) + " levels were explicitly specified for " +
                                        trim(factor) +
                                        " but this is greater than the number column labels supplied for the "
                                        "associated matrix (" +
                                        INTEGER_I8B_TO_STRING(ncol) + ")",
                             .ecode = ehc_invalid_syntax});
        return;
      }
      // Only the node takes the new count; m_levels keeps the old one, which is still needed
      // below.
      json.set_integer(levels_node, ncol);
    } else {
      m_levels = 0;
    }

    // The labels are copied as new strings, so the matrix description keeps its own list. From
    // here on the level order of the factor is the column order of the matrix.
    const JPTR new_labels = json.add_array(v, "factor_labels");
    std::string text;
    for (JPTR c = ncol > 0 ? json.child_at(columns, 1) : nullptr; c != nullptr; c = json.next(c)) {
      json.get_string(c, text);
      json.add_string(new_labels, "", text);
    }
    // For a factor without labels the source is a number instead of a list: its former level
    // count, or 0 when none was stated. A reader of this member must therefore expect either an
    // array or an integer.
    if (!labelled) json.add_integer(v, "recode_factor_labels_from", m_levels);
    // Stored so that a later call with the same reason can stop early, without comparing labels.
    json.add_string(v, "recode_factor_labels_because", reason);
    // The type described the coding before the change, such as integers 1 to n, and no longer fits
    // a factor that now has a list of labels.
    if (has_type) json.remove(json.child_named(v, "field_type"));
  }();
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
