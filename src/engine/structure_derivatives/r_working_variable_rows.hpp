// Working-variable rows of one R structure: for every parameter of the
// structure, the product of the derivative of the structure matrix with a
// block of values, added to the observations' rows of a row-linked list at
// the parameter's working-variable column.
// Working-variable rows of one R structure: W7KWVU, W7KWVU_CHOL, W7KWVU_NOT_CHOL
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "core/containers/linked_rows.hpp"

namespace miv {

// V is n x B x k (first index fastest): element (s, j, c) belongs to row
// base + s + n(j-1) + nB(c-1) of `cells` (head node = row).  Parameters are
// numbered over the blocks taking part (blocks floor(B/2)+1 ... B when `flag`
// is set, V then negated in place first, else all): (a, b), a >= b, at
// position a(a-1)/2 + b for code 9 and 11, a for any other code (one per
// block); each value goes to column r0 - 1 + position.
//
//   code 11  R = L D L' with packed factors `LD` over the blocks taking part
//            (D on the diagonal, L below); `w` is B reals of scratch;
//   code 9   every element of the lower triangle (zero values added too);
//   other    one parameter per block, zero values skipped.
//
// Room for each row is secured before it is written (GROWLL; a failure ends
// the call).  More cells in use than the capacity afterwards is the internal
// message "workspace issues" (value 6; id 1 for code 11, else 2).
void W7KWVU(ERROR_HANDLER& eh, fvector<LINKED_ROW_NODE>& cells, i8 base, i8& lx, i8& mx, i8 r0, i8 n, i8 B, i8 k,
            std::span<wp> V, i8 code, std::span<const wp> LD, std::span<wp> w, bool flag);

void W7KWVU_NOT_CHOL(ERROR_HANDLER& eh, fvector<LINKED_ROW_NODE>& cells, i8 base, i8& lx, i8& mx, i8 r0, i8 n,
                     i8 B, i8 k, std::span<wp> V, i8 code, bool flag);

void W7KWVU_CHOL(ERROR_HANDLER& eh, fvector<LINKED_ROW_NODE>& cells, i8 base, i8& lx, i8& mx, i8 r0, i8 n, i8 B,
                 i8 k, std::span<wp> V, std::span<const wp> LD, std::span<wp> w, bool flag);

}  // namespace miv
