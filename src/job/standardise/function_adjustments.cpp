// Holds L_ADJUST_OFFSET, L_ADJUST_GRP, L_ADJUST_VM, L_DIST_2_COORD.

#include "job/standardise/function_adjustments.hpp"

#include <string>

#include "run/communication_type.hpp"
#include "core/base/ftext.hpp"
#include "core/text/string_utilities.hpp"
#include "job/standardise/factor_level_recoding.hpp"
#include "job/model_functions/model_function_info.hpp"
#include "job/model_functions/model_function_catalogue.hpp"
#include "job/vocabulary/term_node_tests.hpp"
#include "job/vocabulary/term_nodes.hpp"
#include "job/vocabulary/variable_names.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "json/json_node_search.hpp"

namespace miv {

namespace {

// Rewrites checked model calls by editing the job's JSON tree in place. Values are read or moved
// out of a call before the node that holds them is removed, since they live inside it. The vm
// rewrite also shares state through the job: its matrices form a list of "grm_file" members, and a
// rewritten call refers to one by position. A raised error stops a rewrite through eh.terminate,
// while failures kept by the JSON library are collected in json and handed to eh by
// PARSE_ANY_JSON_ERRORS.
void internal_about_call(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, std::string text) {
  REPORT_JSON_ERROR(eh, {.msg = std::move(text), .kind = ehc_invalid_syntax, .etype = ETYPE_INTERNAL,
                         .json = &json, .jptr = node});
}

// The text of a logical argument value: a logical, or a text true / false in
// any case (as TRUE or FALSE come from a formula text).  Anything else is
// left to the library, whose error surfaces at the caller's end.
bool logical_value(JSON_CORE& json, JPTR value) {
  bool b = false;
  if (json.kind(value) == json_string) {
    std::string text;
    json.get_string(value, text);
    // Quotes are stripped before the comparison, so the text 'false' with its own quotes still
    // reads as false.
    UNQUOTE_STRING(text);
    TO_UPPER(text);
    if (text_eq(text, "TRUE")) return true;
    if (text_eq(text, "FALSE")) return false;
  }
  json.get_logical(value, b);
  return b;
}

}  // namespace

void L_ADJUST_OFFSET(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR node, JPTR arguments,
                     JPTR options, std::string_view prefix) {
  MIV_ROUTINE(eh, "L_ADJUST_OFFSET");
  // The body is a lambda so that its early returns leave only the lambda; PARSE_ANY_JSON_ERRORS
  // after it runs on each path.
  [&] {
    JPTR value = nullptr;
    GET_FUNCTION_ARGUMENT_FROM_JPTR(eh, ct, json, arguments, 1, {.value = &value});
    if (eh.terminate) return;
    if (value == nullptr) {
      internal_about_call(eh, json, node, std::string(prefix) + "was expecting at least one argument");
      return;
    }
    // The check comes before the move, so a second offset is refused while the call and the first
    // offset are still in place.
    bool present = false;
    json.child_named(options, "offset", present);
    if (present) {
      EHT_ADD_MESSAGE(eh, {.message = "multiple offsets have been supplied in the model, was only expecting one",
                           .ecode = ehc_invalid_syntax});
      return;
    }
    // The value sits below the call, so it has to reach the options before the call is removed;
    // the other order would take the value away with its call.
    MOVE_JSON_NODE(eh, json, value, options, {.new_name = "offset"});
    if (eh.terminate) return;
    json.remove(node);
  }();
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void L_ADJUST_GRP(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR& node, JPTR arguments,
                  std::string_view prefix) {
  MIV_ROUTINE(eh, "L_ADJUST_GRP");
  std::string x;
  GET_FUNCTION_ARGUMENT_FROM_JPTR(eh, ct, json, arguments, 1, {.text = &x});
  if (eh.terminate) return;
  EHT_ADD_MESSAGE(eh, {.message = std::string(prefix) +
                                  "the use of the grp function is not required. This term will be treated as if "
                                  "just " +
                                  x + " was supplied instead",
                       .etype = ETYPE_NOTE});
  // A call that stood as the "function" of a wrapper (a dropped term, or a
  // first argument holding initial values) leaves the plain term as its
  // "term_name", the wrapper's form for a plain term; elsewhere the name
  // plays no part.
  const bool wrapped = text_eq(json.name(node), TN_FUNCTION) && json.kind(json.parent(node)) == json_object;
  // The text x is a copy held outside the tree, so the call can be replaced without losing it. The
  // node parameter is a reference and must take the new node, because the caller's old pointer
  // designates the replaced call.
  node = json.replace(node, json.create_string(wrapped ? TN_TERM_NAME : std::string_view("TEMP"), x));
}

void L_ADJUST_VM(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR job, JPTR node,
                 JPTR arguments, std::string_view prefix, std::string_view facname) {
  MIV_ROUTINE(eh, "L_ADJUST_VM");
  [&] {
    std::string factor;
    GET_FUNCTION_ARGUMENT_FROM_JPTR(eh, ct, json, arguments, 1, {.text = &factor});
    std::string source;
    JPTR source_value = nullptr;
    // Both forms of the source are needed: the text finds the matrix entry, and the value node is
    // later overwritten with the entry's position.
    GET_FUNCTION_ARGUMENT_FROM_JPTR(eh, ct, json, arguments, 2, {.value = &source_value, .text = &source});
    if (eh.terminate) return;
    if (source_value == nullptr) {
      internal_about_call(eh, json, node, std::string(prefix) + "was expecting at least two arguments");
      return;
    }
    L_FLAG_FACTOR_FOR_RECODING(eh, json, job, factor, source, facname);
    if (eh.terminate) return;

    JPTR entry = nullptr;
    i8 position = 0;
    // The search asks for a "grm_file" member of the job whose name equals the source, so calls on
    // the same matrix share one entry and one position.
    FIND_NODE_IN_JPTR(eh, json, job, TN_NAME, source, {.match = &entry, .name = "grm_file", .position = &position});
    if (eh.terminate) return;
    if (entry != nullptr) {
      std::string type;
      // An entry without a type reads as "ft_unknown" and so fails the test below, just like an
      // entry of another type.
      GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, entry, "type", type, {.if_missing = "ft_unknown"});
      if (eh.terminate) return;
      if (!text_eq(type, "ft_data")) {
        EHT_ADD_MESSAGE(eh, {.message = "unexpected type in grm_file node, with name = " + trim(source),
                             .etype = ETYPE_INTERNAL});
        return;
      }
    } else {
      entry = json.add_object(job, "grm_file");
      json.add_string(entry, TN_NAME, source);
      json.add_string(entry, "type", "ft_data");
      // The new entry was appended last, so the count of "grm_file" members is also its position.
      // With two entries already there, the count is 3 and vm(f, G) becomes giv(f, 3).
      position = COUNT_JSON_CHILDREN_NAMED(json, job, "grm_file");
    }
    json.update_string(node, TN_NAME, "giv");
    // The second argument is overwritten in place, so the argument order stays as giv needs it:
    // the factor, then the position. The matrix name remains in the entry.
    json.set_integer(source_value, position);
    if (json.failed()) return;

    // Arguments given by position are read by their place in the catalogue.
    MODEL_FUN_INFO info;
    // The node is already called giv here, so the catalogue is asked for "vm" by name; the places
    // of singG, invert and ldet belong to that function.
    GET_MODEL_FUNCTION_INFO(eh, "vm", info);
    if (eh.terminate) return;
    // Going from the last argument down to the third keeps the remaining indexes valid while
    // arguments are removed. For vm(f, G, singG, invert), argument 4 is handled and removed, then
    // argument 3, and the factor and position stay.
    for (i8 i = json.count(arguments); i >= 3; --i) {
      const JPTR a = json.child_at(arguments, i);
      std::string name;
      JPTR value = a;
      if (JPTR_IS_NAMED_VALUE(json, a)) {
        json.get_string(a, TN_NAME, name);
        value = json.child_named(a, TN_VALUE);
      } else if (i <= info.NARGS) {
        name = info.arg(i).NAME;
      }
      if (json.failed()) return;
      // A value not supplied adds nothing: the reader's defaults then hold.
      // Each option is one member of the entry, however many calls on the
      // same matrix give it.
      if (!IS_NO_VALUE_SUPPLIED(json, value)) {
        if (text_eq(name, "ldet")) {
          wp ldet = 0.0;
          json.get_real(value, ldet);
          json.update_real(entry, "ldet", ldet);
        } else if (text_eq(name, "singG")) {
          std::string sing;
          GET_VALUE_FROM_JPTR_STRING(eh, json, value, sing, {.default_value = "PD"});
          if (eh.terminate) return;
          UNQUOTE_STRING(sing);
          sing = trim(sing);
          // The comparison is exact after unquoting and trimming. ND sets "nsd", PSD sets "psd",
          // and PD passes without storing anything.
          if (sing == "ND") {
            json.update_logical(entry, "nsd", true);
          } else if (sing == "PSD") {
            json.update_logical(entry, "psd", true);
          } else if (sing != "PD") {
            EHT_ADD_MESSAGE(eh, {.message = "invalid value supplied for singG: " + sing +
                                            ", was expecting one of: PD, ND or PSD",
                                 .ecode = ehc_invalid_syntax});
            return;
          }
        } else if (text_eq(name, "invert")) {
          json.update_logical(entry, "invert", logical_value(json, value));
        }
      }
      if (json.failed()) return;
      // Removal happens for a value that was not supplied too, so the finished call keeps just its
      // first two arguments.
      json.remove(a);
    }
    // The name was built by the caller before this rewrite, so it still shows the vm call rather
    // than giv and a number.
    json.add_string(node, TN_USER_FACING_FACTOR_NAME, facname);
    // The mark makes API_PROCESS_MODEL_FUNCTION return early if it meets this node again, so the
    // rewritten call is not checked as a fresh giv call.
    json.add_logical(node, TN_ALREADY_PROCESSED, true);
  }();
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void L_DIST_2_COORD(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, JPTR arguments, std::string_view facname) {
  MIV_ROUTINE(eh, "L_DIST_2_COORD");
  [&] {
    const i8 n = json.count(arguments);
    if (n < 2) return;
    JPTR first = json.child_at(arguments, 1);
    std::string name;
    // The search starts after the first argument, which is the one that receives "coord".
    for (JPTR a = json.next(first); a != nullptr; a = json.next(a)) {
      if (!JPTR_IS_NAMED_VALUE(json, a)) continue;
      json.get_string(a, TN_NAME, name);
      if (json.failed()) return;
      if (!text_eq(name, "dist")) continue;
      bool holds = false;
      if (json.kind(first) == json_object) {
        json.child_named(first, TN_TERM_NAME, holds);
        if (!holds) json.child_named(first, TN_FUNCTION, holds);
      }
      if (!holds) {
        // No initial value folded the first argument into an object: wrap
        // it the same way, so that "coord" stands where initial values are
        // read.
        const bool call = JPTR_IS_FUNCTION(json, first);
        // The holder is inserted after the first argument and then takes that argument in, which
        // leaves the holder as argument 1. For exp(x, dist = d) the first argument ends as
        // {"term_name": x, "coord": d}.
        JPTR holder = json.insert_after(first, json.create_object("TEMP"));
        MOVE_JSON_NODE(eh, json, first, holder, {.new_name = std::string(call ? TN_FUNCTION : TN_TERM_NAME)});
        if (eh.terminate) return;
        // From here first must mean the holder, otherwise "coord" would go below the moved term
        // instead of beside it.
        first = holder;
      }
      MOVE_JSON_NODE(eh, json, json.child_named(a, TN_VALUE), first, {.new_name = "coord"});
      if (eh.terminate) return;
      // Only the emptied name and value shell is left to remove. The return that follows is needed
      // because the loop's pointer a is gone with it.
      json.remove(a);
      json.add_string(node, TN_USER_FACING_FACTOR_NAME, facname);
      return;
    }
  }();
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
