// Step 51 of the pass: the rotation of one structure's loadings (the
// rotation itself is numeric/packed/xfa_loading_rotation.hpp).
// Rotation of XFA loadings, step 51 of the pass: W7KXXFAR
#include <span>

#include "engine/pass/reml_iteration.hpp"
#include "engine/pass/pass_steps.hpp"
#include "numeric/packed/xfa_loading_rotation.hpp"

namespace miv {

// Step 51 of the pass: the loadings of structure p.structure start at its
// first parameter plus (order - factors); there are (order - factors) rows.
void W7KXXFAR(ERROR_HANDLER& eh, W7KITR_PASS& p) {
  const W7KITR_ARGS& a = p.a;
  const i8 s = p.structure;
  const i8 k = a.STRUC(6, s);
  const i8 rows = a.STRUC(1, s) - k;
  const i8 first = a.STRUC(4, s) + rows;
  if (rows < 1 || first < 1 || first - 1 + rows * k > a.NGAMMA) {
    MIV_ROUTINE(eh, "W7KXXFAR");
    EHT_ADD_MESSAGE(eh, {.message = "Failed to rotate XFA loadings", .etype = ETYPE_ERROR, .terminate = false});
    return;
  }
  W7KXXFAR(eh, std::span<wp>(p.a.GAMMAS.data() + (first - 1), static_cast<std::size_t>(rows * k)), rows, k);
}

}  // namespace miv
