// A G inverse supplied as a full packed triangle: checked, its log|G|
// settled, and registered unchanged as a dense known matrix.
// Holds L_GETGIV_CREATE_INVERSE_DENSE.
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/errors/error_handler_type.hpp"
#include "relmat/user_matrices/g_matrix_options.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {

// The inverse of order n (n(n+1)/2 values by rows, taken over by the entry).
// log_det is log|G| as far as known (0 or -1e-37: unknown).  An unknown one
// is -log|G^-1| from a Cholesky factorisation (no second copy of the
// matrix), unless n >= 2000 and the ldet option does not force it: then the
// note "specify the LDET option to set or force the calculation of log|G|"
// and the value left.  A factorisation that fails is the terminating error
// "the GRM matrix is not positive definite" and nothing is registered.
void L_GETGIV_CREATE_INVERSE_DENSE(ERROR_HANDLER& eh, G_MATRIX_OPTIONS& o, AINV_MTX& entry, i8 n, wp& log_det,
                                   fvector<wp>& values);

}  // namespace miv
