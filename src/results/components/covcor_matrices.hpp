// The fitted covariance/correlation matrix of a reported variance structure
// as the numbered table TABLE_FACTOR_COVCOR_<k> (variances and covariances on
// and below the diagonal, correlations above), followed by its eigen table
// TABLE_FACTOR_EIGEN_<k> of the same number.
// Fitted covariance/correlation matrix tables: MATPRT, MATPRT_SINGULAR, MATPRT_NON_SINGULAR
#pragma once

#include <span>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/registry/output_table_store_type.hpp"

namespace miv {

struct AINV_MTXS;
struct STRUCTURE_NAME_TABLE;

// What one report of a structure reads.
struct COVCOR_SOURCE {
  const AINV_MTXS* registry = nullptr;       // known matrices
  std::span<const wp> gammas;                // fitted variance parameters
  std::span<const i8> struc;                 // the structure's column: entry e is struc[e - 1]
  std::span<const i8> record;                // known-matrix record positions 7..12
  const STRUCTURE_NAME_TABLE* labels = nullptr;  // the model labels by model code
  std::string_view name;                     // the term's name, or "Residual"
  wp sigma2 = 1.0;                           // the scale of the fit
};

// Element (i, j), i >= j, of a packed lower triangle that starts after the
// first `lead` values of v.
wp PACKED_LOWER_ELEMENT(std::span<const wp> v, i8 lead, i8 i, i8 j);

// Registers TABLE_FACTOR_COVCOR_<counter + 1> (the counter is increased):
// n x n, full-matrix kind, real columns COLUMN_1..n in "G12.4", titled
// "Covariance/Variance/Correlation Matrix " + label + " " + name, all rows
// marked filled.  Returns its position in the store (0 when it could not be
// registered).
i8 SETUP_COVCOR_TABLE(ERROR_HANDLER& eh, OUTPUT_TABLE_STORE& store, i8& counter, i8 n, std::string_view label,
                      std::string_view name);

// Reports the structure: from the known-matrix registry when its record names
// a dense matrix there, else an unstructured matrix held in the parameters.
void MATPRT(ERROR_HANDLER& eh, OUTPUT_TABLE_STORE& store, i8& counter, const COVCOR_SOURCE& source);
void MATPRT_SINGULAR(ERROR_HANDLER& eh, OUTPUT_TABLE_STORE& store, i8& counter, const COVCOR_SOURCE& source);
void MATPRT_NON_SINGULAR(ERROR_HANDLER& eh, OUTPUT_TABLE_STORE& store, i8& counter, const COVCOR_SOURCE& source);

}  // namespace miv
