// A real vector written to a listing unit as numbers, eight a line, or as an
// eight-line character plot of its curve (fitted splines in the .res file).
// A real vector listed as numbers or as a character plot of its curve: PRINT_VALUES_OR_CURVE
#pragma once

#include <span>

#include "core/base/kinds.hpp"

namespace miv {

// mode 0: the values eight a line, in F10.0 .. F10.6 by the largest
// magnitude (G10.2 when it is below 0.0001).  Any other mode: the curve, one
// column per value (every (n div 71 + 1)-th value beyond 70), each value
// marked on the line of its band (' upper half, , lower half), each line
// followed by its band centre in F8.2.  An empty vector writes nothing.
void PRINT_VALUES_OR_CURVE(std::span<const wp> values, i8 n, i4 unit, i8 mode);

}  // namespace miv
