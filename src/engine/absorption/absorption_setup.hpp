// Set-up of the work matrix of the absorption: the compressed rows of the
// sparse equations in elimination order (row i holds its columns <= i in
// positions, ascending, its diagonal last, every fill-in cell present), built
// anew, refilled on a saved pattern, and the row update of the elimination.
//
// Shared arguments: d = NEQD, n = NEQ; MME_ORDER (2 x n) row 1 the term mark
// of each equation, row 2 the equation at each position; MME_ROWS the sparse
// rows in linked-list storage (equation e in row e - d, from its head cell,
// column 1 or a row marker, to its diagonal); ROW_START (n + 1) the first cell
// of each row of the work matrix, element 1 also the reuse flag (0: the saved
// pattern is valid); PIVOTS (n) the tolerance of each sparse position,
// max(|diagonal| t, t) or 0 for an empty row; EQN_POSITION (2 x n) row 1 the
// position of each equation.  A dense column c <= d is its own position.
//
// None of these steps pushes a routine name.
// The work matrix of the absorption and its row update: SETUP_ABSORPTION_STRUCTURE, FILL_ABSORPTION_STRUCTURE
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Builds the work matrix anew.  Unless the last absorption left reorder pairs
// (reorder_count >= 1), every equation whose diagonal is exactly 0 first gets
// a partner placed at its position, the equation moving down one: the
// strongly coupled (|value| > 1e-8) equation at the lowest position below it.
// Then VVAO (n < 3) or the symbolic absorption.  MME_ROWS may be renumbered.
void SETUP_ABSORPTION_STRUCTURE(ERROR_HANDLER& eh, i8 d, i8 n, i8 reorder_count, wp t, fvector<i8>& ROW_START,
                                fmatrix<i8>& MME_ORDER, fvector<wp>& XSMD, i8 nxsmd, SPARSE_MTX_LLIST& MME_ROWS,
                                SPARSE_MTX_LLIST& WORK, fvector<wp>& PIVOTS, fmatrix<i8>& EQN_POSITION);

// Refills the work matrix on the saved pattern (one column per cell) with the
// values of MME_ROWS and sets the sparse tolerances.  A non-zero value that
// the pattern has no cell for means the pattern is out of date: the work
// matrix is then built anew by SETUP_ABSORPTION_STRUCTURE (reorder_count,
// XSMD and nxsmd are for that).  Returns true when the saved pattern was
// refilled, false when the matrix was built anew (or on failure).
//
// With `stamp` given and SAVED empty, the pattern is the one WORK's own pool
// keeps in its second index row (a pool of exactly ROW_START(n + 1) cells);
// it is refilled where it stands only when its checksum (PATTERN_CHECKSUM)
// is *stamp, else built anew.
bool FILL_ABSORPTION_STRUCTURE(ERROR_HANDLER& eh, i8 d, i8 n, wp t, fvector<i8>& ROW_START, fmatrix<i8>& MME_ORDER,
                               SPARSE_MTX_LLIST& MME_ROWS, SPARSE_MTX_LLIST& WORK, const fvector<i8>& SAVED,
                               fvector<wp>& PIVOTS, fmatrix<i8>& EQN_POSITION, i8 reorder_count, fvector<wp>& XSMD,
                               i8 nxsmd, const i8* stamp = nullptr);

// A checksum of the pattern kept in the second index row of cells first ...
// last - 1 of a pool.
i8 PATTERN_CHECKSUM(const SPARSE_MTX_LLIST& pool, i8 first, i8 last);

// The set-up of small problems: rows laid out from the counts of their cells,
// values placed, the fill completed by SYMBOLICABS2.  ROW_START(1) is left at
// the source's cell count (so the next call builds again) and the cell
// ROW_START(n + 1) holds the sentinel column n + 1.  XSMD is not read.
void VVAO(ERROR_HANDLER& eh, i8 d, i8 n, wp t, fvector<i8>& ROW_START, fmatrix<i8>& MME_ORDER,
          const fvector<wp>& XSMD, i8 nxsmd, SPARSE_MTX_LLIST& MME_ROWS, SPARSE_MTX_LLIST& WORK,
          fvector<wp>& PIVOTS, fmatrix<i8>& EQN_POSITION);

// Adds multiplier times the pivot-row cells PIVOT_ROWS cells first ... first
// + count (cell `first` the one in column of the target row, the following
// cells the lower columns, so the columns ascend from first + count to first)
// to the target row of WORK, whose walk starts at cell (advanced).  Cells of
// value exactly 0 are skipped.  A column the target row lacks loses its
// contribution: with the warning "IL insertion error XXAO 683 (position)"
// when the target row or that column belongs to a dropped equation (head
// marker <= 0), whose values are never used; otherwise it is an internal
// error that stops the absorption.  position names the pivot in the message.
void ADD_SCALED_ROW_ENTRIES(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& WORK, i8& cell, const SPARSE_MTX_LLIST& PIVOT_ROWS,
                            i8 first, wp multiplier, i8 count, i8 position, const fvector<i8>& ROW_START, i8 d);


// Absorbs an accepted pivot row held in FACTOR_ROWS (its head at cell top,
// its diagonal at cell diag < top) into the rows below: each off-diagonal
// cell of column c and value x with f = x pinv, |f| >= cutoff, subtracts f
// times the pivot-row cells of columns <= c from row c of the work matrix
// (c > d) or of the dense block XSMD (c <= d; (1, 1) loses x^2 / pivot).
// With threads >= 3 and more than 50 cells in the row, the cells are dealt to
// min(cells / 50 + 1, threads) strands, each target row updated by one strand
// the same way as on one thread; missing cells are counted and a miss in a
// live row stops the absorption after the loop.  position names the pivot.
void ABSORB_PIVOT_ROW(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& WORK, const SPARSE_MTX_LLIST& FACTOR_ROWS, i8 top, i8 diag,
                      wp pinv, wp cutoff, fvector<wp>& XSMD, const fvector<i8>& ROW_START, i8 d, i8 position,
                      i8 threads);

}  // namespace miv
