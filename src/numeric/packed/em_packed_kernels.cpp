// Holds PACKED_SYM_MATVEC, PACKED_SYM_SOLVE, W7KEMM (declared in numeric/packed/em_packed_kernels.hpp).

#include "numeric/packed/em_packed_kernels.hpp"

#include <vector>

#include "core/alloc/reallocate.hpp"

namespace miv {

namespace {
inline i8 pos(i8 i, i8 j) noexcept { return i * (i - 1) / 2 + j - 1; }  // 1-based (i, j), i >= j
}  // namespace

void PACKED_SYM_MATVEC(const wp* A, const wp* x, wp* y, i8 n) {
  for (i8 i = 1; i <= n; ++i) {
    // The diagonal is added twice below; the starting value cancels one.
    y[i - 1] = -A[pos(i, i)] * x[i - 1];
    for (i8 j = 1; j <= i; ++j) {
      const wp a = A[pos(i, j)];
      y[i - 1] += a * x[j - 1];
      y[j - 1] += a * x[i - 1];
    }
  }
}

void PACKED_SYM_SOLVE(wp* b, wp* A, i8 n) {
  if (n < 1) return;
  if (n < 2) {
    b[0] = b[0] / A[0];
    return;
  }
  for (i8 k = n; k >= 2; --k) {
    const wp d = A[pos(k, k)];
    if (!(d > 1e-8)) continue;
    // Row i < k is updated in place: the step reads only row k, which it
    // leaves unchanged.
    for (i8 i = 1; i < k; ++i) {
      const wp f = A[pos(k, i)];
      for (i8 c = 1; c <= i; ++c) A[pos(i, c)] = A[pos(i, c)] - A[pos(k, c)] * f / d;
      b[i - 1] = b[i - 1] - A[pos(k, i)] * b[k - 1] / A[pos(k, k)];
    }
  }
  b[0] = b[0] / A[0];
  for (i8 i = 2; i <= n; ++i) {
    wp sum = b[i - 1];
    for (i8 j = 1; j < i; ++j) sum -= A[pos(i, j)] * b[j - 1];
    b[i - 1] = sum / A[pos(i, i)];
  }
}

void W7KEMM(ERROR_HANDLER& eh, const wp* M, wp* S, i8 n) {
  MIV_ROUTINE(eh, "W7KEMM");
  if (n < 1) return;
  const i8 np = n * (n + 1) / 2;
  std::vector<wp> R;
  std::vector<wp> w;
  if (!try_allocate_elements(R, np) || !try_allocate_elements(w, n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = np, .routine = "W7KEMM"});
    return;
  }
  auto m = [M, n](i8 a, i8 j) { return M[(j - 1) * n + (a - 1)]; };
  auto s = [S](i8 i, i8 j) { return i >= j ? S[pos(i, j)] : S[pos(j, i)]; };
  for (i8 i = 1; i <= n; ++i) {
    // w = column i of M S.
    for (i8 bb = 1; bb <= n; ++bb) w[bb - 1] = 0.0;
    for (i8 j = 1; j <= n; ++j) {
      const wp sji = s(j, i);
      for (i8 bb = 1; bb <= n; ++bb) w[bb - 1] += m(bb, j) * sji;
    }
    for (i8 a = 1; a <= n; ++a) {
      const wp mai = m(a, i);
      for (i8 bb = 1; bb <= a; ++bb) R[pos(a, bb)] += mai * w[bb - 1];
    }
  }
  for (i8 p = 0; p < np; ++p) S[p] = R[p];
}

}  // namespace miv
