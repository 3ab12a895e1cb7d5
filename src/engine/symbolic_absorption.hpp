// Symbolic absorption of the sparse equations: the pattern of the factor in
// the elimination order, built once per pattern and refilled afterwards.
//
// MME_ROWS: the sparse part of the coefficient matrix in linked-list storage
// (cell r the head of equation NDENSE + r: column field 1, or a marker (0: no
// fill from the row; negative: entries not carried), value = the right-hand
// side).  MME_ORDER (2 x NEQ): row 2 the equation at each position, row 1 a
// status word per equation.  ABSORB_ROWS: compressed rows in position order
// (row K in cells ROW_START(K) ... ROW_START(K+1) - 1: its head cell, then
// its entries in ascending column position, the diagonal last), both index
// fields the column.
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Builds ABSORB_ROWS, ROW_START (NEQ + 1 entries; entry 1 set to 0 once the
// pattern is complete) and the tolerances PIVOTS(K) = max(|diagonal| eps,
// eps) of the sparse rows with entries and a marker >= 0.  MME_ROWS is
// renumbered to positions, permuted and sorted in place; the fill goes to
// ABSORB_ROWS alone (MME_ROWS gains no cells, so that the pattern is held
// once), which is allocated once at its size.  An allocation failure leaves
// ROW_START(1) as it was.
void SYMABSF(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& MME_ROWS, SPARSE_MTX_LLIST& ABSORB_ROWS, i8 NDENSE, i8 NEQ,
             fvector<i8>& ROW_START, fvector<wp>& PIVOTS, wp eps, const fmatrix<i8>& MME_ORDER);

// Row starts of the factor's rows before fill: each entry counts in the row
// of the later of its two positions (EQN_POSITION row 1: the position of
// each equation), a row whose head has a negative link counts 1.
void ROW_POINTERS_FROM_LINKED_ROWS(const SPARSE_MTX_LLIST& MME_ROWS, const fmatrix<i8>& MME_ORDER,
                                   const fmatrix<i8>& EQN_POSITION, i8 NDENSE, i8 NEQ, fvector<i8>& ROW_START);

// Completes a forward layout (row K in cells ROW_START(K) ... FILL_POS(K) - 1,
// its head first, the other cells unsorted; cells up to ROW_START(K+1) - 1
// free) into the ABSORB_ROWS form: entries ascending after the head, the
// fill of every absorbed row merged into the next absorbed row (0 values),
// free cells' column fields cleared.  A row without room for its fill is an
// internal error.
void SYMBOLICABS2(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& ABSORB_ROWS, fvector<i8>& ROW_START, fvector<i8>& FILL_POS,
                  i8 NDENSE, i8 NEQ);

}  // namespace miv
