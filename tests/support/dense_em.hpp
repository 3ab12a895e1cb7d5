// The refined and parameter-expanded EM iterates of a US matrix of order n
// over q levels, formed densely with LAPACK inverses from each level's block
// C_j of the inverse coefficient matrix and its scaled solutions u_j.
#pragma once

#include <algorithm>
#include <vector>

#include "dense_reference.hpp"

namespace miv::testref {

// One refined iterate from sigma: (1/q) sum_j (Chat_j + uhat_j uhat_j') with
// Chat_j = (C_j^-1 - V^-1 + sigma^-1)^-1 and uhat_j = Chat_j C_j^-1 u_j; with
// `expanded` then A sigma A', where (sum_j S_j (x) D_j) vec A =
// vec(sum_j y_j uhat_j'), S_j = Chat_j + uhat_j uhat_j', D_j = C_j^-1 - V^-1
// and y_j = C_j^-1 u_j.
inline Dense dense_iterate(const Dense& V, const std::vector<Dense>& C, const std::vector<std::vector<wp>>& u,
                           const Dense& sigma, bool expanded) {
  const i8 n = V.n, q = static_cast<i8>(C.size());
  const Dense vi = inverse(V), si = inverse(sigma);
  Dense next(n), lhs(n * n);
  std::vector<wp> rhs(static_cast<std::size_t>(n * n), 0.0);
  for (i8 j = 0; j < q; ++j) {
    const Dense ci = inverse(C[j]);
    Dense dj = ci;
    for (std::size_t k = 0; k < dj.v.size(); ++k) dj.v[k] -= vi.v[k];
    Dense m = dj;
    for (std::size_t k = 0; k < m.v.size(); ++k) m.v[k] += si.v[k];
    const Dense chat = inverse(m);
    std::vector<wp> yj(n, 0.0), uh(n, 0.0);
    for (i8 a = 1; a <= n; ++a)
      for (i8 b = 1; b <= n; ++b) yj[a - 1] += ci(a, b) * u[j][b - 1];
    for (i8 a = 1; a <= n; ++a)
      for (i8 b = 1; b <= n; ++b) uh[a - 1] += chat(a, b) * yj[b - 1];
    Dense sj(n);
    for (i8 a = 1; a <= n; ++a)
      for (i8 b = 1; b <= n; ++b) sj(a, b) = chat(a, b) + uh[a - 1] * uh[b - 1];
    for (std::size_t k = 0; k < next.v.size(); ++k) next.v[k] += sj.v[k] / static_cast<wp>(q);
    // D A S = sum y u': vec(D A S) = (S (x) D) vec A, column-major vec.
    const Dense kr = kron(sj, dj);
    for (std::size_t k = 0; k < lhs.v.size(); ++k) lhs.v[k] += kr.v[k];
    for (i8 b = 1; b <= n; ++b)
      for (i8 a = 1; a <= n; ++a) rhs[(b - 1) * n + a - 1] += yj[a - 1] * uh[b - 1];
  }
  if (!expanded) return next;
  const Dense li = inverse(lhs);
  Dense A(n);
  for (i8 r = 1; r <= n * n; ++r)
    for (i8 c = 1; c <= n * n; ++c) A.v[r - 1] += li(r, c) * rhs[c - 1];
  Dense at(n);
  for (i8 a = 1; a <= n; ++a)
    for (i8 b = 1; b <= n; ++b) at(a, b) = A(b, a);
  return multiply(multiply(A, next), at);
}

// The refinement loop formed densely: an iterate that is not positive
// definite gives way to the one before it and fixes the structure (c = 8);
// from the third iteration on it stops once (S^-1)_11 S_11 > 1e7.
struct DenseRefinement {
  Dense sigma;
  i8 steps = 0, code = 61;
};
// One iteration below mode 9, else up to max(10, mode); from V itself with
// from_v, else from start.
inline DenseRefinement dense_refinement(const Dense& V, const std::vector<Dense>& C,
                                        const std::vector<std::vector<wp>>& u, const Dense& start, i8 mode,
                                        bool expanded, bool from_v) {
  DenseRefinement r{from_v ? V : start};
  Dense previous = V;
  const i8 last = mode < 9 ? 1 : std::max<i8>(10, mode);
  for (i8 k = 1; k <= last; ++k) {
    if (eigenvalues(r.sigma)[0] <= 0.0) {
      r.sigma = previous;
      r.code = 8;
      break;
    }
    if (k >= 3 && inverse(r.sigma)(1, 1) * r.sigma(1, 1) > 1e7) break;
    ++r.steps;
    previous = r.sigma;
    r.sigma = dense_iterate(V, C, u, r.sigma, expanded);
  }
  return r;
}

}  // namespace miv::testref
