// Standard normal deviates for simulated test data: a seeded 64-bit Mersenne
// twister (whose sequence the language fixes) through the Box-Muller
// transform, so that the data are the same on every platform.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

#include "core/base/kinds.hpp"

namespace miv::testref {

class Normals {
 public:
  explicit Normals(std::uint64_t seed) : g_(seed) {}
  wp operator()() {
    const wp u1 = uniform(), u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }

 private:
  wp uniform() { return (static_cast<wp>(g_() >> 11) + 0.5) * 0x1p-53; }
  std::mt19937_64 g_;
};

}  // namespace miv::testref
