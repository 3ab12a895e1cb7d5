// The model-term reader of the statement syntax: the factor entry that the
// term written at a column of a statement names.
#pragma once

#include <string>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "job/statement_model.hpp"

namespace miv {

// Modes of MI_PICKDS.
inline constexpr i8 MI_PICKDS_MODEL_LINE = -1;    // a term of a model line
inline constexpr i8 MI_PICKDS_KNOWN_FACTOR = 0;   // only names of existing entries
inline constexpr i8 MI_PICKDS_QUALIFIER = 4;      // the value of a qualifier

// Reads the term that begins at column `position` of `line` (after blanks,
// "+" signs, which become blanks, and "-" signs, which negate the result; a
// "~" or a blank rest ends the reading with result 0).  The term runs to the
// next blank (a comma before it or a "~" ends it earlier) and may have at
// most 48 characters, else the terminating error
//   model term name "<term>" is too long
// A term that is the name of an entry of the factor list gives that entry
// (times the sign), with `position` on its last column.  A name that is no
// entry is, in known-factor mode, the terminating error
//   <term> not successfully parsed                  (integer value 1)
// and in the other modes the warning "Variable <term> not yet defined" (none
// for a term beginning "HS") with `not_a_term` set to 1, the result 0 and
// `position` on the term's first column.
//
// This build reads plain names only: a number in place of a term, a term
// with brackets, a full stop or a slash, an abbreviated name and the names
// that make entries of their own (units, the trait and mu names, mv, Zero,
// ma1) record the terminating "... is not available in this build".
// `real_numbers` (numbers with a point or an exponent) then plays no part.
void MI_PICKDS(ERROR_HANDLER& eh, STATEMENT_MODEL& m, std::string& line, i8& result, i8& position, i8 mode,
               bool real_numbers, i8& not_a_term);

}  // namespace miv
