// Uniform values in [-1, 1) from a fixed seed, so that every run of a
// benchmark works on the same matrices.
#pragma once

#include <chrono>
#include <cstddef>
#include <random>
#include <vector>

#include "core/base/kinds.hpp"

namespace miv::bench {

inline std::vector<wp> random_values(std::size_t count, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  std::vector<wp> v(count);
  for (auto& x : v) x = u(rng);
  return v;
}

// X X' / n + I packed by rows (lower triangle), X n x n uniform in [-1, 1)
// from the seed: a well-conditioned positive definite matrix.
inline std::vector<wp> random_spd(i8 n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  std::vector<wp> x(static_cast<std::size_t>(n * n));
  for (auto& v : x) v = u(gen);
  std::vector<wp> p(static_cast<std::size_t>(n * (n + 1) / 2));
  for (i8 i = 0; i < n; ++i)
    for (i8 j = 0; j <= i; ++j) {
      wp s = 0.0;
      for (i8 k = 0; k < n; ++k) s += x[static_cast<std::size_t>(i * n + k)] * x[static_cast<std::size_t>(j * n + k)];
      p[static_cast<std::size_t>(i * (i + 1) / 2 + j)] = s / static_cast<wp>(n) + (i == j ? 1.0 : 0.0);
    }
  return p;
}

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace miv::bench
