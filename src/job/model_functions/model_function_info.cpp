// Holds MODEL_PART_NAME (declared in job/model_functions/model_function_info.hpp).

#include "job/model_functions/model_function_info.hpp"

#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"
#include "core/debug/debug_dumps.hpp"
#include "core/debug/debug_utilities.hpp"
#include "job/vocabulary/term_node_tests.hpp"
#include "job/vocabulary/term_nodes.hpp"
#include "job/vocabulary/variable_names.hpp"
#include "json/json_errors.hpp"
#include "output/tables/output_scalar_type.hpp"

namespace miv {

// Builds the description of a model function and judges one use of it. MFT_SET sizes the argument
// list, MAT_SET fills each slot, and MFT_FINALISE comes after them, because it counts the required
// arguments and resolves partner names to positions. The validators then read the description
// without changing it: one looks at where the call stands, the other at a supplied value, and both
// answer through messages in the error handler. Positions count from 1, and 0 means none.
void MODEL_ARG_INFO::MAT_SET(ERROR_HANDLER& eh, std::string_view name, const MAT_SET_ARGS& a) {
  *this = MODEL_ARG_INFO{};
  // The object was emptied just before, so neither name nor the contents of a may refer to this
  // same argument.
  NAME = std::string(name);
  // Must be set before the blocks below, which compare it with their own type code to decide on
  // HAS_DEFAULT.
  TYPE = a.type.value_or(0);
  NDIM = a.ndim.value_or(0);
  REQUIRED = a.required.value_or(true);
  DROP_FROM_FACNAME = a.drop_from_facname.value_or(false);
  if (a.ival) {
    IVAL = *a.ival;
    if (TYPE == 1) HAS_DEFAULT = true;
  }
  if (a.rval) {
    RVAL = *a.rval;
    if (TYPE == 2) HAS_DEFAULT = true;
  }
  if (a.lval) {
    LVAL = *a.lval;
    if (TYPE == 4) HAS_DEFAULT = true;
  }
  if (a.sval != nullptr) {
    SVAL = *a.sval;
    if (TYPE == 3) HAS_DEFAULT = true;
  }
  if (a.svalue) {
    // Appends to whatever sval brought; with no sval, "PD" becomes the only text.
    SVAL.SAT_ADD_STRING(eh, *a.svalue);
    if (eh.terminate) return;
    if (TYPE == 3) HAS_DEFAULT = true;
  }
  PAIRED_WITH = a.paired_with.value_or("");
  // Not linked yet: the partner may be described later, so MFT_FINALISE fills this in.
  PAIR_POSITION = 0;
}

void MODEL_ARG_INFO::MAT_DUMP(std::string_view title, std::optional<i8> indent) const {
  const i8 in = indent.value_or(0);
  pp_section_marker(title, {.indent = in});
  pp_dump_string_scalar("NAME", NAME, in + 1);
  pp_dump_string_scalar("TYPE", OST_TYPE_NAME(TYPE, false), in + 1);
  pp_dump_integer_i8b_scalar("NDIM", NDIM, in + 1);
  pp_dump_real_wp_vector_alloc("RVAL", &RVAL, {.indent = in + 1});
  pp_dump_integer_i8b_vector_alloc("IVAL", &IVAL, {.indent = in + 1});
  pp_dump_logical_vector_alloc("LVAL", &LVAL, {.indent = in + 1});
  pp_dump_string_elements("SVAL", pp_elements_of(SVAL), {.indent = in + 1});
  pp_dump_logical_scalar("HAS_DEFAULT", HAS_DEFAULT, in + 1);
  pp_dump_logical_scalar("REQUIRED", REQUIRED, in + 1);
  pp_dump_logical_scalar("DROP_FROM_FACNAME", DROP_FROM_FACNAME, in + 1);
  pp_section_marker(title, {.closing = true, .indent = in});
}

namespace {

bool kind_matches(i8 type, JSON_KIND kind) {
  switch (type) {
    case 1: return kind == JSON_KIND::json_integer;
    // A whole number is good for a real argument, so 2 passes for phi; the reverse does not hold
    // for type 1.
    case 2: return kind == JSON_KIND::json_integer || kind == JSON_KIND::json_real;
    case 3: return kind == JSON_KIND::json_string;
    case 4: return kind == JSON_KIND::json_logical;
    default: return false;
  }
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

void MODEL_ARG_INFO::MAT_VALIDATE(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR value,
                                  std::string_view lead) const {
  MIV_ROUTINE(eh, "MAT_VALIDATE");
  if (TYPE == 0) return;
  const std::string word = OST_TYPE_NAME(TYPE, false, true);
  const std::string ld(lead);

  bool formula = false;
  JPTR v = value;
  if (json.kind(value) == JSON_KIND::json_object) {
    if (JPTR_HAS_TERMS(json, value)) {
      formula = true;
    } else {
      bool found = false;
      // An argument in its named form is judged by its inner value; without that member there is
      // nothing to check, so the routine reports it and ends.
      v = json.child_named(value, TN_VALUE, found);
      if (!found) {
        REPORT_JSON_ERROR(eh, {.key = std::string(TN_VALUE), .json = &json, .jptr = value});
        return;
      }
    }
  }
  // Counting as a string, a formula passes for a type 3 argument and fails for the numeric and
  // logical ones.
  const JSON_KIND kind = formula ? JSON_KIND::json_string : json.kind(v);

  std::string expectation;
  // The node whose kind picks the message further down; for an array it becomes the first element
  // that does not fit.
  JPTR failing = v;
  bool in_array = false;
  if (NDIM == 0) {
    if (kind_matches(TYPE, kind)) return;
    const bool vowel = !word.empty() && std::string_view("aeiou").find(word.front()) != std::string_view::npos;
    expectation = std::string(vowel ? "an " : "a ") + word + " scalar";
  } else if (NDIM == 1) {
    if (!formula && kind == JSON_KIND::json_array) {
      // Null means no misfit found, so an empty array passes.
      failing = nullptr;
      for (i8 i = 1; i <= json.count(v); ++i) {
        const JPTR el = json.child_at(v, i);
        if (!kind_matches(TYPE, json.kind(el))) {
          failing = el;
          in_array = true;
          break;
        }
      }
      if (failing == nullptr) return;
    } else if (kind_matches(TYPE, kind)) {
      return;
    }
    expectation = "a vector of " + word + "s";
  } else {
    EHT_ADD_MESSAGE(eh, {.message = ld + "triggered an unexpected value for ndim, NDIM = " + std::to_string(NDIM),
                         .etype = ETYPE_INTERNAL});
    return;
  }

  std::string message;
  if (formula) {
    message = ld + "an invalid formula was supplied for argument " + quoted(NAME);
  } else if (json.kind(failing) == JSON_KIND::json_string) {
    std::string text;
    json.get_string(failing, text);
    // A lone string can name a variable in place of the value. Inside an array it can not: for
    // init with 0.1 and "a", the second element sets in_array and is refused whatever it names.
    if (!in_array && IS_VALID_VARIABLE_NAME(ct, text)) return;  // it names a variable of the data
    message = ld + "an invalid variable name was supplied for argument " + quoted(NAME);
  } else {
    message = ld + "expected " + expectation + " for argument " + quoted(NAME);
  }
  EHT_ADD_MESSAGE(eh, {.message = message, .ecode = ehc_invalid_syntax});
}

void MODEL_FUN_INFO::MFT_RESET() {
  *this = MODEL_FUN_INFO{};
  // The struct starts with both flags false, so without these lines every function would be barred
  // from calls and interactions.
  IN_FUN = true;
  IN_INTER = true;
}

void MODEL_FUN_INFO::MFT_SET(ERROR_HANDLER& eh, std::string_view name, i8 nargs) {
  *this = MODEL_FUN_INFO{};
  MIV_ROUTINE(eh, "MFT_SET");
  MFT_RESET();
  // Clamped before the cast to an unsigned size, where a negative count would become huge.
  const i8 n = nargs > 0 ? nargs : 0;
  if (!allocation_permitted(static_cast<std::size_t>(n) * sizeof(MODEL_ARG_INFO))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = nargs});
    return;
  }
  ARGS.assign(static_cast<std::size_t>(n), MODEL_ARG_INFO{});
  // Tells a function with no arguments from no function at all, as ARGS is empty in both cases.
  ARGS_ALLOCATED = true;
  NAME = std::string(name);
  NARGS = nargs;
}

void MODEL_FUN_INFO::MFT_FINALISE(ERROR_HANDLER& eh) {
  MIV_ROUTINE(eh, "MFT_FINALISE");
  // Starting from zero lets the routine run again without counting twice.
  NARGS_REQUIRED = 0;
  for (i8 i = 1; i <= NARGS; ++i) {
    MODEL_ARG_INFO& a = arg(i);
    if (a.REQUIRED) ++NARGS_REQUIRED;
    // Skips an argument already linked from the other side. If x and y name each other, x links
    // both; without this test y would then be reported as already paired.
    if (is_blank(a.PAIRED_WITH) || a.PAIR_POSITION != 0) continue;
    const i8 o = MFT_FIND(a.PAIRED_WITH);
    if (o == 0) {
      EHT_ADD_MESSAGE(eh, {.message = "could not find argument " + trim(a.PAIRED_WITH), .etype = ETYPE_INTERNAL});
      // Leaves the argument plainly unpaired, with no name that leads nowhere.
      a.PAIRED_WITH.clear();
      continue;
    }
    a.PAIR_POSITION = o;
    MODEL_ARG_INFO& partner = arg(o);
    if (partner.PAIR_POSITION != 0) {
      EHT_ADD_MESSAGE(eh, {.message = partner.NAME + " is already paired to  " + arg(partner.PAIR_POSITION).NAME,
                           .etype = ETYPE_INTERNAL});
    }
    // For x, y with y naming x: at i = 2 the lookup gives 1, y gets position 1, and x gets
    // position 2 and the name "y".
    partner.PAIR_POSITION = i;
    partner.PAIRED_WITH = a.NAME;
  }
}

i8 MODEL_FUN_INFO::MFT_FIND(std::string_view name) const {
  for (i8 i = 1; i <= NARGS; ++i) {
    if (text_eq(arg(i).NAME, name)) return i;
  }
  return 0;
}

void MODEL_FUN_INFO::MFT_VALIDATE(ERROR_HANDLER& eh, std::string_view part, bool in_function, bool in_interaction,
                                  std::string_view lead) const {
  const std::string ld(lead);
  // These texts begin with a blank, so lead must not end in one; in MAT_VALIDATE the lead brings
  // its own separator.
  const auto error = [&](const std::string& text) { EHT_ADD_MESSAGE(eh, {.message = ld + text, .ecode = ehc_invalid_syntax}); };
  if (is_blank(NAME)) {
    error(" is not a recognised model function");
    return;
  }
  // With WHERE empty, only "response" gets in here, and the loop then finds nothing that allows
  // it: "lin" is refused there but accepted in "fixed". "vm", listing just "random", is refused in
  // "fixed".
  if (WHERE.SAT_SIZE() > 0 || text_eq(part, "response")) {
    bool allowed = false;
    for (i8 i = 1; i <= WHERE.SAT_SIZE(); ++i) allowed = allowed || text_eq(WHERE.text(i), part);
    if (!allowed) error(" is not valid in the " + MODEL_PART_NAME(part) + " part of the model");
  }
  if (!IN_FUN && in_function) error(" can not be used as an argument to a function call");
  if (!IN_INTER && in_interaction) error(" can not be used as part of an interaction");
}

void MODEL_FUN_INFO::MFT_DUMP(std::string_view title) const {
  pp_section_marker(title);
  pp_dump_string_scalar("NAME", NAME, 1);
  if (ARGS_ALLOCATED) {
    pp_dump_integer_i8b_scalar("NARGS", NARGS, 1);
    pp_dump_integer_i8b_scalar("NARGS_REQUIRED", NARGS_REQUIRED, 1);
    for (i8 i = 1; i <= NARGS; ++i) arg(i).MAT_DUMP("Argument " + std::to_string(i), 1);
  } else {
    pp_dump_string_scalar("NARGS", "0 (ARGS is not allocated)", 1);
  }
  pp_dump_string_elements("WHERE", pp_elements_of(WHERE), {.indent = 1});
  pp_dump_logical_scalar("IN_FUN", IN_FUN, 1);
  pp_dump_logical_scalar("IN_INTER", IN_INTER, 1);
  pp_section_marker(title, {.closing = true});
}

std::string MODEL_PART_NAME(std::string_view part) {
  if (is_model_part_name(trim_view(part))) return trim(part);
  // Keeps the odd text visible in the message: "abc" gives "<UNKNOWN:abc>".
  return "<UNKNOWN:" + trim(part) + ">";
}

}  // namespace miv
