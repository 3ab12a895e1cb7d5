// Holds API_HANDLE_FUNCTION_ARGUMENTS, API_HANDLE_FAMILY_ARGUMENTS, NA_TO_NO_VALUE_SUPPLIED,
//   L_ADD_ARGUMENT_DEFAULT, L_MARK_ARGUMENT_NOT_SUPPLIED.

#include "job/model_functions/function_arguments.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"
#include "job/vocabulary/term_node_tests.hpp"
#include "job/vocabulary/term_nodes.hpp"
#include "job/vocabulary/variable_names.hpp"
#include "json/json_errors.hpp"
#include "json/json_node_search.hpp"

namespace miv {

namespace {

// Nodes made under this name end up as elements of the argument list, where they are found by
// position and not by name.
constexpr std::string_view ARG_OBJECT_NAME = "TEMP";

void syntax_error(ERROR_HANDLER& eh, std::string_view lead, const std::string& text) {
  EHT_ADD_MESSAGE(eh, {.message = std::string(lead) + text, .ecode = ehc_invalid_syntax});
}

void missing_key(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, std::string_view key) {
  REPORT_JSON_ERROR(eh, {.key = std::string(key), .json = &json, .jptr = node});
}

// The list steps of API_HANDLE_FUNCTION_ARGUMENTS after the scan; false when
// the routine is to end.
bool rebuild(ERROR_HANDLER& eh, JSON_CORE& json, std::string_view function_name, JPTR fnode,
             const MODEL_FUN_INFO& info, const std::vector<i8>& pos, i8 last, JPTR& args) {
  // The new list is built beside the old one, because the elements are still read from the old one
  // by their original positions.
  JSON_OWNED fresh = json.create_array(TN_ARGUMENTS);
  for (i8 k = 1; k <= last; ++k) {
    const i8 e = pos[static_cast<std::size_t>(k)];
    if (e < 0) {
      // A negative entry is a positional argument, copied as it stands; named values are moved
      // instead, since the old list is deleted afterwards.
      json.add(fresh.get(), json.clone(json.child_at(args, -e)));
      continue;
    }
    // The variable the call wraps (its first argument, variable_name) given
    // by name stands as the value itself, as when it is given first: the
    // call is then named and read alike in both forms (idv(plate)), and an
    // initial value can take it as the term.
    const bool bare = k == 1 && e > 0 && text_eq(info.arg(k).NAME, "variable_name");
    JPTR obj = fresh.get();
    if (!bare) {
      obj = json.add_object(fresh.get(), ARG_OBJECT_NAME);
      json.add_string(obj, TN_NAME, info.arg(k).NAME);
    }
    if (e > 0) {
      const JPTR el = json.child_at(args, e);
      bool found = false;
      const JPTR value = json.child_named(el, TN_VALUE, found);
      if (!found) {
        missing_key(eh, json, el, TN_VALUE);
        return false;
      }
      NA_TO_NO_VALUE_SUPPLIED(json, value);
      MOVE_JSON_NODE(eh, json, value, obj, {.new_name = std::string(TN_VALUE)});
      // An argument left out before the last one given still needs an element, so that argument k
      // stays at position k. Only "uni" has its default filled in here; other functions get the
      // not-supplied mark.
      if (eh.terminate) return false;
    } else if (function_name != "uni") {
      L_MARK_ARGUMENT_NOT_SUPPLIED(json, obj);
    } else {
      L_ADD_ARGUMENT_DEFAULT(eh, json, obj, info.arg(k), function_name, fnode);
      if (eh.terminate) return false;
    }
  }
  json.remove(args);
  args = json.add(fnode, std::move(fresh));
  return true;
}

// Applies the per-argument rules to the ordered list: marks arguments to be dropped from the
// factor name, joins pairs into a fac() call and folds an initial value into the first argument.
// Elements are replaced in place or marked, never removed, until the loop is over, because
// partners and the first argument are fetched by position.
bool post_pass(ERROR_HANDLER& eh, JSON_CORE& json, const MODEL_FUN_INFO& info, const std::vector<i8>& pos,
               JPTR args) {
  const i8 w = json.count(args);
  for (i8 j = 1; j <= w; ++j) {
    JPTR el = json.child_at(args, j);
    // The placeholder left where a pair's partner stood is passed over, so the partner is not
    // handled a second time.
    if (IS_JSON_NODE_MARKED_FOR_DELETION(json, el)) continue;
    // An element without a name is the argument of its position; a named one is looked up, and a
    // name that is not found gives 0 and is skipped below.
    i8 k = j;
    bool named = false;
    if (!JPTR_IS_FUNCTION(json, el)) {
      bool found = false;
      std::string name;
      json.get_string(el, TN_NAME, name, &found);
      if (found) {
        k = info.MFT_FIND(name);
        named = true;
      }
    }
    if (k < 1 || k > info.NARGS) continue;
    const MODEL_ARG_INFO& a = info.arg(k);

    if (a.DROP_FROM_FACNAME) {
      if (json.kind(el) != JSON_KIND::json_object) {
        // A bare value cannot carry the mark: it takes its named form first.
        JSON_OWNED wrapper = json.create_object(ARG_OBJECT_NAME);
        json.add_string(wrapper.get(), TN_NAME, a.NAME);
        JPTR w2 = json.insert_after(el, std::move(wrapper));
        MOVE_JSON_NODE(eh, json, el, w2, {.new_name = std::string(TN_VALUE)});
        if (eh.terminate) return false;
        el = w2;
        named = true;
      }
      json.add_logical(el, TN_DROP_FROM_FACNAME, true);
    }

    // A pair is joined only when both were given: an argument left out
    // beside a fac() partner (mtrn(fac(x), nu=1.5)) stays out.
    const i8 o = a.PAIR_POSITION;
    // pos serves only as a given-or-not test here. After a rebuild its numbers refer to the old
    // list, while position o in the current list holds argument o.
    if (o != 0 && pos[static_cast<std::size_t>(o)] != 0 && pos[static_cast<std::size_t>(k)] != 0) {
      const JPTR partner = json.child_at(args, o);
      JSON_OWNED fac = json.create_object(ARG_OBJECT_NAME);
      json.add_string(fac.get(), TN_NAME, "fac");
      JPTR fac_args = json.add_array(fac.get(), TN_ARGUMENTS);
      json.insert_after(el, std::move(fac));
      // The new fac() node takes the slot of el, and the placeholder holds the partner's slot;
      // without it later positions would shift by one.
      ADD_JSON_PLACEHOLDER_FOR_DELETION(json, partner);
      MOVE_JSON_NODE(eh, json, el, fac_args);
      if (eh.terminate) return false;
      MOVE_JSON_NODE(eh, json, partner, fac_args);
      if (eh.terminate) return false;
      continue;
    }

    if (text_eq(a.NAME, "init")) {
      JPTR value = el;
      if (named) {
        bool found = false;
        value = json.child_named(el, TN_VALUE, found);
        if (!found) {
          missing_key(eh, json, el, TN_VALUE);
          return false;
        }
      }
      // An initial value that was left out or given as NA leaves the first argument as it is.
      if (IS_NO_VALUE_SUPPLIED(json, value)) continue;
      const JPTR first = json.child_at(args, 1);
      // The first argument and its initial value become one object in slot 1: for f(plate,
      // init=0.5) it holds plate under the term-name key and 0.5 under "values". A first argument
      // that is itself a call goes under the function key instead.
      JPTR holder = json.insert_after(first, json.create_object(ARG_OBJECT_NAME));
      const bool call = JPTR_IS_FUNCTION(json, first);
      MOVE_JSON_NODE(eh, json, first, holder, {.new_name = std::string(call ? TN_FUNCTION : TN_TERM_NAME)});
      if (eh.terminate) return false;
      // A named element stays in its slot once its value is taken out and can be marked itself; a
      // bare value moves away whole, so a placeholder has to keep its slot.
      if (named) {
        MARK_JSON_NODE_FOR_DELETION(json, el);
      } else {
        ADD_JSON_PLACEHOLDER_FOR_DELETION(json, value);
      }
      MOVE_JSON_NODE(eh, json, value, holder, {.new_name = "values"});
      if (eh.terminate) return false;
    }
  }
  DELETE_MARKED_JSON_NODES(json, args);
  return true;
}

}  // namespace

// Replaces the text NA by the no-value marker in place; nodes of other kinds, numbers included,
// are left alone.
void NA_TO_NO_VALUE_SUPPLIED(JSON_CORE& json, JPTR node) {
  if (json.kind(node) != JSON_KIND::json_string) return;
  std::string text;
  json.get_string(node, text);
  if (text_eq(text, "NA")) json.set_string(node, NO_VALUE_SUPPLIED);
}

// The extra flag tells an argument that was left out from one the user gave as NA, which carries
// the same marker text without the flag.
void L_MARK_ARGUMENT_NOT_SUPPLIED(JSON_CORE& json, JPTR target) {
  json.add_string(target, TN_VALUE, NO_VALUE_SUPPLIED);
  json.add_logical(target, TN_SUPPLIED, false);
}

// Writes the argument's default into target as a single value, or as an array when NDIM is 2 or
// more. Without a default the argument is marked as not supplied.
void L_ADD_ARGUMENT_DEFAULT(ERROR_HANDLER& eh, JSON_CORE& json, JPTR target, const MODEL_ARG_INFO& arg,
                            std::string_view function_name, JPTR fnode) {
  if (!arg.HAS_DEFAULT) {
    L_MARK_ARGUMENT_NOT_SUPPLIED(json, target);
    return;
  }
  JPTR into = arg.NDIM >= 2 ? json.add_array(target, TN_VALUE) : target;
  if (arg.TYPE < 1 || arg.TYPE > 4) {
    REPORT_JSON_ERROR(eh, {.msg = "unknown type for argument " + arg.NAME + " in function " + std::string(function_name),
                           .etype = ETYPE_INTERNAL,
                           .json = &json,
                           .jptr = fnode});
    return;
  }
  // One value is written even for NDIM 0. Defaults shorter than NDIM are filled up with 0, empty
  // text or false: NDIM 3 with integers 1 and 2 gives 1, 2, 0.
  const i8 n = std::max<i8>(arg.NDIM, 1);
  for (i8 i = 0; i < n; ++i) {
    const std::size_t u = static_cast<std::size_t>(i);
    switch (arg.TYPE) {
      case 1: json.add_integer(into, TN_VALUE, u < arg.IVAL.size() ? arg.IVAL[u] : 0); break;
      case 2: json.add_real(into, TN_VALUE, u < arg.RVAL.size() ? arg.RVAL[u] : 0.0); break;
      case 3: json.add_string(into, TN_VALUE, static_cast<i8>(i) < arg.SVAL.SAT_SIZE() ? arg.SVAL.text(i + 1) : ""); break;
      default: json.add_logical(into, TN_VALUE, u < arg.LVAL.size() && arg.LVAL[u]); break;
    }
  }
}

// Checks the arguments of a call against the function's description and brings them into its
// order. The scan records in pos where each argument was given, the next loop looks for required
// ones that are absent, and only an error-free call is rebuilt and passed to post_pass.
void API_HANDLE_FUNCTION_ARGUMENTS(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json,
                                   std::string_view function_name, JPTR fnode, const MODEL_FUN_INFO& info,
                                   std::string_view lead, JPTR& args_out) {
  MIV_ROUTINE(eh, "API_HANDLE_FUNCTION_ARGUMENTS");
  args_out = nullptr;
  // Each exit goes through this, so errors pending in the JSON layer reach the error handler.
  const auto finish = [&] { PARSE_ANY_JSON_ERRORS(eh, json); };
  bool found = false;
  JPTR args = json.child_named(fnode, TN_ARGUMENTS, found);
  if (!found) {
    missing_key(eh, json, fnode, TN_ARGUMENTS);
    return finish();
  }
  args_out = args;
  const i8 n = json.count(args);
  // Sized by the larger of both counts, because a surplus positional argument is entered in pos
  // before it is refused: with NARGS 2 and five given, pos(3) is written.
  const i8 L = std::max(n, info.NARGS);
  if (!allocation_permitted(static_cast<std::size_t>(L + 1) * sizeof(i8))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = L});
    return finish();
  }
  // 0 means not given, -j given by position as element j, and j given by name as element j. For
  // f(x, c=3) with c the third argument, pos holds -1, 0, 2.
  std::vector<i8> pos(static_cast<std::size_t>(L + 1), 0);  // pos[k], k = 1..L
  i8 P = 0, N = 0;
  bool named_seen = false;
  for (i8 j = 1; j <= n; ++j) {
    const JPTR el = json.child_at(args, j);
    if (JPTR_IS_NAMED_VALUE(json, el)) {
      named_seen = true;
      std::string name;
      bool has_name = false;
      json.get_string(el, TN_NAME, name, &has_name);
      if (!has_name || json.failed()) {
        // A name that cannot be read is reported as a missing key, so the JSON layer's own
        // exception is cleared first.
        json.clear_exceptions();
        missing_key(eh, json, el, TN_NAME);
        return finish();
      }
      const i8 k = info.MFT_FIND(name);
      const std::string shown = trim(name);
      if (k == 0) {
        // Errors in a name do not end the scan, so one call can record several of them.
        syntax_error(eh, lead, shown + " is not a valid argument name");
      } else if (pos[static_cast<std::size_t>(k)] < 0) {
        syntax_error(eh, lead, shown + " was supplied as both a positional and named argument");
      } else if (pos[static_cast<std::size_t>(k)] > 0) {
        syntax_error(eh, lead, "a duplicate value for " + shown + " was supplied");
      } else {
        pos[static_cast<std::size_t>(k)] = j;
        N = std::max(N, k);
        info.arg(k).MAT_VALIDATE(eh, ct, json, el, lead);
      }
      continue;
    }
    // Because positional arguments come first, P equals j for each of them, and element P is
    // argument P.
    if (named_seen) {
      syntax_error(eh, lead, "all positional arguments must preceed all named arguments");
      return finish();
    }
    ++P;
    pos[static_cast<std::size_t>(P)] = -j;
    NA_TO_NO_VALUE_SUPPLIED(json, el);
    if (P > info.NARGS) {
      syntax_error(eh, lead, std::to_string(P) + " arguments were supplied, but at most " + std::to_string(info.NARGS) +
                                 " where expected");
      break;
    }
    info.arg(P).MAT_VALIDATE(eh, ct, json, el, lead);
  }

  for (i8 k = 1; k <= info.NARGS; ++k) {
    if (pos[static_cast<std::size_t>(k)] != 0) continue;
    const MODEL_ARG_INFO& a = info.arg(k);
    if (!a.REQUIRED || a.HAS_DEFAULT) continue;
    const i8 o = a.PAIR_POSITION;
    // A required argument may be absent when its partner was given as a fac() call, which stands
    // for both. The sign is dropped since the partner may be positional or named, and the lookup
    // needs the old list, so it has to come before the rebuild.
    if (o != 0 && pos[static_cast<std::size_t>(o)] != 0 &&
        JPTR_IS_FUNCTION(json, json.child_at(args, std::llabs(pos[static_cast<std::size_t>(o)])), "fac")) {
      continue;
    }
    syntax_error(eh, lead, "argument " + a.NAME + " is required");
  }
  // The steps below change the tree and rely on pos being consistent, so they are not reached
  // after an error.
  if (eh.terminate) return finish();

  // Arguments after the last one given are not added: with four arguments, f(x, c=3) gives last =
  // 3. If P equals last, no named argument lies beyond the positional ones and the list is already
  // in order.
  const i8 last = std::min(std::max(P, N), info.NARGS);
  if (P < last && !rebuild(eh, json, function_name, fnode, info, pos, last, args)) return finish();
  // A rebuild deletes the old list, so the pointer handed out earlier has to be replaced.
  args_out = args;
  post_pass(eh, json, info, pos, args);
  finish();
}

// Turns a family's named arguments into direct members of the family node: an argument named link
// with value log becomes the member link. The list is deleted only after its last value has been
// moved out; an early exit leaves it in place with some values already moved.
void API_HANDLE_FAMILY_ARGUMENTS(ERROR_HANDLER& eh, JSON_CORE& json, JPTR family) {
  MIV_ROUTINE(eh, "API_HANDLE_FAMILY_ARGUMENTS");
  bool found = false;
  const JPTR args = json.child_named(family, TN_ARGUMENTS, found);
  if (!found) {
    missing_key(eh, json, family, TN_ARGUMENTS);
    PARSE_ANY_JSON_ERRORS(eh, json);
    return;
  }
  const i8 n = json.count(args);
  for (i8 j = 1; j <= n; ++j) {
    const JPTR el = json.child_at(args, j);
    if (!JPTR_IS_NAMED_VALUE(json, el)) {
      REPORT_JSON_ERROR(eh, {.msg = "was expecting only named arguments in a family description",
                             .etype = ETYPE_INTERNAL,
                             .json = &json,
                             .jptr = el});
      PARSE_ANY_JSON_ERRORS(eh, json);
      return;
    }
    std::string name;
    json.get_string(el, TN_NAME, name);
    const JPTR value = json.child_named(el, TN_VALUE);
    NA_TO_NO_VALUE_SUPPLIED(json, value);
    JPTR target = family;
    MOVE_JSON_NODE(eh, json, value, target);
    if (eh.terminate) {
      PARSE_ANY_JSON_ERRORS(eh, json);
      return;
    }
    // The value still has its old key after the move, so it takes the argument's name here, before
    // the next value arrives.
    json.rename(value, trim(name));
  }
  json.remove(args);
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
