// Holds API_STANDARDISE_AND_EXPAND_PREDICT, API_EXPAND_PREDICT, L_EXPAND_TERM_LIST,
//   L_CHECK_DUPLICATE_KEY, API_EXPAND_PREDICT_CLASSIFY (declared in job/standardise/predict_expansion.hpp).

#include "job/standardise/predict_expansion.hpp"

#include <array>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"
#include "job/standardise/duplicate_terms.hpp"
#include "job/formula/formula_terms.hpp"
#include "job/vocabulary/term_nodes.hpp"
#include "json/json_errors.hpp"
#include "json/json_node_search.hpp"

namespace miv {

namespace {

// Rewrites the predict members of a job so that later code meets one array of statements with
// members of known shape. The root routine gathers the statements and passes them one by one to
// API_EXPAND_PREDICT, which handles each member by its key. The classify and levels members are
// only noted during that pass and are merged at its end, because they may stand in either order.
// New lists are built detached and then put in the place of the old member. JSON failures are
// collected and turned into messages when a routine closes.
constexpr std::string_view PREDICT = "predict";
constexpr std::string_view VALUES = "values";
constexpr std::string_view ELEMENT_NAME = "TEMP";

// Only adds the message; a caller that has to stop must return or break by itself.
void syntax_error(ERROR_HANDLER& eh, std::string text) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .ecode = ehc_invalid_syntax});
}

// Gives null for an empty node, so the loops over children simply make no pass.
JPTR first_child(JSON_CORE& json, JPTR node) { return json.count(node) > 0 ? json.child_at(node, 1) : nullptr; }

JPTR add_term_name(JSON_CORE& json, JPTR array, std::string_view name) {
  const JPTR entry = json.add_object(array, ELEMENT_NAME);
  json.add_string(entry, TN_TERM_NAME, name);
  return entry;
}

}  // namespace

void API_STANDARDISE_AND_EXPAND_PREDICT(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR job) {
  MIV_ROUTINE(eh, "API_STANDARDISE_AND_EXPAND_PREDICT");
  bool handled = false;
  JPTR gathered = nullptr;
  // The count is read again on each pass because gathering takes members out of the root.
  for (i8 i = 1; i <= json.count(job); ++i) {
    const JPTR member = json.child_at(job, i);
    if (!text_eq(json.name(member), PREDICT)) continue;
    const bool array = json.kind(member) == json_array;
    // An array is accepted only as the first predict member, and after it gathered is still null,
    // so a further predict member of either form ends up here. Objects may repeat, because the
    // first one sets gathered.
    if (handled && (array || gathered == nullptr)) {
      syntax_error(eh,
                   "expected either a single predict node containing an array of objects or one or more predict "
                   "nodes each containing a single object");
      break;
    }
    handled = true;
    if (array) {
      for (JPTR s = first_child(json, member); s != nullptr; s = json.next(s)) {
        API_EXPAND_PREDICT(eh, ct, json, s);
        if (eh.terminate) break;
      }
      if (eh.terminate) break;
      continue;
    }
    if (gathered != nullptr) {
      // With members title, predict, model, predict, the fourth is moved into the array at
      // position 2. Stepping i back to 3 lets the loop go on with whatever now stands at position
      // 4.
      --i;  // this member leaves the root
      API_EXPAND_PREDICT(eh, ct, json, member);
      JPTR target = gathered;
      MOVE_JSON_NODE(eh, json, member, target);
    } else {
      // The array is inserted behind the statement, and detaching the statement moves the array up
      // into its position. The loop then steps past the array, so it is not taken for another
      // predict member.
      gathered = json.insert_after(member, json.create_array(PREDICT));
      JSON_OWNED statement = json.detach(member);
      API_EXPAND_PREDICT(eh, ct, json, statement.get());
      json.add(gathered, std::move(statement));
    }
    if (eh.terminate || json.failed()) break;
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void L_CHECK_DUPLICATE_KEY(ERROR_HANDLER& eh, JSON_CORE& json, JPTR statement, std::string_view key, bool& seen) {
  if (seen) {
    REPORT_JSON_ERROR(eh, {.key = std::string(key), .kind = JSON_REPORT_MULTIPLE_VALUES, .json = &json,
                           .jptr = statement});
  }
  seen = true;
}

void API_EXPAND_PREDICT(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR statement) {
  MIV_ROUTINE(eh, "API_EXPAND_PREDICT");
  static constexpr std::array<std::string_view, 10> checked = {
      "classify", "present", "ignore", "onlyuse", "except", "use", "average", "parallel", "associate", "levels"};
  static constexpr std::array<std::string_view, 7> formulae = {"classify", "parallel", "associate", "onlyuse",
                                                              "ignore",   "use",      "except"};
  // Runs parallel to checked: seen[k] belongs to checked[k], so a key added there gets its flag
  // through the array size.
  std::array<bool, checked.size()> seen{};
  JPTR classify = nullptr;
  JPTR levels = nullptr;
  // Read once, which holds as long as the members are rewritten in their own places. The levels
  // member leaves the statement only after the loop.
  const i8 n = json.count(statement);
  [&] {
    for (i8 i = 1; i <= n; ++i) {
      JPTR member = json.child_at(statement, i);
      const std::string key = trim(json.name(member));
      for (std::size_t k = 0; k < checked.size(); ++k) {
        if (key == checked[k]) L_CHECK_DUPLICATE_KEY(eh, json, statement, key, seen[k]);
      }
      if (eh.terminate) return;
      if (key == "present") {
        const JSON_KIND kind = json.kind(member);
        if (kind == json_string) {
          JSON_SCALAR_TO_ARRAY(eh, json, member);
        } else if (kind != json_array) {
          syntax_error(eh, "was expecting either a string or a vector of strings for " + key);
        }
      } else if (key == "average") {
        L_EXPAND_TERM_LIST(eh, json, member, key);
      } else if (key == "levels") {
        // Only noted here: what levels means depends on the factors in classify, which may come
        // later. In a statement without classify it stays as it was.
        levels = member;
      } else {
        // A key that is in none of the lists matches nothing here and its member is left
        // unchanged.
        for (std::string_view f : formulae) {
          if (key != f) continue;
          // A formula member is a text, a list of terms or a term: a number,
          // a logical or null names no term and is refused here, before the
          // prediction set-up reads it.
          const JSON_KIND kind = json.kind(member);
          if (kind != json_string && kind != json_array && kind != json_object) {
            syntax_error(eh, "was expecting either a string or a vector of strings for " + key);
            return;
          }
          API_EXPAND_FORMULA_STRING(eh, ct, json, member, key, false);
          if (eh.terminate) return;
          // Duplicates can be found only among term nodes, so this has to follow the expansion of
          // the text.
          API_DROP_DUPLICATE_TERMS(eh, ct, json, member, key, true);
          if (eh.terminate) return;
          if (key == "classify") {
            // Tested after both stages, so API_EXPAND_PREDICT_CLASSIFY can rely on an array with
            // at least one entry.
            if (json.kind(member) != json_array || json.count(member) < 1) {
              syntax_error(eh, "the predict classify names no term, expecting a factor name or an interaction");
              return;
            }
            classify = member;
          }
        }
      }
      if (eh.terminate) return;
    }
    if (classify != nullptr) API_EXPAND_PREDICT_CLASSIFY(eh, json, classify, levels);
  }();
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void L_EXPAND_TERM_LIST(ERROR_HANDLER& eh, JSON_CORE& json, JPTR& member, std::string_view key) {
  MIV_ROUTINE(eh, "L_EXPAND_TERM_LIST");
  const std::string type_error =
      "expected either a factor name, an array of factor names or a dictionary, with a factor names as the keys "
      "for " +
      std::string(key);
  JSON_OWNED list = json.create_array(key);
  std::string text;
  const bool built = [&] {
    switch (json.kind(member)) {
      case json_string:
        json.get_string(member, text);
        add_term_name(json, list.get(), text);
        return true;
      case json_array:
        for (JPTR e = first_child(json, member); e != nullptr; e = json.next(e)) {
          // Read before the kind is tested, because the message quotes the value that was
          // supplied.
          json.get_string(e, text);
          if (json.kind(e) != json_string) {
            syntax_error(eh, "expected a factor name to be supplied for elements of " + std::string(key) +
                                 ", supplied value: " + text);
            return false;
          }
          add_term_name(json, list.get(), text);
        }
        return true;
      case json_object:
        // For {"A": [1, 2], "B": 3} the first pass moves A's array into its entry, which makes B
        // the first member. The step back brings i to B, whose number is stored as text in a
        // values array of one element. A member with no value supplied gives an entry with the
        // name alone.
        for (i8 i = 1; i <= json.count(member); ++i) {
          const JPTR m = json.child_at(member, i);
          JPTR entry = add_term_name(json, list.get(), trim(json.name(m)));
          const JSON_KIND kind = json.kind(m);
          if (kind == json_array) {
            MOVE_JSON_NODE(eh, json, m, entry, {.new_name = std::string(VALUES)});
            if (eh.terminate) return false;
            --i;  // the member has left
          } else if (kind == json_integer || kind == json_real) {
            json.get_string(m, text);
            json.add_string(json.add_array(entry, VALUES), ELEMENT_NAME, text);
          } else if (!IS_NO_VALUE_SUPPLIED(json, m)) {
            syntax_error(eh, type_error);
            return false;
          }
        }
        return true;
      default:
        syntax_error(eh, type_error);
        return false;
    }
  }();
  // The member is swapped only when the whole list was built; after an error the caller's pointer
  // still refers to the old node.
  if (built && !json.failed()) member = json.replace(member, std::move(list));
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void API_EXPAND_PREDICT_CLASSIFY(ERROR_HANDLER& eh, JSON_CORE& json, JPTR& classify, JPTR levels) {
  MIV_ROUTINE(eh, "API_EXPAND_PREDICT_CLASSIFY");
  [&] {
    // The node whose children are the factor names: classify itself for ["A", "B"], or the inner
    // list when its single entry is an interaction. An entry that is not a string is refused when
    // it has neighbours or holds no interaction.
    JPTR factors = classify;
    for (JPTR e = first_child(json, classify); e != nullptr; e = json.next(e)) {
      if (json.kind(e) == json_string) continue;
      bool found = false;
      factors = json.child_named(e, TN_INTERACTION, found);
      if (json.count(classify) > 1 || !found) {
        syntax_error(eh, "was expecting only a single term, or an interaction for the predict classify");
        return;
      }
      break;
    }
    if (factors == classify && levels == nullptr) return;

    enum { NONE, DICTIONARY, SINGLE } mode = NONE;
    if (levels != nullptr) {
      switch (json.kind(levels)) {
        case json_object: mode = json.count(levels) > 0 ? DICTIONARY : NONE; break;
        case json_array:
        case json_integer:
        case json_real: mode = SINGLE; break;
        default:
          syntax_error(eh, "invalid type supplied for predict levels");
          return;
      }
      // A bare list or number does not say which factor it belongs to, so it is accepted for
      // exactly one factor. This also means that the levels node is moved no more than once below.
      if (mode == SINGLE && json.count(factors) != 1) {
        syntax_error(eh, "invalid type supplied for predict levels");
        return;
      }
    }

    // The names of the levels given, in order, and which a factor used.
    std::vector<std::string> names;
    std::vector<bool> used;
    if (mode == DICTIONARY) {
      const auto nl = static_cast<std::size_t>(json.count(levels));
      if (!allocation_permitted(nl * (sizeof(std::string) + 1))) {
        EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = static_cast<i8>(nl)});
        return;
      }
      // The names are copied before the matching starts, because matched members leave the
      // dictionary while the final check still needs the full list.
      for (JPTR m = first_child(json, levels); m != nullptr; m = json.next(m)) names.push_back(trim(json.name(m)));
      used.assign(names.size(), false);
    }

    JSON_OWNED flat = json.create_array("classify");
    std::string t;
    for (JPTR f = first_child(json, factors); f != nullptr; f = json.next(f)) {
      json.get_string(f, t);
      if (json.failed()) return;
      t = trim(t);
      JPTR source = nullptr;
      if (mode == DICTIONARY) {
        for (JPTR m = first_child(json, levels); m != nullptr; m = json.next(m)) {
          if (text_eq(json.name(m), t)) {
            source = m;
            break;
          }
        }
        if (source != nullptr) {
          for (std::size_t k = 0; k < names.size(); ++k) {
            // Marks one entry for each match. If levels names A twice and classify holds A once,
            // the second A stays unmarked and is reported below.
            if (!used[k] && names[k] == t) {
              used[k] = true;
              break;
            }
          }
        }
      } else if (mode == SINGLE) {
        source = levels;
      }
      // A factor without levels stays a plain string, so the list can be mixed: A and B with
      // levels {"A": [1, 2]} give an object for A followed by the string "B".
      if (source == nullptr) {
        json.add_string(flat.get(), ELEMENT_NAME, t);
        continue;
      }
      JPTR entry = add_term_name(json, flat.get(), t);
      // The levels node itself is moved and renamed, so in the single case this is also what takes
      // it out of the statement.
      MOVE_JSON_NODE(eh, json, source, entry, {.new_name = std::string(VALUES)});
      if (eh.terminate) return;
    }

    if (mode == DICTIONARY) {
      std::string unused;
      for (std::size_t k = 0; k < names.size(); ++k) {
        if (!used[k]) unused += (unused.empty() ? "" : ", ") + names[k];
      }
      if (!unused.empty()) syntax_error(eh, "levels were supplied for terms not in the predict classify: " + unused);
      // Drops the dictionary with whatever was not matched. Reporting unused names does not stop
      // the routine here, so classify is still replaced.
      json.remove(levels);
    }
    // Done last, because factors points to classify or into it and the loop above reads from
    // there.
    classify = json.replace(classify, std::move(flat));
  }();
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
