// Modified Bessel functions of real order, the series of the order
// derivative of I, and the digamma function: what the Matern correlation
// needs to form its values and its derivatives.
//
// None of them reports or stops: each returns a value for every input.  The
// scaling option is 1 for the functions themselves and 2 for the
// exponentially scaled ones (K e^|x|, I e^-|x|).
// Holds BESSEL_K_ANY_ORDER, BESSEL_I_SIGNED_ORDER, BESSEL_ORDER_DERIVATIVE_SERIES, DIGAMMA.
#pragma once

#include <span>

#include "core/base/kinds.hpp"

namespace miv {

// Room a work table of BESSEL_K_ANY_ORDER needs for every order.
inline constexpr i8 BESSEL_WORK_SIZE = 1004;

// K of order |nu| at |x|.  km1 receives K of order |nu| - 1 (for |nu| < 1, K
// of order 1 - |nu|, the same value).  work (at least min(floor|nu|, 1000) + 1
// values) receives K at the orders a + k, k = 0 ... floor|nu| (a = |nu| -
// floor|nu|, the whole part capped at 1000); for |nu| < 1 its single value is
// K of order 1 - |nu|.  Unscaled, beyond |x| = 700 the result is 0; at or
// below |x| = 1e-12 it is 1e300 (standing for infinity); km1 0 in both cases
// and the table untouched.  Orders of 1001 and above give NaN; values that
// overflow the double range give +Inf.
wp BESSEL_K_ANY_ORDER(wp x, wp nu, wp& km1, std::span<wp> work, i8 scaling);

// I of order nu at |x|, negative orders included: I_-n = I_n + (2/pi) sin(n
// pi) K_n, pi taken as 3.141592654 inside the sine.  At or below |x| = 1e-12:
// 1 for |nu| < 1e-10, otherwise 0.  Unscaled beyond |x| = 88 the scaled value
// times e^|x| (+Inf past the double range); orders of 1001 and above, and
// scaled values beyond |x| = 1e4, give NaN.  Allocates nothing; its work
// array is one per thread.
wp BESSEL_I_SIGNED_ORDER(wp x, wp nu, i8 scaling);

// The sum over k = 0 ... min(N, 100) of psi(q + k) / Gamma(q + k) z^k / k!,
// N the integer nearest to 2z + 20 (0 when N < 0).  Where q + k lies within
// 1e-8 of a non-positive integer, psi/Gamma is the mean of its values 1e-5
// either side.
wp BESSEL_ORDER_DERIVATIVE_SERIES(wp z, wp q);

// psi(x), the derivative of ln Gamma(x).  Infinite or NaN at the poles.
wp DIGAMMA(wp x);

}  // namespace miv
