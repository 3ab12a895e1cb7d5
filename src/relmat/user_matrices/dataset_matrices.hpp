// Relationship matrices handed in as user datasets: triplets in three
// columns, or the packed triangle (or a diagonal) in one column.
// Holds L_COPY_SPARSE_FROM_UDSTORE, L_COPY_DENSE_FROM_UDSTORE.
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/user_dataset_store_type.hpp"

namespace miv {

// Triplets: the column `variable` (0 or 1: the first) and the two after it,
// which must be the last three of the dataset, hold row index, column index
// and value of one entry per observation.  Indices are rounded (halves away
// from zero); every observation is an entry; n is the largest row index.
void L_COPY_SPARSE_FROM_UDSTORE(ERROR_HANDLER& eh, const USER_DATASET_STORE& store, i8 dataset, i8 variable,
                                fvector<wp>& values, fvector<i8>& cols, fvector<i8>& rows, i8& nnz, i8& n);

// The m observations of the column: the packed triangle of order n when m
// is n(n+1)/2, otherwise a diagonal of order m (`diagonal` set; otherwise
// left as the caller preset it).
void L_COPY_DENSE_FROM_UDSTORE(ERROR_HANDLER& eh, const USER_DATASET_STORE& store, i8 dataset, i8 variable,
                               fvector<wp>& values, i8& n, bool& diagonal);

}  // namespace miv
