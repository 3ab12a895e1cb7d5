// A small trial with a covariate whose basis terms (pol, leg, fac, spl) the
// data summary forms from its design points: four blocks, nine distinct
// values of x once per block, and the dense matrices the references build
// from it (the powers of x, the spline's Z at the records).
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "dense_reference.hpp"

namespace miv::testref {

// Four blocks, a covariate of nine distinct values, each once per block.
struct BasisTrial {
  const std::vector<wp> values = {1, 2, 4, 5, 7, 8, 10, 12, 13};
  std::vector<i8> block, point;
  std::vector<wp> x, y;
  std::string text = "block x y\n";
  BasisTrial() {
    for (i8 b = 1; b <= 4; ++b)
      for (std::size_t i = 0; i < values.size(); ++i) {
        const wp v = values[i];
        const wp e = 1.5 * std::sin(1.7 * b + 2.3 * v) + 0.8 * std::cos(3.1 * b * v);
        const wp value = std::round((10.0 + 0.8 * v - 0.05 * v * v + 3.0 * std::sin(2.1 * b) + e) * 1e4) / 1e4;
        block.push_back(b);
        point.push_back(static_cast<i8>(i) + 1);
        x.push_back(v);
        y.push_back(value);
        char line[64];
        std::snprintf(line, sizeof line, "B%lld %g %.4f\n", static_cast<long long>(b), v, value);
        text += line;
      }
  }
  i8 n() const { return static_cast<i8>(y.size()); }
  // 1, x, ..., x^degree.
  Mat powers(int degree) const {
    Mat m(n(), degree + 1);
    for (i8 i = 1; i <= n(); ++i)
      for (int p = 0; p <= degree; ++p) m(i, p + 1) = std::pow(x[static_cast<std::size_t>(i - 1)], p);
    return m;
  }
  // The spline's Z at the records: a factor of Q (Q'Q)^-1 R (Q'Q)^-1 Q' on
  // the knots t = 0.75 x (the scale 9 over the range 12).
  Mat spline_z() const {
    const i8 r = static_cast<i8>(values.size()), nc = r - 2;
    std::vector<wp> h(static_cast<std::size_t>(r - 1));
    for (i8 i = 0; i + 1 < r; ++i) h[static_cast<std::size_t>(i)] = 0.75 * (values[i + 1] - values[i]);
    Mat Q(r, nc), R(nc, nc);
    for (i8 i = 1; i <= nc; ++i) {
      const wp a = h[static_cast<std::size_t>(i - 1)], b = h[static_cast<std::size_t>(i)];
      Q(i, i) = 1.0 / a;
      Q(i + 1, i) = -(1.0 / a + 1.0 / b);
      Q(i + 2, i) = 1.0 / b;
      R(i, i) = (a + b) / 3.0;
      if (i < nc) R(i, i + 1) = R(i + 1, i) = b / 6.0;
    }
    const Mat L = cholesky_lower(R);
    const Mat knots = mul(mul(Q, inverse(mul(transpose(Q), Q))), L);
    Mat z(n(), nc);
    for (i8 i = 1; i <= n(); ++i)
      for (i8 c = 1; c <= nc; ++c) z(i, c) = knots(point[static_cast<std::size_t>(i - 1)], c);
    return z;
  }
};

}  // namespace miv::testref
