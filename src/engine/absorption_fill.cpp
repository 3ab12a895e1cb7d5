/*
 * Copies sparse rows one at a time from the working storage into the factor, absorbs them through
 * ABSORB_PIVOT_ROW, and counts term ranks. Elimination runs from high positions to low, and the
 * factor is filled downwards from free_cell, so a row must be copied before it can be absorbed.
 * The two drivers at the end handle a pair of adjacent rows, the higher one already copied by the
 * caller, and carry free_cell, FACTOR_START and XSMD from call to call.
 */
#include "engine/absorption_fill.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/absorption_setup.hpp"

namespace miv {

bool PUTXIJ(ERROR_HANDLER& eh, i8 column, wp value, SPARSE_MTX_LLIST& rows, i8 first, i8 last) {
  // Here last is an offset, not a cell number: the search covers cells first ... first + last,
  // whose columns must ascend, and last = -1 means no cells.
  i8 lo = 0, hi = last;
  while (lo <= hi) {
    const i8 mid = (lo + hi) / 2;
    const i8 c = rows.IX(1, first + mid);
    if (c < column) {
      lo = mid + 1;
    } else if (c > column) {
      hi = mid - 1;
    } else {
      rows.X(first + mid) = value;
      return true;
    }
  }
  if (value > 1e-10)
    EHT_ADD_MESSAGE(eh, {.message = "some small C cells were treated as zero to increase sparsity",
                         .etype = ETYPE_WARNING,
                         .routine = "PUTXIJ"});
  return false;
}

wp COPY_SPARSE_ROW_ENTRIES(SPARSE_MTX_LLIST& FACTOR_ROWS, const SPARSE_MTX_LLIST& ABSORB_ROWS, i8& free_cell,
                           i8 start_K, i8 start_K1, i8 K) {
  // The row is stored back to front: with start_K = 10, start_K1 = 13 and free_cell = 50, cells
  // 10, 11, 12 go to 50, 49, 48 and free_cell ends at 47. The last cell copied, normally the
  // diagonal, is therefore at free_cell + 1, where the callers look for it.
  if (start_K + 1 < start_K1) {
    wp last = 0.0;
    for (i8 c = start_K; c < start_K1; ++c) {
      const i8 column = ABSORB_ROWS.IX(1, c);
      FACTOR_ROWS.IX(1, free_cell) = column;
      FACTOR_ROWS.X(free_cell) = last = ABSORB_ROWS.X(c);
      ++FACTOR_ROWS.LX;
      --free_cell;
      if (column >= K) break;
    }
    return last;
  }
  // A row with a head alone still takes one cell; the 0 returned tells the caller that it has no
  // pivot.
  FACTOR_ROWS.IX(1, free_cell) = 1;
  FACTOR_ROWS.X(free_cell) = 0.0;
  ++FACTOR_ROWS.LX;
  --free_cell;
  return 0.0;
}

void W7KKAM2(ERROR_HANDLER& eh, const fvector<wp>& XSMD, fmatrix<i8>& TERM_RANKS, i8 /*NDENSE*/, i8& first, i8& h,
             const fvector<i8>& TERM_SIZES, i8 /*nxsmd*/, const fvector<wp>& PIVOTS) {
  MIV_ROUTINE(eh, "W7KKAM2");
  if (h < TERM_RANKS(2, 1)) {
    i8 count = 0;
    for (i8 e = first + 1; e <= first + TERM_SIZES(h + 1); ++e) count += PIVOTS(e) != 0.0;
    TERM_RANKS(h + 1, h + 1) = count;
  }
  if (first == 1) {
    first = 0;
    return;
  }
  // From here h is one lower, so h + 1 below names the term that was current on entry.
  first -= TERM_SIZES(h);
  h -= 1;
  if (h < 1) return;
  i8 dmax = 0;
  for (i8 t = 1; t <= h; ++t) dmax = std::max(dmax, TERM_SIZES(t));
  std::vector<wp> A;
  if (!try_allocate_elements(A, dmax * (dmax + 1) / 2)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = dmax});
    return;
  }
  // Packed lower triangle, indexed from 1: (3, 2) is at 3 * 2 / 2 + 2 - 1 = 4.
  const auto at = [&A](i8 r, i8 c) -> wp& { return A[static_cast<std::size_t>(r * (r - 1) / 2 + c - 1)]; };
  // Position 1 belongs to no term, so the first block starts at position 2.
  i8 w = 1;
  for (i8 t = 1; t <= h; ++t) {
    const i8 F = TERM_SIZES(t);
    if (F >= 1) {
      for (i8 r = 1; r <= F; ++r)
        for (i8 c = 1; c <= r; ++c) at(r, c) = XSMD((w + r) * (w + r - 1) / 2 + w + c);
      i8 count = 0;
      for (i8 n = F; n >= 2; --n) {
        const wp dn = at(n, n);
        // A dependent row is neither counted nor swept, which keeps the division below away from
        // tiny pivots.
        if (std::abs(dn) <= PIVOTS(w + n)) continue;
        ++count;
        for (i8 k = 1; k < n; ++k) {
          const wp a = at(n, k);
          if (a == 0.0) continue;
          const wp f = a / dn;
          for (i8 c = 1; c <= k; ++c) at(k, c) -= f * at(n, c);
        }
      }
      if (std::abs(at(1, 1)) > PIVOTS(w + 1)) ++count;
      TERM_RANKS(t, h + 1) = count;
    }
    w += F;
  }
}

void W7KXXI(ERROR_HANDLER& eh, std::span<wp> v, const fmatrix<i8>& MME_ORDER, i8 NEQ) {
  std::vector<wp> r;
  if (!try_allocate_elements(r, NEQ)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = NEQ, .routine = "W7KXXI"});
    return;
  }
  if (NEQ <= 1) return;
  // The copy is needed because a target may be an entry not yet read; entry 1 keeps its place.
  for (i8 k = 2; k <= NEQ; ++k) r[static_cast<std::size_t>(k - 1)] = v[static_cast<std::size_t>(k - 1)];
  for (i8 k = 2; k <= NEQ; ++k) v[static_cast<std::size_t>(MME_ORDER(2, k) - 1)] = r[static_cast<std::size_t>(k - 1)];
}

namespace {

// Absorbs row V, whose diagonal is the cell above free_cell, with reciprocal
// pivot pinv; then copies row E = V - 1 below it.  Returns E's pivot, or 0
// (its cells given up) when it has no head marker 1 or fails |d| >= tol.
wp absorb_and_copy_next(ERROR_HANDLER& eh, fvector<wp>& XSMD, SPARSE_MTX_LLIST& F, SPARSE_MTX_LLIST& W,
                        i8& free_cell, i8 NDENSE, const fvector<i8>& ROW_START, fvector<i8>& FACTOR_START, i8 V,
                        wp pinv, wp tol) {
  // V goes first, since its absorption can change the values of E that are copied next.
  ABSORB_PIVOT_ROW(eh, W, F, FACTOR_START(V), free_cell + 1, pinv, 0.0, XSMD, ROW_START, NDENSE, V, 1);
  if (eh.terminate) return 0.0;
  const i8 E = V - 1;
  FACTOR_START(E) = free_cell;
  if (E <= NDENSE || W.IX(1, ROW_START(E)) != 1) return 0.0;
  const i8 top = free_cell;
  const wp d = COPY_SPARSE_ROW_ENTRIES(F, W, free_cell, ROW_START(E), ROW_START(E + 1), E);
  // Zero is tested separately because tol may be 0; the column test rejects a row whose last
  // copied cell is not its diagonal.
  if (d == 0.0 || std::abs(d) < tol || F.IX(1, free_cell + 1) != E) {
    // Undoes the copy: with top = 50 and free_cell = 47, LX drops by 3 and the next row overwrites
    // those cells.
    F.LX -= top - free_cell;
    free_cell = top;
    return 0.0;
  }
  return d;
}

}  // namespace

wp W7KXILALL(ERROR_HANDLER& eh, fvector<wp>& XSMD, i8 /*nxsmd*/, SPARSE_MTX_LLIST& FACTOR_ROWS,
             SPARSE_MTX_LLIST& ABSORB_ROWS, i8& free_cell, i8 NDENSE, i8 /*NEQ*/, const fvector<i8>& ROW_START,
             fvector<i8>& FACTOR_START, i8 E, wp tolE) {
  MIV_ROUTINE(eh, "W7KXILALL");
  const i8 V = E + 1;
  // Must be read before the call moves free_cell; row V's diagonal has to be nonzero.
  const wp pinv = 1.0 / FACTOR_ROWS.X(free_cell + 1);
  const wp d = absorb_and_copy_next(eh, XSMD, FACTOR_ROWS, ABSORB_ROWS, free_cell, NDENSE, ROW_START, FACTOR_START,
                                    V, pinv, tolE);
  if (eh.terminate || d == 0.0) return 0.0;
  ABSORB_PIVOT_ROW(eh, ABSORB_ROWS, FACTOR_ROWS, FACTOR_START(E), free_cell + 1, 1.0 / d, 0.0, XSMD, ROW_START,
                   NDENSE, E, 1);
  return eh.terminate ? 0.0 : d;
}

void W7KXILAAALL2(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& FACTOR_ROWS, SPARSE_MTX_LLIST& ABSORB_ROWS, i8 /*nxsmd*/,
                  fvector<wp>& XSMD, fmatrix<i8>& /*EQN_POSITION*/, i8& free_cell, i8 NDENSE, i8 /*NEQ*/,
                  const fvector<i8>& ROW_START, fvector<i8>& FACTOR_START, i8& M, i8 V, fvector<wp>& PIVOTS,
                  wp& LOGDET) {
  MIV_ROUTINE(eh, "W7KXILAAALL2");
  const i8 E = V - 1;
  // M reports the lowest row absorbed, and stays at V when E is rejected.
  M = V;
  // On entry PIVOTS(V) is already a reciprocal while PIVOTS(E) is still a tolerance; an accepted E
  // has its own replaced by the reciprocal below.
  const wp d = absorb_and_copy_next(eh, XSMD, FACTOR_ROWS, ABSORB_ROWS, free_cell, NDENSE, ROW_START, FACTOR_START,
                                    V, PIVOTS(V), PIVOTS(E));
  if (eh.terminate || d == 0.0) return;
  // Only E's pivot is added here, not V's.
  LOGDET += std::log(std::abs(d));
  PIVOTS(E) = 1.0 / d;
  ABSORB_PIVOT_ROW(eh, ABSORB_ROWS, FACTOR_ROWS, FACTOR_START(E), free_cell + 1, PIVOTS(E), 0.0, XSMD, ROW_START,
                   NDENSE, E, 1);
  if (!eh.terminate) M = E;
}

}  // namespace miv
