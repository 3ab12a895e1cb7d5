// The columns of orthogonal-polynomial (`pol`) and Legendre-polynomial (`leg`)
// terms at the design points of their covariate.
//
// Both work on the term's basis array B (1-based positions below): B(1 ... np)
// are the design points in increasing order, and column c (1-based) of the term
// holds its value at design point j in B(np * c + j).  The `pol` columns also
// use two work vectors of np reals after the columns.  A degree g < 0 asks for
// the columns without the constant one.
//
// The column routines are steps of the spline set-up of a term and record
// their one message (a basis array too small) under its routine name.
// Holds ORTHOGONAL_POLYNOMIAL_STEP, POL_BASIS_COLUMNS, LEG_BASIS_COLUMNS.
#pragma once

#include <span>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Status of ORTHOGONAL_POLYNOMIAL_STEP.
inline constexpr i8 OPS_OK = 0;
inline constexpr i8 OPS_REPEATED_POINT = 2;  // degree 0: two points are equal
inline constexpr i8 OPS_NULL_NORM = 3;       // the new polynomial vanishes on the points

// One degree k of a polynomial basis orthonormal over the n points x, by the
// three-term recurrence, with p the current and q the previous vector (n
// entries each) and m the mean of the points:
//   k <= 0  p = q = 1/sqrt(n); status 2 when two of the x are equal.
//   k = 1   m = mean of x; p = x - m, normalised.
//   k >= 2  r = (x - m - alpha) p - beta q with alpha = sum (x - m) p^2 and
//           beta = sum (x - m) p q; q takes the old p and p takes r, which is
//           normalised when its sum of squares exceeds 1e-6 as a 32-bit real
//           (9.999999974752427e-7), else left as it is with status 3.
// A vector that cannot be normalised (n < 1, or the points all equal at k = 1)
// is left unnormalised with status 3; with n < 1 at k = 1, m is not a number.
void ORTHOGONAL_POLYNOMIAL_STEP(i8 k, std::span<const wp> x, std::span<wp> p, std::span<wp> q, i8 n, wp& m,
                                i8& status);

// The `pol` columns over the np design points, of which the data points are
// those at the given positions (1-based, increasing; nd of them): column 1 is
// 1.0; columns 2 ... nc (nc = min(|g| + 1, nd)) the polynomials of degree
// 1 ... nc - 1 orthonormal over the data points (equal weight for each),
// evaluated at every design point, each divided by the magnitude of its
// value at the smallest data point.  Prediction points thus never change
// the columns at the data.  With g < 0 the polynomials are written one
// column earlier, over the constant one, and nc is one less.  B must hold
// np * (nc + 3) values (an internal error, terminating, when it does not).
// Returns nc.
i8 POL_BASIS_COLUMNS(ERROR_HANDLER& eh, std::span<wp> B, i8 np, std::span<const i8> data_points, i8 g);

// The `leg` columns: with t = 2 (x - x_1) / (x_nd - x_1) - 1 over the range
// of the data points (positions as for `pol`), column k - k0 + 1 holds
// P_k(t) sqrt(k + 1/2), the Legendre polynomials of degree
// k = k0 ... min(|g| + 1, nd) - 1 scaled to unit norm on [-1, 1]; k0 is 1 for
// g < 0, else 0.  B must hold np * (nc + 1) values (an internal error,
// terminating, when it does not).  Returns nc, the number of columns written.
i8 LEG_BASIS_COLUMNS(ERROR_HANDLER& eh, std::span<wp> B, i8 np, std::span<const i8> data_points, i8 g);

}  // namespace miv
