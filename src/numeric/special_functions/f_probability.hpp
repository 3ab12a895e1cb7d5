// The lower-tail probability of the F distribution.
// Holds F_PROBABILITY.
#pragma once

#include "core/base/kinds.hpp"

namespace miv {

// P(X <= F) for X following the F distribution with DF1 and DF2 (real)
// degrees of freedom: the regularised incomplete beta function
// I_x(DF1/2, DF2/2) at x = DF1 F / (DF2 + DF1 F).
//   * NaN in any argument, or DF1 <= 0 or DF2 <= 0: 1.0.
//   * F <= 0 with valid degrees of freedom: 0.0, the true lower tail.
// Never reports and never fails; far in the tails the result is exactly 0
// or 1.  Keeps no state.
wp F_PROBABILITY(wp F, wp DF1, wp DF2);

}  // namespace miv
