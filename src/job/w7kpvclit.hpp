// Value lists of statements of the job language: the coefficients of a
// selection index or a contrast, the levels of a subset or a grouping, the
// points of a covariate.
#pragma once

#include <span>
#include <string>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Reads the list that begins at the first non-blank column after `position`
// of `text` into values[0 ...], and sets n to the number stored.  The room
// is values.size(): one value more sets `error` and ends the list, nothing
// written past the room.  Numbers are read by MI_ININTR (a missing value is
// stored as -1e-37); blanks, commas and other signs below "@" are passed
// over.  The list ends at a "!" or a letter (`position` then on the column
// before it), or at a blank with only blanks after it (`position` on that
// blank); a text blank after `position` gives n = 0 and leaves `position`.
// With `step_flag` a range takes its step from the last two values.
//
// This build reads plain numbers: ranges (":" and "..."), repeat counts "*",
// divisors "/", brace groups, brackets, value files in quotes and forced
// lists ("FORCE") record the terminating "... is not available in this
// build".
void W7KPVCLIT(ERROR_HANDLER& eh, std::string& text, i8& position, std::span<wp> values, i8& n, bool step_flag,
               bool& error);

}  // namespace miv
