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
#include <vector>

#include "dense_reference.hpp"

namespace miv::testref {

struct MmeSolution {
  std::vector<wp> effect;  // b, then u_1, u_2, ...
  std::vector<wp> se;      // square roots of the diagonal of C^-1
};

inline MmeSolution dense_mme(const std::vector<wp>& y, const Mat& X, const std::vector<Mat>& Z,
                             const std::vector<wp>& theta, wp sigma2) {
  const i8 n = X.r;
  std::vector<const Mat*> blocks{&X};
  for (const Mat& z : Z) blocks.push_back(&z);
  i8 order = 0;
  for (const Mat* b : blocks) order += b->c;
  Mat W(n, order);
  std::vector<wp> penalty(static_cast<std::size_t>(order), 0.0);
  i8 at = 0;
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    for (i8 j = 1; j <= blocks[k]->c; ++j) {
      for (i8 i = 1; i <= n; ++i) W(i, at + j) = (*blocks[k])(i, j);
      if (k > 0) penalty[static_cast<std::size_t>(at + j - 1)] = 1.0 / theta[k - 1];
    }
    at += blocks[k]->c;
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
    C(a, a) += penalty[static_cast<std::size_t>(a - 1)];
  }
  const Dense Ci = spd_inverse(C);
  MmeSolution out;
  if (Ci.n != order) return out;
  for (i8 a = 1; a <= order; ++a) {
    wp s = 0.0;
    for (i8 b = 1; b <= order; ++b) s += Ci(a, b) * rhs[static_cast<std::size_t>(b - 1)];
    out.effect.push_back(s);
    out.se.push_back(std::sqrt(Ci(a, a)));
  }
  return out;
}

}  // namespace miv::testref
