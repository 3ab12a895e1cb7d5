// Sum of a Chebyshev series by Clenshaw's recurrence, and the digamma
// function near its positive root.
// Holds CHEBYSHEV_SERIES, DIGAMMA_NEAR_ROOT.
#pragma once

#include <span>

#include "core/base/kinds.hpp"

namespace miv {

// c(1)/2 + sum over k = 2 ... n of c(k) T(k-1)(x), T(j) the Chebyshev
// polynomial of the first kind of degree j, from the first n coefficients of
// c (n <= c.size()).  A quiet NaN for n < 1.  There is no check that x lies
// in [-1, 1].  Keeps no state.
wp CHEBYSHEV_SERIES(wp x, std::span<const wp> c, i8 n);

// The digamma function near its positive root x0 = 1.46163214496836...,
// where a Chebyshev form loses relative accuracy: z P(z) with z = x - x0
// (x0 subtracted in four parts, so z keeps its digits) and P the first 20
// Taylor coefficients of psi about x0, summed by Horner's rule.  Meant for
// |x - x0| <= 0.02.  Keeps no state.
wp DIGAMMA_NEAR_ROOT(wp x);

}  // namespace miv
