// Holds L_ADJUST_AT, L_ADJUST_DSUM (declared in job/standardise/level_adjustments.hpp).

#include "job/standardise/level_adjustments.hpp"

#include <string>

#include "run/communication_type.hpp"
#include "core/base/ftext.hpp"
#include "core/text/string_utilities.hpp"
#include "core/text/value_to_text.hpp"
#include "job/standardise/factor_level_recoding.hpp"
#include "job/vocabulary/term_node_tests.hpp"
#include "job/vocabulary/term_nodes.hpp"
#include "json/json_errors.hpp"

namespace miv {

// Converts levels in at, sat and dsum calls through L_CONVERT_JPTR_VALUE_TO_LEVEL_ID, which
// overwrites a value node with its level number. For at and sat this is done on the call's own
// arguments; for dsum it is done on clones, because one level serves several terms. The text a
// user should see is therefore saved as a user-facing name, and the finished calls are marked as
// processed so that a later visit passes over them.
void L_ADJUST_AT(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR job, JPTR node,
                 JPTR arguments, std::string_view prefix, std::string_view facname) {
  MIV_ROUTINE(eh, "L_ADJUST_AT");
  [&] {
    std::string factor;
    GET_FUNCTION_ARGUMENT_FROM_JPTR(eh, ct, json, arguments, 1, {.text = &factor});
    if (eh.terminate) return;
    JPTR levels = nullptr;
    GET_FUNCTION_ARGUMENT_FROM_JPTR(eh, ct, json, arguments, 2, {.value = &levels});
    if (eh.terminate || levels == nullptr) return;
    if (json.kind(levels) == json_array) {
      // The count is tested first because an empty array has no first element to ask for.
      for (JPTR e = json.count(levels) > 0 ? json.child_at(levels, 1) : nullptr; e != nullptr; e = json.next(e)) {
        L_CONVERT_JPTR_VALUE_TO_LEVEL_ID(eh, ct, json, job, e, factor, prefix);
        if (eh.terminate) return;
      }
    } else {
      // The text is saved before the conversion, which replaces the value with a number. A level
      // that is not text leaves this empty, and the name is then stored as it came.
      std::string written;
      if (json.kind(levels) == json_string) json.get_string(levels, written);
      bool changed = false;
      L_CONVERT_JPTR_VALUE_TO_LEVEL_ID(eh, ct, json, job, levels, factor, prefix, nullptr, &changed);
      if (eh.terminate) return;
      if (changed) {
        // A level written in quotes is named by its characters alone, as the
        // same level handed in as a JSON text is: at(s,'p') is at(s,p).
        std::string name(facname);
        std::string bare = written;
        UNQUOTE_STRING(bare);
        bare = trim(bare);
        // The last match is taken because the level follows the factor, whose name may hold the
        // same characters. For at(p,p) the match is the second p. An empty text is kept out, as
        // rfind would match it at the end of the name.
        const std::size_t at = written.empty() ? std::string::npos : name.rfind(written);
        if (bare != written && at != std::string::npos) name.replace(at, written.size(), bare);
        json.add_string(node, TN_USER_FACING_FACTOR_NAME, name);
      }
    }
    json.add_logical(node, TN_ALREADY_PROCESSED, true);
  }();
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void L_ADJUST_DSUM(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR job, JPTR& node,
                   JPTR arguments, std::string_view prefix) {
  MIV_ROUTINE(eh, "L_ADJUST_DSUM");
  [&] {
    JPTR formula = nullptr;
    GET_FUNCTION_ARGUMENT_FROM_JPTR(eh, ct, json, arguments, 1, {.value = &formula});
    std::string factor;
    GET_FUNCTION_ARGUMENT_FROM_JPTR(eh, ct, json, arguments, 2, {.text = &factor});
    if (eh.terminate) return;
    const JPTR terms = json.child_named(formula, TN_TERMS);
    // Without its terms the formula gives nothing to loop over, so a failed lookup ends here and
    // is reported after the lambda.
    if (json.failed()) return;
    const i8 nterms = json.count(terms);

    JPTR levels = nullptr;
    bool per_term = false;
    if (json.count(arguments) >= 3) {
      GET_FUNCTION_ARGUMENT_FROM_JPTR(eh, ct, json, arguments, 3, {.value = &levels});
      if (eh.terminate) return;
      // A scalar gives c = 0, so it skips both shape checks and serves all terms.
      const i8 c = json.kind(levels) == json_array ? json.count(levels) : 0;
      i8 a = 0;
      for (JPTR e = c > 0 ? json.child_at(levels, 1) : nullptr; e != nullptr; e = json.next(e))
        if (json.kind(e) == json_array) ++a;
      // Arrays must be all nested or not nested at all. [1, 2] gives a = 0 and passes, [[1, 2],
      // [3]] gives a = 2 = c and passes, and [[1, 2], 3] gives a = 1 with c = 2 and is refused.
      if (a > 0 && a != c) {
        EHT_ADD_MESSAGE(eh, {.message = std::string(prefix) +
                                        "expected the levels argument to either be a vector or a vector of vectors",
                             .ecode = ehc_invalid_syntax});
        return;
      }
      if (a > 0) {
        per_term = true;
        if (c != nterms) {
          EHT_ADD_MESSAGE(eh, {.message = std::string(prefix) +
                                          "expected the number of elements in the levels argument to match the "
                                          "number of terms",
                               .ecode = ehc_invalid_syntax});
          EHT_ADD_MESSAGE(eh, {.message = "number of terms: " + INTEGER_I8B_TO_STRING(nterms) +
                                          ", number of elements in levels: " + INTEGER_I8B_TO_STRING(c),
                               .etype = ETYPE_CONTINUATION});
          return;
        }
      }
    }

    JPTR first_inserted = nullptr;
    // Both loops run backwards because each new term is inserted directly after the call and
    // pushes the earlier ones along. With two terms and two levels the insertions are t2k2, t2k1,
    // t1k2, t1k1, which leaves t1k1, t1k2, t2k1, t2k2.
    for (i8 t = nterms; t >= 1; --t) {
      JPTR set = per_term ? json.child_at(levels, t) : levels;
      if (set == nullptr) {
        L_FIND_VAR_LEVELS(eh, ct, json, job, factor, prefix, &set);
        if (eh.terminate) return;
      }
      const bool has_elements = set != nullptr && json.kind(set) == json_array && json.count(set) > 0;
      // A scalar counts as one level, and so does a factor without labels, whose sat call then
      // gets no level argument.
      const i8 nlevels = has_elements ? json.count(set) : 1;
      const JPTR term = json.child_at(terms, t);
      for (i8 k = nlevels; k >= 1; --k) {
        JSON_OWNED sat = json.create_object("TEMP");
        json.add_string(sat.get(), TN_NAME, "sat");
        const JPTR sat_args = json.add_array(sat.get(), TN_ARGUMENTS);
        json.add_string(sat_args, TN_VALUE, factor);
        std::string label;
        if (set != nullptr) {
          // The clone protects the source from the in-place conversion: the same level is read
          // again for the other terms, and without a levels argument it belongs to the dataset's
          // own labels.
          JSON_OWNED level = json.clone(has_elements ? json.child_at(set, k) : set);
          json.rename(level.get(), TN_VALUE);
          L_CONVERT_JPTR_VALUE_TO_LEVEL_ID(eh, ct, json, job, level.get(), factor, prefix, &label);
          if (eh.terminate) return;
          json.add(sat_args, std::move(level));
        }
        json.add_logical(sat.get(), TN_ALREADY_PROCESSED, true);
        json.add_string(sat.get(), TN_USER_FACING_FACTOR_NAME,
                        label.empty() ? std::string("dsum")
                                      : JOIN_NAME_AND_LEVEL(ct, factor, label) + ct.VAR_SEP_SYMBOL.substr(0, 1));
        JSON_OWNED new_term;
        if (JPTR_IS_INTERACTION(json, term)) {
          // The term is cloned because each level needs its own copy of it.
          new_term = json.clone(term);
          const JPTR factors = json.child_named(new_term.get(), TN_INTERACTION);
          if (json.count(factors) == 0) {
            json.add(factors, std::move(sat));
          } else {
            const JPTR first = json.child_at(factors, 1);
            // The list is given here only as a place to insert after, so sat goes in second and
            // the old first factor is moved behind it: [A, B] becomes [A, sat, B], then [sat, A,
            // B].
            const JPTR s = json.insert_after(first, std::move(sat));
            json.move_after(first, s);
          }
        } else {
          new_term = json.create_object("TEMP");
          const JPTR factors = json.add_array(new_term.get(), TN_INTERACTION);
          json.add(factors, std::move(sat));
          json.add(factors, json.clone(term));
        }
        // The last insertion is the first term in final order, so this ends up at the node the
        // caller must receive.
        first_inserted = json.insert_after(node, std::move(new_term));
        if (json.failed()) return;
      }
    }
    // The call goes last, since it is the anchor for the insertions and holds the terms and levels
    // being cloned. If the formula has no terms, node becomes null.
    json.remove(node);
    node = first_inserted;
  }();
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
