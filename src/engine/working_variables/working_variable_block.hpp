// Absorption of a dense chain of consecutive equations into the working
// variables in one step.
// A dense chain of equations absorbed into the working variables: W7KWVABLOCK, SCATTER_WV_ROW
#pragma once

#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "core/containers/linked_rows.hpp"

namespace miv {

// Work record of the block step: the block matrix B (ncols rows, one column
// per block equation, column by column) and the working-variable columns
// met while gathering.
struct WV_BLOCK_WORK {
  i8 ncols = 0;
  std::vector<wp> B;
  std::vector<char> present;  // present[c - 1]: column c holds a non-zero value
  wp& b(i8 row, i8 m) { return B[static_cast<std::size_t>((m - 1) * ncols + (row - 1))]; }
};

// Sets column m of B to zero, then copies every non-zero cell of the chain
// that starts at `head` into it (row = the cell's column) and marks the
// column present.
void SCATTER_WV_ROW(WV_BLOCK_WORK& work, const fvector<LINKED_ROW_NODE>& cells, i8 head, i8 m);

// Eliminates the run of equations X, X - 1, ..., F = X - d + 1 together:
// equal to eliminating them one at a time (the working-variable block W loses
// piv(e) r_e r_e' for every block row r_e, and every later equation r of
// column F gains -sum_e L(r, e) piv(e) r_e), except that combined updates
// below 1e-12 are dropped and later equations with piv(r) = 0 are left alone.
//
//   factor   compressed columns: column j at positions colend(j-1)+1 ...
//            colend(j), its diagonal first, then strictly decreasing rows
//            (row IX(1, p), value X(p));
//   W        packed symmetric of order ncols (upper triangle by columns);
//   cells    the working-variable rows (cell e heads equation e), with lx
//            and mx: new cells come from lx + 1 and the store doubles
//            through GROWLL when lx reaches mx;
//   c        the block limit: d = 1 for c < 3, else at most c - 1 (2 below
//            equation 225), the chain of column X never reaching row len;
//   colend   column ends, indexed from 0;
//   X        in: the highest equation of the block; out: F;
//   piv      the pivot factor of each equation.
// An allocation failure of the work storage records code -999 with d * ncols
// and leaves W, the store and X unchanged.
void W7KWVABLOCK(ERROR_HANDLER& eh, const SPARSE_MTX_LLIST& factor, fvector<wp>& W,
                 fvector<LINKED_ROW_NODE>& cells, i8& lx, i8& mx, i8 c, i8 len, i8 ncols, const fvector<i8>& colend,
                 i8& X, const fvector<wp>& piv);

}  // namespace miv
