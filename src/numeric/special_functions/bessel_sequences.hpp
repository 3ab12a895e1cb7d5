// Modified Bessel functions of a run of consecutive orders alpha, alpha + 1,
// ..., alpha + nb - 1 at one argument: K by series, rational approximations
// and backward recurrences followed by forward recurrence in the order; I by
// Miller's backward recurrence started where Olver's forward sequence shows
// enough significance, normalised by a sum identity.
//
// Both are pure and report nothing: the result code ncalc is their only
// signal.  ize is 1 for the functions as they are, 2 for the exponentially
// scaled ones (K e^x, I e^-x).  Position k (from 0) of the result receives the
// function of order alpha + k.
// Holds BESSEL_K_SEQUENCE, BESSEL_I_SEQUENCE.
#pragma once

#include <span>

#include "core/base/kinds.hpp"

namespace miv {

// K of orders alpha ... alpha + nb - 1 at x into bk[0 .. nb-1].  ncalc:
//   nb                 all values correct;
//   min(nb, 0) - 2     an argument out of range (nb < 1, alpha outside [0, 1),
//                      ize not 1 or 2, x <= 0, or x > 705.342 unscaled); bk
//                      untouched;
//   -1                 overflow before the count of good values was settled;
//   1 ... nb - 1       the first ncalc positions are values, the later ones
//                      ratios K(order k) / K(order k - 1) whose products
//                      would overflow.
void BESSEL_K_SEQUENCE(wp x, wp alpha, i8 nb, i8 ize, std::span<wp> bk, i8& ncalc);

// I of orders alpha ... alpha + nb - 1 at x into b[0 .. nb-1].  ncalc:
//   nb                 all values to full accuracy;
//   min(nb, 0) - 1     an argument out of range (nb < 1, x < 0, alpha outside
//                      [0, 1), or not (ize 1 and x <= 88, or ize 2 and
//                      x <= 1e4)); b untouched;
//   0 ... nb - 1       only the first ncalc positions are accurate, the later
//                      ones lost accuracy or underflowed to 0.
// The limits are those of a format with a range of about 1e38.
void BESSEL_I_SEQUENCE(wp x, wp alpha, i8 nb, i8 ize, std::span<wp> b, i8& ncalc);

}  // namespace miv
