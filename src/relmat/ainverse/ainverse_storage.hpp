// A pedigree inverse moved from the linked rows it was built in into a
// registry entry of sparse storage, with the inbreeding handed back.
// Holds COPY_LINKED_ROW, W7KAIP.
#pragma once

#include <span>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {

// Copies the chain of row `row` of a linked-list cell store, in chain order,
// into values and columns from position `copied` (counted from 0) on, and
// returns the new count of values copied.  A chain that does not fit (a
// chain longer than the room left, or one that loops) stops the copy and
// returns values.size() + 1.
i8 COPY_LINKED_ROW(const SPARSE_MTX_LLIST& m, i8 row, std::span<wp> values, std::span<i8> columns, i8 copied);

// Re-creates `entry` as the sparse matrix of order n held in rows 1 ... n of
// `ainv` (row starts from 0, then the columns; values in chain order, the
// diagonal last in each row) and sets inbreeding(k - 1) = FINB(k), k = 1 ... n,
// values below 1e-9 (negatives too) becoming 0, before anything can fail.
// A copy that does not match the count of cells in use is the internal error
// "unexpected value for NNZ: observed = <copied>, expected = <count>".
void W7KAIP(ERROR_HANDLER& eh, AINV_MTX& entry, const SPARSE_MTX_LLIST& ainv, i8 n, const std::vector<wp>& FINB,
            std::span<wp> inbreeding);

}  // namespace miv
