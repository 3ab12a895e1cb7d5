// Holds ZERO_REAL_VECTOR, SWAP_PACKED_SYM_ROWS (declared in numeric/packed/packed_utilities.hpp).

#include "numeric/packed/packed_utilities.hpp"

#include <algorithm>
#include <utility>

namespace miv {

void ZERO_REAL_VECTOR(wp* x, i8 n) {
  if (n < 1) return;
  if (n > 12) {
    std::fill(x, x + n, 0.0);
  } else {
    for (i8 k = 0; k < n; ++k) x[k] = 0.0;
  }
}

void SWAP_PACKED_SYM_ROWS(wp* p, i8 i, i8 j, i8 n) {
  if (i == j || n < 1) return;
  const i8 a = std::min(i, j);
  const i8 b = std::max(i, j);
  // Running 1-based positions: pa walks row a then down column a, pb walks
  // row b then down column b.
  i8 pb = b * (b - 1) / 2 + 1;
  i8 pa = a * (a - 1) / 2 + 1;
  i8 paa = 0;
  for (i8 k = 1; k <= n; ++k) {
    if (k < a) {
      std::swap(p[pa - 1], p[pb - 1]);  // (a, k) <-> (b, k)
      ++pa;
      ++pb;
    } else if (k == a) {
      paa = pa;  // (a, a)
      ++pb;      // (b, a + 1); (b, a) stays
      pa += a;   // (a + 1, a)
    } else if (k < b) {
      std::swap(p[pa - 1], p[pb - 1]);  // (k, a) <-> (b, k)
      pa += k;
      ++pb;
    } else if (k == b) {
      std::swap(p[paa - 1], p[pb - 1]);  // (a, a) <-> (b, b)
      pa += k;                           // (b + 1, a)
      pb += k;                           // (b + 1, b)
    } else {
      std::swap(p[pa - 1], p[pb - 1]);  // (k, a) <-> (k, b)
      pa += k;
      pb += k;
    }
  }
}

}  // namespace miv
