// Eigen analysis of a fitted covariance matrix, registered as the output
// table TABLE_FACTOR_EIGEN_<i>: one row per eigenvalue, largest first, with
// its share of the trace, the running share and its eigenvector.
// Eigen analysis of a fitted covariance matrix, TABLE_FACTOR_EIGEN_<i>: W7KEIGMKL
#pragma once

#include <span>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/registry/output_table_store_type.hpp"

namespace miv {

// Decomposes scale times the symmetric matrix of order n held in `packed`
// (lower triangle by rows, n(n+1)/2 values; it is not changed) and registers
// TABLE_FACTOR_EIGEN_<counter> in the store, titled
// "Eigen Analysis of <name1> matrix for <name2>" (names trimmed).  Columns:
// EIGEN_VALUES, EIGEN_PERCENT, EIGEN_TOTAL and EIGEN_VECTOR_1..n.  Each
// eigenvector's first component is made positive, or its first component of
// largest magnitude when the first is negligible; negligible negative
// eigenvalues are shown as 0.  A zero trace leaves both percentage columns
// missing.  Nothing is done for n < 2; a solver failure gives no table and
// no message; an allocation failure records code -999 and gives no table.
void W7KEIGMKL(ERROR_HANDLER& eh, OUTPUT_TABLE_STORE& store, i8 counter, std::span<const wp> packed, i8 n,
               std::string_view name1, std::string_view name2, wp scale);

}  // namespace miv
