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
// Symbolic absorption of the sparse equations: SYMBOLICABS2, SYMABSF, ABSORBED_ROW_COUNTS
#pragma once

#include <vector>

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
// once).  The length of every row is counted first (ABSORBED_ROW_COUNTS), so
// that ABSORB_ROWS is taken once at its size and each row written straight
// into its place (a row whose list differs from its count is an internal
// error); rows outside what the count covers are built in a list first and
// copied.  An allocation failure leaves ROW_START(1) as it was.
void SYMABSF(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& MME_ROWS, SPARSE_MTX_LLIST& ABSORB_ROWS, i8 NDENSE, i8 NEQ,
             fvector<i8>& ROW_START, fvector<wp>& PIVOTS, wp eps, const fmatrix<i8>& MME_ORDER);

// The number of entries (head cell not counted) of every row K = NDENSE + 1
// ... NEQ of the pattern SYMABSF builds, in time proportional to the
// pattern of the rows, not to that of the factor: the elimination tree of
// the rows, then each row's entries counted as the paths of the tree that
// carry them (with a disjoint-set search for common ancestors).  The rows are
// those of MME_ROWS as SYMABSF has renumbered, permuted and sorted them: the
// heads in cells 1 ... NEQ - NDENSE, and the columns of row K's cells after
// its head in columns[first[K]] ... columns[first[K + 1] - 1] (first indexed
// by position, NEQ + 2 entries).  counts gets NEQ + 1 entries, indexed by
// position.  Returns false, with counts unspecified, for rows the count does
// not cover: a column repeated in a row, a row whose entries do not end with
// its diagonal, a head marker above 1, a cell in column 1, or a row without
// cells that the fill would reach; also false when a work array is refused
// (allocation_failed set then).
bool ABSORBED_ROW_COUNTS(const SPARSE_MTX_LLIST& MME_ROWS, const std::vector<i8>& first,
                         const std::vector<i8>& columns, const fmatrix<i8>& MME_ORDER, i8 NDENSE, i8 NEQ,
                         std::vector<i8>& counts, bool& allocation_failed);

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
