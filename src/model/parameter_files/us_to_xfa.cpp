// Holds US2XFA (declared in model/parameter_files/us_to_xfa.hpp).

#include "model/parameter_files/us_to_xfa.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "numeric/packed/small_matrix_services.hpp"

namespace miv {

// Turns a packed covariance matrix into k loading columns and n specific variances by way of an
// eigendecomposition. The packed parameters are unfolded into a full symmetric matrix, W7KVEV
// supplies eigenvalues and eigenvectors, and the rescaled vectors become the loadings. The
// specific variances are computed last because they are derived from the loadings already stored
// in x.
void US2XFA(ERROR_HANDLER& eh, std::span<const wp> u, i8 n, std::span<wp> x, i8 k) {
  MIV_ROUTINE(eh, "US2XFA");
  if (n > 20) return;
  std::vector<wp> w, e, amat;
  if (!try_allocate_elements(w, n) || !try_allocate_elements(e, n * n) || !try_allocate_elements(amat, n * n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n * n});
    return;
  }
  const auto at = [n](i8 r, i8 c) { return static_cast<std::size_t>((c - 1) * n + (r - 1)); };
  // The rows of the lower triangle follow one another, so element (3, 2) is u[3 * 2 / 2 + 2 - 1] =
  // u[4].
  const auto pu = [&](i8 r, i8 c) { return u[static_cast<std::size_t>(r * (r - 1) / 2 + c - 1)]; };
  for (i8 r = 1; r <= n; ++r) {
    for (i8 c = 1; c <= r; ++c) amat[at(r, c)] = amat[at(c, r)] = pu(r, c);
    amat[at(r, r)] += 1.0;
  }
  const i8 m = std::min(n, k);
  i8 status = 0;
  W7KVEV(eh, n, n, m, amat, w, e, status);
  if (eh.terminate || status >= 1) return;
  for (i8 j = 1; j <= m; ++j) w[static_cast<std::size_t>(j - 1)] -= 1.0;
  for (i8 j = 1; j <= k; ++j) {
    wp s = 0.0;
    for (i8 r = 1; r <= n; ++r) s += e[at(r, j)] * e[at(r, j)];
    if (!(s > 1e-8)) continue;
    // A negative leading eigenvalue of U gives that factor no loadings.
    const wp scale = std::sqrt(std::max(0.0, w[static_cast<std::size_t>(j - 1)]) / s);
    for (i8 r = 1; r <= n; ++r) x[static_cast<std::size_t>(n + (j - 1) * n + r - 1)] = e[at(r, j)] * scale;
  }
  for (i8 r = 1; r <= n; ++r) {
    wp psi = pu(r, r);
    for (i8 j = 1; j <= k; ++j) {
      const wp l = x[static_cast<std::size_t>(n + (j - 1) * n + r - 1)];
      psi -= l * l;
    }
    x[static_cast<std::size_t>(r - 1)] = psi;
  }
}

}  // namespace miv
