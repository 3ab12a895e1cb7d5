// The second- and third-order autoregressive structures.  AR2 in closed form
// (its inverse has two sub-diagonals), AR3 through the Cholesky inverse of
// its autocorrelation matrix, keeping the four bands that are not zero.
// Holds W7KVR2, W7KVR3.
#include <array>
#include <cmath>
#include <vector>

#include "model/structure_evaluation/structure_routines.hpp"
#include "model/structure_evaluation/time_series_structures.hpp"
#include "model/parameters/variance_structures.hpp"

namespace miv {

// AR2 in closed form; at most two levels go back to the driver as AR1.
void W7KVR2(STRUCTURE_CONTEXT& ctx, i8& status) {
  W7KVSF_ARGS& a = ctx.a;
  ERROR_HANDLER& eh = ctx.eh;
  const i8 n = ctx.n;
  if (!TIME_SERIES_START(ctx, status, n <= 2, 2)) return;
  const i8 f = ctx.first;
  wp phi1 = ctx.leading, phi2 = a.gammas(f + 1);
  AR2_REGION(phi1, phi2);
  a.gammas(f) = phi1;
  a.gammas(f + 1) = phi2;
  ctx.leading = phi1;

  WORKING_MATRIX_PLACE dri2, dri1, ri, dr2, dr1, r;
  const i8 nb = 3 * n - 3;
  const WORKING_MATRIX_TUPLE tuples[] = {{nb, "dRi2", &dri2}, {nb, "dRi1", &dri1}, {nb, "Ri", &ri},
                                         {n, "dR2", &dr2},    {n, "dR1", &dr1},    {n, "R", &r}};
  ADD_WORKING_MATRIX_BLOCK(eh, a.work, tuples, "AR2");
  if (eh.terminate) return;

  const AR2_CLOSED_FORM c = AR2_FORMS(phi1, phi2, n, ctx.correlation_form);
  std::ranges::copy(c.r, WORKING_MATRIX_VALUES(a.work, r.id, n).begin());
  std::ranges::copy(c.dr1, WORKING_MATRIX_VALUES(a.work, dr1.id, n).begin());
  std::ranges::copy(c.dr2, WORKING_MATRIX_VALUES(a.work, dr2.id, n).begin());
  std::ranges::copy(c.band, WORKING_MATRIX_VALUES(a.work, ri.id, nb).begin());
  // The stored inverse derivatives are -d(R^-1)/dphi.
  const auto negate = [](std::span<const wp> from, std::span<wp> to) {
    for (std::size_t k = 0; k < from.size(); ++k) to[k] = -from[k];
  };
  negate(c.dband1, WORKING_MATRIX_VALUES(a.work, dri1.id, nb));
  negate(c.dband2, WORKING_MATRIX_VALUES(a.work, dri2.id, nb));
  ctx.logdet() = c.logdet;
  a.dlogdet(f) = c.dlogdet1;
  a.dlogdet(f + 1) = c.dlogdet2;
  const std::array<i8, 2> derivs[] = {{dr1.id, dri1.id}, {dr2.id, dri2.id}};
  TIME_SERIES_DESCRIBE(ctx, FORM_BAND2, r.id, ri.id, derivs);
}

// AR3 in the correlation form: Yule-Walker generators, the Cholesky inverse
// and its four bands (the inverse of an AR3 matrix has three sub-diagonals).
// The parameters are used as they are: a non-stationary vector fails the
// factorisation.
void W7KVR3(STRUCTURE_CONTEXT& ctx, i8& status) {
  W7KVSF_ARGS& a = ctx.a;
  ERROR_HANDLER& eh = ctx.eh;
  const i8 n = ctx.n;
  if (!TIME_SERIES_START(ctx, status, n <= 3, 3)) return;
  const i8 f = ctx.first;

  WORKING_MATRIX_PLACE dri3, dri2, dri1, ri, dr3, dr2, dr1, r;
  const i8 nb = 4 * n - 6;
  const WORKING_MATRIX_TUPLE tuples[] = {{nb, "dRi3", &dri3}, {nb, "dRi2", &dri2}, {nb, "dRi1", &dri1},
                                         {nb, "Ri", &ri},     {n, "dR3", &dr3},    {n, "dR2", &dr2},
                                         {n, "dR1", &dr1},    {n, "R", &r}};
  ADD_WORKING_MATRIX_BLOCK(eh, a.work, tuples, "AR3");
  if (eh.terminate) return;
  const auto values = [&](const WORKING_MATRIX_PLACE& p, i8 count) { return WORKING_MATRIX_VALUES(a.work, p.id, count); };
  const std::span<wp> g = values(r, n), g1 = values(dr1, n), g2 = values(dr2, n), g3 = values(dr3, n);
  AR3_GENERATORS({ctx.leading, a.gammas(f + 1), a.gammas(f + 2)}, g, g1, g2, g3, n);

  const std::span<const wp> dr[] = {g1, g2, g3};
  const std::span<wp> dri[] = {values(dri1, nb), values(dri2, nb), values(dri3, nb)};
  std::array<wp, 3> dlogdet{};
  if (!TIME_SERIES_NUMERICAL_ROUTE(ctx, g, dr, "AR3", true, values(ri, nb), dri, dlogdet)) return;
  for (i8 k = 0; k < 3; ++k) a.dlogdet(f + k) = dlogdet[static_cast<std::size_t>(k)];
  const std::array<i8, 2> derivs[] = {{dr1.id, dri1.id}, {dr2.id, dri2.id}, {dr3.id, dri3.id}};
  TIME_SERIES_DESCRIBE(ctx, FORM_BAND3, r.id, ri.id, derivs);
}

}  // namespace miv
