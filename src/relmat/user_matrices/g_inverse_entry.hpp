// A G matrix supplied as its inverse: read in sparse or dense form,
// checked, its log|G| settled, and registered as a diagonal, dense or sparse
// known matrix.
// Holds L_GETGIV_ALREADY_INVERSE, L_GETGIV_ALREADY_INVERSE_DENSE, L_GETGIV_ALREADY_INVERSE_SPARSE.
#pragma once

#include "core/errors/error_handler_type.hpp"
#include "relmat/user_matrices/g_matrix_options.hpp"
#include "store/ainv_mtx_type.hpp"
#include "store/user_dataset_store_type.hpp"

namespace miv {

// Dispatch: the sparse path for file kind (o.dense) 0, then the dense path
// for any other kind, also when the sparse path found a file that is not
// sparse text.  A missing G-inverse file whose G file exists leaves
// o.invert true and nothing registered (the request inverts the G file).
void L_GETGIV_ALREADY_INVERSE(ERROR_HANDLER& eh, G_MATRIX_OPTIONS& o, const USER_DATASET_STORE& datasets,
                              AINV_MTX& entry);

// A dense inverse from a file or a dataset column (a column that is no whole
// triangle is the error "was not expecting a diagonal matrix for <name>").
void L_GETGIV_ALREADY_INVERSE_DENSE(ERROR_HANDLER& eh, G_MATRIX_OPTIONS& o, const USER_DATASET_STORE& datasets,
                                    AINV_MTX& entry);

// A sparse inverse (lower triangle by rows, each row closed by its
// diagonal) checked in one pass: malformed entries are "sparse format of
// matrix looks incorrect for the <ordinal> entry" (location 1: column below
// 1, above the row or in a closed row; 2: beyond the current row; 3:
// columns not increasing); zero, tiny and negative diagonals reported.  A
// list of diagonals only is registered as a diagonal, a list of every
// element as a dense inverse, anything else as a sparse known matrix with
// log|G| from the file or the ldet option, else from its factorisation.
void L_GETGIV_ALREADY_INVERSE_SPARSE(ERROR_HANDLER& eh, G_MATRIX_OPTIONS& o, const USER_DATASET_STORE& datasets,
                                     AINV_MTX& entry);

}  // namespace miv
