// The Kenward-Roger adjusted covariance of the fixed effects and the Wald F
// statistics formed from an augmented matrix.
//
// Augmented matrix: packed symmetric of order n (lower triangle by rows,
// element (i, j) at offset i(i-1)/2 + j - 1): (1, 1) the scale s, (k, 1) the
// estimate of equation k - 1 (0: the equation takes no part), rows and
// columns 2 ... n the covariance of the estimates in units of the scale.
// Fixed terms are consecutive row blocks, the last fitted term first.
// Kenward-Roger covariance and Wald F: W7KKPA, W7KKAI, W7KKDR, AOTSS
#pragma once

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Arguments of W7KKPA.  Parameters are addressed by number u = 1 ... b-1: W
// (packed symmetric over the parameter numbers, element (u, u') at offset
// (u(u-1)/2 + u' - 1) * W_stride) belongs to parameter u; theta(u) = -1e-37
// (theta[u-1]) keeps parameter u out.  The stack has one derivative column
// per parameter that takes part, in parameter order (as the fit forms it, one
// per position of the AI matrix): the k-th such parameter has the column
// D + (k-1) * L.  The parameter w plays the part of the scale: its term is
// formed from Phi / s and needs no derivative matrix.
struct W7KKPA_ARGS {
  wp* X;             // stack column 0, L values: X0 on entry, Phi Lambda Phi on return
  const wp* D;       // stack columns 1, 2, ...: one per parameter taking part, L values each
  i8 L;              // n(n+1)/2
  i8 b;
  const wp* theta;   // b - 1 values
  const wp* A;       // augmented matrix, rows and columns 2 ... n used
  wp* PhiA;          // out: adjusted covariance, packed of order n, column 1 zero
  i8 n;
  const wp* W;
  i8 W_stride = 1;
  wp s;
  i8 w;
};

// Phi := A with column 1 cleared; X := Phi X0 Phi - sum over u, u' in S of
// W(u, u') Phi D_u Phi D_u' Phi (Phi D_w Phi taken as Phi / s); then
// PhiA(r, c) := Phi(r, c) + 2 X(r, c), c = 2 ... r, on the rows with
// Phi(r, r) > 1e-12, and Phi elsewhere.  Formed by one pair of BLAS-3
// products per parameter, with the W-weighted derivative matrices combined
// first.  An allocation failure (the list: value b - 1) leaves PhiA the
// cleared copy of A and X unchanged.
void W7KKPA(ERROR_HANDLER& eh, const W7KKPA_ARGS& a);

// Incremental Wald F of every handled term: terms t = 1 ... m, m the largest
// count whose sizes sum below n; F(t) := AOTSS of term t for df(t) > 0, then
// the term is absorbed (W7KKDR) unless it is the last.  A is not changed;
// other entries of F are left.  An allocation failure of the copy gives L.
void W7KKAI(ERROR_HANDLER& eh, const wp* A, i8 L, i8 n, wp* F, const i8* df, const i8* size, i8 nterms);

// Wald F of the term in rows first ... first+count-1: b' B^-1 b / s / df over
// the rows with a non-zero estimate, whose number must be df.  0 when the
// scale is not positive, the count differs, the block is singular, or the
// result is not a finite number.
wp AOTSS(ERROR_HANDLER& eh, const wp* A, i8 first, i8 count, i8 df);

// Absorbs rows from ... to of the augmented matrix of order n in place: the
// remaining block becomes the covariance of the model without them and
// column 1 its estimates.  Pivots with an exactly zero diagonal and rows
// with a zero diagonal are skipped; A(v, 1) and A(1, 1) are not changed.
void W7KKDR(ERROR_HANDLER& eh, wp* A, i8 n, i8 from, i8 to);

}  // namespace miv
