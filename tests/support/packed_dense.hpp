// Dense reference arithmetic for the tests of the packed kernels: random
// packed matrices, unpacking, and plain products accumulated in long double,
// independent of the kernels under test.
#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "core/base/kinds.hpp"

namespace miv::testing_packed {

inline i8 npacked(i8 n) { return n * (n + 1) / 2; }

// Offset of element (i, j) (1-based, either order) of a packed lower triangle.
inline i8 at(i8 i, i8 j) { return i >= j ? i * (i - 1) / 2 + j - 1 : j * (j - 1) / 2 + i - 1; }

inline std::vector<wp> random_vector(std::mt19937_64& rng, i8 count, wp lo = -1.0, wp hi = 1.0) {
  std::uniform_real_distribution<wp> u(lo, hi);
  std::vector<wp> v(static_cast<std::size_t>(count));
  for (auto& x : v) x = u(rng);
  return v;
}

// Full dense n x n (column by column) of a packed symmetric matrix; elements
// whose magnitude is below `zero_below` become 0.
inline std::vector<wp> unpack(const std::vector<wp>& p, i8 n, wp zero_below = 0.0) {
  std::vector<wp> d(static_cast<std::size_t>(n * n));
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= n; ++j) {
      const wp v = p[static_cast<std::size_t>(at(i, j))];
      d[static_cast<std::size_t>((j - 1) * n + i - 1)] = std::abs(v) < zero_below ? 0.0 : v;
    }
  return d;
}

// C = A * B, dense n x n, accumulated in long double.
inline std::vector<wp> multiply(const std::vector<wp>& A, const std::vector<wp>& B, i8 n) {
  std::vector<wp> C(static_cast<std::size_t>(n * n));
  for (i8 j = 0; j < n; ++j)
    for (i8 i = 0; i < n; ++i) {
      long double s = 0.0L;
      for (i8 k = 0; k < n; ++k)
        s += static_cast<long double>(A[static_cast<std::size_t>(k * n + i)]) * B[static_cast<std::size_t>(j * n + k)];
      C[static_cast<std::size_t>(j * n + i)] = static_cast<wp>(s);
    }
  return C;
}

// The larger of m and |x|, a NaN counting as infinitely large so that it is
// never lost from a maximum.
inline wp max_keep_nan(wp m, wp x) { return std::isnan(x) ? HUGE_VAL : std::max(m, std::abs(x)); }

inline wp max_abs(const std::vector<wp>& v) {
  wp m = 0.0;
  for (wp x : v) m = max_keep_nan(m, x);
  return m;
}

// Largest |packed(i, j) - dense(i, j)| over the lower triangle.
inline wp packed_vs_dense(const wp* p, const std::vector<wp>& d, i8 n) {
  wp m = 0.0;
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= i; ++j)
      m = max_keep_nan(m, p[at(i, j)] - d[static_cast<std::size_t>((j - 1) * n + i - 1)]);
  return m;
}

}  // namespace miv::testing_packed
