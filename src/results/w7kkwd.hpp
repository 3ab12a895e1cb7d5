// Denominator degrees of freedom of the Wald tests and the approximate
// stratum variance decomposition.
#pragma once

#include <string>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/output_table_type.hpp"

namespace miv {

// Arguments of L_STRATUMV.  Rows of the per-row arrays are 1-based: row k is
// [k-1] of name_index and row_code and result(k, .); parameter j addresses
// row nterms + j.
struct L_STRATUMV_ARGS {
  OUTPUT_TABLE& table;       // freshly registered; reset on entry
  i8 n;                      // number of variance parameters (residual last)
  wp* components;            // n: the components, then the stratum variances in pivot order
  const wp* covariance;      // packed n(n+1)/2: covariance of the parameter estimates
  const i8* list;            // n: parameter number of each position
  const wp* theta;           // by parameter number
  wp scale;                  // residual variance; 1 when the parameters are components
  i8 nterms;
  i8 last_row;
  i8 stratum_code;
  const std::string* names;  // names(name_index(k)) names row k
  const i8* name_index;
  const i8* row_code;
  fmatrix<wp>& result;       // rows x at least 4
};

// Strata from the factor of the information matrix of the components: for
// each accepted pivot its variance (a combination of components with the
// residual variance at coefficient 1), its degrees of freedom and the table
// TABLE_STRATVAR ("Approximate stratum variance decomposition"); df and
// variance go to columns 1 and 2 of the stratum's row, or to columns 3 and 4
// of row nterms + 1 for the residual stratum.
void L_STRATUMV(ERROR_HANDLER& eh, const L_STRATUMV_ARGS& a);

}  // namespace miv
