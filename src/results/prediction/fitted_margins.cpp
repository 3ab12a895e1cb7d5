// Fitted margins of a two-way prediction table: W7KPRZ, L_ADDITIVE_TABLE_FIT, L_FILL_NONESTIMABLE_CELLS

#include "results/prediction/fitted_margins.hpp"

#include <lapack.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace miv {

namespace {

// Packed lower triangle by rows, (i, j) 1-based with j <= i, 0-based offset.
inline i8 pk(i8 i, i8 j) { return i >= j ? i * (i - 1) / 2 + j - 1 : j * (j - 1) / 2 + i - 1; }

inline wp at1(std::span<const wp> v, i8 i) { return v[static_cast<std::size_t>(i - 1)]; }

// The pivot test is written as not greater than this value, so a NaN pivot counts as singular too.
inline constexpr wp MARGIN_PIVOT_THRESHOLD = 1e-8;

// l'beta and l'W l of a coefficient row l over the P parameters of a fit
// (W packed with the parameters at indices 2 ... P + 1).
void additive_combination(const std::vector<wp>& l, const wp* beta, const wp* W, i8 P, wp& value, wp& var) {
  // The double loop runs over both triangles, so each covariance counts twice as the quadratic
  // form requires; pk folds (p, q) and (q, p) onto one stored element. beta has no response entry,
  // hence p - 1 there but p + 1 in W.
  value = 0.0;
  var = 0.0;
  for (i8 p = 1; p <= P; ++p) {
    value += l[static_cast<std::size_t>(p - 1)] * beta[p - 1];
    for (i8 q = 1; q <= P; ++q)
      var += l[static_cast<std::size_t>(p - 1)] * W[pk(p + 1, q + 1)] * l[static_cast<std::size_t>(q - 1)];
  }
}

}  // namespace

wp prediction_covariance(std::span<const wp> VPV, const fmatrix<i8>& PV_CELLS, i8 k, i8 c) {
  // Only columns up to the row's own cell are stored, so the later cell has to select the row.
  // With PV_CELLS(1, k) = 3 and k = 3, elements (3, 1) to (3, 3) are at positions 4 to 6. A cell
  // with code 0 has a single value, its variance, at the position itself and reads as uncorrelated
  // with earlier cells.
  if (c > k) std::swap(k, c);
  const i8 r = PV_CELLS(1, k);
  if (PV_CELLS(2, k) == 0) return c == k ? at1(VPV, r) : 0.0;
  return at1(VPV, r + c);
}

// Offsets count from 0, with the S design rows of length N in front. For A = 3, B = 2, S = 5 the
// blocks start at 25, 40, 55, 70 and 75, and the last ends at 80.
MARGIN_FIT_LAYOUT margin_fit_layout(i8 A, i8 B, i8 S) {
  MARGIN_FIT_LAYOUT l;
  l.N = A + B;
  l.S = S;
  const i8 packed = l.N * (l.N + 1) / 2;
  l.q = l.N * S;
  l.m = l.q + packed;
  l.w = l.m + packed;
  l.beta = l.w + packed;
  l.spare = l.beta + l.N;
  return l;
}

// Has to equal the end of the last block of margin_fit_layout; a block added there must be added
// here as well.
i8 margin_fit_size(i8 A, i8 B, i8 S) {
  const i8 N = A + B;
  return N * (S + 2) + 3 * N * (N + 1) / 2;
}

// Sum-to-zero coding: intercept, A - 1 columns, then B - 1 columns, the last level of a factor
// being -1 in all of that factor's columns. For A = 3, B = 2, cell (3, 1) gives 1, -1, -1, 1.
void additive_design_row(i8 A, i8 B, i8 a, i8 b, std::span<wp> x) {
  std::fill(x.begin(), x.begin() + (A + B - 1), 0.0);
  x[0] = 1.0;
  for (i8 i = 1; i < A; ++i) x[static_cast<std::size_t>(i)] = a < A ? (i == a ? 1.0 : 0.0) : -1.0;
  for (i8 i = 1; i < B; ++i) x[static_cast<std::size_t>(A - 1 + i)] = b < B ? (i == b ? 1.0 : 0.0) : -1.0;
}

// Ordinary least squares on the estimable cells, with the cells' own covariance carried through to
// W. Returns the number of failed pivots, 1 when the Cholesky step fails, otherwise 0. A failed
// allocation returns 0 too, which is why callers look at eh.terminate beside the status.
i8 L_ADDITIVE_TABLE_FIT(ERROR_HANDLER& eh, std::span<const wp> PV, std::span<const wp> VPV, i8 A, i8 B, i8 off,
                        const fmatrix<i8>& PV_CELLS, std::span<wp> work, std::span<i8> cells) {
  // The estimable cells in cell order, fast factor fastest.
  i8 S = 0;
  for (i8 b = 1; b <= B; ++b)
    for (i8 a = 1; a <= A; ++a) {
      const i8 k = off + (b - 1) * A + a;
      if (PV_CELLS(2, k) > 0) cells[static_cast<std::size_t>(S++)] = k;
    }
  const MARGIN_FIT_LAYOUT L = margin_fit_layout(A, B, S);
  const i8 N = L.N, P = N - 1;
  const i8 packed = N * (N + 1) / 2;
  wp* Z = work.data();
  wp* Q = work.data() + L.q;
  wp* M = work.data() + L.m;
  wp* W = work.data() + L.w;
  wp* beta = work.data() + L.beta;
  wp* u = work.data() + L.spare;

  // Design rows (y, x) in cell order.
  for (i8 r = 0; r < S; ++r) {
    const i8 k = cells[static_cast<std::size_t>(r)];
    // Inverts the cell numbering: with A = 3, the fifth cell of the table gives a = 4 mod 3 + 1 =
    // 2 and b = 4 div 3 + 1 = 2.
    const i8 a = (k - off - 1) % A + 1, b = (k - off - 1) / A + 1;
    wp* z = Z + r * N;
    // The response comes first, so in every packed matrix index 1 is the response and the
    // parameters are 2 ... N; column 1 of Q then holds X'y.
    z[0] = at1(PV, k);
    additive_design_row(A, B, a, b, std::span<wp>(z + 1, static_cast<std::size_t>(P)));
  }
  // Q = Z'Z.
  std::fill(Q, Q + packed, 0.0);
  for (i8 r = 0; r < S; ++r) {
    const wp* z = Z + r * N;
    for (i8 i = 1; i <= N; ++i)
      for (i8 j = 1; j <= i; ++j) Q[pk(i, j)] += z[i - 1] * z[j - 1];
  }
  // M = X' V_S X, through u = sum_s V(k_r, k_s) x_s for each r.
  std::fill(M, M + packed, 0.0);
  for (i8 r = 0; r < S; ++r) {
    std::fill(u, u + P, 0.0);
    for (i8 s = 0; s < S; ++s) {
      const wp v = prediction_covariance(VPV, PV_CELLS, cells[static_cast<std::size_t>(r)],
                                         cells[static_cast<std::size_t>(s)]);
      if (v == 0.0) continue;
      const wp* xs = Z + s * N + 1;
      for (i8 i = 0; i < P; ++i) u[i] += v * xs[i];
    }
    const wp* xr = Z + r * N + 1;
    for (i8 i = 1; i <= P; ++i)
      for (i8 j = 1; j <= i; ++j) M[pk(i + 1, j + 1)] += xr[i - 1] * u[j - 1];
  }
  // Singularity test: elimination of a copy of Q from the last parameter up.
  std::copy(Q, Q + packed, W);
  i8 singular = 0;
  // Runs on a copy because Q is still needed for X'X and X'y. Index 1 is never a pivot, and a
  // failed pivot is counted and skipped, leaving the rows above it unchanged.
  for (i8 p = N; p >= 2; --p) {
    const wp d = W[pk(p, p)];
    if (!(d > MARGIN_PIVOT_THRESHOLD)) {
      ++singular;
      continue;
    }
    for (i8 i = 1; i < p; ++i) {
      const wp f = W[pk(p, i)] / d;
      for (i8 m = 1; m <= i; ++m) W[pk(i, m)] -= f * W[pk(p, m)];
    }
  }
  if (singular > 0) return singular;

  // C = (X'X)^-1 and beta = C X'y.
  std::vector<wp> c, t;
  if (!allocate_work_elements(eh, c, P * P) || !allocate_work_elements(eh, t, P * P)) return 0;
  for (i8 i = 1; i <= P; ++i)
    for (i8 j = 1; j <= P; ++j) c[static_cast<std::size_t>((j - 1) * P + i - 1)] = Q[pk(i + 1, j + 1)];
  lapack_int n = static_cast<lapack_int>(P), info = 0;
  LAPACK_dpotrf("L", &n, c.data(), &n, &info);
  if (info == 0) LAPACK_dpotri("L", &n, c.data(), &n, &info);
  if (info != 0) return 1;
  // dpotri fills only the lower triangle; the products below read both, so it is mirrored first.
  for (i8 j = 1; j <= P; ++j)
    for (i8 i = 1; i < j; ++i) c[static_cast<std::size_t>((j - 1) * P + i - 1)] = c[static_cast<std::size_t>((i - 1) * P + j - 1)];
  for (i8 i = 1; i <= P; ++i) {
    wp s = 0.0;
    for (i8 j = 1; j <= P; ++j) s += c[static_cast<std::size_t>((j - 1) * P + i - 1)] * Q[pk(j + 1, 1)];
    beta[i - 1] = s;
  }
  // W = C M C: t = M C, then W = C t.
  for (i8 i = 1; i <= P; ++i)
    for (i8 j = 1; j <= P; ++j) {
      wp s = 0.0;
      for (i8 l = 1; l <= P; ++l) s += M[pk(i + 1, l + 1)] * c[static_cast<std::size_t>((j - 1) * P + l - 1)];
      t[static_cast<std::size_t>((j - 1) * P + i - 1)] = s;
    }
  // Clears what the elimination left in W; the response row and column stay 0.
  std::fill(W, W + packed, 0.0);
  for (i8 i = 1; i <= P; ++i)
    for (i8 j = 1; j <= i; ++j) {
      wp s = 0.0;
      for (i8 l = 1; l <= P; ++l)
        s += c[static_cast<std::size_t>((l - 1) * P + i - 1)] * t[static_cast<std::size_t>((j - 1) * P + l - 1)];
      W[pk(i + 1, j + 1)] = s;
    }
  // C in the parameter block of Q.
  for (i8 i = 1; i <= P; ++i)
    for (i8 j = 1; j <= i; ++j) Q[pk(i + 1, j + 1)] = c[static_cast<std::size_t>((j - 1) * P + i - 1)];
  return 0;
}

// Margins are plain averages when every cell is estimable, otherwise combinations of the additive
// fit. MARGINS gets N values, the A levels before the B levels, and then their N variances in the
// same order. A failed allocation leaves both outputs released.
void W7KPRZ(ERROR_HANDLER& eh, std::span<const wp> PV, std::span<const wp> VPV, i8 A, i8 B, i8 off,
            const fmatrix<i8>& PV_CELLS, fvector<wp>& MARGINS, fvector<i8>& MARGIN_CODES, i8& status) {
  MIV_ROUTINE(eh, "W7KPRZ");
  status = 0;
  MARGINS.release();
  MARGIN_CODES.release();
  const i8 N = A + B;
  i8 S = 0;
  for (i8 k = off + 1; k <= off + A * B; ++k) S += PV_CELLS(2, k) > 0 ? 1 : 0;
  const bool complete = S == A * B;

  // In the incomplete case the result vectors double as the fit's workspace and cell list, hence
  // the larger sizes.
  const i8 n_margins = complete ? 2 * N : margin_fit_size(A, B, S);
  const i8 n_codes = complete ? N : std::max(N, S);
  std::vector<wp> margins;
  std::vector<i8> codes;
  if (!try_allocate_elements(margins, n_margins) || !try_allocate_elements(codes, n_codes)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = std::max(n_margins, n_codes)});
    return;
  }
  auto cell = [&](i8 a, i8 b) { return off + (b - 1) * A + a; };

  if (complete) {
    for (i8 a = 1; a <= A; ++a) {
      wp sum = 0.0, var = 0.0;
      for (i8 b = 1; b <= B; ++b) {
        sum += at1(PV, cell(a, b));
        // Variance of a mean from all pairs of cells: with B = 2, variances 4 and 4 and covariance
        // 1, the sum 10 over 4 gives 2.5.
        for (i8 b2 = 1; b2 <= B; ++b2) var += prediction_covariance(VPV, PV_CELLS, cell(a, b), cell(a, b2));
      }
      margins[static_cast<std::size_t>(a - 1)] = sum / static_cast<wp>(B);
      margins[static_cast<std::size_t>(N + a - 1)] = var / static_cast<wp>(B * B);
    }
    for (i8 b = 1; b <= B; ++b) {
      wp sum = 0.0, var = 0.0;
      for (i8 a = 1; a <= A; ++a) {
        sum += at1(PV, cell(a, b));
        for (i8 a2 = 1; a2 <= A; ++a2) var += prediction_covariance(VPV, PV_CELLS, cell(a, b), cell(a2, b));
      }
      margins[static_cast<std::size_t>(A + b - 1)] = sum / static_cast<wp>(A);
      margins[static_cast<std::size_t>(N + A + b - 1)] = var / static_cast<wp>(A * A);
    }
  } else {
    status = L_ADDITIVE_TABLE_FIT(eh, PV, VPV, A, B, off, PV_CELLS, margins, codes);
    // On failure the outputs carry the fit's workspace and cell numbers, not margins, so the
    // status has to be tested before they are read.
    if (eh.terminate || status > 0) {
      MARGINS.adopt(std::move(margins), 1);
      MARGIN_CODES.adopt(std::move(codes), 1);
      return;
    }
    const MARGIN_FIT_LAYOUT L = margin_fit_layout(A, B, S);
    const i8 P = N - 1;
    // beta and W lie beyond the first 2N entries, which the results take.
    const wp* beta = margins.data() + L.beta;
    const wp* W = margins.data() + L.w;
    std::vector<wp> l(static_cast<std::size_t>(P));
    for (i8 i = 1; i <= N; ++i) {
      // Coefficients of margin i: intercept, its own level's coding, 0 for the other factor.
      if (i <= A) {
        additive_design_row(A, B, i, 1, l);
        // Under sum-to-zero coding the other factor's effects average to 0, so zero coefficients
        // give the mean over all its levels. For A = 3, B = 2, margin 3 uses 1, -1, -1, 0 and
        // margin 5 uses 1, 0, 0, -1.
        std::fill(l.begin() + A, l.end(), 0.0);
      } else {
        additive_design_row(A, B, 1, i - A, l);
        std::fill(l.begin() + 1, l.begin() + A, 0.0);
      }
      wp value = 0.0, var = 0.0;
      additive_combination(l, beta, W, P, value, var);
      margins[static_cast<std::size_t>(i - 1)] = value;
      margins[static_cast<std::size_t>(N + i - 1)] = var;
    }
  }
  // A margin's code is the lowest code among its cells, capped at 1. This also overwrites the
  // first N entries of the fit's cell list.
  std::fill(codes.begin(), codes.begin() + N, 1);
  for (i8 b = 1; b <= B; ++b)
    for (i8 a = 1; a <= A; ++a) {
      const i8 e = PV_CELLS(2, cell(a, b));
      codes[static_cast<std::size_t>(a - 1)] = std::min(codes[static_cast<std::size_t>(a - 1)], e);
      codes[static_cast<std::size_t>(A + b - 1)] = std::min(codes[static_cast<std::size_t>(A + b - 1)], e);
    }
  MARGINS.adopt(std::move(margins), 1);
  MARGIN_CODES.adopt(std::move(codes), 1);
}

}  // namespace miv

namespace miv {

// Replaces the value and variance of each non-estimable cell by those of the additive fit. PV and
// VPV are written only after the fit has succeeded, so filled cells never feed it; the cell codes
// stay as they were. With no estimable cell at all, every pivot fails and A + B - 1 is returned.
i8 L_FILL_NONESTIMABLE_CELLS(ERROR_HANDLER& eh, std::span<wp> PV, std::span<wp> VPV, i8 A, i8 B, i8 off,
                             const fmatrix<i8>& PV_CELLS) {
  MIV_ROUTINE(eh, "L_FILL_NONESTIMABLE_CELLS");
  i8 S = 0;
  for (i8 k = off + 1; k <= off + A * B; ++k) S += PV_CELLS(2, k) > 0 ? 1 : 0;
  if (S == A * B) return 0;
  std::vector<wp> work;
  std::vector<i8> cells;
  if (!allocate_work_elements(eh, work, margin_fit_size(A, B, S)) ||
      !allocate_work_elements(eh, cells, std::max<i8>(S, 1)))
    return 0;
  const i8 status = L_ADDITIVE_TABLE_FIT(eh, PV, VPV, A, B, off, PV_CELLS, work, cells);
  if (eh.terminate || status != 0) return status;
  const MARGIN_FIT_LAYOUT L = margin_fit_layout(A, B, S);
  const i8 P = L.N - 1;
  const wp* beta = work.data() + L.beta;
  const wp* W = work.data() + L.w;
  std::vector<wp> l(static_cast<std::size_t>(P));
  for (i8 b = 1; b <= B; ++b)
    for (i8 a = 1; a <= A; ++a) {
      const i8 k = off + (b - 1) * A + a;
      const i8 code = PV_CELLS(2, k);
      if (code > 0) continue;
      additive_design_row(A, B, a, b, l);
      wp value = 0.0, var = 0.0;
      additive_combination(l, beta, W, P, value, var);
      PV[static_cast<std::size_t>(k - 1)] = value;
      // Same storage rule as prediction_covariance: a cell with code 0 has just its variance,
      // other cells have it at the end of their row. Covariances with other cells are not touched.
      const i8 slot = code == 0 ? PV_CELLS(1, k) : PV_CELLS(1, k) + k;
      VPV[static_cast<std::size_t>(slot - 1)] = var;
    }
  return 0;
}

}  // namespace miv
