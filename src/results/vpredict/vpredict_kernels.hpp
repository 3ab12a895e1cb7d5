// Value and first-order variance of functions of the variance-component
// entries of a VPREDICT run.
//
// The entries are v(1..n) (`values`) with the variance matrix S of their
// estimates (`varmat`), a symmetric matrix packed by rows: S(i, j), j <= i,
// at position i(i-1)/2 + j.  A function f with gradient g gets the variance
// g'Sg and the covariance (Sg)_c with entry c (the delta method).  The
// appending routines add row n + 1 of S and entry n + 1 of v without moving
// anything and raise n; the arrays grow geometrically (new elements 0) and
// may be larger than the logical sizes n and n(n+1)/2.
// Values and delta-method variances of functions, ratios and correlations: VCCALC1, VCCALC4, VCCALC5
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// The position of S(i, j) in the packed rows, for either order of i and j
// (1-based).
constexpr i8 VPREDICT_PACKED_POSITION(i8 i, i8 j) noexcept {
  const i8 m = i > j ? i : j;
  const i8 l = i > j ? j : i;
  return m * (m - 1) / 2 + l;
}

// S(i, j) for either order of i and j (1-based).
wp PACKED_ELEMENT(i8 i, i8 j, const fvector<wp>& varmat) noexcept;

// Appends k(n+1) + sum k(i) v(i), i = 1..n: k holds n + 1 coefficients, the
// last a constant that enters the value only.  `row_offset` receives
// n(n+1)/2, the positions before the new row.  With n = 0 the new entry is
// k(1) with variance 0.  On a failed growth nothing but the array sizes
// changes.
void VCCALC1(ERROR_HANDLER& eh, fvector<wp>& values, fvector<wp>& varmat, std::span<const wp> k,
             i8& ncomp, i8& row_offset);

// Appends v(d) v(e) (d may equal e) and returns its standard error: the
// square root of its variance, negative (-sqrt|var|) when the variance is
// negative.  `n` is usually ncomp; d and e lie in 1..n.
void VCCALC4(ERROR_HANDLER& eh, wp& se, fvector<wp>& values, fvector<wp>& varmat, i8& n, i8 d,
             i8 e);

// Copies entry e into slot d: d = n + 1 appends, d <= n overwrites entry d
// and its row and column of S in place.  d > n + 1 or e > n is refused with
// an internal message and changes nothing.
void VCCALC5(ERROR_HANDLER& eh, fvector<wp>& values, fvector<wp>& varmat, i8& ncomp, i8 d, i8 e);

// v(a) / v(b) and its standard error.  0, 0 when an index exceeds n, v(a) is
// 0 or v(b) is not positive; a variance that is not positive is returned in
// place of the standard error.
void VCCALC_RATIO(wp& ratio, wp& se, const fvector<wp>& values, const fvector<wp>& varmat,
                  i8 ncomp, i8 a, i8 b) noexcept;

// v(b) / sqrt(v(a) v(c)) (a, c variances, b their covariance) and its
// standard error.  0, 0 when an index exceeds n or v(a) or v(c) is not
// positive; a variance that is not positive is returned in place of the
// standard error.
void VCCALC_CORRELATION(wp& corr, wp& se, const fvector<wp>& values, const fvector<wp>& varmat,
                        i8 ncomp, i8 a, i8 b, i8 c) noexcept;

}  // namespace miv
