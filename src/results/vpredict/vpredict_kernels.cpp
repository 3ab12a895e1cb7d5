// Values and delta-method variances of functions, ratios and correlations: VCCALC1, VCCALC4, VCCALC5

#include "results/vpredict/vpredict_kernels.hpp"

#include <cblas.h>

#include <algorithm>
#include <cassert>
#include <cmath>

#include "core/text/value_to_text.hpp"

namespace miv {

namespace {

// Computes values and first-order variances of derived quantities and keeps v and the packed S in
// step. VCCALC1 and VCCALC4 grow both arrays first, then fill the new row of S from the existing
// ones and raise the count, so a later function can use the result like any other entry. VCCALC5
// copies an entry together with its covariances. The ratio and correlation routines only read the
// state and hand their results to the caller.
constexpr i8 packed_pos(i8 i, i8 j) noexcept { return VPREDICT_PACKED_POSITION(i, j); }

// Grows S to `nvar` positions and v to `nval` elements, keeping both and
// setting new elements to 0.
void grow_state(ERROR_HANDLER& eh, fvector<wp>& values, fvector<wp>& varmat, i8 nval, i8 nvar) {
  REALLOCATE_REAL_WP_1D(eh, varmat, {.new_size = nvar, .keep = true, .exact = false, .fill = 0.0});
  if (eh.terminate) return;
  REALLOCATE_REAL_WP_1D(eh, values, {.new_size = nval, .keep = true, .exact = false, .fill = 0.0});
}

// The signed square root: -sqrt|x| for a negative x.
wp signed_sqrt(wp x) noexcept { return x < 0.0 ? -std::sqrt(-x) : std::sqrt(x); }

}  // namespace

wp PACKED_ELEMENT(i8 i, i8 j, const fvector<wp>& varmat) noexcept { return varmat(packed_pos(i, j)); }

void VCCALC1(ERROR_HANDLER& eh, fvector<wp>& values, fvector<wp>& varmat, std::span<const wp> k,
             i8& ncomp, i8& row_offset) {
  MIV_ROUTINE(eh, "VCCALC1");
  const i8 n = ncomp;
  assert(static_cast<i8>(k.size()) >= n + 1);
  // For n = 2 the offset is 3, and the new row takes positions 4 to 6.
  row_offset = n * (n + 1) / 2;
  grow_state(eh, values, varmat, n + 1, (n + 1) * (n + 2) / 2);
  if (eh.terminate) return;

  wp value = k[static_cast<std::size_t>(n)];
  if (n > 0) {
    value = k[static_cast<std::size_t>(n)] + cblas_ddot(static_cast<int>(n), k.data(), 1, &values(1), 1);
    // Row n + 1 of S is S k (k without its constant).  S packed by rows as a
    // lower triangle is the upper triangle packed by columns.
    wp* row = &varmat(row_offset + 1);
    cblas_dspmv(CblasColMajor, CblasUpper, static_cast<int>(n), 1.0, &varmat(1), k.data(), 1, 0.0, row,
                1);
    // The row now holds S k, so its product with k is the variance k'Sk, which goes on the
    // diagonal.
    row[n] = cblas_ddot(static_cast<int>(n), k.data(), 1, row, 1);
  } else {
    varmat(1) = 0.0;
  }
  values(n + 1) = value;
  ncomp = n + 1;
}

void VCCALC4(ERROR_HANDLER& eh, wp& se, fvector<wp>& values, fvector<wp>& varmat, i8& n, i8 d,
             i8 e) {
  MIV_ROUTINE(eh, "VCCALC4");
  const i8 m = n;
  grow_state(eh, values, varmat, m + 1, (m + 1) * (m + 2) / 2);
  if (eh.terminate) return;

  const wp vd = values(d);
  const wp ve = values(e);
  values(m + 1) = vd * ve;
  const i8 row = m * (m + 1) / 2;
  // The product has derivative ve by entry d and vd by entry e, which gives its covariance with
  // each old entry i.
  for (i8 i = 1; i <= m; ++i) {
    varmat(row + i) = ve * varmat(packed_pos(d, i)) + vd * varmat(packed_pos(e, i));
  }
  n = m + 1;
  // When d equals e, the three terms add up to 4 v(d) v(d) S(d, d), the first-order variance of a
  // square.
  const wp var = ve * ve * varmat(packed_pos(d, d)) + 2.0 * vd * ve * varmat(packed_pos(d, e)) +
                 vd * vd * varmat(packed_pos(e, e));
  varmat(packed_pos(n, n)) = var;
  // A negative variance is shown as a negative standard error, as on every
  // other appended row, not as a not-a-number.
  se = signed_sqrt(var);
}

void VCCALC5(ERROR_HANDLER& eh, fvector<wp>& values, fvector<wp>& varmat, i8& ncomp, i8 d, i8 e) {
  MIV_ROUTINE(eh, "VCCALC5");
  if (d > ncomp + 1 || e > ncomp) {
    EHT_ADD_MESSAGE(eh, {.message = "Cannot copy parameter " + INTEGER_I8B_TO_STRING(e) + " to parameter " +
                                    INTEGER_I8B_TO_STRING(d) + ": Now have " + INTEGER_I8B_TO_STRING(ncomp),
                         .etype = ETYPE_INTERNAL});
    return;
  }
  if (d == ncomp + 1) ncomp = d;
  if (d == e) return;
  const i8 n = ncomp;
  grow_state(eh, values, varmat, d, n * (n - 1) / 2 + d);
  if (eh.terminate) return;
  // Rewrites row and column d in place. S(e, d) is never read, and the other elements of row e are
  // not written, so the order of i does not matter. At i = e the covariance becomes the variance
  // of e, as a copy moves exactly with its source.
  for (i8 i = 1; i <= n; ++i) {
    varmat(packed_pos(d, i)) = (i == d) ? varmat(packed_pos(e, e)) : varmat(packed_pos(e, i));
  }
  values(d) = values(e);
}

void VCCALC_RATIO(wp& ratio, wp& se, const fvector<wp>& values, const fvector<wp>& varmat,
                  i8 ncomp, i8 a, i8 b) noexcept {
  ratio = 0.0;
  se = 0.0;
  if (std::max(a, b) > ncomp) return;
  const wp va = values(a);
  const wp vb = values(b);
  // The negated comparison also refuses a denominator that is not a number; a zero numerator is
  // refused because the variance below divides by its square.
  if (va == 0.0 || !(vb > 0.0)) return;
  const wp r = va / vb;
  // Works on relative variances: va = 2, vb = 4, variances 0.04 and 0.16 and no covariance give r
  // = 0.5 and var = 0.25 * (0.01 + 0.01) = 0.005.
  const wp var = r * r *
                 (varmat(packed_pos(a, a)) / (va * va) + varmat(packed_pos(b, b)) / (vb * vb) -
                  2.0 * varmat(packed_pos(a, b)) / (va * vb));
  ratio = r;
  se = var > 0.0 ? std::sqrt(var) : var;
}

void VCCALC_CORRELATION(wp& corr, wp& se, const fvector<wp>& values, const fvector<wp>& varmat,
                        i8 ncomp, i8 a, i8 b, i8 c) noexcept {
  corr = 0.0;
  se = 0.0;
  if (std::max({a, b, c}) > ncomp) return;
  const wp va = values(a);
  const wp vc = values(c);
  if (!(va > 0.0) || !(vc > 0.0)) return;
  const wp root = std::sqrt(va * vc);
  const wp r = values(b) / root;
  // Derivatives of r by the two variances and the covariance: va = 4, vc = 9 and a covariance of 3
  // give root 6, r = 0.5, ga = -0.0625 and gb about 0.167.
  const wp ga = -r / (2.0 * va);
  const wp gb = 1.0 / root;
  const wp gc = -r / (2.0 * vc);
  const wp var = ga * ga * varmat(packed_pos(a, a)) + gc * gc * varmat(packed_pos(c, c)) +
                 gb * gb * varmat(packed_pos(b, b)) +
                 2.0 * (ga * gc * varmat(packed_pos(a, c)) + ga * gb * varmat(packed_pos(a, b)) +
                        gb * gc * varmat(packed_pos(b, c)));
  corr = r;
  se = var > 0.0 ? std::sqrt(var) : var;
}

}  // namespace miv
