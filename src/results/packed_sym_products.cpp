#include "results/packed_sym_products.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <stdexcept>

#include "results/packed_sym_blas.hpp"

namespace miv {

namespace packed_detail {

bool PACKED_SCRATCH::ensure(i8 n) noexcept {
  const auto need = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  try {
    if (first.size() < need) first.resize(need);
    if (second.size() < need) second.resize(need);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

PACKED_SCRATCH& packed_scratch() noexcept {
  thread_local PACKED_SCRATCH scratch;
  return scratch;
}

void unpack_thresholded(const wp* A, i8 n, wp* Af) noexcept {
  for (i8 i = 0; i < n; ++i) {
    const wp* row = A + i * (i + 1) / 2;
    for (i8 j = 0; j <= i; ++j) {
      const wp a = std::abs(row[j]) < PACKED_ZERO_TOLERANCE ? 0.0 : row[j];
      Af[j * n + i] = a;
      Af[i * n + j] = a;
    }
  }
}

void unpack_full(const wp* B, i8 n, wp* Bf) noexcept {
  for (i8 i = 0; i < n; ++i) {
    const wp* row = B + i * (i + 1) / 2;
    for (i8 j = 0; j <= i; ++j) {
      Bf[j * n + i] = row[j];
      Bf[i * n + j] = row[j];
    }
  }
}

bool try_blas_sym_product(wp* C, const wp* A, const wp* B, i8 n) noexcept {
  if (n < PACKED_BLAS_MIN_ORDER) return false;
  auto& s = packed_scratch();
  if (!s.ensure(n)) return false;
  unpack_thresholded(A, n, s.first.data());
  unpack_full(B, n, s.second.data());
  const auto m = static_cast<blasint>(n);
  cblas_dsymm(CblasColMajor, CblasLeft, CblasLower, m, m, 1.0, s.first.data(), m, s.second.data(), m, 0.0, C, m);
  return true;
}

namespace {

// Out(i, j) = (W * Af)(i, j) for the lower triangle of the diagonal block of
// rows and columns s ... s+m-1 (and the upper part of small diagonal blocks):
// halves recursively, so that all but small diagonal blocks are formed by
// large rectangular products and about half of the full product is done.
void lower_block(const wp* Af, const wp* W, i8 n, wp* Out, i8 s, i8 m) noexcept {
  constexpr i8 leaf = 192;
  const auto ld = static_cast<blasint>(n);
  if (m <= leaf) {
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, static_cast<blasint>(m), static_cast<blasint>(m), ld, 1.0,
                W + s, ld, Af + s * n, ld, 0.0, Out + s * n + s, ld);
    return;
  }
  const i8 h = m / 2;
  lower_block(Af, W, n, Out, s, h);
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, static_cast<blasint>(m - h), static_cast<blasint>(h), ld,
              1.0, W + s + h, ld, Af + s * n, ld, 0.0, Out + s * n + s + h, ld);
  lower_block(Af, W, n, Out, s + h, m - h);
}

}  // namespace

void blas_lower_product(wp* R, const wp* Af, const wp* W, i8 n, wp* Out) noexcept {
  lower_block(Af, W, n, Out, 0, n);
  // Packed in tiles, so that the columns of Out being read stay in cache.
  constexpr i8 tile = 64;
  for (i8 i0 = 0; i0 < n; i0 += tile) {
    const i8 i1 = std::min(i0 + tile, n);
    for (i8 j0 = 0; j0 < i1; j0 += tile) {
      for (i8 i = i0; i < i1; ++i) {
        wp* row = R + i * (i + 1) / 2;
        const i8 j1 = std::min(j0 + tile - 1, i);
        for (i8 j = j0; j <= j1; ++j) row[j] = Out[j * n + i];
      }
    }
  }
}

}  // namespace packed_detail

namespace {

// B(j, k) of a packed symmetric matrix, 0-based.
inline wp packed_at(const wp* B, i8 j, i8 k) noexcept {
  return j >= k ? B[j * (j + 1) / 2 + k] : B[k * (k + 1) / 2 + j];
}

// One walk of A's lower triangle; row i of C is cleared at its own turn and
// every element serves both halves (the diagonal halved so it counts once).
void loop_sym_product(wp* C, const wp* A, const wp* B, i8 n) noexcept {
  for (i8 i = 0; i < n; ++i) {
    for (i8 k = 0; k < n; ++k) C[k * n + i] = 0.0;
    const wp* row = A + i * (i + 1) / 2;
    for (i8 j = 0; j <= i; ++j) {
      wp a = row[j];
      if (std::abs(a) < PACKED_ZERO_TOLERANCE) continue;
      if (j == i) a *= 0.5;
      for (i8 k = 0; k < n; ++k) {
        C[k * n + i] += a * packed_at(B, j, k);
        C[k * n + j] += a * packed_at(B, i, k);
      }
    }
  }
}

}  // namespace

void PACKED_SYM_PRODUCT(wp* C, const wp* A, const wp* B, i8 n) {
  if (n <= 0) return;
  if (!packed_detail::try_blas_sym_product(C, A, B, n)) loop_sym_product(C, A, B, n);
}

}  // namespace miv
