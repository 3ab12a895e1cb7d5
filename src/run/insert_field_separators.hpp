// A blank-aligned line of a text output file rewritten as a delimited line.
#pragma once

#include <string>
#include <string_view>

#include "core/base/kinds.hpp"

namespace miv {

// Rewrites the first L characters of the line in place as a delimited row.
// `separator` is the 4-character separator of an output form as OPENTXTCSV
// returns it (shorter texts count as blank-padded): character 1 separates the
// fields, characters 3 and 4 end the row.
//
// Each word (a run of non-blank characters) is moved left to the next free
// place and followed by character 1; the walk stops after the word whose
// ending blank lies at L or later, or after which only blanks follow.  The
// characters 3 and 4 then overwrite the separator after the last word, and
// the rest of the first L characters becomes blank.  A line shorter than L
// is first padded with blanks; characters beyond L are left as they are, and
// nothing is written beyond L (a row ending that would not fit is cut).  A
// blank line stays blank.
void INSERT_FIELD_SEPARATORS(std::string& line, i8 L, std::string_view separator);

}  // namespace miv
