// Conversion of unstructured covariance parameters to extended factor-
// analytic ones.
// Holds US2XFA.
#pragma once

#include <span>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// u: the n(n+1)/2 packed parameters of U; x: n specific variances then k
// loading columns of n.  The loadings are the k leading eigenvectors of U
// scaled to length sqrt(eigenvalue) (a negative eigenvalue counts as 0), the
// specific variances what the diagonal of U keeps.  n > 20, a failed
// decomposition or an allocation failure (reported with n*n) leave x alone.
void US2XFA(ERROR_HANDLER& eh, std::span<const wp> u, i8 n, std::span<wp> x, i8 k);

}  // namespace miv
