// One numeric value read out of a statement text at a column, with the
// missing-value forms of the statement syntax: "NA", "na", "*" and "." before
// a separator, an empty field between two commas, and minus zero.
// Holds MI_ININTR.
#pragma once

#include <string>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Reads the value at `position` (0 means column 1) of the first `length`
// columns of `text`; columns beyond them read as blanks.  On return `ival`
// and `rval` hold the value (the integer truncated toward zero and held
// within the 8-byte range) or the missing pair 0 and -1e-37.  The position is
// left on the separator (blank or comma) that ended the value, on its last
// character when another character follows it directly, or as the missing
// form leaves it; before a character that cannot start a value it moves back
// one column.  A tab that ends a value becomes a blank.  A text that looks
// like a number but is none is the terminating error "Unable to parse value
// at " + the 11 characters that begin there; its first character is blanked
// and the position left on it.  A number beyond the range of the reals
// (1e400) is the terminating error "value out of range at " + the same 11
// characters, with the missing pair and the position behind it.
void MI_ININTR(ERROR_HANDLER& eh, std::string& text, i8& position, i8& ival, wp& rval, i8 length);

}  // namespace miv
