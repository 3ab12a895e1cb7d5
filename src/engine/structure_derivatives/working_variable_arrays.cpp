// In-place array routines of the working-variable drivers: ACCUMULATE_WEIGHTED_BLOCKS, COPY_ROWS_WHERE_ZERO

#include "engine/structure_derivatives/working_variable_arrays.hpp"

#include <algorithm>

namespace miv {

namespace {
inline std::size_t z(i8 i) { return static_cast<std::size_t>(i); }
}  // namespace

// P is packed by rows, so a = 3, b = 2 goes to offset 3 * 2 / 2 + 2 - 1 = 4.
void PACKED_CROSS_PRODUCTS(std::span<wp> P, std::span<const wp> A, std::span<const wp> B, i8 n, i8 m) {
  for (i8 a = 2; a <= n; ++a)
    for (i8 b = 2; b <= a; ++b) {
      wp s = 0.0;
      for (i8 k = 1; k <= m; ++k) s += A[z(a - 1 + n * (k - 1))] * B[z(b - 1 + n * (k - 1))];
      P[z(a * (a - 1) / 2 + b - 1)] = s;
    }
}

void COPY_ROWS_WHERE_ZERO(std::span<wp> Y, std::span<const wp> X, i8 n, i8 L, i8 M, std::span<const wp> t, i8 R) {
  if (R < 1 || n < 1) return;
  for (i8 r = 1; r <= R; ++r) {
    if (t[z(r - 1)] != 0.0) continue;
    for (i8 j = 1; j <= M; ++j) {
      // With n = 2, L = 3, r = 2 and j = 2 the run starts at offset 2 + 6 = 8.
      const i8 o = n * (r - 1) + n * L * (j - 1);
      std::copy_n(X.begin() + o, n, Y.begin() + o);
    }
  }
}

// Working in place is possible because targets are trait parts 1 ... R and sources are factor
// parts from R + 1 on; a rebuilt trait is never read again. The factor parts must therefore still
// hold their values when this runs, and a trait with no factors becomes zero.
void ACCUMULATE_WEIGHTED_BLOCKS(std::span<const wp> w, std::span<wp> D, i8 layout, i8 N, i8 E, i8 m, i8 R) {
  if (layout != 1 && layout != 2) return;
  const auto W = [&](i8 r, i8 j) { return w[z(r - 1 + R * j)]; };
  for (i8 r = 1; r <= R; ++r) {
    if (W(r, 0) != 0.0) continue;
    if (layout == 1) {
      wp* t = D.data() + m * (r - 1);
      std::fill_n(t, m, 0.0);
      for (i8 j = 1; j <= N; ++j) {
        const wp f = W(r, j);
        const wp* s = D.data() + m * (R + j - 1);
        for (i8 i = 0; i < m; ++i) t[i] += f * s[i];
      }
    } else {
      for (i8 e = 0; e < E; ++e) D[z(r - 1 + m * e)] = 0.0;
      for (i8 j = 1; j <= N; ++j) {
        const wp f = W(r, j);
        for (i8 e = 0; e < E; ++e) D[z(r - 1 + m * e)] += f * D[z(R + j - 1 + m * e)];
      }
    }
  }
}

// t must not exceed b, or the start would fall before the group. With n = 2, b = 5 and t = 2,
// offsets 6 to 9 of the first group are cleared.
void ZERO_TRAILING_BLOCKS(std::span<wp> D, i8 n, i8 b, i8 G, i8 t) {
  if (G < 1 || n < 1 || t <= 0) return;
  for (i8 g = 1; g <= G; ++g)
    std::fill_n(D.begin() + n * (b - t) + n * b * (g - 1), n * t, 0.0);
}

}  // namespace miv
