// Random symmetric test matrices of known rank and inertia.
#pragma once

#include <random>

#include "../support/dense_reference.hpp"

namespace miv::testref {

// X D X' + shift I of order n, X n x rank with integers in [-range, range]
// (so that the rank is exact when shift is 0), D = diag(-1 for the first
// `negatives` columns, +1 for the others).
inline Dense random_symmetric(i8 n, i8 rank, i8 negatives, wp shift, int range, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> u(-range, range);
  Mat x(n, rank);
  for (auto& v : x.v) v = u(gen);
  Dense a(n);
  for (i8 j = 1; j <= n; ++j)
    for (i8 i = j; i <= n; ++i) {
      wp s = i == j ? shift : 0.0;
      for (i8 k = 1; k <= rank; ++k) s += (k <= negatives ? -1.0 : 1.0) * x(i, k) * x(j, k);
      a(i, j) = a(j, i) = s;
    }
  return a;
}

}  // namespace miv::testref
