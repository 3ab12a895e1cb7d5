// VCC constraint statements: variance parameters, named by their numbers or
// by the model terms they belong to, held in fixed ratios to one another.
// Holds PARAMETER_TERM_LABELS, AIVCC.
#pragma once

#include <string>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "model/parameters/variance_parameter_state.hpp"

namespace miv {

// The label position (into FACTOR) of the term that owns each parameter
// 1 ... NGAMMA: the term's own scale parameter (TYFACT 1 ... 10000) or a
// parameter of the structures its link names (TYFACT > 10000: n * 10000 plus
// the first of its n structures); 0 for a parameter no term owns.
std::vector<i8> PARAMETER_TERM_LABELS(const VARIANCE_PARAMETER_STATE& s);

// Reads one statement (followed by 20 blanks) and applies it to RP_GN
// (GSAME), RP_SCALE (GVCM) and GAMMAS.  Qualifiers "!DO n" (or "!BL n"), the
// number of groups, and "!OF n" (or "!of n"), the offset added to parameter
// numbers from this statement on (`vcc_offset`, kept between statements;
// Notice "VCC parameter numbers adjusted <n> positions").  Terms are
// separated by blanks, commas or plus signs: an optional "-", a parameter
// number or a term name (the highest parameter of that term), then ":end"
// (the end of a range, not shifted) and "*coefficient" in any order.  Each
// group links its parameters to the lowest of them (the anchor, scale 1),
// scale = coefficient / the anchor's coefficient, value = scale * the
// anchor's value; every term advances by one parameter from group to group
// while the first term's number is below its range end.  Errors, each but
// the first terminating and followed by the list of the parameters that can
// be constrained:
//   "VCC OFFSET too large!"                      (reading goes on)
//   "constraint term <name> is not in the model"
//   "<p> is invalid as the number of a variance parameter to be constrained"
//   "in Variance Parameter Constraint, parameter <p> is undefined"
//   "in Variance Parameter Constraint for parameter <p> [<value>] and
//    coefficient <c>, it is already linked to parameter <g> with
//    coefficient<scale>"
// `status` is 1 (no message) when the statement holds more terms than there
// are parameters or a term cannot be read as one.  With OUTPUT_TO_FILE each
// group is echoed on the .res listing (" Parameter Constraint: " and, per
// term, its number, coefficient and value, three terms a line).  Groups made
// before a failure stay linked.
void AIVCC(ERROR_HANDLER& eh, std::string& statement, i8& vcc_offset, VARIANCE_PARAMETER_STATE& s, i4& status);

}  // namespace miv
