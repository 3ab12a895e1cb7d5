// Holds W7KVSD9 (declared in model/structure_evaluation/g_inverse_logdet.hpp).

#include "model/structure_evaluation/g_inverse_logdet.hpp"

#include <algorithm>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "numeric/packed/packed_symmetric_inverse.hpp"

namespace miv {

void W7KVSD9(ERROR_HANDLER& eh, i8& n, std::span<const wp> packed, wp& log_det, i8& status) {
  MIV_ROUTINE(eh, "W7KVSD9");
  // status is also an input: this value asks W7KSMI for pivots only, and it is what the caller
  // sees if an allocation fails.
  status = W7KSMI_FACTORS;
  // Packed length of one triangle, 6 for n = 3; an order of 0 or less gives 0, so no negative size
  // is requested.
  const i8 np = n > 0 ? n * (n + 1) / 2 : 0;
  std::vector<wp> copy;
  std::vector<i8> rows, pivots;
  if (!try_allocate_elements(copy, np) || !try_allocate_elements(rows, std::max<i8>(n, 0)) ||
      !try_allocate_elements(pivots, std::max<i8>(n, 0))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = std::max(n, np)});
    return;
  }
  std::copy_n(packed.begin(), np, copy.begin());
  i8 neg = 0;
  W7KSMI(eh, copy, log_det, rows, pivots, status, n, n, neg);
  if (eh.terminate) return;
  // A negative count is decoded as -neg - 1: -1 gives 0 and no warning, -3 gives 2.
  const i8 c = neg < 0 ? -neg - 1 : neg;
  if (c > 0)
    EHT_ADD_MESSAGE(eh, {.message = "GIV matrix not positive definite: Negative pivots ", .etype = ETYPE_WARNING,
                         .unique = true});
}

}  // namespace miv
