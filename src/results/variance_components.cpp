/*
 * Scales the fitted parameters to components one at a time and, for each one scaled, rewrites its
 * row and column of the packed matrix V in place. The row of the residual parameter supplies the
 * terms for the scale; it is skipped as a target, so it stays unchanged for the parameters that
 * follow.
 */
#include "results/variance_components.hpp"

#include <vector>

namespace miv {

namespace {

// The result is 0-based: (2, 3) is swapped to (3, 2) and gives 3 + 2 - 1 = 4.
std::size_t packed_index(i8 i, i8 j) {  // (i, j) either way round, 1-based
  if (i < j) std::swap(i, j);
  return static_cast<std::size_t>(i * (i - 1) / 2 + j - 1);
}

}  // namespace

void PACKED_JACOBIAN_ROW_UPDATE(std::span<wp> V, i8 m, i8 s, i8 k, wp b, wp c) {
  // Row s before the change (its element in column k is about to change).
  std::vector<wp> row_s(static_cast<std::size_t>(m));
  for (i8 j = 1; j <= m; ++j) row_s[static_cast<std::size_t>(j - 1)] = V[packed_index(s, j)];
  const wp vkk = V[packed_index(k, k)];
  for (i8 j = 1; j <= m; ++j) {
    if (j == k) continue;
    wp& vkj = V[packed_index(k, j)];
    vkj = b * vkj + c * row_s[static_cast<std::size_t>(j - 1)];
  }
  // The diagonal comes last and takes the old V(s, k) from row_s, as the loop has already
  // overwritten it.
  V[packed_index(k, k)] = c * c * row_s[static_cast<std::size_t>(s - 1)] +
                          2.0 * b * c * row_s[static_cast<std::size_t>(k - 1)] + b * b * vkk;
}

void GAMMAS_TO_COMPONENTS(ERROR_HANDLER& eh, const GAMMAS_TO_COMPONENTS_ARGS& a, std::vector<wp>& components) {
  MIV_ROUTINE(eh, "GAMMAS_TO_COMPONENTS");
  if (!try_allocate_elements(components, a.ngamma)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = a.ngamma});
    return;
  }
  const i8 residual = (*a.nrsect)(2, 1);
  const i8 r = a.ai_positions[static_cast<std::size_t>(residual - 1)];
  const wp sigma = a.sqrt_scale;
  for (i8 i = 1; i <= a.ngamma; ++i) {
    const auto p = static_cast<std::size_t>(i - 1);
    const i8 k = a.ai_positions[p];
    const wp x = a.gammas[p];
    if (k == 0 || k > a.ngamma || (x == 0.0 && i < residual) || x == MISSING_VALUE || k == r) continue;
    wp& component = components[static_cast<std::size_t>(k - 1)];
    const i8 t = a.kinds[p];
    if (t == 3 || t == 5 || t >= 7) {
      component = x;
    } else if (t == 6) {
      component = x * sigma;
      // These are the derivatives of x sqrt(scale): sqrt(scale) by x, and x / (2 sqrt(scale)) by
      // the scale.
      PACKED_JACOBIAN_ROW_UPDATE(a.V, a.m, r, k, sigma, x * 0.5 / sigma);
    } else {
      component = x * a.scale;
      PACKED_JACOBIAN_ROW_UPDATE(a.V, a.m, r, k, a.scale, x);
    }
  }
}

}  // namespace miv
