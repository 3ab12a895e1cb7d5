// Inverse and log-determinant of a symmetric positive-definite matrix in
// packed storage (lower triangle by rows), through LAPACK Cholesky routines.
// Holds SMILM.
#pragma once

#include <span>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// a (n(n+1)/2 values) becomes its inverse and log_det ln det(A), unless
// log_det_only, when a is left untouched.  info: 0 on success; k > 0 when the
// leading minor of order k is not positive definite (no message; a unchanged,
// log_det 0); a LAPACK argument error or a failed inversion step is an
// internal message ("DPOTRF error = " ...).  An allocation failure of the
// n x n work matrix is reported with n*n.
void SMILM(ERROR_HANDLER& eh, std::span<wp> a, i8 n, wp& log_det, bool log_det_only, i8& info);

}  // namespace miv
