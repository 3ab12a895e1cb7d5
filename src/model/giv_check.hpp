// Log-determinant and singular pivots of a user-supplied dense G inverse.
#pragma once

#include <span>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Factorises and inverts a copy of the packed symmetric matrix of order n
// with W7KSMI; log_det is its log-determinant and singular the number of
// singular pivots.  Negative pivots give the Warning "GIV matrix not positive
// definite: Negative pivots " (once).  The matrix given is not changed; an
// allocation failure is reported with max(n, n(n+1)/2).
void W7KVSD9(ERROR_HANDLER& eh, i8 n, std::span<const wp> packed, wp& log_det, i8& singular);

}  // namespace miv
