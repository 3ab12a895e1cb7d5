// Holds W7KVEV, W7KVPD, W7KVUS, W7KSMIGE1 (declared in numeric/packed/small_matrix_services.hpp).

#include "numeric/packed/small_matrix_services.hpp"

#include <algorithm>
#include <cmath>
#include <lapack.h>
#include <vector>

#include "core/alloc/reallocate.hpp"

namespace miv {

namespace {
// Needs i >= j and does not swap: (3, 2) gives 3 + 2 - 1 = 4, whereas (2, 3) would land on 3, the
// element (3, 1).
inline std::size_t packed_at(i8 i, i8 j) {  // (i, j), i >= j, from 1
  return static_cast<std::size_t>(i * (i - 1) / 2 + j - 1);
}
constexpr wp kNearSingular = static_cast<wp>(1e-5f);  // 9.999999747378752e-06
}  // namespace

// The decomposition itself is LAPACK's symmetric solver; the ordering, the
// sign rule and the scaled vectors are ours.  A matrix whose reduction meets
// a zero column (any diagonal matrix, for one) is decomposed like any other.
void W7KVEV(ERROR_HANDLER& eh, i8 n, i8 lda, i8 mode, std::span<wp> a, std::span<wp> values, std::span<wp> scaled,
            i8& status) {
  MIV_ROUTINE(eh, "W7KVEV");
  if (n <= 0) {
    status = 0;
    return;
  }
  if (n == 1) {
    // Whatever the mode: the value, the scaled output and a unit vector.
    values[0] = a[0];
    scaled[0] = a[0];
    a[0] = 1.0;
    status = 0;
    return;
  }
  const auto ld = static_cast<std::size_t>(lda);
  const auto nn = static_cast<std::size_t>(n);
  std::vector<wp> z, w, work;
  // The solver works on copies, so a failed allocation or decomposition leaves `a` as it was. 34 n
  // is above the 3n - 1 elements dsyev demands.
  if (!try_allocate_elements(z, n * n) || !try_allocate_elements(w, n) || !try_allocate_elements(work, 34 * n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    return;
  }
  // Set before the solver runs, so that the early return on a nonzero info already reports
  // failure.
  status = 1;
  for (std::size_t c = 0; c < nn; ++c)
    for (std::size_t r = c; r < nn; ++r) z[c * nn + r] = a[c * ld + r];
  const lapack_int ln = static_cast<lapack_int>(n);
  lapack_int lwork = static_cast<lapack_int>(work.size()), info = 0;
  const char jobz = mode == 0 ? 'N' : 'V';
  LAPACK_dsyev(&jobz, "L", &ln, z.data(), &ln, w.data(), work.data(), &lwork, &info);
  if (info != 0) return;
  // LAPACK's order is ascending: position k of the output takes LAPACK's
  // eigenpair src(k).
  const auto src = [&](std::size_t k) { return mode < 0 ? k : nn - 1 - k; };
  for (std::size_t k = 0; k < nn; ++k) values[k] = w[src(k)];
  // Clamped to n; mode 0 gives m = 0, so the loop that writes `a` and `scaled` does not run.
  const auto m = static_cast<std::size_t>(std::min(std::abs(mode), n));
  for (std::size_t j = 0; j < m; ++j) {
    const wp* v = z.data() + src(j) * nn;
    const auto non_negative = static_cast<std::size_t>(std::count_if(v, v + nn, [](wp x) { return x >= 0.0; }));
    // An eigenvector's sign is arbitrary, so the count fixes it. With n = 3 the limit is 1: one
    // non-negative component negates the vector, two keep it.
    const wp sign = non_negative <= nn / 2 ? -1.0 : 1.0;
    const wp root = std::sqrt(std::abs(values[j]));
    for (std::size_t r = 0; r < nn; ++r) {
      a[j * ld + r] = sign * v[r];
      scaled[j * ld + r] = sign * v[r] * root;
    }
  }
  status = 0;
}

// Works on the correlation matrix: scale v by its standard deviations, decompose, test the extreme
// eigenvalues, and only for a repair rebuild v from the shrunk ones.
void W7KVPD(ERROR_HANDLER& eh, std::span<wp> v, i8 n, i8& result, i8 policy, wp fraction) {
  MIV_ROUTINE(eh, "W7KVPD");
  result = -1;
  if (n <= 0) return;
  const auto nn = static_cast<std::size_t>(n);
  std::vector<wp> lambda, r, c, sd;
  if (!try_allocate_elements(lambda, n) || !try_allocate_elements(r, n * n) || !try_allocate_elements(c, n * n) ||
      !try_allocate_elements(sd, n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n * n});
    return;
  }
  for (i8 j = 1; j <= n; ++j) {
    const wp d = v[packed_at(j, j)];
    // v has not been written yet, so this return leaves it intact; it also keeps the square root
    // away from negative variances.
    if (d < 1e-8) return;
    const auto jj = static_cast<std::size_t>(j - 1);
    sd[jj] = std::sqrt(d);
    for (i8 i = 1; i < j; ++i) {
      const auto ii = static_cast<std::size_t>(i - 1);
      // sd[ii] is ready because i < j. With variances 4 and 9 and covariance 3 this gives 3 / 2 /
      // 3 = 0.5.
      r[jj * nn + ii] = r[ii * nn + jj] = v[packed_at(j, i)] / sd[jj] / sd[ii];
    }
    r[jj * nn + jj] = 1.0;
  }
  i8 status = 0;
  // Mode n returns all eigenvectors in r and the values in descending order, so lambda[0] is the
  // largest and lambda[nn - 1] the smallest. The scaled vectors in c are not used; a repair
  // overwrites them.
  W7KVEV(eh, n, n, n, r, lambda, c, status);
  if (eh.terminate) return;
  result = -status;
  if (status > 0) return;
  // The bound is relative to the largest eigenvalue and tightens with n: about 1e-6 of it for n =
  // 10. A negative smallest eigenvalue cannot pass.
  if (lambda[nn - 1] > lambda[0] * kNearSingular / static_cast<wp>(n)) {
    result = 0;
    return;
  }
  result = policy;
  if (policy > 1) return;
  result = 1;
  wp mean = 0.0;
  for (const wp l : lambda) mean += l;
  mean /= static_cast<wp>(n);
  const wp f = std::min(std::abs(fraction), 0.999);
  // The eigenvalues sum to the unit diagonal's trace, so mean is 1 to rounding and the divisor is
  // positive here. For a correlation of 1.2 and fraction 0.9, the eigenvalues 2.2 and -0.2 give
  // shrink = 0.9 / 1.2 = 0.75 and become 1.9 and 0.1.
  const wp shrink = f * mean / (mean - lambda[nn - 1]);
  for (std::size_t j = 0; j < nn; ++j) {
    const wp l = mean + (lambda[j] - mean) * shrink;
    for (std::size_t i = 0; i < nn; ++i) c[j * nn + i] = r[j * nn + i] * l;
  }
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= i; ++j) {
      wp s = 0.0;
      for (std::size_t k = 0; k < nn; ++k)
        s += r[k * nn + static_cast<std::size_t>(i - 1)] * c[k * nn + static_cast<std::size_t>(j - 1)];
      // Since mean is 1, the rebuilt correlation matrix keeps its unit diagonal and its
      // off-diagonals are multiplied by shrink (1.2 becomes 0.9), which is why the variances
      // survive.
      v[packed_at(i, j)] = sd[static_cast<std::size_t>(i - 1)] * sd[static_cast<std::size_t>(j - 1)] * s;
    }
}

void W7KVUS(ERROR_HANDLER& eh, std::span<wp> v, std::span<wp>, i8 n, i8& mode, i8, wp fraction, i8& count) {
  MIV_ROUTINE(eh, "W7KVUS");
  // `mode` is both policy and result: after a repair it holds 1, so another call with the same
  // variable does nothing.
  if (mode >= 1) return;
  const i8 policy = mode;
  W7KVPD(eh, v, n, mode, policy, fraction);
  if (!eh.terminate) count += std::max<i8>(mode, 0);
}

// Two passes over `a`: elimination from the last row up leaves reciprocal pivots on the diagonal
// and unscaled multipliers beside them, then bordering from the first row down turns these into
// the inverse. For rows (4), (2, 2) the pivots are 2 and 2, log_det is ln 4 and the result is
// (0.5), (-0.5, 1).
void W7KSMIGE1(ERROR_HANDLER& eh, std::span<wp> a, wp& log_det, std::span<i8> pivots, i8& zero, i8 n, i8& negative) {
  MIV_ROUTINE(eh, "W7KSMIGE1");
  std::vector<wp> work;
  if (!try_allocate_elements(work, std::max<i8>(n * (n + 1) / 2, 0))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n * (n + 1) / 2});
    return;
  }
  log_det = 0.0;
  zero = 0;
  negative = 0;
  if (n <= 0) return;
  auto at = [&](i8 i, i8 j) -> wp& { return a[packed_at(i, j)]; };
  // Tolerances from the diagonal on entry, in the first n work elements.
  for (i8 k = 1; k <= n; ++k) work[static_cast<std::size_t>(k - 1)] = std::max(1e-10 * std::abs(at(k, k)), 1e-12);
  // Entries follow the elimination order, highest row first, with zero and negative pivots
  // interleaved; elements past zero + negative are not written.
  std::size_t listed = 0;
  for (i8 k = n; k >= 1; --k) {
    for (i8 r = k + 1; r <= n; ++r) {
      const wp g = at(r, r);
      if (g == 0.0) continue;
      const wp f = at(r, k) * g;
      // Rows below k are final by now and g is already a reciprocal, so no division is needed.
      // Columns stop at k because only the lower triangle is stored.
      for (i8 j = 1; j <= k; ++j) at(k, j) -= f * at(r, j);
    }
    const wp p = at(k, k), tol = work[static_cast<std::size_t>(k - 1)];
    if (std::abs(p) < tol) {
      ++zero;
      pivots[listed++] = k;
      for (i8 r = k + 1; r <= n; ++r) at(r, k) = 0.0;
      continue;
    }
    // Magnitudes below tol have already left the loop, so this holds only for p <= -tol.
    if (p < tol) {
      ++negative;
      pivots[listed++] = -k;
    }
    log_det += std::log(std::abs(p));
    at(k, k) = 1.0 / p;
  }
  // Bordering: row f joins the inverse of rows 1 ... f-1; w in the work.
  for (i8 f = 1; f <= n; ++f) {
    const wp g = at(f, f);
    if (g == 0.0) continue;
    // Overwrites the tolerances, which the first pass no longer needs. The whole of w must be
    // formed before row f is replaced below.
    for (i8 j = 1; j < f; ++j) work[static_cast<std::size_t>(j - 1)] = -g * at(f, j);
    wp diag = g;
    for (i8 j = 1; j < f; ++j) {
      wp s = 0.0;
      // Reads only rows before f, so storing s in row f does not disturb later sums; the index
      // choice mirrors the stored triangle.
      for (i8 m = 1; m < f; ++m) s += (j >= m ? at(j, m) : at(m, j)) * work[static_cast<std::size_t>(m - 1)];
      at(f, j) = s;
      diag += work[static_cast<std::size_t>(j - 1)] * s;
    }
    at(f, f) = diag;
  }
}

}  // namespace miv
