// Holds PACKED_LDLT_FORM, PACKED_LD_INVERT, PACKED_LTDL_FORM.

#include "numeric/packed/packed_ldl_kernels.hpp"

#include <cmath>

namespace miv {

namespace {
inline i8 row_start(i8 r) noexcept { return (r - 1) * r / 2 - 1; }  // 1-based: v[row_start(r) + c] is (r, c)
}  // namespace

// Row r of L D L' needs rows 1 ... r of the factors only; rows are formed from
// the last one up, and within a row from the diagonal towards column 1, so
// every factor element is still in place when a product needs it.
void PACKED_LDLT_FORM(wp* v, i8 n) {
  if (n < 2) return;
  for (i8 r = n; r >= 2; --r) {
    wp* lr = v + row_start(r);
    for (i8 c = r; c >= 1; --c) {
      const wp* lc = v + row_start(c);
      // (r, c) = sum_{t < c} L_rt d_t L_ct + L_rc d_c, with L_cc = 1.
      wp sum = (c == r ? 1.0 : lr[c]) * lc[c];
      for (i8 t = 1; t < c; ++t) sum += lr[t] * v[row_start(t) + t] * lc[t];
      lr[c] = sum;
    }
  }
}

void PACKED_LD_INVERT(wp* v, wp& logdet, i8 n) {
  logdet = 0.0;
  if (n < 1) return;
  for (i8 i = 1; i <= n; ++i) {
    wp& d = v[row_start(i) + i];
    if (std::abs(d) > 1e-20) {
      logdet += std::log(std::abs(d));
      d = 1.0 / d;
    }
    // Column i of L^-1 by forward substitution: rows r > i in order, the
    // columns t > i of row r still holding L.
    for (i8 r = i + 1; r <= n; ++r) {
      wp* lr = v + row_start(r);
      wp sum = -lr[i];
      for (i8 t = i + 1; t < r; ++t) sum -= lr[t] * v[row_start(t) + i];
      lr[i] = sum;
    }
  }
}

// Column j of L' D L: (j, j) = d_j + sum_{r > j} L_rj^2 d_r and
// (s, j) = d_s L_sj + sum_{r > s} L_rj d_r L_rs for s > j.  Columns go in
// order (later columns and diagonals are still factors) and rows s upwards
// from j + 1, so that L_sj is overwritten only after the rows above it used it.
void PACKED_LTDL_FORM(wp* v, i8 n) {
  if (n < 2) return;
  auto at = [v](i8 r, i8 c) -> wp& { return v[row_start(r) + c]; };
  for (i8 j = 1; j < n; ++j) {
    wp diag = at(j, j);
    for (i8 r = j + 1; r <= n; ++r) diag += at(r, j) * at(r, j) * at(r, r);
    at(j, j) = diag;
    for (i8 s = j + 1; s <= n; ++s) {
      wp sum = at(s, s) * at(s, j);
      for (i8 r = s + 1; r <= n; ++r) sum += at(r, j) * at(r, r) * at(r, s);
      at(s, j) = sum;
    }
  }
}

}  // namespace miv
