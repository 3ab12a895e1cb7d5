// Fitted margins of a two-way table of predicted values.
//
// The table has A levels of its fast factor and B of its slow one; the cell
// of fast level a and slow level b is the absolute predicted value
// k(a, b) = off + (b - 1) A + a.  PV(k) holds the values, PV_CELLS(1, k) the
// row start r_k of cell k in VPV and PV_CELLS(2, k) its estimability code E_k
// (> 0 estimable, 0 empty, < 0 aliased).  PV and VPV are 1-based (element i
// at span index i - 1).
// Fitted margins of a two-way prediction table: W7KPRZ, L_ADDITIVE_TABLE_FIT, L_FILL_NONESTIMABLE_CELLS
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Element (k, c) of the variance matrix of the predicted values: with c <= k
// (the indices swapped otherwise), VPV(r_k + c), except for an empty cell k
// (code 0), which has one slot VPV(r_k) holding its variance and no row: its
// covariances with earlier cells are 0.
wp prediction_covariance(std::span<const wp> VPV, const fmatrix<i8>& PV_CELLS, i8 k, i8 c);

// The additive fit of an incomplete table: intercept, fast and slow effects
// coded to sum to zero (a level below the last: 1 in its own column; the last
// level: -1 in every column of its factor), fitted by unweighted least squares
// to the S estimable cells.  N = A + B.
//
// `work` must hold N (S + 2) + 3 N (N + 1) / 2 reals and `cells` at least S
// entries.  Layout of `work` (0-based offsets, packed matrices lower by rows,
// order N, index 1 the response and 2 ... N the N - 1 parameters):
//   0          the design rows (y, x) of the estimable cells
//   q          Q = Z'Z, then the inverse C of X'X in its parameter block
//   m          M = X' V_S X in its parameter block
//   w          W = C M C in its parameter block
//   beta       the fitted effects (N - 1 values)
//   spare      N reals of work
// `cells` receives the estimable cells' absolute numbers in cell order.
// Returns the number of pivots of the elimination p = N ... 2 that are not
// above 1e-8 (or are not numbers); the fit is formed only when it is 0.  A
// refused work allocation records ehc_alloc_fail.
struct MARGIN_FIT_LAYOUT {
  i8 N = 0, S = 0;
  i8 q = 0, m = 0, w = 0, beta = 0, spare = 0;
};
MARGIN_FIT_LAYOUT margin_fit_layout(i8 A, i8 B, i8 S);
i8 margin_fit_size(i8 A, i8 B, i8 S);
i8 L_ADDITIVE_TABLE_FIT(ERROR_HANDLER& eh, std::span<const wp> PV, std::span<const wp> VPV, i8 A, i8 B, i8 off,
                        const fmatrix<i8>& PV_CELLS, std::span<wp> work, std::span<i8> cells);

// The effects coding of cell (a, b): x(1) = 1, then A - 1 fast and B - 1 slow
// columns (x has N - 1 entries).
void additive_design_row(i8 A, i8 B, i8 a, i8 b, std::span<wp> x);

// Margins of the table: MARGINS(1 ... A) the fast factor's levels, (A + 1 ...
// A + B) the slow factor's, MARGINS(N + i) the variance of margin i;
// MARGIN_CODES(i) 1 when every cell behind margin i is estimable, else the
// smallest code among them.  A complete table takes plain means and full
// block variances; an incomplete one the additive fit's l'beta and l'W l.
// `status` is the number of singular pivots of an incomplete fit (no margins
// then).  Both arrays are released first; a refused allocation records
// ehc_alloc_fail with the larger request and leaves status 0.
void W7KPRZ(ERROR_HANDLER& eh, std::span<const wp> PV, std::span<const wp> VPV, i8 A, i8 B, i8 off,
            const fmatrix<i8>& PV_CELLS, fvector<wp>& MARGINS, fvector<i8>& MARGIN_CODES, i8& status);

}  // namespace miv

namespace miv {

// After a successful margin fit of the same table: the value l'beta and the
// variance l'W l of the additive fit (l the cell's coding row) written into
// PV(k) and into the variance slot of each cell k whose code is not above 0
// (VPV(r_k) for code 0, VPV(r_k + k) otherwise).  Returns the fit's status
// (singular pivots; nothing is written unless it is 0).
i8 L_FILL_NONESTIMABLE_CELLS(ERROR_HANDLER& eh, std::span<wp> PV, std::span<wp> VPV, i8 A, i8 B, i8 off,
                             const fmatrix<i8>& PV_CELLS);

}  // namespace miv
