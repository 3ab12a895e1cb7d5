// Rotation of the loadings of an extended factor-analytic structure to their
// canonical form.
// Holds W7KXXFAR.
#pragma once

#include <span>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Rotates the p x k loadings (column by column, in place) so that the factors
// are orthogonal: with A the eigenvectors of L'L, ordered and signed so that
// each keeps its dominant entry on the diagonal with a positive sign, L
// becomes L A; then every factor with fewer than p div 2 positive loadings is
// negated.  L L' is unchanged.  A column that cannot be brought to a dominant
// diagonal records "Failed to rotate XFA loadings" (an error that does not
// stop the fit) and the rotation goes on with the columns as they stand.  An
// allocation failure, or a failure inside the eigen decomposition, leaves the
// loadings unchanged.
void W7KXXFAR(ERROR_HANDLER& eh, std::span<wp> loadings, i8 p, i8 k);

}  // namespace miv
