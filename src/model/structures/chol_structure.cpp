// Holds W7KVCH.

#include <cmath>
#include <span>
#include <vector>

#include "model/structure_evaluation/ldl_structures.hpp"
#include "model/structure_evaluation/structure_routines.hpp"
#include "model/structure_evaluation/time_series_structures.hpp"
#include "model/parameters/variance_structures.hpp"
#include "numeric/packed/packed_ldl_kernels.hpp"
#include "numeric/packed/packed_symmetric_inverse.hpp"

namespace miv {

namespace {
constexpr wp kDiagonalScale = static_cast<wp>(1.02f);    // 1.0199999809265137
constexpr wp kOffDiagonalScale = static_cast<wp>(0.95f);  // 0.949999988079071
constexpr wp kZeroStart = static_cast<wp>(0.0001f);       // 9.999999747378752e-05
constexpr wp kDegenerate = 1e-6;
constexpr i8 kKindValue = 10 * KIND_CHOL;  // 110, raised by one per check of the start matrix
constexpr i8 kLastCheck = kKindValue + 14;

// Structural zero (r, c), c < r, of the band pattern o.
bool band_zero(i8 r, i8 c, i8 o) { return o >= 1 ? c <= r - o : (c > -o - 1 && c < r); }
}  // namespace

// A symmetric matrix R = L D L' parameterised by its factors on the variance
// scale: L (unit lower) below the diagonal and D on it, packed by rows.
// In the first iteration start values that form a covariance matrix are
// turned into its factors, rescaled until it is positive definite.
void W7KVCH(STRUCTURE_CONTEXT& ctx, i8& status) {
  W7KVSF_ARGS& a = ctx.a;
  ERROR_HANDLER& eh = ctx.eh;
  LDL_EVALUATION e(ctx);
  if (!e.enter(status, kKindValue, "LDL on variance scale")) return;
  const i8 n = e.n, m = e.m, f = e.f, o = e.o;

  if (a.iteration == 1) {
    const i8 first_code = e.code(1);
    while (true) {
      for (i8 r = 1, t = 1; r <= n; ++r) {
        for (i8 c = 1; c <= r; ++c, ++t) {
          if (c < r && band_zero(r, c, o)) e.code(t) = CONSTRAINT_Z;
          e.V(t) = e.g(t);
          a.types(f + t - 1) = PTYPE_UNCLASSIFIED;
        }
        if (e.code(t - 1) == CONSTRAINT_U) e.code(t - 1) = first_code;
      }
      if (ctx.struc(STRUC_FACTOR_FORM) != 0) break;
      // The start values are a covariance matrix: start from its own factors.
      ++ctx.kind;
      i8 mode = W7KSMI_FACTORS, rank = n, negative = 0;
      W7KSMI(eh, e.v, ctx.logdet(), e.rows, e.pivots, mode, n, rank, negative);
      if (eh.terminate) return;
      if (mode == 0 && negative == 0) break;
      if (ctx.kind >= kLastCheck) {
        LDL_START_NOT_POSITIVE_DEFINITE(ctx);
        status = STRUCTURE_FAILED;
        return;
      }
      EHT_ADD_MESSAGE(eh, {.message = "Rescale initial matrix for ANTE to make it PD", .etype = ETYPE_NOTICE});
      for (i8 r = 1, t = 1; r <= n; ++r)
        for (i8 c = 1; c <= r; ++c, ++t) e.g(t) *= c == r ? kDiagonalScale : kOffDiagonalScale;
    }
    for (i8 t = 1; t <= m; ++t) {
      if (e.code(t) == CONSTRAINT_Z) {
        e.V(t) = 0.0;
        e.code(t) = CONSTRAINT_F;
      } else if (e.V(t) == 0.0) {
        e.V(t) = kZeroStart;
      }
    }
  } else {
    for (i8 t = 1; t <= m; ++t) e.V(t) = e.g(t);
  }

  // A diagonal factor at zero (or one held) fixes its column of L.
  for (i8 k = 1; k <= n; ++k) {
    const i8 dk = k * (k + 1) / 2;
    const wp d = std::abs(e.V(dk));
    const i8 c = e.code(dk);
    if (!(c == CONSTRAINT_F || c >= CONSTRAINT_S || d < kDegenerate)) continue;
    if (d < kDegenerate && c <= CONSTRAINT_U) e.code(dk) = CONSTRAINT_F;
    for (i8 r = k + 1; r <= n; ++r) {
      const i8 t = r * (r - 1) / 2 + k;
      e.code(t) = CONSTRAINT_F;
      if (d < kDegenerate) e.V(t) = 0.0;
    }
  }

  for (i8 t = 1; t <= m; ++t) e.g(t) = e.V(t);
  std::copy(e.v.begin(), e.v.end(), e.w.dr1.begin());
  std::copy(e.v.begin(), e.v.end(), e.w.r.begin());
  PACKED_LDLT_FORM(e.w.r.data(), n);

  const DESCRIPTION_COLUMN mc = ctx.matrix_column();
  if (ctx.doubled) {
    mc[0] = FORM_SCALED_KNOWN, mc[1] = ctx.scale, mc[2] = e.w.dr1_id;
    mc[3] = FORM_PACKED, mc[4] = ctx.scale, mc[5] = e.w.r_id;
    LDL_DERIVATIVE_DESCRIPTIONS(ctx, 6000, e.w);
    status = STRUCTURE_NO_SCALE;
    return;
  }
  PACKED_LD_INVERT(e.v.data(), ctx.logdet(), n);
  std::copy(e.v.begin(), e.v.end(), e.w.dri1.begin());
  PACKED_LTDL_FORM(e.v.data(), n);
  mc[0] = FORM_PACKED, mc[1] = ctx.scale, mc[2] = e.w.r_id;
  mc[3] = FORM_PACKED, mc[4] = ctx.inverse_scale, mc[5] = e.w.ri_id;
  std::copy(e.v.begin(), e.v.end(), e.w.ri.begin());
  for (i8 r = 1; r <= n; ++r) {
    const i8 dr = r * (r + 1) / 2;
    a.dlogdet(f + dr - 1) = e.w.dri1[static_cast<std::size_t>(dr - 1)];
  }
  LDL_DERIVATIVE_DESCRIPTIONS(ctx, 6000, e.w);
}

}  // namespace miv
