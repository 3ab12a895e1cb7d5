// The unstructured (US) variance structure's step halving.
// Holds W7KVNP.
#pragma once

#include "model/structure_evaluation/structure_driver.hpp"

namespace miv {

// Moves the `count` parameters from GAMMAS position `first` halfway back to
// their previous values and records the Notice "NonPosDef US matrix
// modified" (+ " at iteration " k unless SA_LIKE).
void W7KVNP(STRUCTURE_CONTEXT& ctx, ERROR_HANDLER& eh, i8 first, i8 count);

}  // namespace miv
