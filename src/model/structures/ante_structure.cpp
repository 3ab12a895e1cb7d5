// Holds W7KVAN.

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "core/text/value_to_text.hpp"
#include "model/structure_evaluation/ldl_structures.hpp"
#include "model/structure_evaluation/structure_routines.hpp"
#include "model/structure_evaluation/time_series_structures.hpp"
#include "model/parameters/variance_structures.hpp"
#include "numeric/packed/packed_ldl_kernels.hpp"
#include "numeric/packed/packed_symmetric_inverse.hpp"
#include "relmat/dense/packed_cholesky_inverse.hpp"

namespace miv {

namespace {
constexpr i8 kKindValue = 10 * KIND_ANTE;  // 120, 121 once the start matrix is checked
constexpr wp kFixAbove = 1000000.0;
constexpr wp kHoldAt = 100000.0;
}  // namespace

// An antedependence structure on the information scale: R^-1 = M' E M with M
// unit lower triangular (M(r, c) below the diagonal, e_r on it, packed by
// rows); elements beyond the band o are held at zero.  In the first
// iteration start values that form a covariance matrix are replaced by the
// factors of its inverse.
void W7KVAN(STRUCTURE_CONTEXT& ctx, i8& status) {
  W7KVSF_ARGS& a = ctx.a;
  ERROR_HANDLER& eh = ctx.eh;
  LDL_EVALUATION e(ctx);
  if (!e.enter(status, kKindValue, "LDL on information scale")) return;
  const i8 n = e.n, m = e.m, f = e.f, o = e.o;

  if (a.iteration == 1) {
    const i8 first_code = e.code(1);
    for (i8 r = 1, t = 1; r <= n; ++r)
      for (i8 c = 1; c <= r; ++c, ++t) {
        if (c <= r - o) e.code(t) = CONSTRAINT_F;
        e.V(t) = e.g(t);
        a.types(f + t - 1) = PTYPE_UNCLASSIFIED;
        if (c == r) e.code(t) = first_code;
      }
    if (ctx.struc(STRUC_FACTOR_FORM) == 0) {
      // The start values are a covariance matrix: its inverse's factors.
      ++ctx.kind;
      i8 mode = W7KSMI_INVERTED_FACTORS, rank = n, negative = 0;
      W7KSMI(eh, e.v, ctx.logdet(), e.rows, e.pivots, mode, n, rank, negative);
      if (eh.terminate) return;
      if (mode != 0 || negative != 0) {
        LDL_START_NOT_POSITIVE_DEFINITE(ctx);
        status = STRUCTURE_FAILED;
        return;
      }
    }
    for (i8 r = 1, t = 1; r <= n; ++r)
      for (i8 c = 1; c <= r; ++c, ++t) {
        if (c == r && e.V(t) > kFixAbove) e.code(t) = CONSTRAINT_F;
        if (c <= r - o) e.V(t) = 0.0;
      }
    for (i8 t = 1; t <= m; ++t) e.g(t) = e.V(t);
  } else {
    for (i8 r = 1; r <= n; ++r) {
      const i8 t = r * (r + 1) / 2;
      if (e.g(t) >= kHoldAt && e.code(t) < CONSTRAINT_F) {
        e.code(t) = CONSTRAINT_C;
        e.g(t) = kHoldAt;
      }
    }
    for (i8 t = 1; t <= m; ++t) e.V(t) = e.g(t);
  }
  std::copy(e.v.begin(), e.v.end(), e.w.dri1.begin());

  PACKED_LTDL_FORM(e.v.data(), n);
  std::copy(e.v.begin(), e.v.end(), e.w.ri.begin());
  i8 k = 0;
  SMILM(eh, e.v, n, ctx.logdet(), false, k);
  if (eh.terminate) return;
  if (k > 0) {
    EHT_ADD_MESSAGE(eh, {.message = "failed to invert UDU' structure  (leading minor order=" +
                                    INTEGER_I8B_TO_STRING(k) + ")",
                         .etype = ETYPE_ERROR,
                         .terminate = true});
    return;
  }
  std::copy(e.v.begin(), e.v.end(), e.w.r.begin());
  i8 mode = W7KSMI_FACTORS, rank = n, negative = 0;
  W7KSMI(eh, e.v, ctx.logdet(), e.rows, e.pivots, mode, n, rank, negative);
  if (eh.terminate) return;
  std::copy(e.v.begin(), e.v.end(), e.w.dr1.begin());

  const DESCRIPTION_COLUMN mc = ctx.matrix_column();
  mc[0] = FORM_PACKED, mc[1] = ctx.scale, mc[2] = e.w.r_id;
  mc[3] = FORM_PACKED, mc[4] = ctx.inverse_scale, mc[5] = e.w.ri_id;
  for (i8 r = 1; r <= n; ++r) {
    const i8 t = r * (r + 1) / 2;
    a.dlogdet(f + t - 1) = -e.w.dr1[static_cast<std::size_t>(t - 1)];
  }
  LDL_DERIVATIVE_DESCRIPTIONS(ctx, 7000, e.w);
}

}  // namespace miv
