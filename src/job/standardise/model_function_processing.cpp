// Holds API_PROCESS_MODEL_FUNCTIONS, API_PROCESS_MODEL_FUNCTION.

#include "job/standardise/model_function_processing.hpp"

#include <string>

#include "run/communication_type.hpp"
#include "core/base/ftext.hpp"
#include "job/model_functions/function_arguments.hpp"
#include "job/vocabulary/factor_names.hpp"
#include "job/standardise/function_adjustments.hpp"
#include "job/standardise/level_adjustments.hpp"
#include "job/model_functions/model_function_info.hpp"
#include "job/model_functions/model_function_catalogue.hpp"
#include "job/standardise/model_part_stages.hpp"
#include "job/vocabulary/term_node_tests.hpp"
#include "job/vocabulary/term_nodes.hpp"
#include "job/vocabulary/variable_names.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"

namespace miv {

namespace {

// Walks a model part and takes each function call met through checking, argument completion,
// nested calls and, with full, its own adjustment. API_PROCESS_MODEL_FUNCTIONS does the walking
// and API_PROCESS_MODEL_FUNCTION handles one call, calling itself for wrapped and nested calls.
// Inner calls are finished before the outer one is adjusted. Because an adjustment can remove or
// replace nodes, the replaced flag travels back up so that each loop can look at the same position
// again.
bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (name == n) return true;
  return false;
}

// Step 11: the adjustment that belongs to the function, when the job is
// processed.  Sets replaced for the calls that leave their place.
void adjust(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR& node, JPTR arguments, JPTR options,
            JPTR job, const std::string& fname, const std::string& prefix, const std::string& facname,
            bool& replaced) {
  // The branches compare the trimmed name exactly, and a function without a branch keeps its node
  // as it is. The flag is set for offset, dsum and grp, which give up their node; the other
  // branches edit the node in place.
  if (fname == "offset") {
    L_ADJUST_OFFSET(eh, ct, json, node, arguments, options, prefix);
    replaced = true;
  } else if (fname == "vm") {
    L_ADJUST_VM(eh, ct, json, job, node, arguments, prefix, facname);
  } else if (fname == "dsum") {
    L_ADJUST_DSUM(eh, ct, json, job, node, arguments, prefix);
    replaced = true;
  } else if (fname == "sat" || fname == "at") {
    L_ADJUST_AT(eh, ct, json, job, node, arguments, prefix, facname);
  } else if (fname == "grp") {
    L_ADJUST_GRP(eh, ct, json, node, arguments, prefix);
    replaced = true;
  } else if (one_of(fname, {"cor", "corv", "corh", "sfa", "fa"})) {
    // The name is converted in the node, while the stored user-facing name, built earlier, keeps
    // the function as the user gave it.
    json.update_string(node, TN_NAME, CONVERT_VARIANCE_FUNCTION_NAME(fname));
    json.add_string(node, TN_USER_FACING_FACTOR_NAME, facname);
  } else if (one_of(fname, {"exp", "expv", "exph", "gau", "gauv", "gauh", "lvr", "lvrv", "lvrh"})) {
    L_DIST_2_COORD(eh, json, node, arguments, facname);
  }
}

// An argument that is a JSON object must have the form of a model term (a
// call, an interaction, a linked term, a list of terms, a term with its
// name) or of a named argument ("name" and "value"); any other object is
// refused before the call is named, with the error "in the function call
// <f>, argument <j> is an object that is not a model term; a named argument
// needs both "name" and "value"".  False when one was refused.
bool arguments_have_forms(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node) {
  bool found = false;
  const JPTR arguments = json.child_named(node, TN_ARGUMENTS, found);
  // A call without an arguments member has nothing to check and passes.
  if (!found) return true;
  for (i8 j = 1; j <= json.count(arguments); ++j) {
    const JPTR el = json.child_at(arguments, j);
    // Texts, numbers and arrays pass without a look; the check concerns objects alone.
    if (json.kind(el) != JSON_KIND::json_object) continue;
    bool form = false;
    for (std::string_view member : {TN_ARGUMENTS, TN_FUNCTION, TN_INTERACTION, TN_LINKED, TN_TERMS, TN_TERM_NAME,
                                    TN_USER_FACING_FACTOR_NAME}) {
      bool has = false;
      json.child_named(el, member, has);
      form = form || has;
    }
    if (form || JPTR_IS_NAMED_VALUE(json, el)) continue;
    std::string fname;
    json.get_string(node, TN_NAME, fname);
    // A failed lookup above may have left an exception in json. Clearing it leaves the message
    // below as the one report of this refusal.
    json.clear_exceptions();
    EHT_ADD_MESSAGE(eh, {.message = "in the function call " + trim(fname) + ", argument " + std::to_string(j) +
                                    " is an object that is not a model term; a named argument needs both \"name\" "
                                    "and \"value\"",
                         .ecode = ehc_invalid_syntax});
    return false;
  }
  return true;
}

}  // namespace

void API_PROCESS_MODEL_FUNCTIONS(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR node,
                                 JPTR options, JPTR job, std::string_view name, bool within_function,
                                 bool within_interaction, bool full) {
  MIV_ROUTINE(eh, "API_PROCESS_MODEL_FUNCTIONS");
  for (i8 i = 1; i <= json.count(node); ++i) {
    JPTR child = json.child_at(node, i);
    if (JPTR_IS_FUNCTION(json, child)) {
      bool replaced = false;
      API_PROCESS_MODEL_FUNCTION(eh, ct, json, child, options, job, name, within_function, within_interaction,
                                 replaced, full);
      if (eh.terminate) break;
      // Stepping back cancels the loop's increment. If an offset at position 2 of 4 is removed,
      // the former third child now stands at 2 and is visited next; without this it would be
      // skipped.
      if (replaced) --i;
    } else {
      API_PROCESS_MODEL_FUNCTIONS(eh, ct, json, child, options, job, name, within_function,
                                  within_interaction || JPTR_IS_INTERACTION(json, child), full);
      if (eh.terminate) break;
    }
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void API_PROCESS_MODEL_FUNCTION(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR& node,
                                JPTR options, JPTR job, std::string_view name, bool within_function,
                                bool within_interaction, bool& replaced, bool full) {
  MIV_ROUTINE(eh, "API_PROCESS_MODEL_FUNCTION");
  replaced = false;
  [&] {
    bool wrapped = false;
    JPTR inner = json.child_named(node, TN_FUNCTION, wrapped);
    if (wrapped) {
      // The inner call reports through the same replaced flag, while node goes on designating the
      // wrapper, since only the local pointer inner can be changed.
      API_PROCESS_MODEL_FUNCTION(eh, ct, json, inner, options, job, name, within_function, within_interaction,
                                 replaced, full);
      return;
    }
    bool processed = false;
    GET_VALUE_FROM_JPTR_LOGICAL_BY_KEY(eh, json, node, TN_ALREADY_PROCESSED, processed, {.if_missing = false});
    // This return also leaves the nested arguments of a processed call alone.
    if (eh.terminate || processed) return;

    if (!arguments_have_forms(eh, json, node)) return;
    std::string call_text;
    GET_FACNAME_FROM_JPTR(eh, ct, json, node, call_text, nullptr, true);
    if (eh.terminate) return;
    // The text is taken before the arguments are completed, and the prefix is passed on to the
    // argument handling and the adjustments so that their messages name the same call.
    const std::string prefix = "in the function call " + call_text + ", ";

    bool named = false;
    std::string fname;
    GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, node, TN_NAME, fname, {.found = &named});
    if (eh.terminate) return;
    if (!named) {
      REPORT_JSON_ERROR(eh, {.key = std::string(TN_NAME), .kind = JSON_REPORT_MISSING_KEY, .json = &json,
                             .jptr = node});
      return;
    }
    fname = trim(fname);

    MODEL_FUN_INFO info;
    GET_MODEL_FUNCTION_INFO(eh, fname, info);
    if (eh.terminate) return;
    // The use of the function is checked before its arguments are touched, so a function refused
    // in this model part or position leaves the node unchanged.
    info.MFT_VALIDATE(eh, name, within_function, within_interaction, prefix + fname);
    if (eh.terminate) return;
    JPTR arguments = nullptr;
    API_HANDLE_FUNCTION_ARGUMENTS(eh, ct, json, fname, node, info, prefix, arguments);
    if (eh.terminate) return;

    std::string facname;
    // The name is built again now that the arguments are complete, and before nested calls or the
    // adjustment change the node. The adjustments store this text, so a vm call keeps its name
    // after becoming giv.
    GET_FACNAME_FROM_JPTR(eh, ct, json, node, facname);
    if (eh.terminate) return;

    // The count and the value are read anew on each pass because a nested call may replace its own
    // node.
    for (i8 i = 1; i <= json.count(arguments); ++i) {
      JPTR value = nullptr;
      GET_FUNCTION_ARGUMENT_FROM_JPTR(eh, ct, json, arguments, i, {.value = &value});
      if (eh.terminate) return;
      if (JPTR_IS_FUNCTION(json, value)) {
        bool argument_replaced = false;
        // Nested calls are processed with within_function true, whatever the outer call was given,
        // so the catalogue check knows they stand inside another call.
        API_PROCESS_MODEL_FUNCTION(eh, ct, json, value, options, job, name, true, within_interaction,
                                   argument_replaced, full);
        if (eh.terminate) return;
        // A nested grp(x) leaves a plain term at the same position; the second look finds no call
        // there and moves on.
        if (argument_replaced) --i;
      } else if (JPTR_HAS_TERMS(json, value)) {
        // A formula argument, such as the terms of dsum, is handled here, before L_ADJUST_DSUM
        // clones those terms, so the clones carry terms that are already finished.
        API_EXPAND_MODEL_PARTS(eh, ct, json, value, options, job, name, true, false, full);
        if (eh.terminate) return;
      }
    }

    // The adjustment comes last because it may remove the node or change its arguments, which the
    // steps above still read. Without full, the call is checked and completed but not rewritten,
    // and replaced stays false.
    if (full) adjust(eh, ct, json, node, arguments, options, job, fname, prefix, facname, replaced);
  }();
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
