// Log-determinant and singular pivots of a user-supplied dense G inverse.
// Holds W7KVSD9.
#pragma once

#include <span>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Factorises a copy of the packed symmetric matrix of order n with W7KSMI,
// counting pivots only (no inverse is formed); log_det is its
// log-determinant.  status reads W7KSMI_FACTORS (-98) on entry and, after
// the factorisation, W7KSMI's result: the number of singular pivots.  n is
// lowered to the rank when singular pivots are found, so a caller that needs
// its order passes a copy.  Negative pivots give the Warning "GIV matrix not
// positive definite: Negative pivots " (once).  The matrix given is not
// changed; an allocation failure is reported with max(n, n(n+1)/2) and leaves
// status at -98.
void W7KVSD9(ERROR_HANDLER& eh, i8& n, std::span<const wp> packed, wp& log_det, i8& status);

}  // namespace miv
