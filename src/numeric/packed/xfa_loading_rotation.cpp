// Holds W7KXXFAR (declared in numeric/packed/xfa_loading_rotation.hpp).

#include "numeric/packed/xfa_loading_rotation.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "numeric/packed/small_matrix_services.hpp"

namespace miv {

void W7KXXFAR(ERROR_HANDLER& eh, std::span<wp> loadings, i8 p, i8 k) {
  MIV_ROUTINE(eh, "W7KXXFAR");
  if (k < 1 || p < 0) return;
  const auto kk = static_cast<std::size_t>(k);
  const auto pp = static_cast<std::size_t>(p);
  std::vector<wp> v, a, w;
  if (!try_allocate_elements(v, k) || !try_allocate_elements(a, k * k) || !try_allocate_elements(w, k * k)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = k});
    return;
  }
  const auto L = [&](std::size_t r, std::size_t c) -> wp& { return loadings[c * pp + r]; };
  const auto A = [&](std::size_t r, std::size_t c) -> wp& { return a[c * kk + r]; };

  // A = L'L.
  for (std::size_t j = 0; j < kk; ++j)
    for (std::size_t i = j; i < kk; ++i) {
      wp s = 0.0;
      for (std::size_t r = 0; r < pp; ++r) s += L(r, i) * L(r, j);
      A(i, j) = A(j, i) = s;
    }
  i8 status = 0;  // not used: the rotation goes on with what the decomposition left
  W7KVEV(eh, k, k, k, a, v, w, status);
  if (eh.terminate) return;

  // Order and sign the eigenvectors so that column c has its dominant entry
  // (over rows c..k) on the diagonal, positive.
  for (std::size_t c = 0; c < kk; ++c) {
    for (;;) {
      const wp d = std::abs(A(c, c));
      wp m = 0.0;
      for (std::size_t r = c; r < kk; ++r) m = std::max(m, std::abs(A(r, c)));
      if (d >= m) {
        if (A(c, c) < 0.0)
          for (std::size_t r = 0; r < kk; ++r) A(r, c) = -A(r, c);
        break;
      }
      std::size_t j = c + 1;
      while (j < kk && !(std::abs(A(c, j)) > d)) ++j;
      if (j == kk) {
        EHT_ADD_MESSAGE(eh, {.message = "Failed to rotate XFA loadings", .etype = ETYPE_ERROR, .terminate = false});
        break;
      }
      for (std::size_t r = 0; r < kk; ++r) std::swap(A(r, c), A(r, j));
    }
  }

  // L = L A, row by row.
  for (std::size_t r = 0; r < pp; ++r) {
    for (std::size_t l = 0; l < kk; ++l) v[l] = L(r, l);
    for (std::size_t c = 0; c < kk; ++c) {
      wp s = 0.0;
      for (std::size_t l = 0; l < kk; ++l) s += v[l] * A(l, c);
      L(r, c) = s;
    }
  }

  // A factor with fewer than p div 2 positive loadings changes sign.
  for (std::size_t c = 0; c < kk; ++c) {
    std::size_t positive = 0;
    for (std::size_t r = 0; r < pp; ++r) positive += L(r, c) > 0.0 ? 1 : 0;
    if (positive < pp / 2)
      for (std::size_t r = 0; r < pp; ++r) L(r, c) = -L(r, c);
  }
}

}  // namespace miv
