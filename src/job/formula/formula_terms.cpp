// Holds API_EXPAND_FORMULA_STRING, API_FORMULA_STRING_TO_JPTR,
//   API_ADD_INTERACTION_OR_TERM_TO_JSON, API_ADD_TERM_TO_JSON, API_FUNCTION_STRING_TO_JPTR,
//   SPLIT_ARGUMENT_NAME_VALUE (declared in job/formula/formula_terms.hpp).

#include "job/formula/formula_terms.hpp"

#include "run/communication_type.hpp"
#include "core/base/ftext.hpp"
#include "core/containers/split_string.hpp"
#include "core/text/string_utilities.hpp"
#include "core/text/text_to_number.hpp"
#include "job/formula/standardise_formula.hpp"
#include "job/vocabulary/term_nodes.hpp"
#include "job/vocabulary/variable_names.hpp"
#include "json/json_errors.hpp"

namespace miv {

namespace {

// Turns formula text into JSON term nodes. A formula is standardised, cut at the add symbol
// outside quotes and call brackets, and each term is then cut into interaction factors that end as
// plain values or function nodes. The arguments of a call go down the same path again, so nested
// calls and the formulas inside str and dsum are handled by recursion. The name handed down tells
// a dsum met deep in that recursion which part its inner formula belongs to. Function nodes are
// built detached and attached by the caller, which must first test that one was made.
char first_char(const std::string& s) noexcept { return s.empty() ? ' ' : s.front(); }

// Protected stretches of a formula cut: double quotes and call brackets.
std::string protect_open(const COMMUNICATION& ct) { return "\"" + ct.FUN_OPEN_BRACE.substr(0, 1); }
// Characters pair by position with those of protect_open: quote with quote, then opening with
// closing bracket. Both strings must keep the same order when one is extended, as the argument
// split does with the vector brackets.
std::string protect_close(const COMMUNICATION& ct) { return "\"" + ct.FUN_CLOSE_BRACE.substr(0, 1); }

bool is_call_text(const COMMUNICATION& ct, std::string_view text) {
  return FUNCTION_ARGUMENTS_START(text, first_char(ct.FUN_OPEN_BRACE), first_char(ct.FUN_CLOSE_BRACE)) > 0;
}

// Leading blanks are cut here, before trim gets the text; a text of blanks only gives an empty
// string.
std::string strip(std::string_view s) {
  const std::size_t b = s.find_first_not_of(' ');
  return b == std::string_view::npos ? std::string() : trim(s.substr(b));
}

// The array named key below holder, appended when there is none.
JPTR array_member(JSON_CORE& json, JPTR holder, std::string_view key) {
  bool found = false;
  const JPTR a = json.child_named(holder, key, found);
  return found ? a : json.add_array(holder, key);
}

}  // namespace

void API_EXPAND_FORMULA_STRING(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR& node,
                               std::string_view name, std::optional<bool> as_object, bool* expanded) {
  MIV_ROUTINE(eh, "API_EXPAND_FORMULA_STRING");
  bool done = false;
  if (json.kind(node) == JSON_KIND::json_string) {
    std::string text;
    json.get_string(node, text);
    JSON_OWNED made = as_object.value_or(true) ? json.create_object(name) : json.create_array(name);
    // as_object has already decided whether `made` is an object or an array, so false is passed
    // here. With true, the terms would land one level too deep, in a member called `name` inside a
    // node that already bears that name.
    API_FORMULA_STRING_TO_JPTR(eh, ct, json, made.get(), text, name, false);
    if (!eh.terminate) {
      // The new node is swapped in only after the whole formula has been read without a
      // terminating error. Until then `made` owns the partial result and takes it away on failure.
      // `node` must be reassigned, since the string it designated has been replaced.
      node = json.replace(node, std::move(made));
      done = true;
    }
  }
  if (expanded != nullptr) *expanded = done;
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void API_FORMULA_STRING_TO_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR target,
                                std::string_view text, std::string_view name, std::optional<bool> as_object) {
  MIV_ROUTINE(eh, "API_FORMULA_STRING_TO_JPTR");
  if (target == nullptr) {
    EHT_ADD_MESSAGE(eh, {.message = "expected JPTR to be associated", .etype = ETYPE_INTERNAL});
    return;
  }
  std::string canonical;
  STANDARDISE_FORMULA_STRING(eh, ct, text, canonical);
  if (eh.terminate) return;
  STRING_ARRAY pieces;
  SPLIT_STRING(pieces, canonical,
               {.delimiters = ct.ADD_TERM_SYMBOL.substr(0, 1), .opening = protect_open(ct), .closing = protect_close(ct)});
  // This return comes before a receiver is chosen, so a blank formula leaves target without an
  // empty array.
  if (pieces.SAT_SIZE() == 0) return;

  JPTR receiver = nullptr;
  if (name == TN_LINKED) {
    receiver = json.add_array(target, TN_LINKED);
  } else {
    const bool part = is_model_part_name(name);
    const std::string_view key = part ? TN_TERMS : name;
    // For a model-part name with as_object unset, the terms end in target / name / "terms". With
    // as_object false they go straight into target when it is an array, else into its array
    // "terms".
    if (as_object.value_or(part)) {
      bool found = false;
      JPTR holder = json.child_named(target, name, found);
      if (!found) holder = json.add_object(target, name);
      receiver = array_member(json, holder, key);
    } else if (json.kind(target) == JSON_KIND::json_array) {
      receiver = target;
    } else {
      receiver = array_member(json, target, key);
    }
  }

  for (i8 i = 1; i <= pieces.SAT_SIZE(); ++i) {
    const std::string piece(trim_view(pieces.text(i)));
    if (IS_REAL_STRING(piece)) {
      if (name == "fixed" && (piece == "1" || piece == "-1")) {
        // The element itself is rewritten because the call below reads the term from `pieces` by
        // index. "-1" has to become "-" plus the intercept name: a minus counts as a drop only
        // before a text that is not a number.
        pieces.element(i).TEXT = piece == "1" ? ct.VARIABLE_NAME_MU : "-" + ct.VARIABLE_NAME_MU;
      } else {
        REPORT_FORMULA_ERROR(eh, {.message = "unexpected numeric value in model definition",
                                  .subject = piece,
                                  .extra = std::string(trim_view(text))});
        break;
      }
    }
    API_ADD_INTERACTION_OR_TERM_TO_JSON(eh, ct, pieces, i, json, receiver, name);
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void API_ADD_INTERACTION_OR_TERM_TO_JSON(ERROR_HANDLER& eh, const COMMUNICATION& ct, const STRING_ARRAY& terms,
                                         i8 index, JSON_CORE& json, JPTR parent, std::string_view name,
                                         std::optional<std::string_view> node_name) {
  MIV_ROUTINE(eh, "API_ADD_INTERACTION_OR_TERM_TO_JSON");
  const std::string_view object_name = node_name.value_or(TN_TEMP_NAME);
  std::string text(trim_view(terms.text(index)));
  // "-x" is a dropped term, while "-1" stays a negative number, as needed for a call argument such
  // as the one in "f(x,-1)".
  const bool dropped = !text.empty() && text.front() == '-' && !IS_REAL_STRING(text);
  if (dropped) text.erase(0, 1);

  STRING_ARRAY factors;
  SPLIT_STRING(factors, text,
               {.delimiters = ct.INTERACTION_SYMBOL.substr(0, 1), .opening = protect_open(ct), .closing = protect_close(ct)});
  if (factors.SAT_SIZE() < 2) {
    if (!dropped) {
      // node_name is passed on unset when the caller gave none, so that a plain value and a
      // function node each take their own default name instead of the one used for wrapper
      // objects.
      API_ADD_TERM_TO_JSON(eh, ct, text, json, parent, name, node_name);
    } else {
      JSON_OWNED holder = json.create_object(object_name);
      API_ADD_TERM_TO_JSON(eh, ct, text, json, holder.get(), name);
      // The drop flag is set through the pointer that add returns, because holder has given up its
      // ownership by then.
      const JPTR added = json.add(parent, std::move(holder));
      json.add_logical(added, TN_DROP, true);
    }
    return;
  }
  JSON_OWNED holder = json.create_object(object_name);
  const JPTR list = json.add_array(holder.get(), TN_INTERACTION);
  for (i8 f = 1; f <= factors.SAT_SIZE(); ++f) API_ADD_TERM_TO_JSON(eh, ct, factors.text(f), json, list, name);
  const JPTR added = json.add(parent, std::move(holder));
  if (dropped) json.add_logical(added, TN_DROP, true);
}

void API_ADD_TERM_TO_JSON(ERROR_HANDLER& eh, const COMMUNICATION& ct, std::string_view text, JSON_CORE& json,
                          JPTR parent, std::string_view name, std::optional<std::string_view> node_name) {
  MIV_ROUTINE(eh, "API_ADD_TERM_TO_JSON");
  if (is_call_text(ct, text)) {
    JSON_OWNED node;
    API_FUNCTION_STRING_TO_JPTR(eh, ct, text, json, node, name, node_name);
    if (node) json.add(parent, std::move(node));
    return;
  }
  // The value is written before its name is checked, so an invalid name is reported but its node
  // is still in the tree.
  VALUE_STRING_TO_JPTR(ct, json, parent, text, node_name.value_or(TN_TERM_NAME));
  if (!IS_REAL_STRING(text) && !IS_QUOTED_STRING(text) && !IS_VECTOR_TEXT(ct, trim_view(text))) {
    CHECK_VARIABLE_NAME_VALIDITY(ct, trim_view(text), &eh, false);
  }
}

void API_FUNCTION_STRING_TO_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, std::string_view text,
                                 JSON_CORE& json, JSON_OWNED& node, std::string_view name,
                                 std::optional<std::string_view> node_name) {
  MIV_ROUTINE(eh, "API_FUNCTION_STRING_TO_JPTR");
  // Emptied first, so that the early returns below leave nothing for the caller to attach.
  node.reset();
  const std::string t = strip(text);
  if (t.empty()) return;
  const i4 start = FUNCTION_ARGUMENTS_START(t, first_char(ct.FUN_OPEN_BRACE), first_char(ct.FUN_CLOSE_BRACE));
  if (start == 0) {
    REPORT_FORMULA_ERROR(eh, {.message = t + " is not a function, there are no opening and / or closing parenthesis"});
    PARSE_ANY_JSON_ERRORS(eh, json);
    return;
  }
  // start is the 1-based position just after the opening bracket. For "at(x,1)" it is 4: the name
  // is the first 4 - 2 = 2 characters, "at", and the arguments begin at offset 3 and run for 7 - 4
  // = 3 characters, "x,1", which leaves out the closing bracket.
  const std::string fname = t.substr(0, static_cast<std::size_t>(start - 2));
  std::string arglist = t.substr(static_cast<std::size_t>(start - 1), t.size() - static_cast<std::size_t>(start));

  STRING_ARRAY args;
  // A call with nothing between its brackets skips the split and ends with an empty "arguments"
  // array.
  if (!is_blank(arglist)) {
    if (fname == "dsum") {
      // Only the last bar is turned into a separator, so "dsum(a|b)" is split like "dsum(a,b)"; an
      // earlier bar stays in the text of its argument.
      const std::size_t bar = arglist.rfind('|');
      if (bar != std::string::npos) arglist[bar] = first_char(ct.FUN_ARG_SEP);
    }
    SPLIT_STRING(args, arglist,
                 {.delimiters = ct.FUN_ARG_SEP.substr(0, 1),
                  .opening = protect_open(ct) + ct.VEC_OPEN_BRACE.substr(0, 1),
                  .closing = protect_close(ct) + ct.VEC_CLOSE_BRACE.substr(0, 1)});
  }

  node = json.create_object(node_name.value_or(TN_FUNCTION));
  if (fname == "str") {
    // The arguments of str are terms, so they are joined into one formula and read again:
    // "str(a,b)" becomes "a+b", with two terms under "linked". This node gets neither a name nor
    // arguments.
    const std::string joined = args.SAT_JOIN({.separator = ct.ADD_TERM_SYMBOL.substr(0, 1)});
    API_FORMULA_STRING_TO_JPTR(eh, ct, json, node.get(), joined, TN_LINKED);
    PARSE_ANY_JSON_ERRORS(eh, json);
    return;
  }

  json.add_string(node.get(), TN_NAME, fname);
  JSON_OWNED arguments = json.create_array(TN_ARGUMENTS);
  for (i8 i = 1; i <= args.SAT_SIZE(); ++i) {
    const std::string written(args.text(i));
    if (i == 1 && fname == "dsum") {
      API_FORMULA_STRING_TO_JPTR(eh, ct, json, arguments.get(), written, name);
      continue;
    }
    std::string arg_name;
    std::string value = written;
    SPLIT_ARGUMENT_NAME_VALUE(ct, arg_name, value);
    // An unnamed value goes directly into the arguments array. A named one goes into an object of
    // its own, which holds the name and then the member "value" added below.
    JPTR receiver = arguments.get();
    if (!arg_name.empty()) {
      receiver = json.add_object(arguments.get(), TN_TEMP_NAME);
      json.add_string(receiver, TN_NAME, arg_name);
    }
    if (is_call_text(ct, value)) {
      JSON_OWNED inner;
      API_FUNCTION_STRING_TO_JPTR(eh, ct, value, json, inner, name, TN_VALUE);
      if (inner) json.add(receiver, std::move(inner));
      continue;
    }
    STRING_ARRAY pieces;
    SPLIT_STRING(pieces, value, {.delimiters = " ", .opening = protect_open(ct), .closing = protect_close(ct)});
    // A value must be exactly one piece: "at(site,1 2)" is refused rather
    // than read as level 1.
    if (pieces.SAT_SIZE() != 1) {
      REPORT_FORMULA_ERROR(eh, {.message = "invalid argument to " + fname, .subject = written, .extra = arglist});
      continue;
    }
    // Passing the value on as a one-term list lets an argument be an interaction or a dropped term
    // as well, stored under "value".
    API_ADD_INTERACTION_OR_TERM_TO_JSON(eh, ct, pieces, 1, json, receiver, name, TN_VALUE);
  }
  json.add(node.get(), std::move(arguments));
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void SPLIT_ARGUMENT_NAME_VALUE(const COMMUNICATION& ct, std::string& arg_name, std::string& arg_text) {
  arg_name.clear();
  const std::size_t eq = arg_text.find('=');
  if (eq == std::string::npos) return;
  // The first "=" may lie inside a nested call: in "g(a=1)" the text before it is "g(a", and the
  // name test has to refuse it for the call to stay whole. With nothing before the "=", the test
  // is skipped and the value is still taken.
  if (eq > 0 && !IS_VALID_VARIABLE_NAME(ct, std::string_view(arg_text).substr(0, eq))) return;
  arg_name = strip(std::string_view(arg_text).substr(0, eq));
  // arg_name is taken first because this assignment overwrites the text that both parts are cut
  // from.
  arg_text = strip(std::string_view(arg_text).substr(eq + 1));
}

}  // namespace miv
