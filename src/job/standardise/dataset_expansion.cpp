// Holds API_EXPAND_DATASETS, API_EXPAND_DATASET, L_API_PROCESS_GROUP, L_API_FIND_VAR_COLNO.

#include "job/standardise/dataset_expansion.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"
#include "core/text/text_to_number.hpp"
#include "core/text/value_to_text.hpp"
#include "job/vocabulary/variable_names.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "json/json_node_search.hpp"

namespace miv {

void API_EXPAND_DATASETS(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job) {
  MIV_ROUTINE(eh, "API_EXPAND_DATASETS");
  for (JPTR c = json.count(job) > 0 ? json.child_at(job, 1) : nullptr; c != nullptr; c = json.next(c)) {
    if (!text_eq(json.name(c), "dataset")) continue;
    API_EXPAND_DATASET(eh, json, c);
    // Leaves the loop rather than the routine, so that library errors still pending are reported
    // below.
    if (eh.terminate) break;
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void API_EXPAND_DATASET(ERROR_HANDLER& eh, JSON_CORE& json, JPTR dataset) {
  MIV_ROUTINE(eh, "API_EXPAND_DATASET");
  L_API_PROCESS_GROUP(eh, json, dataset);
}

void L_API_FIND_VAR_COLNO(ERROR_HANDLER& eh, JSON_CORE& json, JPTR variables, std::string_view name,
                          i8* position, JPTR* node) {
  MIV_ROUTINE(eh, "L_API_FIND_VAR_COLNO");
  // Cleared before the search, so a name that is not found and an error both leave 0 and null
  // behind.
  if (position != nullptr) *position = 0;
  if (node != nullptr) *node = nullptr;
  i8 i = 1;
  std::string vname;
  // The count advances in the loop step, so variables skipped by the continue below are counted
  // too and i stays the place in the array.
  for (JPTR v = json.count(variables) > 0 ? json.child_at(variables, 1) : nullptr; v != nullptr;
       v = json.next(v), ++i) {
    bool found = false;
    GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, v, "name", vname, {.found = &found});
    if (eh.terminate) break;
    if (!found) {
      REPORT_JSON_ERROR(eh, {.key = "name", .kind = JSON_REPORT_MISSING_KEY, .terminate = true,
                             .json = &json, .jptr = v});
      break;
    }
    if (!text_eq(vname, name)) continue;
    // The sign carries the mark: a match in third place gives 3, or -3 when it is marked for
    // deletion. The node is handed out in both cases.
    if (position != nullptr) *position = IS_JSON_NODE_MARKED_FOR_DELETION(json, v) ? -i : i;
    if (node != nullptr) *node = v;
    break;
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

namespace {

void syntax_error(ERROR_HANDLER& eh, std::string text) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .ecode = ehc_invalid_syntax});
}

// The group expansion proper; the caller reports pending library errors.
//
// Variables are found through a map from name to the first variable of that
// name, built once, so that a group over tens of thousands of columns costs
// linear time.  The map follows the renames: when the first member of a
// group becomes the group variable, its marked copy (just after it) takes
// over the member's name and the group variable holds the group's name.
void process_groups(ERROR_HANDLER& eh, JSON_CORE& json, JPTR dataset) {
  bool has_groups = false;
  const JPTR groups = json.child_named(dataset, "group", has_groups);
  // Leaves before the numbering below, so a description without groups does not gain
  // "user_column_number" members.
  if (!has_groups) return;
  bool has_variables = false;
  const JPTR variables = json.child_named(dataset, "variables", has_variables);
  if (!has_variables) {
    REPORT_JSON_ERROR(eh, {.key = "variables", .kind = JSON_REPORT_MISSING_KEY, .terminate = true,
                           .json = &json, .jptr = dataset});
    return;
  }

  const i8 nvar = json.count(variables);
  const auto nv = static_cast<std::size_t>(nvar);
  // Asked before the description is touched, so a refusal leaves it unchanged.
  if (!allocation_permitted(nv * (2 * sizeof(std::string) + 3 * sizeof(JPTR)))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = nvar});
    return;
  }
  // Sized once and never grown: moving the strings would leave the map's keys dangling.
  std::vector<std::string> names(nv);
  // Keys view the names list and the identifiers set, which outlive the map.
  std::unordered_map<std::string_view, JPTR> by_name;
  by_name.reserve(nv);
  i8 i = 1;
  for (JPTR v = nvar > 0 ? json.child_at(variables, 1) : nullptr; v != nullptr; v = json.next(v), ++i) {
    bool numbered = false;
    json.child_named(v, "user_column_number", numbered);
    // Has to be present on every variable before the groups are read, because the member step
    // below takes each column number from here and treats a missing one as an error.
    if (!numbered) json.add_integer(v, "user_column_number", i);
    bool named = false;
    std::string& name = names[static_cast<std::size_t>(i - 1)];
    GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, v, "name", name, {.found = &named});
    if (eh.terminate) return;
    if (!named) {
      REPORT_JSON_ERROR(eh, {.key = "name", .kind = JSON_REPORT_MISSING_KEY, .terminate = true,
                             .json = &json, .jptr = v});
      return;
    }
    // Trailing blanks go before the view is taken as a key; shortening the string afterwards would
    // leave the key with its old length. The look-up trims its argument in the same way.
    name.resize(len_trim(name));
    by_name.try_emplace(std::string_view(name), v);
  }
  if (json.failed()) return;
  const auto find = [&by_name](std::string_view name) -> JPTR {
    const auto it = by_name.find(trim_view(name));
    return it == by_name.end() ? nullptr : it->second;
  };

  std::unordered_set<std::string> identifiers;
  std::string text;
  for (JPTR g = json.count(groups) > 0 ? json.child_at(groups, 1) : nullptr; g != nullptr; g = json.next(g)) {
    const std::string id = trim(json.name(g));
    if (json.kind(g) != json_array) {
      // Terminating: standardisation must not go on over a half-expanded
      // description.
      REPORT_JSON_ERROR(eh, {.msg = "was expecting an array for children of group",
                             .kind = JSON_REPORT_GENERAL, .terminate = true, .json = &json,
                             .jptr = g, .jptr_is_value = true});
      return;
    }
    // This test must come before the look-up by name: the map also holds the identifiers of
    // earlier groups, so a repeated group would otherwise be reported as clashing with a variable.
    if (identifiers.count(id) != 0) {
      syntax_error(eh, "the group identifier, " + id + ", is not unique");
      return;
    }
    if (find(id) != nullptr) {
      syntax_error(eh, "the group identifier, " + id + ", is not unique, it also appears as a variable name");
      return;
    }

    JPTR group_variable = nullptr;
    JPTR columns = nullptr;
    std::string first_type;
    i8 first_levels = 0;
    i8 k = 1;
    // With variables a, b, c, d and the group G: ["b", 4], b is renamed G and its column list
    // becomes [2, 4], while the copy of b and the variable d are marked. "group" is set to 2, and
    // the clean-up leaves a, G, c.
    for (JPTR e = json.count(g) > 0 ? json.child_at(g, 1) : nullptr; e != nullptr; e = json.next(e), ++k) {
      json.get_string(e, text);
      if (json.failed()) return;
      text = trim(text);
      i8 n = 0;
      // Text that reads as an integer is taken as a column number, so a variable whose name is "3"
      // cannot be referred to by that name.
      const bool numbered = STRING_TO_INTEGER_I8B(text, n);
      if (numbered) {
        if (n < 1 || n > nvar) {
          syntax_error(eh, "invalid column number (" + text + ") supplied for group " + id +
                               " was expecting a value in the range [1, " + INTEGER_I8B_TO_STRING(nvar) + "]");
          return;
        }
        // Numbers refer to the order before any expansion. The names list keeps that order,
        // whereas the array itself gains a copy for each group and would give shifted places.
        text = names[static_cast<std::size_t>(n - 1)];
      }
      const JPTR member = find(text);
      if (member == nullptr) {
        syntax_error(eh, "invalid column name (" + text + ") supplied for group " + id +
                             ", a variable with that name could not be found");
        return;
      }
      // Through the map this catches both kinds of used variable: a first member leads to its
      // marked copy, a later member to its own marked node. A reference repeated within one group
      // is refused here as well.
      if (IS_JSON_NODE_MARKED_FOR_DELETION(json, member)) {
        syntax_error(eh, "the value (" + (numbered ? INTEGER_I8B_TO_STRING(n) : text) + ") supplied for group " +
                             id + ", appears in at least one other group statement");
        return;
      }
      bool has_number = false;
      i8 column = 0;
      // Read before the first member's number is replaced by the array of numbers further down.
      GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, member, "user_column_number", column, {.found = &has_number});
      if (eh.terminate) return;
      if (!has_number) {
        REPORT_JSON_ERROR(eh, {.key = "user_column_number", .kind = JSON_REPORT_MISSING_KEY, .terminate = true,
                               .json = &json, .jptr = member});
        return;
      }
      std::string field_type;
      GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, member, "field_type", field_type,
                                        {.default_value = "DEFAULT", .if_missing = "DEFAULT"});
      if (eh.terminate) return;
      i8 levels = 1;
      UPDATE_NUMBER_OF_LEVELS(eh, json, member, levels);
      if (eh.terminate) return;

      JPTR marked = member;
      if (k == 1) {
        // The member becomes the group variable where it stands; its copy
        // keeps the member's name until the clean-up.
        marked = json.insert_after(member, json.clone(member));
        group_variable = member;
        // The clone must already exist here, since it has to carry the old name and the old single
        // column number. Reusing the node keeps the group variable at the place of its first
        // member.
        json.update_string(group_variable, "name", id);
        const JPTR old_numbers = json.child_named(group_variable, "user_column_number");
        columns = json.replace(old_numbers, json.create_array("user_column_number"));
        if (json.failed()) return;
        // Only the value of the entry changes; its key still views the names list. The entry is
        // certain to exist because the look-up of the same text has just succeeded.
        by_name.find(trim_view(text))->second = marked;
        identifiers.insert(id);
        // The key views the string stored in the set, not the local id, which dies at the end of
        // this pass. Elements of an unordered_set stay where they are when it grows, so the view
        // remains valid.
        by_name.try_emplace(*identifiers.find(id), group_variable);
        first_type = field_type;
        // The first member sets the standard, and each later one is compared with it rather than
        // with its neighbour.
        first_levels = levels;
      } else {
        if (levels != first_levels) {
          syntax_error(eh, "all variables used to define group " + id + " should have the same number of levels");
          return;
        }
        if (field_type != first_type) {
          syntax_error(eh, "all variables used to define group " + id +
                               " should be of the same type (i.e. all variates or all factors)");
          return;
        }
      }
      if (columns == nullptr) {
        EHT_ADD_MESSAGE(eh, {.message = "was expecting P_GRP_INDXS to be associaed", .etype = ETYPE_INTERNAL});
        return;
      }
      json.add_integer(columns, "TEMP", column);
      // Marked instead of removed, so that the nodes held in the map stay valid and a later
      // reference to a used variable can be told from an unknown name.
      MARK_JSON_NODE_FOR_DELETION(json, marked);
      if (json.failed()) return;
    }
    // A group with an empty array makes no variable and gets no count.
    if (group_variable != nullptr) json.add_integer(group_variable, "group", json.count(columns));
    // Needed for an empty group, whose identifier was not recorded in the loop; for the others it
    // changes nothing.
    identifiers.insert(id);
  }

  // The clean-up waits until all groups have been read, since the duplicate check depends on the
  // marks. The group definitions go last because the loop above walks them.
  DELETE_MARKED_JSON_NODES(json, variables);
  json.remove(groups);
}

}  // namespace

void L_API_PROCESS_GROUP(ERROR_HANDLER& eh, JSON_CORE& json, JPTR dataset) {
  MIV_ROUTINE(eh, "L_API_PROCESS_GROUP");
  process_groups(eh, json, dataset);
  // Runs after every early return of the expansion, several of which leave only a failed library
  // state behind and no message of their own.
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
