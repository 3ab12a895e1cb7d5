// The mixed-model equations of a small linear mixed model solved densely at
// given variance components, the yardstick of the solutions tables:
//   y = X b + sum_k Z_k u_k + e,  u_k ~ N(0, theta_k I),  e ~ N(0, sigma2 I),
//   C = W'W / sigma2 + diag(0 for b, 1 / theta_k for u_k),  W = [X Z_1 ...],
//   C [b; u] = W'y / sigma2.
// The diagonal of C^-1 holds the variances of the fixed estimates and the
// prediction-error variances of the random effects.  X must have full column
// rank.  Meant for a few hundred equations.
#pragma once

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "dense_reference.hpp"

namespace miv::testref {

struct MmeSolution {
  std::vector<wp> effect;  // b, then u_1, u_2, ...
  std::vector<wp> se;      // square roots of the diagonal of C^-1
};

// The equations with a general G_k^-1 per random block (`penalty[k]`, of
// the order of Z_k): C^-1 and the solution [b; u].  Ci has order 0 when C
// cannot be inverted.
struct MmeSystem {
  Dense Ci;
  std::vector<wp> solution;
  // The value p [b; u] and standard error sqrt(p C^-1 p') of row p (zeros
  // beyond its end).
  std::pair<wp, wp> predict(const std::vector<wp>& p) const {
    wp v = 0.0, var = 0.0;
    for (std::size_t a = 0; a < p.size(); ++a) {
      v += p[a] * solution[a];
      for (std::size_t c = 0; c < p.size(); ++c)
        var += p[a] * Ci(static_cast<i8>(a + 1), static_cast<i8>(c + 1)) * p[c];
    }
    return {v, std::sqrt(var)};
  }
};

inline MmeSystem dense_mme_system(const std::vector<wp>& y, const Mat& X, const std::vector<Mat>& Z,
                                  const std::vector<Dense>& penalty, wp sigma2) {
  const i8 n = X.r;
  std::vector<const Mat*> blocks{&X};
  for (const Mat& z : Z) blocks.push_back(&z);
  i8 order = 0;
  for (const Mat* b : blocks) order += b->c;
  Mat W(n, order);
  i8 at = 0;
  for (const Mat* b : blocks) {
    for (i8 j = 1; j <= b->c; ++j)
      for (i8 i = 1; i <= n; ++i) W(i, at + j) = (*b)(i, j);
    at += b->c;
  }
  Dense C(order);
  std::vector<wp> rhs(static_cast<std::size_t>(order), 0.0);
  for (i8 a = 1; a <= order; ++a) {
    for (i8 i = 1; i <= n; ++i) rhs[static_cast<std::size_t>(a - 1)] += W(i, a) * y[static_cast<std::size_t>(i - 1)] / sigma2;
    for (i8 b = 1; b <= order; ++b) {
      wp s = 0.0;
      for (i8 i = 1; i <= n; ++i) s += W(i, a) * W(i, b);
      C(a, b) = s / sigma2;
    }
  }
  at = X.c;
  for (std::size_t k = 0; k < Z.size(); ++k) {
    for (i8 a = 1; a <= Z[k].c; ++a)
      for (i8 b = 1; b <= Z[k].c; ++b) C(at + a, at + b) += penalty[k](a, b);
    at += Z[k].c;
  }
  MmeSystem out;
  out.Ci = spd_inverse(C);
  if (out.Ci.n != order) return out;
  for (i8 a = 1; a <= order; ++a) {
    wp s = 0.0;
    for (i8 b = 1; b <= order; ++b) s += out.Ci(a, b) * rhs[static_cast<std::size_t>(b - 1)];
    out.solution.push_back(s);
  }
  return out;
}

inline MmeSolution dense_mme(const std::vector<wp>& y, const Mat& X, const std::vector<Mat>& Z,
                             const std::vector<wp>& theta, wp sigma2) {
  std::vector<Dense> penalty;
  for (std::size_t k = 0; k < Z.size(); ++k) {
    Dense d(Z[k].c);
    for (i8 i = 1; i <= Z[k].c; ++i) d(i, i) = 1.0 / theta[k];
    penalty.push_back(d);
  }
  const MmeSystem system = dense_mme_system(y, X, Z, penalty, sigma2);
  MmeSolution out;
  if (system.solution.empty()) return out;  // C could not be inverted
  out.effect = system.solution;
  for (std::size_t a = 0; a < system.solution.size(); ++a)
    out.se.push_back(std::sqrt(system.Ci(static_cast<i8>(a + 1), static_cast<i8>(a + 1))));
  return out;
}

}  // namespace miv::testref
