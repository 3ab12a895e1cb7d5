// Holds PACKED_SYM_TRACE_PRODUCT, PACKED_PRODUCT_LOWER_TRIANGLE, PACKED_SANDWICH_PRODUCT,
//   PACKED_SANDWICH_PRODUCT_IN_PLACE, TRIDIAGONAL_TOEPLITZ_INVERSE.

#include "numeric/packed/packed_sym_kernels.hpp"

#include <cmath>

#include "numeric/packed/packed_sym_blas.hpp"
#include "numeric/packed/packed_sym_products.hpp"

namespace miv {

namespace {

inline i8 row_start(i8 i) noexcept { return i * (i + 1) / 2; }  // 0-based row i

void loop_lower_triangle(wp* R, const wp* A, const wp* W, i8 n) noexcept {
  for (i8 p = 0; p < row_start(n); ++p) R[p] = 0.0;
  for (i8 i = 0; i < n; ++i) {
    const wp* row = A + row_start(i);
    const wp* wi = W + i * n;
    for (i8 j = 0; j <= i; ++j) {
      wp a = row[j];
      if (std::abs(a) < PACKED_ZERO_TOLERANCE) continue;
      if (j == i) a *= 0.5;
      const wp* wj = W + j * n;
      // R(k, j) += a W(k, i) for k >= j;  R(k, i) += a W(k, j) for k >= i.
      for (i8 k = j; k < n; ++k) R[row_start(k) + j] += a * wi[k];
      for (i8 k = i; k < n; ++k) R[row_start(k) + i] += a * wj[k];
    }
  }
}

// Both products of A*B*A; R may be B itself, whose values are consumed into
// W before R is written.
void sandwich(wp* R, const wp* A, const wp* B, wp* W, i8 n) {
  if (n <= 0) return;
  if (packed_detail::try_blas_sym_product(W, A, B, n)) {
    auto& s = packed_detail::packed_scratch();
    packed_detail::blas_lower_product(R, s.first.data(), W, n, s.second.data());
    return;
  }
  PACKED_SYM_PRODUCT(W, A, B, n);
  loop_lower_triangle(R, A, W, n);
}

}  // namespace

wp PACKED_SYM_TRACE_PRODUCT(const wp* A, const wp* B, i8 n) {
  if (n <= 0) return 0.0;
  wp total = 0.0;
  for (i8 i = 0; i < n; ++i) {
    const wp* a = A + row_start(i);
    const wp* b = B + row_start(i);
    wp row = 0.0;
    for (i8 j = 0; j <= i; ++j) row += a[j] * b[j];
    total += row - 0.5 * a[i] * b[i];
  }
  return 2.0 * total;
}

void PACKED_PRODUCT_LOWER_TRIANGLE(wp* R, const wp* A, const wp* W, i8 n) {
  if (n <= 0) return;
  if (n >= packed_detail::PACKED_BLAS_MIN_ORDER) {
    auto& s = packed_detail::packed_scratch();
    if (s.ensure(n)) {
      packed_detail::unpack_thresholded(A, n, s.first.data());
      packed_detail::blas_lower_product(R, s.first.data(), W, n, s.second.data());
      return;
    }
  }
  loop_lower_triangle(R, A, W, n);
}

void PACKED_SANDWICH_PRODUCT(wp* R, const wp* A, const wp* B, wp* W, i8 n) { sandwich(R, A, B, W, n); }

void PACKED_SANDWICH_PRODUCT_IN_PLACE(wp* B, const wp* A, wp* W, i8 n) { sandwich(B, A, B, W, n); }

// For n >= 3 two forms, both O(n^2) and free of work storage (the last row of
// R serves as scratch until it is written itself):
//  * |b| >= 2|c| (real roots: the magnitudes of an unscaled three-term
//    recurrence grow geometrically and overflow for long series): with the
//    pivots r_1 = b, r_k = b - c^2 / r_(k-1) of the LU factors, the diagonal is
//    (i, i) = 1 / (r_i - c^2 / r_(n-i)) (r_n for i = n) and each row runs
//    towards its first column by (i, j) = (i, j+1) * (-c / r_j).  Every
//    factor is below 1 in magnitude, so nothing overflows; c = 0 gives the
//    diagonal inverse.
//  * |b| < 2|c| (complex roots, bounded magnitudes): the three-term
//    recurrence of the last row, scaled by s = 1/(c x_(n-1) + b x_n), its
//    mirror as the first column and each row completed by the recurrence.
void TRIDIAGONAL_TOEPLITZ_INVERSE(wp b, wp c, wp* R, i8 n) {
  if (n <= 0) return;
  if (n == 1) {
    R[0] = 1.0 / b;
    return;
  }
  if (n == 2) {
    const wp d = 1.0 / ((b - c) * (b + c));
    R[0] = d * b;
    R[1] = -d * c;
    R[2] = d * b;
    return;
  }
  wp* last = R + row_start(n - 1);  // row n: n values
  if (std::abs(b) >= 2.0 * std::abs(c)) {
    // last[k] = 1 / r_(k+1)
    last[0] = 1.0 / b;
    for (i8 k = 1; k < n; ++k) last[k] = 1.0 / (b - c * (c * last[k - 1]));
    for (i8 i = 1; i < n; ++i) {  // 1-based row i < n
      wp* row = R + row_start(i - 1);
      wp e = 1.0 / (1.0 / last[i - 1] - c * (c * last[n - i - 1]));
      row[i - 1] = e;
      for (i8 j = i - 1; j >= 1; --j) {
        e *= -c * last[j - 1];
        row[j - 1] = e;
      }
    }
    wp e = last[n - 1];  // 1 / r_n
    last[n - 1] = e;
    for (i8 j = n - 1; j >= 1; --j) {
      e *= -c * last[j - 1];
      last[j - 1] = e;
    }
    return;
  }
  const wp rho = b / c;
  last[0] = 1.0;
  last[1] = -rho;
  for (i8 k = 2; k < n; ++k) last[k] = -(rho * last[k - 1] + last[k - 2]);
  const wp s = 1.0 / (c * last[n - 2] + b * last[n - 1]);
  for (i8 k = 0; k < n; ++k) last[k] *= s;
  for (i8 k = 1; k < n; ++k) {  // 1-based row k < n
    wp* row = R + row_start(k - 1);
    row[0] = last[n - k];
    if (k >= 2) row[1] = -rho * row[0];
    for (i8 j = 2; j < k; ++j) row[j] = -(rho * row[j - 1] + row[j - 2]);
  }
}

}  // namespace miv
