/*
 * Computes an EM step for a packed symmetric matrix and enters its outcome in the parameter state.
 * em_basic_step builds the new values from V and the scores through W7KEMP and touches no shared
 * state. FINISH_US_EM_UPDATE reads NEW_VALUES, which must therefore be filled first, and hands the
 * code it settles on to MARK_EM_PARAMETERS, which changes CODES, MARKED and SCORES.
 */
#include "engine/em_us_update.hpp"

#include <cstddef>
#include <utility>
#include <vector>

#include "numeric/w7ksmige.hpp"

namespace miv {

namespace {
// Packed (i, j), 1-based, either order: lower triangle row by row.
inline std::size_t pk(i8 i, i8 j) noexcept {
  if (i < j) std::swap(i, j);
  // The result is a 0-based offset: (2, 3) is swapped to (3, 2) and gives 3 + 2 - 1 = 4.
  return static_cast<std::size_t>(i * (i - 1) / 2 + j - 1);
}
}  // namespace

void W7KEMP(ERROR_HANDLER& eh, const wp* V, const wp* F, wp* P, i8 n) {
  MIV_ROUTINE(eh, "W7KEMP");
  if (n < 1) return;
  const i8 np = n * (n + 1) / 2;
  std::vector<wp> fv;
  // The product F V is not symmetric in general, so it needs all n * n cells.
  if (!try_allocate_elements(fv, n * n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = np, .routine = "W7KEMP"});
    return;
  }
  // FV column by column, then P = V (FV) over the lower triangle.
  for (i8 j = 1; j <= n; ++j)
    for (i8 i = 1; i <= n; ++i) {
      wp sum = 0.0;
      for (i8 k = 1; k <= n; ++k) sum += F[pk(i, k)] * V[pk(k, j)];
      fv[static_cast<std::size_t>((j - 1) * n + i - 1)] = sum;
    }
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= i; ++j) {
      // F is no longer read here but V still is, so P must not overlap V.
      wp sum = 0.0;
      for (i8 k = 1; k <= n; ++k) sum += V[pk(i, k)] * fv[static_cast<std::size_t>((j - 1) * n + k - 1)];
      P[pk(i, j)] = sum;
    }
}

bool em_basic_step(ERROR_HANDLER& eh, const wp* V, const wp* g, wp* new_values, i8 n, i8 q) {
  const i8 np = n * (n + 1) / 2;
  std::vector<wp> f(static_cast<std::size_t>(np)), p(static_cast<std::size_t>(np));
  // For n = 1, V = 2, g = 0.5 and q = 4: f = 1, V f V = 4, and the new value is 4 / 4 + 2 = 3.
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= i; ++j) f[pk(i, j)] = (i == j ? 2.0 : 1.0) * g[pk(i, j)];
  W7KEMP(eh, V, f.data(), p.data(), n);
  if (eh.terminate) return false;
  for (i8 k = 0; k < np; ++k) new_values[k] = p[static_cast<std::size_t>(k)] / static_cast<wp>(q) + V[k];
  return true;
}

void MARK_EM_PARAMETERS(EM_PARAMETER_STATE& s, i8 first, i8 b, i8 c) {
  i8 already = 0;
  for (i8 m = first; m < first + b; ++m) {
    // Counted before the code is raised, so that a parameter marked earlier does not enter MARKED
    // twice.
    if (s.CODES(m) > 50) ++already;
    s.CODES(m) += c - 1;
  }
  s.MARKED += b - already;
  // A second loop, so that the code test below sees the raised codes of the whole block.
  for (i8 m = first; m < first + b; ++m) {
    const i8 a = s.PARAMETER_MAP(1, m);
    if (a < 1) continue;
    const wp delta = s.NEW_VALUES(m) - s.CURRENT(m);
    for (i8 p = 1; p <= s.NPAR; ++p) {
      if (p == a || s.CODES(s.PARAMETER_MAP(2, p)) > 9) continue;
      // pk counts from 0 and AI_MATRIX from 1, hence the + 1.
      s.SCORES(p) -= s.AI_MATRIX(static_cast<i8>(pk(p, a)) + 1) * delta;
    }
  }
}

void FINISH_US_EM_UPDATE(ERROR_HANDLER& eh, EM_PARAMETER_STATE& s, i8 first, i8 n, i8 c) {
  MIV_ROUTINE(eh, "FINISH_US_EM_UPDATE");
  const i8 np = n * (n + 1) / 2;
  std::vector<wp> w(static_cast<std::size_t>(np));
  for (i8 k = 0; k < np; ++k) w[static_cast<std::size_t>(k)] = s.NEW_VALUES(first + k);
  wp logdet = 0.0;
  i8 nzero = 0, nneg = 0;
  W7KSMIGE(eh, w, logdet, nzero, n, nneg);
  if (eh.terminate) return;
  // A dropped pivot means a singular matrix, whose generalised inverse can
  // show a small or zero (1, 1) element: it is fixed as well.
  if (nzero > 0 || w[0] * s.NEW_VALUES(first) > 1.0e8) {
    // For order 2 with correlation r the product tested is 1 / (1 - r^2), so it passes 1e8 once 1
    // - r^2 falls below 1e-8.
    c = 8;
    EHT_ADD_MESSAGE(eh, {.message = "US structure fixed; almost SINGULAR", .etype = ETYPE_NOTICE,
                         .routine = "FINISH_US_EM_UPDATE"});
  }
  MARK_EM_PARAMETERS(s, first, np, c);
}

}  // namespace miv
