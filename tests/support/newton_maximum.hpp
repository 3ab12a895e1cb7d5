// The maximum of a smooth function of N parameters by Newton steps with
// gradient and Hessian from central differences, for reference estimates
// of likelihoods written in the tests.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "core/base/kinds.hpp"

namespace miv::testref {

// Moves t to a stationary point of f from its starting value; false when
// the steps do not settle within 100 of them.
template <std::size_t N, class F>
bool newton_maximum(const F& f, std::array<wp, N>& t) {
  const wp h = 1e-4;
  for (int it = 0; it < 100; ++it) {
    const auto at = [&](std::size_t i, wp a, std::size_t j, wp b) {
      std::array<wp, N> u = t;
      u[i] += a;
      u[j] += b;
      return f(u);
    };
    std::array<std::array<wp, N + 1>, N> A{};
    for (std::size_t i = 0; i < N; ++i) {
      A[i][N] = -(at(i, h, i, 0.0) - at(i, -h, i, 0.0)) / (2.0 * h);
      for (std::size_t j = 0; j < N; ++j)
        A[i][j] = (at(i, h, j, h) - at(i, h, j, -h) - at(i, -h, j, h) + at(i, -h, j, -h)) / (4.0 * h * h);
    }
    for (std::size_t c = 0; c < N; ++c)
      for (std::size_t q = 0; q < N; ++q) {
        if (q == c) continue;
        const wp m = A[q][c] / A[c][c];
        for (std::size_t k = 0; k <= N; ++k) A[q][k] -= m * A[c][k];
      }
    wp largest = 0.0;
    for (std::size_t i = 0; i < N; ++i) {
      const wp step = A[i][N] / A[i][i];
      t[i] += step;
      largest = std::max(largest, std::abs(step));
    }
    if (largest < 1e-10) return true;
  }
  return false;
}

}  // namespace miv::testref
