#include "relmat/sparse_logdet.hpp"

#include <vector>

#include "core/alloc/reallocate.hpp"
#include "numeric/w7ksmi.hpp"

namespace miv {

// The least form: an LDL' of a dense packed copy through W7KSMI (factors
// only), which drops the rows it cannot pivot and counts negative pivots.
void W7KLD7(ERROR_HANDLER& eh, i8 n, std::span<const wp> values, std::span<const i8> ia, std::span<const i8> ja,
            wp& log_det, i8& singular, i8& negative) {
  MIV_ROUTINE(eh, "W7KLD7");
  log_det = 0.0;
  singular = 0;
  negative = 0;
  if (n <= 0) return;
  std::vector<wp> p;
  std::vector<i8> rows, pivots;
  if (!try_allocate_elements(p, n * (n + 1) / 2) || !try_allocate_elements(rows, n) ||
      !try_allocate_elements(pivots, n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    return;
  }
  for (i8 r = 1; r <= n; ++r)
    for (i8 q = ia[static_cast<std::size_t>(r - 1)] + 1; q <= ia[static_cast<std::size_t>(r)]; ++q) {
      const i8 c = ja[static_cast<std::size_t>(q - 1)];
      if (c >= 1 && c <= r) p[static_cast<std::size_t>(r * (r - 1) / 2 + c - 1)] = values[static_cast<std::size_t>(q - 1)];
    }
  i8 mode = W7KSMI_FACTORS, rank = n, neg = 0;
  W7KSMI(eh, p, log_det, rows, pivots, mode, n, rank, neg);
  if (eh.terminate) return;
  singular = mode;
  negative = neg < 0 ? -neg - 1 : neg;
}

}  // namespace miv
