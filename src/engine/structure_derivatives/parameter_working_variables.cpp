// Working variables of one variance parameter: W7KWVP

#include "engine/structure_derivatives/parameter_working_variables.hpp"

#include <algorithm>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "model/structure_evaluation/structure_rows.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {

// Multiplies a block by the derivative matrix of one structure parameter, choosing between a zero
// fill, a scalar multiple and a column-by-column product. In the last case W7KVRW supplies the
// values and positions of each column, and only the listed positions are accumulated into Y.
void W7KWVP(ERROR_HANDLER& eh, std::span<const wp> X, i8 p, i8 n, i8 q, std::span<wp> Y, std::span<i8, 3> code,
            std::span<const i8> structure_row, AINV_MTXS& store, i8 position, i8 second_ref,
            AINV_MTXS& second_store, wp c) {
  MIV_ROUTINE(eh, "W7KWVP");
  // A dimension below 1 gives an empty block, and nothing is written to Y.
  const std::size_t total = p > 0 && n > 0 && q > 0 ? static_cast<std::size_t>(p * n * q) : 0;
  if (code[0] == 0 && second_ref >= 0) {
    if (total == 0) return;
    if (code[2] == 0) {
      std::fill_n(Y.begin(), total, 0.0);
      return;
    }
    wp w = 0.0;
    i8 target = 0, offset = 0;
    if (AMTXS_RESOLVE_ID(store, code[2], target, &offset) != 0) {
      const AINV_MTX& e = store.entry(target);
      w = e.AINV(e.AINV.lbound() + offset);
    }
    for (std::size_t k = 0; k < total; ++k) Y[k] = w * X[k];
    return;
  }

  std::vector<wp> d;
  std::vector<i8> cols;
  if (!try_allocate_elements(d, n) || !try_allocate_elements(cols, n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    return;
  }
  std::fill_n(Y.begin(), total, 0.0);
  std::vector<i8> work;
  const i8 selector = std::max<i8>(position, 0);
  const auto at = [](auto& v, i8 i) -> auto& { return v[static_cast<std::size_t>(i)]; };
  for (i8 m = 1; m <= n; ++m) {
    // The buffer is shared by the columns, so values of the previous one must be cleared.
    std::fill(d.begin(), d.end(), 0.0);
    SPARSE_ROW row{d, cols};
    i8 k = m - 1;
    W7KVRW(eh, row, k, n, code, structure_row, store, selector, second_ref, second_store, work);
    if (eh.terminate) return;
    // The substitute c reaches Y only if the fetched column lists position m.
    if (at(d, m - 1) == 0.0) at(d, m - 1) = c;
    for (i8 l = 0; l < row.count; ++l) {
      const i8 kk = at(cols, l);
      const wp f = at(d, kk - 1);
      for (i8 j = 1; j <= q; ++j) {
        // With p = 2, n = 3, kk = 2 and j = 2 the source starts at 2 * 1 + 6 * 1 = 8.
        const wp* x = X.data() + p * (kk - 1) + p * n * (j - 1);
        wp* y = Y.data() + p * (m - 1) + p * n * (j - 1);
        for (i8 i = 0; i < p; ++i) y[i] += f * x[i];
      }
    }
  }
}

}  // namespace miv
