// Sum of a Chebyshev series by Clenshaw's recurrence.
#pragma once

#include <span>

#include "core/base/kinds.hpp"

namespace miv {

// c(1)/2 + sum over k = 2 ... n of c(k) T(k-1)(x), T(j) the Chebyshev
// polynomial of the first kind of degree j, from the first n coefficients of
// c (n <= c.size()).  A quiet NaN for n < 1.  There is no check that x lies
// in [-1, 1].  Keeps no state.
wp CHEBYSHEV_SERIES(wp x, std::span<const wp> c, i8 n);

}  // namespace miv
