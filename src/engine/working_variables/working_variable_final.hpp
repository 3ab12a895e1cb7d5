// The last two steps of the working-variable absorption: the dense step that
// returns the leading block of the inverse of the combined working-variable
// and leading-equation matrix, and the renumbering of the absorbed sparse
// equations back into equation order with the back-swap of the leading block.
//
// Packed symmetric matrices here hold the upper triangle column by column:
// element (i, j), i <= j, at position j(j-1)/2 + i.
// Last steps of the working-variable absorption: W7KWVI, W7KWVK
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "core/containers/linked_rows.hpp"
#include "engine/pass/inverse_renumbering_type.hpp"

namespace miv {

// Combines the working-variable block W (order ncols), the working-variable
// rows of the leading equations 2 ... len (cell e heads equation e) and the
// leading block q (order len, elimination form: pivots on the diagonal,
// column entries above) into one matrix, eliminates its working-variable
// block (a pivot below max(1e-8 W(k,k), 1e-12) drops its variable; index 1
// is dropped when its pivot is at most 1e-10 W(1,1)), completes the inverse
// and returns in `out` its leading-equation block: out(1, e) = q(1, e) and
// out(i, e), 2 <= i <= e, the inverse element.  A leading equation whose
// pivot is not above 1e-10 gives zero elements.  `out` is released first and
// created with max(r, len(len+1)/2) values, zero beyond the block.
// Allocation failures: code -999 without a size for the work storage, with r
// for the output; `out` is then left released.
void W7KWVK(ERROR_HANDLER& eh, fvector<wp>& out, const fvector<wp>& q, const fvector<LINKED_ROW_NODE>& cells,
            i8 ncols, const fvector<wp>& W, i8 len, i8 r);

// Renumbers the absorbed equations len+1 ... N of S (compressed-reverse
// storage in elimination order; column c at positions colend(c-1)+1 ...
// colend(c), diagonal first, then decreasing rows) into equation order:
//
//  * T (reset on entry) receives, row by row, the lower triangle of the
//    renumbered matrix in linked-list storage: the head of output row k at
//    cell k - len, each row a chain of increasing columns ending with its
//    diagonal;
//  * S is refilled from T in compressed-reverse storage (each row its
//    diagonal first, then decreasing columns) and colend recomputed.
//
// equations is 2 x N: equations(1, i) = mark(i), negative to zero the
// entries of equation i (they stay stored); equations(2, i) = link(i), for i
// > len the output number of elimination equation i, for i <= len the
// partner of a swap made at i (a number below i) or none.  colend is indexed
// from 0.  With D > 0 and len >= 2 the swaps of the leading block q are
// undone from len down until D of them are, each partner that does not name
// the other back giving the notice "unlikely back-swap of equations [s l
// link(s)]".  At least t cells are reserved in T.  With rows_wanted false T
// is left empty: S alone is renumbered (the rows are formed in a compact
// store beside S, not as linked cells).
//
// With `kept` given and rows_wanted false, S is renumbered by the record in
// `kept` when it was made for the same input (sizes, pattern, links and
// marks), else the record is made afresh and used; the values are those of
// the full renumbering, bit for bit.  Without a record that fits the
// integers of the record (it is then left invalid) S is renumbered in full.
void W7KWVI(ERROR_HANDLER& eh, fvector<wp>& q, SPARSE_MTX_LLIST& T, SPARSE_MTX_LLIST& S, i8 len, i8 N,
            const fmatrix<i8>& equations, fvector<i8>& colend, i8 D, i8 t, bool rows_wanted = true,
            INVERSE_RENUMBERING* kept = nullptr);

}  // namespace miv
