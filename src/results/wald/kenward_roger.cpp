// Kenward-Roger covariance and Wald F: W7KKPA, W7KKAI, W7KKDR, AOTSS

#include "results/wald/kenward_roger.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "numeric/packed/packed_symmetric_inverse.hpp"
#include "numeric/packed/packed_sym_kernels.hpp"
#include "numeric/packed/packed_sym_blas.hpp"
#include "numeric/packed/packed_sym_products.hpp"

namespace miv {

namespace {

inline i8 pk(i8 i, i8 j) noexcept { return i * (i - 1) / 2 + j - 1; }  // 1-based (i, j), i >= j
inline i8 pks(i8 i, i8 j) noexcept { return i >= j ? pk(i, j) : pk(j, i); }

}  // namespace

// X = Phi G Phi - W(w, w) / s^2 Phi (w in S), with
//   G = X0 - sum over u in S, u != w, of D_u Phi E_u + 2 W(u, w) / s D_u,
//   E_u = sum over u' in S, u' != w, of W(u, u') D_u',
// which is the sum of the pair terms of the list, each pair in both orders.
void W7KKPA(ERROR_HANDLER& eh, const W7KKPA_ARGS& a) {
  MIV_ROUTINE(eh, "W7KKPA");
  const i8 n = a.n;
  if (n <= 0) return;
  std::memcpy(a.PhiA, a.A, static_cast<std::size_t>(a.L) * sizeof(wp));
  for (i8 k = 1; k <= n; ++k) a.PhiA[pk(k, 1)] = 0.0;

  std::vector<i8> list;
  if (!try_allocate_elements(list, std::max<i8>(a.b - 1, 0))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = a.b - 1});
    return;
  }
  list.clear();
  for (i8 u = 1; u <= a.b - 1; ++u)
    if (a.theta[u - 1] != MISSING_VALUE) list.push_back(u);
  const bool scale_in = std::find(list.begin(), list.end(), a.w) != list.end();
  auto W = [&a](i8 u, i8 v) { return a.W[pks(u, v) * a.W_stride]; };

  // Dense n x n work: Phi, G, E, the current D_u and a product.
  const std::size_t nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  std::vector<wp> phi, G, E, Du, P;
  if (!try_allocate_elements(phi, static_cast<i8>(nn)) || !try_allocate_elements(G, static_cast<i8>(nn)) ||
      !try_allocate_elements(E, static_cast<i8>(nn)) || !try_allocate_elements(Du, static_cast<i8>(nn)) ||
      !try_allocate_elements(P, static_cast<i8>(nn))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail});
    return;
  }
  packed_detail::unpack_thresholded(a.PhiA, n, phi.data());
  packed_detail::unpack_full(a.X, n, G.data());
  const auto m = static_cast<blasint>(n);
  // The stack has one column per parameter that takes part, in parameter
  // order: the column of u is its place in the list.
  auto column = [&a, &list](i8 u) {
    const auto at = std::find(list.begin(), list.end(), u);
    return a.D + (at - list.begin()) * a.L;
  };
  for (i8 u : list) {
    if (u == a.w) continue;
    // E = sum of W(u, u') D_u' over the list without the scale parameter.
    std::fill(E.begin(), E.end(), 0.0);
    for (i8 v : list) {
      if (v == a.w) continue;
      const wp wuv = W(u, v);
      if (wuv == 0.0) continue;
      const wp* dv = column(v);
      for (i8 i = 0; i < n; ++i)
        for (i8 j = 0; j <= i; ++j) E[static_cast<std::size_t>(j * n + i)] += wuv * dv[i * (i + 1) / 2 + j];
    }
    packed_detail::unpack_full(column(u), n, Du.data());
    // P = Phi E (E symmetric, lower triangle), then G -= D_u P.
    cblas_dsymm(CblasColMajor, CblasRight, CblasLower, m, m, 1.0, E.data(), m, phi.data(), m, 0.0, P.data(), m);
    cblas_dsymm(CblasColMajor, CblasLeft, CblasLower, m, m, -1.0, Du.data(), m, P.data(), m, 1.0, G.data(), m);
    if (scale_in) {
      const wp f = 2.0 * W(u, a.w) / a.s;
      if (f != 0.0)
        for (std::size_t k = 0; k < nn; ++k) G[k] -= f * Du[k];
    }
  }
  // G is symmetric up to rounding: take the mean of the two triangles, pack
  // it and form X = Phi G Phi.
  for (i8 i = 0; i < n; ++i) {
    for (i8 j = 0; j <= i; ++j) {
      const wp g = 0.5 * (G[static_cast<std::size_t>(j * n + i)] + G[static_cast<std::size_t>(i * n + j)]);
      a.X[i * (i + 1) / 2 + j] = g;
    }
  }
  PACKED_SANDWICH_PRODUCT_IN_PLACE(a.X, a.PhiA, P.data(), n);
  if (scale_in) {
    const wp f = W(a.w, a.w) / (a.s * a.s);
    for (i8 k = 0; k < a.L; ++k) a.X[k] -= f * a.PhiA[k];
  }
  for (i8 r = 2; r <= n; ++r) {
    if (!(a.PhiA[pk(r, r)] > 1e-12)) continue;
    for (i8 c = 2; c <= r; ++c) a.PhiA[pk(r, c)] += 2.0 * a.X[pk(r, c)];
  }
}

void W7KKAI(ERROR_HANDLER& eh, const wp* A, i8 L, i8 n, wp* F, const i8* df, const i8* size, i8 nterms) {
  MIV_ROUTINE(eh, "W7KKAI");
  i8 m = 0, rows = 0;
  while (m < nterms && rows + size[m] < n) rows += size[m++];
  if (m == 0) return;
  std::vector<wp> work;
  if (!try_allocate_elements(work, L)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = L});
    return;
  }
  std::memcpy(work.data(), A, static_cast<std::size_t>(L) * sizeof(wp));
  i8 g = 1;
  for (i8 t = 1; t <= m; ++t) {
    const i8 sz = size[t - 1];
    if (df[t - 1] > 0) {
      F[t - 1] = AOTSS(eh, work.data(), g + 1, sz, df[t - 1]);
      if (eh.terminate) return;
    }
    if (t < m) {
      W7KKDR(eh, work.data(), n, g + 1, g + sz);
      if (eh.terminate) return;
    }
    g += sz;
  }
}

wp AOTSS(ERROR_HANDLER& eh, const wp* A, i8 first, i8 count, i8 df) {
  MIV_ROUTINE(eh, "AOTSS");
  const wp s = A[0];
  if (!(s > 0.0) || df < 1) return 0.0;
  std::vector<i8> ints;
  std::vector<wp> reals;
  if (!try_allocate_elements(ints, 2 * df) || !try_allocate_elements(reals, df * (df + 3) / 2)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = df});
    return 0.0;
  }
  i8* sel = ints.data();  // selected rows; the second half serves the inverter
  wp* bv = reals.data();
  wp* B = reals.data() + df;
  i8 k = 0;
  for (i8 r = first; r < first + count; ++r) {
    const wp est = A[pk(r, 1)];
    if (est == 0.0) continue;
    if (k == df) return 0.0;
    sel[k] = r;
    bv[k] = est;
    for (i8 l = 0; l <= k; ++l) B[pk(k + 1, l + 1)] = A[pk(r, sel[l])];
    ++k;
  }
  if (k != df) return 0.0;
  wp q;
  if (df == 1) {
    q = bv[0] * bv[0] / B[0];
  } else if (df == 2) {
    const wp det = B[0] * B[2] - B[1] * B[1];
    if (det == 0.0) return 0.0;
    q = (B[2] * bv[0] * bv[0] - 2.0 * B[1] * bv[0] * bv[1] + B[0] * bv[1] * bv[1]) / det;
  } else {
    wp logdet = 0.0;
    i8 mode = W7KSMI_INVERSE, rank = df, negative = 0;
    W7KSMI(eh, std::span<wp>(B, static_cast<std::size_t>(df * (df + 1) / 2)), logdet,
           std::span<i8>(sel, static_cast<std::size_t>(df)), std::span<i8>(sel + df, static_cast<std::size_t>(df)),
           mode, df, rank, negative);
    if (eh.terminate || mode >= 1) return 0.0;
    q = 0.0;
    for (i8 i = 1; i <= df; ++i) {
      wp inner = 0.0;
      for (i8 l = 1; l <= i; ++l) inner += bv[l - 1] * B[pk(i, l)];
      q += 2.0 * bv[i - 1] * inner - bv[i - 1] * bv[i - 1] * B[pk(i, i)];
    }
  }
  const wp f = q / s / static_cast<wp>(df);
  return std::isfinite(f) ? f : 0.0;
}

void W7KKDR(ERROR_HANDLER& eh, wp* A, i8 n, i8 from, i8 to) {
  MIV_ROUTINE(eh, "W7KKDR");
  std::vector<wp> c;
  if (!try_allocate_elements(c, std::max<i8>(n, 0))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    return;
  }
  for (i8 v = from; v <= to; ++v) {
    const wp d = A[pk(v, v)];
    A[pk(v, v)] = 0.0;
    if (d == 0.0 || n <= 1) continue;
    const wp av = A[pk(v, 1)];
    for (i8 r = 2; r <= n; ++r) {
      if (A[pk(r, r)] == 0.0) {
        c[static_cast<std::size_t>(r - 1)] = 0.0;
        continue;
      }
      wp& xr = A[pks(v, r)];
      const wp x = xr;
      xr = 0.0;
      A[pk(r, 1)] -= (av / d) * x;
      c[static_cast<std::size_t>(r - 1)] = x / d;
      for (i8 cc = 2; cc <= r; ++cc) A[pk(r, cc)] -= c[static_cast<std::size_t>(cc - 1)] * x;
    }
  }
}

}  // namespace miv
