// Uniform values in [-1, 1) from a fixed seed, so that every run of a
// benchmark works on the same matrices.
#pragma once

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

}  // namespace miv::bench
