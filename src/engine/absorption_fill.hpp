// Steps of the sparse absorption around the rows of the work matrix
// (ABSORB_ROWS, compressed rows in positions from ROW_START) and the factor
// store (FACTOR_ROWS, rows written from the top cell down: row K from its head
// at FACTOR_START(K), columns ascending as the cell number falls, to its
// diagonal): the refill of a saved pattern, the copy of a pivot row, the
// ranks of the dense terms, the return to model order, and the fill-in steps
// that absorb a chain of equations.
//
// The fill-in steps here absorb their chain one equation at a time through
// ABSORB_PIVOT_ROW; the chain is the pivot and the one equation below it.
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Stores value at column of one compressed row: the row's cells are `first`
// ... `first` + last of rows (columns ascending in IX(1, .)), found by
// bisection; the value replaces the cell's value.  A column the row does not
// hold drops the value, with the warning "some small C cells were treated as
// zero to increase sparsity" when value > 1e-10.  Returns whether the value
// was placed, so that a refill can tell that its pattern no longer fits.
bool PUTXIJ(ERROR_HANDLER& eh, i8 column, wp value, SPARSE_MTX_LLIST& rows, i8 first, i8 last);

// Copies row K (cells start_K ... start_K1 - 1 of ABSORB_ROWS) into
// FACTOR_ROWS at cells free_cell, free_cell - 1, ..., up to its first cell of
// column >= K, and returns that cell's value (the pivot before its test).  A
// row of its head alone becomes one cell (column 1, value 0) and returns 0.
// free_cell ends below the last cell written; LX counts the cells.
wp COPY_SPARSE_ROW_ENTRIES(SPARSE_MTX_LLIST& FACTOR_ROWS, const SPARSE_MTX_LLIST& ABSORB_ROWS, i8& free_cell,
                           i8 start_K, i8 start_K1, i8 K);

// Ranks of the dense terms at a term boundary (TERM_RANKS(2, 1) terms):
// the non-zero reciprocal pivots of term h + 1 into TERM_RANKS(h + 1, h + 1)
// while h < TERM_RANKS(2, 1); first = 1 becomes 0 and ends the call;
// otherwise first and h move to the previous term and, for h >= 1, the rank
// of the diagonal block of every term t <= h (eliminated from its last row up
// with the terms' tolerances in PIVOTS) goes into TERM_RANKS(t, h + 1).
void W7KKAM2(ERROR_HANDLER& eh, const fvector<wp>& XSMD, fmatrix<i8>& TERM_RANKS, i8 NDENSE, i8& first, i8& h,
             const fvector<i8>& TERM_SIZES, i8 nxsmd, const fvector<wp>& PIVOTS);

// Position order to model order: v(MME_ORDER(2, k)) = v(k) for k = 2 ... NEQ
// through a copy; v(1) stays.  Allocation failure: code -999 with NEQ.
void W7KXXI(ERROR_HANDLER& eh, std::span<wp> v, const fmatrix<i8>& MME_ORDER, i8 NEQ);

// Pair step: row V = E + 1 has just been copied (its diagonal is the cell
// above free_cell, its pivot accepted); absorbs it into the rows below and the
// dense block, then forms row E into FACTOR_ROWS (FACTOR_START(E)) and, when
// |d_E| >= tolE, absorbs it too.  Returns d_E, or 0 when E is singular (its
// cells given up) or its head marker is not 1.
wp W7KXILALL(ERROR_HANDLER& eh, fvector<wp>& XSMD, i8 nxsmd, SPARSE_MTX_LLIST& FACTOR_ROWS,
             SPARSE_MTX_LLIST& ABSORB_ROWS, i8& free_cell, i8 NDENSE, i8 NEQ, const fvector<i8>& ROW_START,
             fvector<i8>& FACTOR_START, i8 E, wp tolE);

// Block step: as the pair step from V (PIVOTS(V) = 1/d_V already), the
// equations M = V - 1, ... taking their pivots, PIVOTS entries (1/d) and
// logarithms themselves; M returns the lowest equation absorbed, V when the
// first one is singular (|d| < PIVOTS).  EQN_POSITION is scratch.
void W7KXILAAALL2(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& FACTOR_ROWS, SPARSE_MTX_LLIST& ABSORB_ROWS, i8 nxsmd,
                  fvector<wp>& XSMD, fmatrix<i8>& EQN_POSITION, i8& free_cell, i8 NDENSE, i8 NEQ,
                  const fvector<i8>& ROW_START, fvector<i8>& FACTOR_START, i8& M, i8 V, fvector<wp>& PIVOTS,
                  wp& LOGDET);

}  // namespace miv
