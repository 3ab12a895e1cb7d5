// Routines that work directly on the cells of a SPARSE_MTX_LLIST or of a bare
// linked cell table: copying a chain between matrices, row end positions of
// compressed-reverse storage, element look-up with a moving cursor, and the
// merge of sorted index lists into the lists of a CELL_LISTS with lazy
// deletion.
// Holds COPY_LINKED_ROW, RECALCULATE_LAKEYM, W7KXIJ, W7KELL.
#pragma once

#include <cstdint>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/cell_lists_type.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Copies the chain of cells of `source` that starts at `first` (links of at
// most 0 end it) to `target`, in chain order, each cell added from the end of
// the target's storage (SPMT_ADD_REVERSE).  count receives the chain's length;
// a first cell below 1 gives 0 and touches nothing.  The target grows only
// when it lacks room; a failed reservation returns at once.
void COPY_LINKED_ROW(ERROR_HANDLER& eh, const SPARSE_MTX_LLIST& source, SPARSE_MTX_LLIST& target, i8 first,
                     i8& count);

// Turns the cell counts LAKEYM(first+1 ... last) of the rows of a matrix in
// compressed-reverse storage into row end positions: LAKEYM(last) = S (the
// storage size) and LAKEYM(i) = LAKEYM(i+1) - (count of row i+1) below it.
// Nothing happens when first = last.  Another storage kind is an internal
// error, with LAKEYM unchanged.
void RECALCULATE_LAKEYM(ERROR_HANDLER& eh, i8 first, i8 last, fvector<i8>& LAKEYM, const SPARSE_MTX_LLIST& SMTX_A);

// Element (., j) of a compressed-reverse row whose columns rise as positions
// fall, looked up from the cell `cursor`.  A found column returns its value
// and moves the cursor one position below it; a larger column returns 0 and
// keeps the cursor.  Reaching position 1 (or a cursor below 1) with a column
// still below j is an internal error, with result 0.
wp W7KXIJ(ERROR_HANDLER& eh, const SPARSE_MTX_LLIST& matrix, i8& cursor, i8 j);

// Merges the ascending indices x(1 ... count) into the ascending list `list`
// of `lists`.  Entries whose flag is -1 are dropped as the merge passes them
// (those below the last index merged, an index inserted with that flag
// among them), each a freed cell; an index not yet in the list is inserted
// in its place, each a cell taken (freed cells first).  Every index added raises total by max(weight(x), 0) + 1.  flags
// and weights are indexed by index value.  When the store cannot grow the
// list is left as it was and the continuation line "reallocation error
// thrown in W7KELL" follows the allocation failure.
//
// A caller that merges one index list into many lists may mark its indices
// once (W7KELL_MARKS): the merge then learns which indices a list lacks, and
// which entries to drop, from one pass over the list that reads one code
// byte per entry, instead of walking list and indices side by side; the
// lists, cell counts and total are the same.  The pass goes sixteen entries
// at a time in vector instructions where the processor has them (AVX-512)
// and `wide` is left true.
inline constexpr std::uint8_t W7KELL_FLAGGED = 1;  // the flag of the value is -1
inline constexpr std::uint8_t W7KELL_INDEX = 2;    // the value is among x(1 ... count)
struct W7KELL_MARKS {
  // codes[v] for every value v, followed by three bytes more (the vector
  // pass reads four bytes from each code on).
  const std::uint8_t* codes;
  bool wide = true;
};
struct W7KELL_ARGS {
  CELL_LISTS& lists;
  const fvector<i8>& x;
  i8 count;
  i8 list;
  i8& total;
  const fvector<std::int8_t>& flags;
  const fvector<i8>& weights;
  const W7KELL_MARKS* marks = nullptr;
};
void W7KELL(ERROR_HANDLER& eh, const W7KELL_ARGS& a);

}  // namespace miv
