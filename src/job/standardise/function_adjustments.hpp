// Rewrites of the offset, grp, vm and spatial-function calls of a model part
// once their arguments are complete.
// Holds L_ADJUST_OFFSET, L_ADJUST_GRP, L_ADJUST_VM, L_DIST_2_COORD.
#pragma once

#include <string_view>

#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

struct COMMUNICATION;

// offset(x): x becomes the member "offset" of the model's options and the
// call leaves its parent.  A second offset is the error "multiple offsets
// have been supplied in the model, was only expecting one".
void L_ADJUST_OFFSET(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR node, JPTR arguments,
                     JPTR options, std::string_view prefix);

// grp(x): the note that grp is not needed, and the plain term x (node name
// "TEMP", or "term_name" when the call was the "function" member of a
// wrapper) in the call's place; node then designates it.
void L_ADJUST_GRP(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR& node, JPTR arguments,
                  std::string_view prefix);

// vm(f, source, singG, invert, ldet) becomes giv(f, p): p is the position of
// the job's "grm_file" entry {"name": source, "type": "ft_data"} (appended
// when there is none), which receives "nsd" or "psd" (singG ND or PSD),
// "invert" and "ldet" from the arguments that were given (a not-supplied
// argument adds nothing; a positional one is read by its catalogue place);
// those arguments leave the call.  The factor f takes the source's column
// labels as its levels.  The call stores `facname` and is marked
// "already_processed".
void L_ADJUST_VM(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR job, JPTR node,
                 JPTR arguments, std::string_view prefix, std::string_view facname);

// The value of the argument "dist" of a spatial function moves under the
// first argument as "coord" (the first argument is first wrapped as
// {"term_name": x} or {"function": call} when it carries no initial value);
// the call then stores `facname`.  A call without "dist" is left alone.
void L_DIST_2_COORD(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, JPTR arguments, std::string_view facname);

}  // namespace miv
