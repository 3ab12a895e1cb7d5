// The description of one model function and of its arguments: where a call
// may stand, its arguments in positional order with their types, shapes,
// defaults and partners, and the two validators that judge one use of the
// function and one supplied argument value.  The catalogue
// (GET_MODEL_FUNCTION_INFO) fills a fresh description for every function
// call of a job; nothing is kept between calls.
// Holds MODEL_PART_NAME.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/containers/string_array_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

struct COMMUNICATION;

// Optional values of MAT_SET, in the routine's order.
struct MAT_SET_ARGS {
  std::optional<i8> ndim;                      // [0] 0 scalar, 1 vector
  std::optional<i8> type;                      // [0] output type code; 0 checks nothing
  std::optional<std::vector<wp>> rval;         // real defaults
  std::optional<std::vector<i8>> ival;         // integer defaults
  std::optional<std::vector<bool>> lval;       // logical defaults
  const STRING_ARRAY* sval = nullptr;          // default texts
  std::optional<std::string> svalue;           // one default text, after sval
  std::optional<bool> required;                // [true]
  std::optional<std::string> paired_with;      // the partner argument's name
  std::optional<bool> drop_from_facname;       // [false]
};

struct MODEL_ARG_INFO {
  std::string NAME;
  i8 TYPE = 0;
  i8 NDIM = 0;
  std::vector<wp> RVAL;
  std::vector<i8> IVAL;
  std::vector<bool> LVAL;
  STRING_ARRAY SVAL;
  bool HAS_DEFAULT = false;  // a default of the argument's own TYPE was given
  bool REQUIRED = false;
  std::string PAIRED_WITH;
  i8 PAIR_POSITION = 0;
  bool DROP_FROM_FACNAME = false;

  // Describes the argument afresh.  The defaults are stored whatever the
  // type; HAS_DEFAULT tells whether one of the argument's own type came.
  void MAT_SET(ERROR_HANDLER& eh, std::string_view name, const MAT_SET_ARGS& a = {});
  void MAT_DUMP(std::string_view title, std::optional<i8> indent = std::nullopt) const;
  // Checks a supplied value (an object is read through its "value"; a
  // formula {"terms"} counts as a string).  TYPE 0 checks nothing.  Errors
  // (code ehc_invalid_syntax), each after `lead`:
  //   "expected <an integer scalar | a vector of reals ...> for argument "<NAME>""
  //   "an invalid variable name was supplied for argument "<NAME>"" (a single
  //     string that is no valid name is refused, one that is a name passes;
  //     a string element of a vector is always refused)
  //   "an invalid formula was supplied for argument "<NAME>""
  // and the internal "triggered an unexpected value for ndim, NDIM = <n>".
  void MAT_VALIDATE(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR value,
                    std::string_view lead) const;
};

struct MODEL_FUN_INFO {
  std::string NAME;        // empty: no such function
  i8 NARGS = 0;
  i8 NARGS_REQUIRED = 0;
  STRING_ARRAY WHERE;      // model parts allowed; empty: every part but "response"
  bool IN_FUN = false;     // may stand as an argument of another call
  bool IN_INTER = false;   // may stand inside an interaction
  std::vector<MODEL_ARG_INFO> ARGS;
  bool ARGS_ALLOCATED = false;

  // A fresh description of `nargs` arguments; on an allocation failure the
  // error ehc_alloc_fail (size nargs) and the description stays empty.
  void MFT_SET(ERROR_HANDLER& eh, std::string_view name, i8 nargs);
  // No function: empty NAME, no arguments, WHERE empty, IN_FUN and IN_INTER true.
  void MFT_RESET();
  void MFT_DUMP(std::string_view title) const;
  // Counts the required arguments and pairs partners both ways.  Internal
  // messages: "could not find argument <name>" and "<name> is already paired
  // to  <old partner>" (the partner then ends paired to the later argument).
  void MFT_FINALISE(ERROR_HANDLER& eh);
  // 1-based position of the argument of that name; 0 when none.
  i8 MFT_FIND(std::string_view name) const;
  // Judges one use of the function; errors (code ehc_invalid_syntax) after
  // `lead`: " is not a recognised model function" (and nothing else), then,
  // independently, " is not valid in the <part> part of the model", " can
  // not be used as an argument to a function call", " can not be used as
  // part of an interaction".
  void MFT_VALIDATE(ERROR_HANDLER& eh, std::string_view part, bool in_function, bool in_interaction,
                    std::string_view lead) const;

  MODEL_ARG_INFO& arg(i8 i) { return ARGS[static_cast<std::size_t>(i - 1)]; }
  const MODEL_ARG_INFO& arg(i8 i) const { return ARGS[static_cast<std::size_t>(i - 1)]; }
};

// The five model parts give themselves; any other text "<UNKNOWN:text>".
std::string MODEL_PART_NAME(std::string_view part);

}  // namespace miv
