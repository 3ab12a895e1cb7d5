// The moving-average structures MA1 and MA2 and the mixed process ARMA(1,1).
// Their inverses are full, so the inverse and its derivatives are kept as
// packed symmetric matrices.  MA1 inverts its tridiagonal Toeplitz matrix by
// recurrence; MA2 and ARMA go through the Cholesky inverse.
// Holds W7KVM1, W7KVMA.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "model/structure_evaluation/structure_routines.hpp"
#include "model/structure_evaluation/time_series_structures.hpp"
#include "model/parameters/variance_structures.hpp"
#include "numeric/packed/packed_sym_kernels.hpp"

namespace miv {

namespace {
// Single-precision constants widened.
constexpr wp kMa1Limit = static_cast<wp>(0.99f);     // 0.9900000095367432
// Stands in for a parameter that is exactly zero in W7KVMA.
constexpr wp kNonZero = static_cast<wp>(0.01f);     // 0.009999999776482582
// Separates two equal parameters. An ARMA process with phi equal to theta has zero covariance at
// every lag from 1 on, so the two could not be told apart.
constexpr wp kApart = static_cast<wp>(0.9f);        // 0.8999999761581421
constexpr wp kArmaShrink = static_cast<wp>(1.01f);  // 1.0099999904632568
// Double-precision limits.
constexpr wp kMa1Moved = 0.995;
// Keeps 1 - phi^2 above zero, since the ARMA covariances are divided by it.
constexpr wp kArmaPhiLimit = 0.999;
constexpr wp kArmaThetaLimit = 0.995;
}  // namespace

// Fills the two distinct values of the tridiagonal R and of its derivative, then derives the
// log-determinant, the packed inverse, the packed derivative of the inverse and the trace from
// them. The matrices are described to the caller last, once all of them have been filled.
void W7KVM1(STRUCTURE_CONTEXT& ctx, i8& status) {
  W7KVSF_ARGS& a = ctx.a;
  ERROR_HANDLER& eh = ctx.eh;
  const i8 n = ctx.n;
  TIME_SERIES_START(ctx, status, false, 1);
  const i8 f = ctx.first;
  wp theta = ctx.leading;
  // The test uses 0.99 but the replacement is 0.995, sign kept: 0.992 becomes 0.995 and -1.2
  // becomes -0.995. The moved value goes back to gammas as well, so that the stored parameter
  // agrees with the matrices built from it.
  if (std::abs(theta) > kMa1Limit) {
    theta = std::copysign(kMa1Moved, theta);
    a.gammas(f) = theta;
    ctx.leading = theta;
  }

  WORKING_MATRIX_PLACE dri1, ri, dr1, rg;
  // ng is at least 2 because g[1] and dg[1] are written below even when n is 1.
  const i8 np = n * (n + 1) / 2, ng = std::max<i8>(n, 2);
  const WORKING_MATRIX_TUPLE tuples[] = {{np, "dRi1", &dri1}, {np, "Ri", &ri}, {ng, "dR1", &dr1}, {ng, "R", &rg}};
  ADD_WORKING_MATRIX_BLOCK(eh, a.work, tuples, "MA1");
  if (eh.terminate) return;
  const std::span<wp> g = WORKING_MATRIX_VALUES(a.work, rg.id, ng), dg = WORKING_MATRIX_VALUES(a.work, dr1.id, ng);
  std::fill(g.begin(), g.end(), 0.0);
  std::fill(dg.begin(), dg.end(), 0.0);
  const wp t2 = 1.0 + theta * theta;
  // Correlation form divides by the variance t2, so the diagonal is constant and dg[0] stays zero.
  // theta = 0.5 gives t2 = 1.25, g[1] = -0.4 and dg[1] = (0.5 - 1.25) / 1.5625 = -0.48; the
  // covariance form gives 1.25 and -0.5 with derivatives 1 and -1.
  if (ctx.correlation_form) {
    g[0] = 1.0;
    g[1] = -theta / t2;
    dg[1] = (2.0 * theta * theta - t2) / (t2 * t2);
  } else {
    g[0] = t2;
    g[1] = -theta;
    dg[0] = 2.0 * theta;
    dg[1] = -1.0;
  }

  // ln|D_n| of the continuant D_k = R1 D_(k-1) - R2^2 D_(k-2), summed as
  // the logarithms of the ratios D_k / D_(k-1) so that long series neither
  // overflow nor underflow.
  wp ratio = g[0], logdet = std::log(std::abs(ratio));
  // For theta = 0.5 in covariance form the ratios are 1.25 and then 1.25 - 0.25 / 1.25 = 1.05,
  // whose product 1.3125 is the determinant for n = 2. With n = 1 the loop does not run and
  // ln|g[0]| stands.
  for (i8 k = 2; k <= n; ++k) {
    ratio = g[0] - g[1] * g[1] / ratio;
    logdet += std::log(std::abs(ratio));
  }
  ctx.logdet() = logdet;

  const std::span<wp> inv = WORKING_MATRIX_VALUES(a.work, ri.id, np);
  TRIDIAGONAL_TOEPLITZ_INVERSE(g[0], g[1], inv.data(), n);

  std::vector<wp> t, w;
  if (!try_allocate_elements(t, np)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = np});
    return;
  }
  if (!try_allocate_elements(w, n * n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n * n});
    return;
  }
  std::fill(t.begin(), t.end(), 0.0);
  // Expands dg into a packed lower triangle stored by rows: row k ends with its diagonal, and the
  // element just before it is the lag-one neighbour. Row 3 puts dg[0] at index 5 and dg[1] at
  // index 4; index 3, at lag two, stays zero.
  for (i8 k = 1; k <= n; ++k) {
    t[static_cast<std::size_t>(k * (k + 1) / 2 - 1)] = dg[0];
    if (k >= 2) t[static_cast<std::size_t>(k * (k + 1) / 2 - 2)] = dg[1];
  }
  // Forms Ri dR Ri, the derivative of the inverse with its sign reversed. The full n by n
  // workspace is read afterwards: the sum of its diagonal is taken as tr(Ri dR), the derivative of
  // the log-determinant.
  PACKED_SANDWICH_PRODUCT(WORKING_MATRIX_VALUES(a.work, dri1.id, np).data(), inv.data(), t.data(), w.data(), n);
  wp trace = 0.0;
  for (i8 k = 0; k < n; ++k) trace += w[static_cast<std::size_t>(k * n + k)];
  a.dlogdet(f) = trace;
  const std::array<i8, 2> derivs[] = {{dr1.id, dri1.id}};
  TIME_SERIES_DESCRIBE(ctx, FORM_PACKED, rg.id, ri.id, derivs);
}

// Both processes are reduced to the first row g of a Toeplitz matrix and its two derivative rows,
// and a shared numerical route then produces the inverse, its derivatives and the traces.
// Parameters are adjusted before the rows are filled and written back before the route runs.
void W7KVMA(STRUCTURE_CONTEXT& ctx, i8& status) {
  W7KVSF_ARGS& a = ctx.a;
  ERROR_HANDLER& eh = ctx.eh;
  const i8 n = ctx.n;
  // The MA branch writes g[2], so the rows need at least three elements.
  if (!TIME_SERIES_START(ctx, status, n <= 2 || ctx.order != 2, 2)) return;
  const i8 f = ctx.first;
  if (ctx.leading == 0.0) ctx.leading = kNonZero;

  WORKING_MATRIX_PLACE dri2, ri, dri1, dr2, rg, dr1;
  const i8 np = n * (n + 1) / 2;
  const WORKING_MATRIX_TUPLE tuples[] = {{np, "dRi2", &dri2}, {np, "Ri", &ri}, {np, "dRi1", &dri1},
                                         {n, "dR2", &dr2},    {n, "R", &rg},   {n, "dR1", &dr1}};
  ADD_WORKING_MATRIX_BLOCK(eh, a.work, tuples, "MA2 or ARMA");
  if (eh.terminate) return;

  wp second = a.gammas(f + 1);
  if (second == 0.0) second = kNonZero;
  // The order of these adjustments matters: two zero parameters both become 0.01 first, are then
  // found equal, and the second ends at about 0.009.
  if (second == ctx.leading) second = kApart * ctx.leading;

  const std::span<wp> g = WORKING_MATRIX_VALUES(a.work, rg.id, n), d1 = WORKING_MATRIX_VALUES(a.work, dr1.id, n),
                      d2 = WORKING_MATRIX_VALUES(a.work, dr2.id, n);
  std::fill(g.begin(), g.end(), 0.0);
  std::fill(d1.begin(), d1.end(), 0.0);
  std::fill(d2.begin(), d2.end(), 0.0);
  if (ctx.kind == KIND_MA) {
    wp t1 = ctx.leading, t2 = second;
    // The region check works on the local copies in place, so both values are taken back from it
    // before the covariances are formed.
    AR2_REGION(t1, t2);
    ctx.leading = t1;
    second = t2;
    // Covariances at lags 0, 1 and 2 of e(t) - t1 e(t-1) - t2 e(t-2); later lags stay zero. t1 =
    // 0.5 and t2 = 0.2 give 1.29, -0.4 and -0.2.
    const wp g0 = 1.0 + t1 * t1 + t2 * t2, g1 = -t1 * (1.0 - t2), g2 = -t2;
    if (ctx.correlation_form) {
      const wp h = 1.0 / g0;
      g[0] = 1.0;
      g[1] = g1 * h;
      g[2] = g2 * h;
      // Quotient rule for g1 / g0, where g0 has derivative 2 t1: the first term carries the change
      // of the variance and the second that of g1. The lag-zero derivatives stay zero because the
      // diagonal is fixed at 1.
      d1[1] = g[1] * (-2.0 * t1 * h) - (1.0 - t2) * h;
      d1[2] = g[2] * (-2.0 * t1 * h);
      d2[1] = g[1] * (-2.0 * t2 * h) + t1 * h;
      d2[2] = g[2] * (-2.0 * t2 * h) - h;
    } else {
      g[0] = g0;
      g[1] = g1;
      g[2] = g2;
      d1[0] = 2.0 * t1;
      d1[1] = -(1.0 - t2);
      d2[0] = 2.0 * t2;
      d2[1] = t1;
      d2[2] = -1.0;
    }
  } else {
    wp phi = ctx.leading, theta = second;
    if (std::abs(phi) > kArmaPhiLimit) phi = std::copysign(kArmaPhiLimit, phi);
    if (std::abs(theta) > kArmaThetaLimit) theta = std::copysign(kArmaThetaLimit, theta);
    if (std::abs((phi - theta) * (1.0 - theta * phi)) > 1.0 - 2.0 * phi * theta + theta * theta) {
      const wp t = std::abs(kArmaShrink * theta * phi);
      phi /= t;
      theta /= t;
    }
    ctx.leading = phi;
    second = theta;
    const wp v = 1.0 / (1.0 - phi * phi);
    // For phi = 0.5 and theta = 0.2, v is 4/3, g0 = 0.84 v = 1.12 and g1 = 0.3 * 0.9 v = 0.36, a
    // lag-one correlation of about 0.321.
    const wp g0 = (1.0 - 2.0 * phi * theta + theta * theta) * v, g1 = (phi - theta) * (1.0 - phi * theta) * v;
    const wp g0_phi = 2.0 * (phi * g0 - theta) * v, g0_theta = 2.0 * (theta - phi) * v;
    const wp g1_phi = ((theta - 2.0 * phi) * theta + 1.0 + 2.0 * phi * g1) * v;
    const wp g1_theta = (2.0 * phi * theta - 1.0 - phi * phi) * v;
    if (ctx.correlation_form) {
      g[0] = 1.0;
      g[1] = g1 / g0;
      d1[1] = (g1_phi - g[1] * g0_phi) / g0;
      d2[1] = (g1_theta - g[1] * g0_theta) / g0;
    } else {
      g[0] = g0;
      g[1] = g1;
      d1[0] = g0_phi;
      d2[0] = g0_theta;
      d1[1] = g1_phi;
      d2[1] = g1_theta;
    }
    // From lag 2 on the covariance only decays by phi, so 0.36 above is followed by 0.18. The
    // product rule adds g[k - 1] to the phi derivative alone, as theta enters only through lags 0
    // and 1. The recurrence holds in both forms because scaling the row does not change it.
    for (std::size_t k = 2; k < static_cast<std::size_t>(n); ++k) {
      g[k] = phi * g[k - 1];
      d1[k] = phi * d1[k - 1] + g[k - 1];
      d2[k] = phi * d2[k - 1];
    }
  }
  a.gammas(f) = ctx.leading;
  a.gammas(f + 1) = second;

  const std::span<const wp> dr[] = {d1, d2};
  const std::span<wp> dri[] = {WORKING_MATRIX_VALUES(a.work, dri1.id, np), WORKING_MATRIX_VALUES(a.work, dri2.id, np)};
  std::array<wp, 2> dlogdet{};
  // A false result leaves at once, so neither the traces nor the matrix descriptions are recorded
  // for this structure.
  if (!TIME_SERIES_NUMERICAL_ROUTE(ctx, g, dr, "ARMA", false, WORKING_MATRIX_VALUES(a.work, ri.id, np), dri, dlogdet))
    return;
  a.dlogdet(f) = dlogdet[0];
  a.dlogdet(f + 1) = dlogdet[1];
  const std::array<i8, 2> derivs[] = {{dr1.id, dri1.id}, {dr2.id, dri2.id}};
  TIME_SERIES_DESCRIBE(ctx, FORM_PACKED, rg.id, ri.id, derivs);
}

}  // namespace miv
