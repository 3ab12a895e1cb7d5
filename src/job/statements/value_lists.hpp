// Value lists of statements of the job language: the coefficients of a
// selection index or a contrast, the levels of a subset or a grouping, the
// points of a covariate.
// Holds W7KPVCLIT.
#pragma once

#include <span>
#include <string>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Reads the list that begins at the first non-blank column after `position`
// of `text` into values[0 ...], and sets n to the number stored (at most
// values.size(), the room C).  Numbers are read by MI_ININTR (a missing
// value is stored as -1e-37).  The list may hold
//   ranges "a : b" (or "a ... b"): the step is 1.0 after one value; with
//     `step_flag` (or once a number with a point was read) the difference
//     of the last two values; a step pointing away from b is turned round
//     (with a warning when 2 to 49 values stand before it); values are
//     appended until the next comes within 0.99 of a step of b;
//   "v / d": v divided by d;  "k * v": k copies of v (k below 1 drops
//     the count and -k further values before it);
//   "{ ... } / f" or "{ ... } * f": the group's values divided or multiplied;
//   at its start a file name in quotes, optionally followed by ",n" (the
//     n-th field of each line) or ",*" (every number of each line).
// A final word "FORCE" is blanked and forces the list; "..." is rewritten as
// "  :".  The list ends at a "!" or a letter (`position` then on the column
// before it), at a blank with only blanks after it (`position` on that
// blank), or on the closing quote of a value file.  Malformed lists set
// `error` without a message (the caller reports them); nothing is ever
// written past the room.
void W7KPVCLIT(ERROR_HANDLER& eh, std::string& text, i8& position, std::span<wp> values, i8& n, bool step_flag,
               bool& error);

}  // namespace miv
