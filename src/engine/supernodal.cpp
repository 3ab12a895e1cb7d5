/*
 * Eliminates up to 80 equations of a packed lower triangle from the last one backwards, testing
 * each pivot only after the equations behind it have been subtracted.
 */
#include "engine/supernodal.hpp"

#include <algorithm>
#include <cmath>

namespace miv {

namespace {

// Rows 1 ... k - 1 -= (row k)' (row k) pinv.
void absorb_row(fvector<wp>& A, i8 k, wp pinv) {
  const i8 rk = k * (k - 1) / 2;
  for (i8 r = 1; r < k; ++r) {
    const wp f = A(rk + r) * pinv;
    if (f == 0.0) continue;
    const i8 rr = r * (r - 1) / 2;
    for (i8 c = 1; c <= r; ++c) A(rr + c) -= f * A(rk + c);
  }
}

}  // namespace

void DSMINODEABS(ERROR_HANDLER& eh, i8 k0, i8& kstop, fvector<wp>& A, fvector<wp>& PIVOTS, i8 /*s*/, i8& negative,
                 wp pinv_k0, wp& logdet, const fmatrix<i8>* status) {
  MIV_ROUTINE(eh, "DSMINODEABS");
  absorb_row(A, k0, pinv_k0);
  // For k0 = 50 the loop runs down to 1 and kstop becomes -30, so a value below 1 means no
  // equation is left.
  for (i8 k = k0 - 1; k >= std::max<i8>(k0 - 79, 1); --k) {
    const wp d = A(k * (k + 1) / 2);
    const bool singular = status ? ((*status)(1, k) < 0 || d < PIVOTS(k)) : std::abs(d) < PIVOTS(k);
    if (singular || d == 0.0) {
      kstop = k;
      return;
    }
    logdet += std::log(std::abs(d));
    if (d < 0.0) ++negative;
    // PIVOTS(k) holds the tolerance until this line replaces it with the reciprocal pivot.
    PIVOTS(k) = 1.0 / d;
    absorb_row(A, k, PIVOTS(k));
  }
  kstop = k0 - 80;
}

}  // namespace miv
