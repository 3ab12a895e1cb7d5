// COMMUNICATION: how the engine talks to its host and reads the text of a job.
//
// It holds the host's monitor callback, through which the fitting driver sends
// its progress texts ("einfo" once before the iterations, "trace" after each
// iteration) and receives the host's abort or finish request, and the symbols
// of model formulae and the reserved variable names that the standardisation
// of a job and the variable-name rules read.
//
// The model object holds one by value and sets it up with CT_INITIALISE and
// the stand-alone-like switch off; the settings do not change afterwards.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/errors/error_handler_type.hpp"
#include "mivern_api.h"

namespace miv {

// The host's monitor callback (see cmiv_monitor_function in mivern_api.h).
using MONITOR_FUNCTION_PTR = cmiv_monitor_function;

// The name under which the monitor callback is registered.
inline constexpr std::string_view CT_MONITOR_FUNCTION_NAME = "MONITOR_FUNCTION";

// Message kinds of the monitor operations.  The kind does not change how a
// text is delivered; kind 1 with interface 1 asks for the write to a unit.
inline constexpr i8 CT_MESSAGE_TO_UNIT = 1;
inline constexpr i8 CT_MESSAGE_TRACE = 2;
inline constexpr i8 CT_MESSAGE_EINFO = 3;

struct COMMUNICATION {
  // Monitor texts go to a unit when no callback takes them (stand-alone runs).
  bool OUTPUT_TO_FILE = false;
  // The stand-alone-like settings are in force.
  bool SA_LIKE = false;
  // Reserved variable names.
  std::string VARIABLE_NAME_TRAIT;
  std::string VARIABLE_NAME_MU;
  std::string VARIABLE_NAME_MV;
  std::string VARIABLE_NAME_UNITS;
  // The characters a variable name may not contain.
  std::string VARIABLE_NAME_INVALID_SYMBOLS;
  // Symbols of model formulae.
  std::string ADD_TERM_SYMBOL;
  std::string INTERACTION_SYMBOL;
  std::string DROP_TERM_SYMBOL;
  std::string FACTORIAL_SYMBOL;
  std::string NESTED_SYMBOL;
  std::string LEVEL_SEP_SYMBOL;
  std::string FUN_ARG_SEP;
  std::string FUN_OPEN_BRACE;
  std::string FUN_CLOSE_BRACE;
  std::string VEC_VAL_SEP;
  std::string VEC_OPEN_BRACE;
  std::string VEC_CLOSE_BRACE;
  // Function name of linked terms in user-facing factor names.
  std::string LINK_FUN_NAME;
  // Variable separator of user-facing factor names.
  std::string VAR_SEP_SYMBOL;
  // The registered monitor callback, or null.
  MONITOR_FUNCTION_PTR MONFN = nullptr;
};

// Every field back to its declared value, then the settings of the switch:
//   off: "trait", "+", ":", invalid symbols ".*:/!#$|()", no output to file;
//   on:  "Trait", " ", ".", invalid symbols ".*:/!#$|(",  output to file.
// The callback is dropped.
void CT_INITIALISE(COMMUNICATION& ct, bool sa_like);

// Registers a host function under a name.  Only "MONITOR_FUNCTION" is known
// (compared exactly, trailing blanks not significant): the function replaces
// any registered before, and a null function removes it.  Any other name is
// the error "<name> is an unknown function type" (terminating) and nothing
// changes.
void CT_REGISTER_FUNCTION(COMMUNICATION& ct, ERROR_HANDLER& eh, MONITOR_FUNCTION_PTR function,
                          std::string_view name);

// True when a callback is registered; otherwise true only when the message
// kind and the interface are both given and both 1 and OUTPUT_TO_FILE is set.
bool CT_MONITOR_IS_ACTIVE(const COMMUNICATION& ct, std::optional<i8> message_kind = std::nullopt,
                          std::optional<i8> interface_kind = std::nullopt);

struct CT_MONITOR_ARGS {
  std::optional<i4> unit;  // [6] unit of the stand-alone write
  bool* sent = nullptr;    // receives whether the text was delivered
};

// Delivers one monitor text.  Under interface 2 with a callback registered the
// callback receives the text without trailing blanks plus one NUL and its
// length counting the NUL, unless the handler is already terminated.  The
// code it sets decides: > 0 records "User sent an abort code, code = <c>",
// which terminates; < 0 records "User sent a finish code, code = <c>", which
// does not; 0 records nothing.  Under interface 1 with OUTPUT_TO_FILE a text
// that is not blank is written as one line to the unit.  Otherwise the text
// is dropped.
void CT_MONITOR_FUNCTION(COMMUNICATION& ct, ERROR_HANDLER& eh, i8 message_kind, i8 interface_kind,
                         std::string_view text, const CT_MONITOR_ARGS& args = {});

// Diagnostic print on standard output between section lines with the title:
// the two switches, every text under its field name and whether a callback is
// registered ("MONFN associated").  With an indent the section lines stand at
// it and the value lines one level deeper; without one everything starts at
// the margin.
void CT_DUMP(const COMMUNICATION& ct, std::string_view title, std::optional<i8> indent = std::nullopt);

}  // namespace miv
