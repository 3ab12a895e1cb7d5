// The code column and the change columns of the variance-parameter table, and
// the display of how the factors of an extended factor-analytic structure
// share out each level's variance.
// Holds FORMAT_COMPONENT_CODE_AND_CHANGE, PRINT_XFA_VARIANCE_PARTITION.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"

namespace miv {

// The code text and the change of one variance parameter.
//   flag     set to -1 when the code text is "?" (code 2, code 1 with weight
//            0, codes from 8 ending in 1) and for codes above 4; otherwise
//            left as the caller set it.
//   code     becomes the letter of min(b, 7) (b <= 0: ".") followed by three
//            blanks, with "?" in place of "Z".
//   change   w * (x - x0), times the multiplier when kind is absent or 2, for
//            w > 0; (x - x0) / x0 for w <= 0 (0 when |x0| <= 1e-10).
//   percent  the change times 100 truncated toward zero; 999 from |change| >= 10.
//   changed  goes up by one unless the percentage is 0.
void FORMAT_COMPONENT_CODE_AND_CHANGE(i8& flag, std::string& code, wp& change, i8& percent, i8 b, wp w, wp x,
                                      wp x0, wp multiplier, std::optional<i8> kind, i8& changed);

// Writes to the unit, for an extended factor-analytic structure of dimension
// d with k factors, one line per level i = 1..m (m = d - k): the total
// variance T (psi plus the squared loadings of the first min(k, 10) factors),
// the share the factors explain, psi and the loadings, with a 51-character
// bar marking the cumulative share of each factor ('1' .. ':'); then a line
// of the averages.  `block` holds the m x (k + 1) parameter matrix column by
// column: the specific variances, then the loadings of each factor.  `name`
// is the structure's name, shown in 24 columns.
void PRINT_XFA_VARIANCE_PARTITION(std::span<const wp> block, i8 d, i8 k, i4 unit, std::string_view name);

}  // namespace miv
