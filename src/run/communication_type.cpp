/*
 * Sets up the words and symbols in which a job is written and carries the engine's monitor texts
 * out to the host. One switch, sa_like, picks between two sets of settings, after which a callback
 * can be registered. A monitor text then takes one of two routes by its interface kind: to the
 * callback, whose returned code can become an entry in the error handler, or as a line to an
 * output unit. The callback pointer and OUTPUT_TO_FILE decide which routes are open.
 */
#include "run/communication_type.hpp"

#include <cstdint>
#include <limits>

#include "core/base/ftext.hpp"
#include "core/debug/debug_dumps.hpp"
#include "core/debug/debug_utilities.hpp"
#include "core/fileio/units.hpp"
#include "core/text/c_strings.hpp"

namespace miv {

namespace {

// Interface kinds under which a monitor text leaves the engine.
constexpr i8 interface_stand_alone = 1;
constexpr i8 interface_api = 2;

}  // namespace

// Has to run before CT_REGISTER_FUNCTION, because a callback registered earlier is lost with the
// old contents.
void CT_INITIALISE(COMMUNICATION& ct, bool sa_like) {
  ct = COMMUNICATION{};
  ct.OUTPUT_TO_FILE = sa_like;
  ct.SA_LIKE = sa_like;
  ct.VARIABLE_NAME_TRAIT = sa_like ? "Trait" : "trait";
  ct.VARIABLE_NAME_MU = "mu";
  ct.VARIABLE_NAME_MV = "mv";
  ct.VARIABLE_NAME_UNITS = "units";
  // The stand-alone syntax allows a closing parenthesis inside a name.
  ct.VARIABLE_NAME_INVALID_SYMBOLS = sa_like ? ".*:/!#$|(" : ".*:/!#$|()";
  // The same model reads "a b a.b" with the switch on and "a+b+a:b" with it off.
  ct.ADD_TERM_SYMBOL = sa_like ? " " : "+";
  ct.INTERACTION_SYMBOL = sa_like ? "." : ":";
  ct.DROP_TERM_SYMBOL = "-";
  ct.FACTORIAL_SYMBOL = "*";
  ct.NESTED_SYMBOL = "/";
  ct.LEVEL_SEP_SYMBOL = "_";
  ct.FUN_ARG_SEP = ",";
  ct.FUN_OPEN_BRACE = "(";
  ct.FUN_CLOSE_BRACE = ")";
  ct.VEC_VAL_SEP = ",";
  ct.VEC_OPEN_BRACE = "[";
  ct.VEC_CLOSE_BRACE = "]";
  ct.LINK_FUN_NAME = "str";
  ct.VAR_SEP_SYMBOL = "!";
  ct.MONFN = nullptr;
}

void CT_REGISTER_FUNCTION(COMMUNICATION& ct, ERROR_HANDLER& eh, MONITOR_FUNCTION_PTR function,
                          std::string_view name) {
  MIV_ROUTINE(eh, "CT_REGISTER_FUNCTION");
  if (text_eq(name, CT_MONITOR_FUNCTION_NAME)) {
    ct.MONFN = function;
    return;
  }
  EHT_ADD_MESSAGE(eh, {.message = trim(name) + " is an unknown function type", .ecode = ehc_invalid_syntax});
}

bool CT_MONITOR_IS_ACTIVE(const COMMUNICATION& ct, std::optional<i8> message_kind,
                          std::optional<i8> interface_kind) {
  // A callback counts whatever the interface kind, so true does not promise delivery: under
  // interface 1 CT_MONITOR_FUNCTION still needs OUTPUT_TO_FILE.
  if (ct.MONFN != nullptr) return true;
  // Both optionals are tested before they are read, so a call that leaves either kind out gets
  // false.
  return message_kind && interface_kind && *message_kind == CT_MESSAGE_TO_UNIT &&
         *interface_kind == interface_stand_alone && ct.OUTPUT_TO_FILE;
}

void CT_MONITOR_FUNCTION(COMMUNICATION& ct, ERROR_HANDLER& eh, i8 /*message_kind*/, i8 interface_kind,
                         std::string_view text, const CT_MONITOR_ARGS& args) {
  MIV_ROUTINE(eh, "CT_MONITOR_FUNCTION");
  bool sent = false;
  // With a callback registered, interface 1 still goes to the unit branch; interface 2 without a
  // callback matches neither branch.
  if (ct.MONFN != nullptr && interface_kind == interface_api) {
    const std::string c_text = STRING_TO_C_CHARS(eh, text);
    // Tested after the conversion, so a terminating error raised there also keeps the text from
    // the host.
    if (!eh.terminate) {
      // The length travels as a 32-bit value: a text that does not fit is
      // refused rather than handed over with a wrong length.
      if (c_text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        EHT_ADD_MESSAGE(eh, {.message = "monitor text too long to pass to the host",
                             .etype = ETYPE_INTERNAL,
                             .iv = static_cast<i8>(c_text.size())});
      } else {
        // Starts at 0 so that a callback that does not write its code lets the run go on.
        std::int32_t monitor_code = 0;
        ct.MONFN(&monitor_code, c_text.c_str(), static_cast<std::int32_t>(c_text.size()));
        // Set before the code is looked at: a text answered with an abort or finish request still
        // counts as delivered.
        sent = true;
        if (monitor_code > 0) {
          EHT_ADD_MESSAGE(eh, {.ecode = ehc_user_abort, .iv = monitor_code});
        } else if (monitor_code < 0) {
          EHT_ADD_MESSAGE(eh, {.ecode = ehc_user_finish, .iv = monitor_code});
        }
      }
    }
  } else if (ct.OUTPUT_TO_FILE && !is_blank(text) && interface_kind == interface_stand_alone) {
    UNIT_WRITE(args.unit.value_or(PP_DEFAULT_UNIT), text);
    sent = true;
  }
  // Reached on the refused and dropped paths too, so a caller that passes a pointer gets false
  // there rather than an old value.
  if (args.sent != nullptr) *args.sent = sent;
}

void CT_DUMP(const COMMUNICATION& ct, std::string_view title, std::optional<i8> indent) {
  // An indent of 2 puts the values at 3; no indent stays no indent instead of becoming 1.
  const std::optional<i8> inner = indent ? std::optional<i8>(*indent + 1) : std::nullopt;
  pp_section_marker(title, {.dots = true, .indent = indent});
  pp_dump_logical_scalar("OUTPUT_TO_FILE", ct.OUTPUT_TO_FILE, inner);
  pp_dump_logical_scalar("SA_LIKE", ct.SA_LIKE, inner);
  // Holds addresses, so the texts are read in place, and the row order is the print order. A new
  // text field of COMMUNICATION appears in the dump only once it has a row here.
  const std::pair<const char*, const std::string*> texts[] = {
      {"VARIABLE_NAME_TRAIT", &ct.VARIABLE_NAME_TRAIT},
      {"VARIABLE_NAME_MU", &ct.VARIABLE_NAME_MU},
      {"VARIABLE_NAME_MV", &ct.VARIABLE_NAME_MV},
      {"VARIABLE_NAME_UNITS", &ct.VARIABLE_NAME_UNITS},
      {"VARIABLE_NAME_INVALID_SYMBOLS", &ct.VARIABLE_NAME_INVALID_SYMBOLS},
      {"ADD_TERM_SYMBOL", &ct.ADD_TERM_SYMBOL},
      {"INTERACTION_SYMBOL", &ct.INTERACTION_SYMBOL},
      {"DROP_TERM_SYMBOL", &ct.DROP_TERM_SYMBOL},
      {"FACTORIAL_SYMBOL", &ct.FACTORIAL_SYMBOL},
      {"NESTED_SYMBOL", &ct.NESTED_SYMBOL},
      {"LEVEL_SEP_SYMBOL", &ct.LEVEL_SEP_SYMBOL},
      {"FUN_ARG_SEP", &ct.FUN_ARG_SEP},
      {"FUN_OPEN_BRACE", &ct.FUN_OPEN_BRACE},
      {"FUN_CLOSE_BRACE", &ct.FUN_CLOSE_BRACE},
      {"VEC_VAL_SEP", &ct.VEC_VAL_SEP},
      {"VEC_OPEN_BRACE", &ct.VEC_OPEN_BRACE},
      {"VEC_CLOSE_BRACE", &ct.VEC_CLOSE_BRACE},
      {"LINK_FUN_NAME", &ct.LINK_FUN_NAME},
      {"VAR_SEP_SYMBOL", &ct.VAR_SEP_SYMBOL},
  };
  for (const auto& [name, value] : texts) pp_dump_string_scalar(name, *value, inner);
  pp_dump_logical_scalar("MONFN associated", ct.MONFN != nullptr, inner);
  pp_section_marker(title, {.dots = true, .closing = true, .indent = indent});
}

}  // namespace miv
