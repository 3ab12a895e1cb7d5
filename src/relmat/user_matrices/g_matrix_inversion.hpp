// Inverting a user-supplied G or GRM matrix: reading it, its checks, the
// !ADD step, one of three inversion routes, the report on singular and
// indefinite matrices and the finished inverse registered (and saved).
// Holds L_GETGIV_INVERT.
#pragma once

#include "core/errors/error_handler_type.hpp"
#include "relmat/user_matrices/g_matrix_options.hpp"
#include "store/ainv_mtx_type.hpp"
#include "store/user_dataset_store_type.hpp"

namespace miv {

// The matrix of the entry (file or dataset) inverted into `entry` as a
// dense known matrix (a diagonal one for a diagonal matrix).  Routes, in
// order: Cholesky (no singularity option, criterion 1e-10, nullsing != 0
// and zero rows); the default dense inverter (no option or nd, criterion
// 1e-10, nullsing != 0 or no zero rows); otherwise the Singular G inverter,
// which augments the inverse with Lagrangian rows.  A singular or indefinite
// inverse that is not accepted stays in the entry with a warning naming why;
// an accepted one gets its summary line and is written once when the form
// code (savegiv, or the form of a missing G-inverse file read through its G
// file) is non-zero.
void L_GETGIV_INVERT(ERROR_HANDLER& eh, G_MATRIX_OPTIONS& o, const USER_DATASET_STORE& datasets, AINV_MTX& entry);

}  // namespace miv
