// The SAR structures: autoregressive processes with repeated roots,
// parameterised by the roots.  SAR1 is AR2 at (r, -r^2/4), in closed form
// with every derivative taken in r; SAR2 is AR3 with the coefficients of
// (1 - pB)(1 - qB)^2, through the Cholesky inverse.
// Holds W7KVS1, W7KVS2.
#include <array>
#include <cmath>

#include "model/structure_evaluation/structure_routines.hpp"
#include "model/structure_evaluation/time_series_structures.hpp"
#include "model/parameters/variance_structures.hpp"

namespace miv {

namespace {
constexpr wp kSar1Limit = static_cast<wp>(0.995f);  // 0.9950000047683716
constexpr wp kSar1Gap = static_cast<wp>(0.01f);     // 0.009999999776482582
constexpr wp kSar2Separation = 0.98;
}  // namespace

void W7KVS1(STRUCTURE_CONTEXT& ctx, i8& status) {
  W7KVSF_ARGS& a = ctx.a;
  ERROR_HANDLER& eh = ctx.eh;
  const i8 n = ctx.n;
  if (!TIME_SERIES_START(ctx, status, n <= 2, 1)) return;
  const i8 f = ctx.first;
  wp r = ctx.leading;
  if (std::abs(r) > kSar1Limit) r = r / (std::abs(r) + kSar1Gap);
  a.gammas(f) = r;
  ctx.leading = r;

  WORKING_MATRIX_PLACE dri1, ri, dr1, rg;
  const i8 nb = 3 * n - 3;
  const WORKING_MATRIX_TUPLE tuples[] = {{nb, "dRi1", &dri1}, {nb, "Ri", &ri}, {n, "dR1", &dr1}, {n, "R", &rg}};
  ADD_WORKING_MATRIX_BLOCK(eh, a.work, tuples, "SAR1");
  if (eh.terminate) return;

  // d/dr = d/dphi1 - (r/2) d/dphi2 at phi = (r, -r^2/4).
  const AR2_CLOSED_FORM c = AR2_FORMS(r, -0.25 * r * r, n, ctx.correlation_form);
  const wp h = 0.5 * r;
  const std::span<wp> g = WORKING_MATRIX_VALUES(a.work, rg.id, n), dg = WORKING_MATRIX_VALUES(a.work, dr1.id, n);
  for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
    g[k] = c.r[k];
    dg[k] = c.dr1[k] - h * c.dr2[k];
  }
  const std::span<wp> band = WORKING_MATRIX_VALUES(a.work, ri.id, nb), dband = WORKING_MATRIX_VALUES(a.work, dri1.id, nb);
  for (std::size_t k = 0; k < static_cast<std::size_t>(nb); ++k) {
    band[k] = c.band[k];
    dband[k] = -(c.dband1[k] - h * c.dband2[k]);
  }
  ctx.logdet() = c.logdet;
  a.dlogdet(f) = c.dlogdet1 - h * c.dlogdet2;
  const std::array<i8, 2> derivs[] = {{dr1.id, dri1.id}};
  TIME_SERIES_DESCRIBE(ctx, FORM_BAND2, rg.id, ri.id, derivs);
}

void W7KVS2(STRUCTURE_CONTEXT& ctx, i8& status) {
  W7KVSF_ARGS& a = ctx.a;
  ERROR_HANDLER& eh = ctx.eh;
  const i8 n = ctx.n;
  if (!TIME_SERIES_START(ctx, status, n <= 3, 2)) return;
  const i8 f = ctx.first;
  const wp p = ctx.leading;
  wp q = a.gammas(f + 1);
  // Equal roots would make the two parameters one.
  if (p == q) {
    q *= kSar2Separation;
    a.gammas(f + 1) = q;
  }

  WORKING_MATRIX_PLACE dr3, dri2, dri1, ri, dr2, dr1, rg;
  const i8 nb = 4 * n - 6;
  const WORKING_MATRIX_TUPLE tuples[] = {{n, "dR3", &dr3}, {nb, "dRi2", &dri2}, {nb, "dRi1", &dri1}, {nb, "Ri", &ri},
                                         {n, "dR2", &dr2}, {n, "dR1", &dr1},    {n, "R", &rg}};
  ADD_WORKING_MATRIX_BLOCK(eh, a.work, tuples, "SAR2");
  if (eh.terminate) return;
  const auto values = [&](const WORKING_MATRIX_PLACE& w, i8 count) { return WORKING_MATRIX_VALUES(a.work, w.id, count); };
  const std::span<wp> g = values(rg, n), g1 = values(dr1, n), g2 = values(dr2, n), g3 = values(dr3, n);
  AR3_GENERATORS({p + 2.0 * q, -(2.0 * p + q) * q, p * q * q}, g, g1, g2, g3, n);
  // Chain rule into p and q, from the partials in the three coefficients.
  for (std::size_t k = 1; k < static_cast<std::size_t>(n); ++k) {
    const wp d1 = g1[k], d2 = g2[k], d3 = g3[k];
    g1[k] = d1 - 2.0 * q * d2 + q * q * d3;
    g2[k] = 2.0 * (d1 - (p + q) * d2 + p * q * d3);
  }

  const std::span<const wp> dr[] = {g1, g2};
  const std::span<wp> dri[] = {values(dri1, nb), values(dri2, nb)};
  std::array<wp, 2> dlogdet{};
  if (!TIME_SERIES_NUMERICAL_ROUTE(ctx, g, dr, "SAR3", true, values(ri, nb), dri, dlogdet)) return;
  a.dlogdet(f) = dlogdet[0];
  a.dlogdet(f + 1) = dlogdet[1];
  const std::array<i8, 2> derivs[] = {{dr1.id, dri1.id}, {dr2.id, dri2.id}};
  TIME_SERIES_DESCRIBE(ctx, FORM_BAND3, rg.id, ri.id, derivs);
}

}  // namespace miv
