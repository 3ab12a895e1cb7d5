// Matching the arguments of a model-function call against the function's
// description, and bringing them into their standard form; the arguments of
// a family description.
// Holds API_HANDLE_FUNCTION_ARGUMENTS, API_HANDLE_FAMILY_ARGUMENTS, NA_TO_NO_VALUE_SUPPLIED,
//   L_ADD_ARGUMENT_DEFAULT, L_MARK_ARGUMENT_NOT_SUPPLIED.
#pragma once

#include <string_view>

#include "core/errors/error_handler_type.hpp"
#include "job/model_functions/model_function_info.hpp"
#include "json/json_core.hpp"

namespace miv {

struct COMMUNICATION;

// Matches the "arguments" of fnode with `info` and rewrites them:
//   arguments in catalogue order (rebuilt only when some were named; not
//   padded beyond the last one supplied), a gap as {"name", "value":
//   "NoValueSupplied", "supplied": false} (for "uni" the default when there
//   is one), "NA" values as "NoValueSupplied";
//   arguments with DROP_FROM_FACNAME carry "drop_from_facname": true (a bare
//   positional value is first put into its named form {"name", "value"});
//   a supplied pair stands as one fac call in the first partner's place;
//   a supplied "init" becomes {"term_name"|"function": first argument,
//   "values": init} in first place.
// Messages (after `lead`, code ehc_invalid_syntax): "<name> is not a valid
// argument name", "<name> was supplied as both a positional and named
// argument", "a duplicate value for <name> was supplied", "all positional
// arguments must preceed all named arguments" (ends the routine), "<n>
// arguments were supplied, but at most <m> where expected" (ends the scan),
// "argument <NAME> is required", and those of MAT_VALIDATE.  Nothing is
// rewritten after a message.  args_out receives the argument array as it
// stands at the end (null when there is none).
void API_HANDLE_FUNCTION_ARGUMENTS(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json,
                                   std::string_view function_name, JPTR fnode, const MODEL_FUN_INFO& info,
                                   std::string_view lead, JPTR& args_out);

// Every argument of a family node must be named; each becomes a member of
// the node under its name, and "arguments" goes.  A positional argument is the
// internal message "was expecting only named arguments in a family
// description".
void API_HANDLE_FAMILY_ARGUMENTS(ERROR_HANDLER& eh, JSON_CORE& json, JPTR family);

// The string "NA" (trailing blanks aside) becomes "NoValueSupplied" in place.
void NA_TO_NO_VALUE_SUPPLIED(JSON_CORE& json, JPTR node);

// The value of a gap in a "uni" call: its default, else the not-supplied marks.
void L_ADD_ARGUMENT_DEFAULT(ERROR_HANDLER& eh, JSON_CORE& json, JPTR target, const MODEL_ARG_INFO& arg,
                            std::string_view function_name, JPTR fnode);

// Adds "value": "NoValueSupplied" and "supplied": false to target.
void L_MARK_ARGUMENT_NOT_SUPPLIED(JSON_CORE& json, JPTR target);

}  // namespace miv
