// Numeric steps of the sparse absorption that run on the saved pattern:
// storing refilled values into the pattern, copying an equation's row into
// the factor, the two fill-in steps that absorb a chain of coupled equations
// together (a pair, or a dense block of up to 96 rows), the term ranks of the
// block table and the permutation of a position-ordered vector back to
// equation order.
//
// Positions and equations are the same thing here (the pattern is already in
// elimination order); equation 1 is the response, whose column holds the
// right-hand sides, and equations 1 ... NDENSE form the dense part, a packed
// lower triangle by rows (element (i, j), j <= i, at i(i-1)/2 + j, 1-based).
//
// ABSORB_ROWS / ROW_START: row K (K > NDENSE) in cells ROW_START(K) ...
// ROW_START(K+1) - 1: its head cell (column field = the row marker, 1 for an
// ordinary row; value = the right-hand side), then its entries in ascending
// column, the diagonal last.  Values are those of the equations as absorbed
// so far.
//
// FACTOR_ROWS / FACTOR_START: the absorbed rows, filled from the top cell
// downward; the free-cell counter names the next cell to write.  Row K
// occupies FACTOR_START(K) (its head) down to its diagonal cell (value = its
// pivot d_K), columns ascending as the cell index falls; only IX(1, c) and
// X(c) are written, and LX counts the cells in use.
//
// The two may be one and the same matrix (the driver absorbs in one pool):
// the rows are laid out in the same cells, row K of the factor where row K
// of the work matrix stood, its cells in the opposite order.  A row becomes a
// factor row only once every later position has been eliminated into it,
// and the rows below it are still the work matrix's, so each step writes a
// factor row over its own work cells (and over rows already passed) once it
// has read them.  The second index row, never written here, keeps the
// pattern for the next refill.
// Numeric fill-in steps on the saved pattern: W7KXXI, W7KXILALL, W7KXILAAALL2, W7KKAM2, PUTXIJ
#pragma once

#include <span>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// The cells of a matrix of compressed rows as plain arrays (cells count
// from 1): the hot loops of the absorption read a column and write a value
// per step, and the general matrix accessors cost an index product each.
template <class Value>
struct ROW_CELLS_OF {
  const i8* ix;  // IX(1, k) at ix[2 (k - 1)]
  Value* x;      // X(k) at x[k - 1]
  template <class Matrix>
  explicit ROW_CELLS_OF(Matrix& m)
      : ix(m.SIZE > 0 ? &m.IX(1, 1) : nullptr), x(m.SIZE > 0 && m.X.allocated() ? &m.X(1) : nullptr) {}
  i8 column(i8 k) const { return ix[2 * (k - 1)]; }
  Value& value(i8 k) const { return x[k - 1]; }
};
using ROW_CELLS = ROW_CELLS_OF<wp>;

// The first cell k of cell ... limit - 1 of a compressed row (columns
// ascending in IX(1, .)) whose column is not below c; limit when there is
// none (IX(1, limit) is not read).  The search goes forward in doubling steps
// and then bisects, so the next cell costs one step and a column far along a
// long row the logarithm of the distance: the same cell a walk one cell at a
// time finds.
template <class Rows>
inline i8 seek_column(const Rows& rows, i8 cell, i8 limit, i8 c) {
  const auto column = [&rows](i8 k) {
    if constexpr (requires { rows.column(k); }) {
      return rows.column(k);
    } else {
      return rows.IX(1, k);
    }
  };
  // The column sought is most often a few cells on: look at the next cells
  // one by one before the doubling steps.
  const i8 near = cell + 4 < limit ? cell + 4 : limit;
  for (; cell < near; ++cell)
    if (column(cell) >= c) return cell;
  if (cell >= limit || column(cell) >= c) return cell;
  i8 lo = cell, span = 1;  // column(lo) < c
  while (lo + span < limit && column(lo + span) < c) {
    lo += span;
    span *= 2;
  }
  i8 hi = lo + span < limit ? lo + span : limit;  // the column at hi is not below c, or hi = limit
  while (hi - lo > 1) {
    const i8 mid = lo + (hi - lo) / 2;
    if (column(mid) < c) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return hi;
}

// Stores value at column of one compressed row of `rows` (cells first ...
// first + last, columns ascending in IX(1, .)), found by bisection; a found
// cell's value is replaced.  A column that the row lacks drops a value with
// |value| <= 1e-10 and returns true; a larger value (of either sign) is a
// miss: false is returned, so that the refill rebuilds the pattern in the
// same call instead of absorbing without it.  Records nothing.
bool PUTXIJ(ERROR_HANDLER& eh, i8 column, wp value, SPARSE_MTX_LLIST& rows, i8 first, i8 last);

// Room for one merged row of the fill-in steps when the factor is written
// into the work matrix's own cells (kept by the caller from step to step).
struct ABSORPTION_ROW_BUFFER {
  std::vector<i8> columns;
  std::vector<wp> values;
};

// Copies row K of ABSORB_ROWS (cells row_start ... row_end - 1) into
// FACTOR_ROWS from the free cell down, up to and including the first cell
// whose column is not below K (its diagonal), and returns that cell's value.
// A row that is its head alone becomes one cell (column 1, value 0) and 0 is
// returned.  The caller has set FACTOR_START(K) to the free cell.  In one
// pool the free cell must not lie below the row's last cell (the copy then
// moves the row up and turns it round in place).
wp COPY_SPARSE_ROW_ENTRIES(SPARSE_MTX_LLIST& FACTOR_ROWS, const SPARSE_MTX_LLIST& ABSORB_ROWS, i8& free_cell,
                           i8 row_start, i8 row_end, i8 K);

// Pair step: absorbs equation E = V - 1 together with V, whose row the caller
// has just copied into FACTOR_ROWS (its diagonal is the cell above the free
// cell) and whose pivot it has accounted for.  Forms factor row E from row E
// of ABSORB_ROWS and factor row V, then subtracts both rows from every row
// below in one parallel loop (one iteration per cell of row E, each writing
// only its own target row).  Returns d_E, or 0 when E is not absorbed: its
// head marker is not 1, or |d_E| is below `tolerance`; then the rows below
// receive V's own elimination alone (as absorbing V by itself leaves them),
// the cells written for E are given up and FACTOR_START(E) is the free cell.
// A target row lacking a column is the internal error
// "XILA error 837 [E j c k]" (recorded once, after the loop).
// In one pool the merged row is formed in `buffer` (a local one when null)
// and written over row E's cells only when E is absorbed; a merged row that
// would reach below row E's first cell is the internal error
// "array out of bounds: LXZ <= 0".
wp W7KXILALL(ERROR_HANDLER& eh, std::span<wp> dense, SPARSE_MTX_LLIST& FACTOR_ROWS, SPARSE_MTX_LLIST& ABSORB_ROWS,
             i8& free_cell, i8 NDENSE, i8 NEQ, const fvector<i8>& ROW_START, fvector<i8>& FACTOR_START, i8 E,
             wp tolerance, ABSORPTION_ROW_BUFFER* buffer = nullptr);

// Block step: absorbs, together with V (copied as for the pair step, its
// reciprocal pivot in PIVOTS(V)), the chain of up to 95 equations M = V - 1,
// M - 1, ... whose columns follow each other in row V, as one dense block of
// up to 96 rows formed left-looking; the block ends before the first
// equation whose pivot fails its tolerance (PIVOTS on entry).  Writes the
// factor rows of the block's equations below V, their reciprocal pivots and
// log-determinant terms, subtracts the block from its target rows (one at a
// time by DGEMV, then in groups of 20 by DGEMM) and returns in M the lowest
// equation absorbed (V when the second equation already fails).  The union
// pattern of the block is kept in EQN_POSITION's storage (overwritten from
// its first entry).  In one pool row V is read from its factor row.
void W7KXILAAALL2(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& FACTOR_ROWS, SPARSE_MTX_LLIST& ABSORB_ROWS,
                  std::span<wp> dense, fmatrix<i8>& EQN_POSITION, i8& free_cell, i8 NDENSE, i8 NEQ,
                  const fvector<i8>& ROW_START, fvector<i8>& FACTOR_START, i8& M, i8 V, fvector<wp>& PIVOTS,
                  wp& logdet, ABSORPTION_ROW_BUFFER* buffer = nullptr);

// Term ranks for the block table (TERM_RANKS(1, 1) = -113 on the caller's
// side, TERM_RANKS(2, 1) = the number of terms).  h is the term counter and
// first the equation before the current term block.  When h is below the
// number of terms, TERM_RANKS(h+1, h+1) = the number of non-zero reciprocal
// pivots of term h+1.  first = 1 becomes 0 and ends the call; otherwise
// first and h move to the previous term, and for each dense term t <= h
// TERM_RANKS(t, h+1) = the rank of its diagonal block, eliminated from its
// last row with the equations' tolerances (PIVOTS).  TERM_SIZES(t): the
// equations of term t (term 1 starts at equation 2).
void W7KKAM2(ERROR_HANDLER& eh, std::span<const wp> dense, fmatrix<i8>& TERM_RANKS, i8& first, i8& h,
             const fvector<i8>& TERM_SIZES, const fvector<wp>& PIVOTS);

// v(MME_ORDER(2, k)) = v(k) as it stood, k = 2 ... NEQ: position order back
// to equation order; entry 1 is not touched.
void W7KXXI(ERROR_HANDLER& eh, std::span<wp> v, const fmatrix<i8>& MME_ORDER, i8 NEQ);

}  // namespace miv
