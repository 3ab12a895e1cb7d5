// Wald statistics and their Kenward-Roger scale factor and denominator
// degrees of freedom written densely at a given V: the yardstick of the
// end-to-end tests of the Wald tables.  W, the covariance of the variance
// parameters, is the inverse of the average information
// 0.5 y'P V_i P V_j P y of the full model's X at V; the adjustment is the
// one without second-derivative terms.  Meant for a few hundred records.
#pragma once

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "dense_reference.hpp"

namespace miv::testref {

// The number after `key` in a monitor message (a "trace" message carries
// the components of its pass), and the members of the array after it.
inline wp trace_number(const std::string& t, const std::string& key) {
  const std::size_t at = t.find("\"" + key + "\":");
  return at == std::string::npos ? std::nan("") : std::strtod(t.c_str() + at + key.size() + 3, nullptr);
}
inline std::vector<wp> trace_array(const std::string& t, const std::string& key) {
  std::vector<wp> out;
  const std::size_t open = t.find('[', t.find("\"" + key + "\""));
  const std::size_t close = t.find(']', open);
  for (std::size_t p = open; p != std::string::npos && p < close; p = t.find(',', p + 1))
    out.push_back(std::strtod(t.c_str() + p + 1, nullptr));
  return out;
}

class DenseKenwardRoger {
 public:
  // y and X of the full model, V at the parameters and dV/dtheta_k of the
  // parameters whose uncertainty counts (those the fit estimates).
  DenseKenwardRoger(const std::vector<wp>& y, const Mat& X, const Mat& V, const std::vector<Mat>& derivatives)
      : y_(column_of(y)), dV_(derivatives) {
    vinv_ = inverse(V);
    const Mat VX = mul(vinv_, X), corr = mul(mul(VX, inverse(mul(transpose(X), VX))), transpose(VX));
    Mat P = vinv_;
    for (std::size_t e = 0; e < P.v.size(); ++e) P.v[e] -= corr.v[e];
    const Mat Py = mul(P, y_);
    const i8 q = static_cast<i8>(dV_.size());
    Mat ai(q, q);
    for (i8 i = 1; i <= q; ++i)
      for (i8 j = 1; j <= q; ++j)
        ai(i, j) = 0.5 * mul(transpose(mul(dV(i), Py)), mul(P, mul(dV(j), Py))).v[0];
    w_ = q > 0 ? inverse(ai) : Mat();
  }

  // r'(x'V^-1 x)^-1 r with r = x'V^-1 y: the reduction the columns of x give.
  wp reduction(const Mat& x) const {
    const Mat r = mul(transpose(x), mul(vinv_, y_));
    return mul(transpose(r), mul(inverse(mul(mul(transpose(x), vinv_), x)), r)).v[0];
  }

  // Kenward-Roger scale factor Lambda and denominator df of the Wald test
  // of the last l columns of x in the model of x's columns.
  std::pair<wp, wp> kenward_roger(const Mat& x, i8 l) const {
    const i8 p = x.c, q = static_cast<i8>(dV_.size());
    const Mat VX = mul(vinv_, x), Phi = inverse(mul(transpose(x), VX));
    Mat Lm(p, l);
    for (i8 j = 1; j <= l; ++j) Lm(p - l + j, j) = 1.0;
    const Mat Theta = mul(mul(Lm, inverse(mul(mul(transpose(Lm), Phi), Lm))), transpose(Lm));
    // Q_i = Theta Phi P_i Phi, P_i = d(x'V^-1 x)/d theta_i = -x'V^-1 V_i V^-1 x.
    std::vector<Mat> Q;
    for (i8 i = 1; i <= q; ++i)
      Q.push_back(mul(mul(mul(Theta, Phi), scaled(mul(mul(transpose(VX), dV(i)), VX), -1.0)), Phi));
    wp A1 = 0.0, A2 = 0.0;
    for (i8 i = 1; i <= q; ++i)
      for (i8 j = 1; j <= q; ++j) {
        const Mat &Qi = Q[static_cast<std::size_t>(i - 1)], &Qj = Q[static_cast<std::size_t>(j - 1)];
        A1 += w_(i, j) * trace(Qi) * trace(Qj);
        A2 += w_(i, j) * trace(mul(Qi, Qj));
      }
    const wp L = static_cast<wp>(l);
    const wp B = (A1 + 6.0 * A2) / (2.0 * L);
    const wp g = ((L + 1.0) * A1 - (L + 4.0) * A2) / ((L + 2.0) * A2);
    const wp den = 3.0 * L + 2.0 * (1.0 - g);
    const wp c1 = g / den, c2 = (L - g) / den, c3 = (L + 2.0 - g) / den;
    const wp E = 1.0 / (1.0 - A2 / L);
    const wp Vs = (2.0 / L) * (1.0 + c1 * B) / ((1.0 - c2 * B) * (1.0 - c2 * B) * (1.0 - c3 * B));
    const wp m = 4.0 + (L + 2.0) / (L * Vs / (2.0 * E * E) - 1.0);
    return {m / (E * (m - 2.0)), m};
  }

  static Mat scaled(Mat a, wp f) {
    for (wp& e : a.v) e *= f;
    return a;
  }

 private:
  static Mat column_of(const std::vector<wp>& v) {
    Mat m(static_cast<i8>(v.size()), 1);
    m.v = v;
    return m;
  }
  const Mat& dV(i8 i) const { return dV_[static_cast<std::size_t>(i - 1)]; }
  Mat y_, vinv_, w_;
  std::vector<Mat> dV_;
};

}  // namespace miv::testref
