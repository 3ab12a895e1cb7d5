// Holds PACKED_SYM_PRODUCT, PACKED_SYM_RANK2_UPDATE, SET_PACKED_FIRST_COLUMN,
//   CLEAR_ZERO_VALUE_ROWS, PACKED_SANDWICH_BLOCK (declared in numeric/packed/packed_sym_products.hpp).

#include "numeric/packed/packed_sym_products.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <stdexcept>

#include "numeric/packed/packed_sym_blas.hpp"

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

namespace {
inline i8 pk(i8 i, i8 j) noexcept { return i * (i - 1) / 2 + j - 1; }  // 1-based (i, j), i >= j
inline i8 pks(i8 i, i8 j) noexcept { return i >= j ? pk(i, j) : pk(j, i); }
}  // namespace

void PACKED_SYM_RANK2_UPDATE(wp* C, wp alpha, const wp* V, const wp* X, i8 n) {
  if (n <= 0) return;
  // T = X V; then C(i, j) += alpha (T(i, j) + T(j, i)).
  if (n >= packed_detail::PACKED_BLAS_MIN_ORDER) {
    auto& s = packed_detail::packed_scratch();
    if (s.ensure(n)) {
      packed_detail::unpack_full(V, n, s.first.data());
      const auto m = static_cast<blasint>(n);
      cblas_dsymm(CblasColMajor, CblasRight, CblasLower, m, m, 1.0, s.first.data(), m, X, m, 0.0, s.second.data(),
                  m);
      const wp* T = s.second.data();
      for (i8 i = 1; i <= n; ++i)
        for (i8 j = 1; j <= i; ++j) C[pk(i, j)] += alpha * (T[(j - 1) * n + i - 1] + T[(i - 1) * n + j - 1]);
      return;
    }
  }
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= i; ++j) {
      wp sum = 0.0;
      for (i8 k = 1; k <= n; ++k)
        sum += X[(k - 1) * n + i - 1] * V[pks(k, j)] + V[pks(i, k)] * X[(k - 1) * n + j - 1];
      C[pk(i, j)] += alpha * sum;
    }
}

void SET_PACKED_FIRST_COLUMN(wp* A, i8 n, wp s, const wp* v) {
  if (n < 1) return;
  A[0] = s;
  for (i8 k = 2; k <= n; ++k) A[pk(k, 1)] = v[k - 1];
}

void CLEAR_ZERO_VALUE_ROWS(const wp* v, wp* M, i8 ld, i8 b, i8 n) {
  if (b < 0) return;
  auto clear = [M, ld, b](i8 p) {
    for (i8 c = 0; c <= b; ++c) M[c * ld + p] = 0.0;
  };
  clear(0);
  for (i8 r = 2; r <= n; ++r) {
    if (v[r - 1] == 0.0) {
      for (i8 c = 1; c <= r; ++c) clear(pk(r, c));
    } else {
      for (i8 c = 2; c < r; ++c)
        if (v[c - 1] == 0.0) clear(pk(r, c));
    }
  }
}

void PACKED_SANDWICH_BLOCK(const wp* A, wp* B, const wp* X, i8 c, i8 N, i8 a, wp* S) {
  const i8 last = c + a;
  for (i8 k = 0; k < N * a; ++k) S[k] = 0.0;
  for (i8 i = c + 1; i <= last; ++i)
    for (i8 j = 1; j <= i; ++j) B[pk(i, j)] = 0.0;
  i8 e = c + 1;
  while (e <= last && A[pk(e, e)] == 0.0) ++e;
  if (e > last) return;
  // S(t, l) (column l - c) = sum over u of X(t, u) A(u, l), l = e ... last.
  auto s_at = [S, N, c](i8 t, i8 l) -> wp& { return S[(l - c - 1) * N + t - 1]; };
  for (i8 d = 2; d <= N; ++d)
    for (i8 f = 2; f <= d; ++f) {
      const wp x = X[pk(d, f)];
      if (x == 0.0) continue;
      for (i8 l = e; l <= last; ++l) {
        s_at(f, l) += A[pks(l, d)] * x;
        if (f < d) s_at(d, l) += A[pks(l, f)] * x;
      }
    }
  // B(i, j) = sum over t of A(i, t) S(t, j), walking the packed rows d of A
  // from e: the elements (d, t), t <= d, serve block row d, and for a block
  // row t < d also block row t (as A(t, d)).
  for (i8 d = e; d <= N; ++d) {
    if (A[pk(d, d)] == 0.0) continue;
    const wp* row = A + pk(d, 1);
    if (d <= last) {
      for (i8 t = 2; t <= d; ++t) {
        const wp adt = row[t - 1];
        if (adt == 0.0) continue;
        for (i8 j = e; j <= d; ++j) B[pk(d, j)] += adt * s_at(t, j);
      }
    }
    for (i8 t = e; t <= std::min(d - 1, last); ++t) {
      const wp atd = row[t - 1];
      if (atd == 0.0) continue;
      for (i8 j = e; j <= t; ++j) B[pk(t, j)] += atd * s_at(d, j);
    }
  }
}

}  // namespace miv
