// Holds W7KVDE, W7KVTS, W7KVBD, TIME_SERIES_NUMERICAL_ROUTE, TIME_SERIES_DESCRIBE,
//   TIME_SERIES_START, TIME_SERIES_REWRITE_AS_AR1, AR2_FORMS, AR2_REGION, AR3_GENERATORS,
//   AR1_CORRELATION_BOUND (declared in model/structure_evaluation/time_series_structures.hpp).

#include "model/structure_evaluation/time_series_structures.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/text/value_to_text.hpp"
#include "numeric/packed/packed_sym_kernels.hpp"
#include "model/parameters/variance_structures.hpp"
#include "relmat/dense/packed_cholesky_inverse.hpp"

namespace miv {

namespace {
inline std::size_t at(i8 k) { return static_cast<std::size_t>(k - 1); }
// Zero-based index into the packed lower triangle. It needs 1 <= j <= i: element (3, 2) is at 3 +
// 2 - 1 = 4, and a swapped pair would land on another element.
inline std::size_t pk(i8 i, i8 j) { return static_cast<std::size_t>(i * (i - 1) / 2 + j - 1); }

// The packed Toeplitz matrix of generator g.
void toeplitz(std::span<const wp> g, std::span<wp> p, i8 n) {
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= i; ++j) p[pk(i, j)] = g[static_cast<std::size_t>(i - j)];
}
}  // namespace

void W7KVDE(STRUCTURE_CONTEXT& ctx, i8 p, i8 c1, i8 c2, i8 c3, i8 c4, i8 c5, i8 c6) {
  const auto col = ctx.derivative_column(p);
  col[0] = c1;
  col[1] = c2;
  col[2] = c3;
  col[3] = c4;
  col[4] = c5;
  col[5] = c6;
}

// Unpacks g into a full packed T first, because both kernels take packed operands. With Q = R^-1
// and T = dR, t is the derivative of log det R, while w is minus the derivative of R^-1, so the
// sign is left to whoever uses w.
void W7KVTS(ERROR_HANDLER& eh, std::span<const wp> g, std::span<const wp> q, wp& t, std::span<wp> w, i8 n) {
  MIV_ROUTINE(eh, "W7KVTS");
  std::vector<wp> dense, tp;
  if (!try_allocate_elements(dense, n * n) || !try_allocate_elements(tp, n * (n + 1) / 2)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n * n});
    return;
  }
  toeplitz(g, tp, n);
  t = PACKED_SYM_TRACE_PRODUCT(tp.data(), q.data(), n);
  PACKED_SANDWICH_PRODUCT(w.data(), q.data(), tp.data(), dense.data(), n);
}

// Elements beyond the third sub-diagonal are dropped, so the copy is exact just for matrices of
// that bandwidth, such as the inverse of an AR3 correlation matrix and its derivatives. For n = 5
// the diagonals start at positions 1, 6, 10 and 13 and end at 14 = 4n - 6.
void W7KVBD(std::span<const wp> p, std::span<wp> b, i8 n) {
  for (i8 d = 0; d <= 3; ++d)
    for (i8 r = d + 1; r <= n; ++r) b[static_cast<std::size_t>(band_position(d, r, n) - 1)] = p[pk(r, r - d)];
}

bool TIME_SERIES_NUMERICAL_ROUTE(STRUCTURE_CONTEXT& ctx, std::span<const wp> r,
                                 std::span<const std::span<const wp>> dr, std::string_view label, bool four_bands,
                                 std::span<wp> ri, std::span<const std::span<wp>> dri, std::span<wp> dlogdet) {
  ERROR_HANDLER& eh = ctx.eh;
  const i8 n = ctx.n;
  const i8 np = n * (n + 1) / 2;
  std::vector<wp> q, w;
  if (!try_allocate_elements(q, np) || !try_allocate_elements(w, np)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = np});
    return false;
  }
  toeplitz(r, q, n);
  i8 info = 0;
  // q enters as R and leaves as R^-1. The derivative loop below depends on that, so nothing may
  // overwrite q before the loop ends.
  SMILM(eh, q, n, ctx.logdet(), false, info);
  if (eh.terminate) return false;
  if (info > 0) {
    EHT_ADD_MESSAGE(eh, {.message = "failed to invert the " + std::string(label) + " structure (leading minor order=" +
                                    INTEGER_I8B_TO_STRING(info) + ")",
                         .etype = ETYPE_ERROR,
                         .terminate = true});
    return false;
  }
  const auto store = [&](std::span<const wp> packed, std::span<wp> target) {
    if (four_bands) {
      W7KVBD(packed, target, n);
    } else {
      std::copy(packed.begin(), packed.end(), target.begin());
    }
  };
  store(q, ri);
  // w is one buffer reused for each derivative, so it has to be copied out by store before the
  // next pass. dri and dlogdet need at least as many elements as dr.
  for (std::size_t k = 0; k < dr.size(); ++k) {
    W7KVTS(eh, dr[k], q, dlogdet[k], w, n);
    if (eh.terminate) return false;
    store(w, dri[k]);
  }
  return true;
}

void TIME_SERIES_DESCRIBE(STRUCTURE_CONTEXT& ctx, i8 inverse_form, i8 r, i8 ri,
                          std::span<const std::array<i8, 2>> derivs) {
  const auto mc = ctx.matrix_column();
  mc[0] = FORM_TOEPLITZ;
  mc[1] = ctx.scale;
  mc[2] = r;
  mc[3] = inverse_form;
  mc[4] = ctx.inverse_scale;
  mc[5] = ri;
  // Derivative k belongs to parameter ctx.first + k, so derivs must be in parameter order. The
  // form codes and scale references repeat those of the matrix itself; just the two matrix ids
  // differ.
  for (std::size_t k = 0; k < derivs.size(); ++k)
    W7KVDE(ctx, ctx.first + static_cast<i8>(k), FORM_TOEPLITZ, ctx.scale, derivs[k][0], inverse_form,
           ctx.inverse_scale, derivs[k][1]);
}

// Shrinking gives |a + b| = s / (s + 0.01), which is below 1 but may still exceed 0.99: (0.8, 0.6)
// has s = 1.4 and becomes about (0.567, 0.426), with sum 0.993. A second call can therefore change
// the pair again.
void AR2_REGION(wp& a, wp& b) noexcept {
  constexpr wp limit = static_cast<wp>(0.99f);  // 0.9900000095367432
  constexpr wp gap = static_cast<wp>(0.01f);    // 0.009999999776482582
  if (std::abs(a + b) > limit) {
    const wp t = 1.0 / (std::abs(a + b) + gap);
    a *= t;
    b *= t;
  }
  // Works on the pair as already shrunk. This factor is below 1 too, so it cannot undo the bound
  // on |a + b|. Both bounds together also imply |b| < 1.
  if (std::abs(b - a) > limit) {
    const wp t = 1.0 / (std::abs(b - a) + gap);
    a *= t;
    b *= t;
  }
}

AR2_CLOSED_FORM AR2_FORMS(wp phi1, wp phi2, i8 n, bool correlation) {
  AR2_CLOSED_FORM f;
  const std::size_t nn = static_cast<std::size_t>(n);
  f.r.assign(nn, 0.0);
  f.dr1.assign(nn, 0.0);
  f.dr2.assign(nn, 0.0);
  // E is the common denominator and is zero on the edge of the stationary region, so callers have
  // to pass coefficients strictly inside it. For phi = (0.5, 0.2): C = 0.8, D = 1.2, E = (0.64 -
  // 0.25) * 1.2 = 0.468.
  const wp C = 1.0 - phi2, D = 1.0 + phi2, E = (C * C - phi1 * phi1) * D;
  auto& R = f.r;
  auto& d1 = f.dr1;
  auto& d2 = f.dr2;
  if (correlation) {
    R[0] = 1.0;
    R[1] = phi1 / C;
    d1[1] = 1.0 / C;
    d2[1] = phi1 / (C * C);
  } else {
    R[0] = C / E;
    R[1] = phi1 / E;
    d1[0] = 2.0 * phi1 * D * R[0] * R[0] / C;
    d1[1] = 1.0 / E + 2.0 * phi1 * phi1 * D / (E * E);
    d2[0] = 2.0 * R[0] * R[0] * (phi1 * phi1 / (C * C) + phi2);
    d2[1] = phi1 * (1.0 + 2.0 * phi2 - 3.0 * phi2 * phi2 + phi1 * phi1) / (E * E);
  }
  // Yule-Walker recursion and its product-rule derivatives; the extra R[k-1] and R[k-2] terms come
  // from differentiating the coefficients themselves. With phi = (0.5, 0.2) in correlation form,
  // R[1] = 0.625 and R[2] = 0.3125 + 0.2 = 0.5125.
  for (std::size_t k = 2; k < nn; ++k) {
    R[k] = phi1 * R[k - 1] + phi2 * R[k - 2];
    d1[k] = phi1 * d1[k - 1] + R[k - 1] + phi2 * d1[k - 2];
    d2[k] = phi1 * d2[k - 1] + R[k - 2] + phi2 * d2[k - 2];
  }

  // The band values are s g(phi1, phi2): the scale and its partials.
  wp s = 1.0, s1 = 0.0, s2 = 0.0;
  // The correlation matrix is the covariance matrix divided by its diagonal value C / E, so its
  // inverse is the covariance inverse times C / E. In covariance form s stays 1 with zero
  // partials.
  if (correlation) {
    s = C / E;
    s1 = 2.0 * phi1 * C * D / (E * E);
    s2 = 2.0 * (phi1 * phi1 + phi2 * C * C) / (E * E);
  }
  const std::size_t len = static_cast<std::size_t>(3 * n - 3);
  f.band.assign(len, 0.0);
  f.dband1.assign(len, 0.0);
  f.dband2.assign(len, 0.0);
  // Takes an unscaled band value with its two partials and applies the product rule with s, so the
  // entries below need not know which form is wanted.
  const auto put = [&](i8 d, i8 row, wp g, wp g1, wp g2) {
    const std::size_t p = at(band_position(d, row, n));
    f.band[p] = s * g;
    f.dband1[p] = s1 * g + s * g1;
    f.dband2[p] = s2 * g + s * g2;
  };
  const wp p1sq = phi1 * phi1;
  for (i8 row = 1; row <= n; ++row) {
    if (row == 1 || row == n) {
      put(0, row, 1.0, 0.0, 0.0);
    } else if (n == 3) {
      put(0, row, 1.0 + p1sq - phi2 * phi2, 2.0 * phi1, -2.0 * phi2);
    } else if (row == 2 || row == n - 1) {
      put(0, row, 1.0 + p1sq, 2.0 * phi1, 0.0);
    } else {
      put(0, row, 1.0 + p1sq + phi2 * phi2, 2.0 * phi1, 2.0 * phi2);
    }
  }
  for (i8 row = 2; row <= n; ++row) {
    if (row == 2 || row == n) {
      put(1, row, -phi1, -1.0, 0.0);
    } else {
      put(1, row, -phi1 * C, -C, phi1);
    }
  }
  for (i8 row = 3; row <= n; ++row) put(2, row, -phi2, 0.0, -1.0);

  const wp nr = static_cast<wp>(n);
  // Log-determinant of the covariance form; it does not depend on n, since each further
  // observation adds unit innovation variance.
  f.logdet = -std::log(std::abs(D * E));
  f.dlogdet1 = 2.0 * phi1 * D / E;
  f.dlogdet2 = (4.0 * phi2 * C + 2.0 * p1sq) / E;
  // Dividing an order-n matrix by C / E multiplies its determinant by (E / C)^n, hence the n-fold
  // term and its partials.
  if (correlation) {
    f.logdet += nr * std::log(std::abs(E / C));
    f.dlogdet1 -= 2.0 * nr * phi1 * D / E;
    f.dlogdet2 -= 2.0 * nr * (p1sq / (C * C) + phi2) * C / E;
  }
  return f;
}

void AR3_GENERATORS(const std::array<wp, 3>& phi, std::span<wp> r, std::span<wp> d1, std::span<wp> d2,
                    std::span<wp> d3, i8 n) {
  const auto [p1, p2, p3] = phi;
  // w is the reciprocal of the Yule-Walker denominator and m is that denominator's derivative in
  // phi3. The starting derivatives reuse r[1] and r[2] through the quotient rule, so r must be
  // filled first.
  const wp w = 1.0 / ((1.0 - p2) - (p3 + p1) * p3);
  const wp m = -p1 - 2.0 * p3;
  r[0] = 1.0;
  r[1] = (p1 + p2 * p3) * w;
  r[2] = ((p3 + p1) * p1 + p2 * (1.0 - p2)) * w;
  d1[0] = d2[0] = d3[0] = 0.0;
  d1[1] = (r[1] * p3 + 1.0) * w;
  d1[2] = (r[2] * p3 + 2.0 * p1 + p3) * w;
  d2[1] = (r[1] + p3) * w;
  d2[2] = (1.0 - 2.0 * p2 + r[2]) * w;
  d3[1] = (p2 - r[1] * m) * w;
  d3[2] = (p1 - m * r[2]) * w;
  for (std::size_t k = 3; k < static_cast<std::size_t>(n); ++k) {
    r[k] = p1 * r[k - 1] + p2 * r[k - 2] + p3 * r[k - 3];
    d1[k] = p1 * d1[k - 1] + p2 * d1[k - 2] + p3 * d1[k - 3] + r[k - 1];
    d2[k] = p1 * d2[k - 1] + p2 * d2[k - 2] + p3 * d2[k - 3] + r[k - 2];
    d3[k] = p1 * d3[k - 1] + p2 * d3[k - 2] + p3 * d3[k - 3] + r[k - 3];
  }
}

// On false the parameter types are untouched and nothing has been evaluated, so the caller has to
// return at once with the status set here.
bool TIME_SERIES_START(STRUCTURE_CONTEXT& ctx, i8& status, bool rewrite, i8 correlations) {
  if (rewrite) {
    TIME_SERIES_REWRITE_AS_AR1(ctx, status);
    return false;
  }
  status = STRUCTURE_EVALUATED;
  for (i8 k = 0; k < correlations; ++k) ctx.a.types(ctx.first + k) = PTYPE_CORRELATION;
  return true;
}

void TIME_SERIES_REWRITE_AS_AR1(STRUCTURE_CONTEXT& ctx, i8& status) {
  ctx.struc(STRUC_KIND) = KIND_AR;
  ctx.struc(STRUC_NPARAM) = 1;
  status = STRUCTURE_REPREPARE;
}

// The upper end is the widened constant, slightly above 0.98, so a setting of 0.98 is kept. A
// setting of 0.99, a negative one or NaN gives the default.
wp AR1_CORRELATION_BOUND(wp setting) noexcept {
  return (setting > 0.0 && setting <= AR1_DEFAULT_BOUND) ? setting : AR1_DEFAULT_BOUND;
}

}  // namespace miv
