// Working variables for one variance parameter of one structure: a block of
// values multiplied, group by group, by the derivative of the structure
// matrix with respect to that parameter.
// Working variables of one variance parameter: W7KWVP
#pragma once

#include <span>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

// Y(., ., j) = X(., ., j) D for j = 1 ... q, where X and Y are p x n x q
// blocks (first index fastest) and D is the n x n derivative matrix named by
// the three-word derivative code (kind, second code, known-matrix id).
//
//   * General path (kind != 0, or second_ref < 0): D is fetched column by
//     column from W7KVRW (column m - 1 of order n, the structure row, the
//     store, max(position, 0), second_ref and the second store); a diagonal
//     value that is exactly 0.0 becomes c.  Y is cleared first.
//   * Scaled identity (kind 0, known-matrix id != 0): Y = w X, w the value at
//     offset + 1 of the entry the id resolves to (an id that resolves to
//     nothing gives w = 0).
//   * Zero (kind 0, id 0): Y = 0.
//
// The column and position buffers are allocated for the call; their failure
// records code -999 with size n and leaves Y untouched.  A failure inside
// W7KVRW ends the call after that column, Y partly accumulated.
void W7KWVP(ERROR_HANDLER& eh, std::span<const wp> X, i8 p, i8 n, i8 q, std::span<wp> Y, std::span<i8, 3> code,
            std::span<const i8> structure_row, AINV_MTXS& store, i8 position, i8 second_ref,
            AINV_MTXS& second_store, wp c);

}  // namespace miv
