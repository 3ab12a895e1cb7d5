// Generalised inverse of a dense symmetric matrix in packed storage, with a
// singularity criterion for every row; large matrices run in parallel.
// Holds SMIDENSE.
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// a (n(n+1)/2 values, lower triangle by rows) is factorised from its last
// row to its first, each pivot tested against |A(k,k)| * mu + 1e-10 (mu from
// precision: <= 0 1e-10, 1..4 1e-4, else 10^-p in single precision); a row
// that fails is singular and zeroed.  Then, unless factor_only > 0, the
// inverse of the non-singular part is built in place (zero rows and columns
// at the singular rows).
//   log_det: sum of ln|pivot| over the accepted pivots.
//   criterion (resized to n, from 1): after the factorisation the reciprocal
//     pivots (0 for a singular row); after the inverse the inverse diagonal.
//   status (resized to n, from 1): 0, k for a zero or singular row k, -k for
//     a negative pivot; after an inverse with singular rows or negative
//     pivots the nonzero entries are moved to the front.
// With singular rows or negative pivots (and factor_only <= 0) a
// continuation line "with singularity criterion <mu>, <s> Singular and <q>
// negative" is added to the caller's last message.
void SMIDENSE(ERROR_HANDLER& eh, std::span<wp> a, i8 n, wp& log_det, fvector<wp>& criterion, fvector<i8>& status,
              i8& zero_rows, i8& singular_rows, i8& negative_pivots, i8 factor_only, i8 precision);

}  // namespace miv
