// The unbalanced split-plot fixture of the denominator-degrees-of-freedom
// tests, with a dense textbook Kenward-Roger computation.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include "../../support/dense_reference.hpp"
#include "core/base/kinds.hpp"

namespace miv::test_split_plot {
using testref::Dense;

using testref::Mat;
using testref::mul;
using testref::transpose;

inline Mat scaled(Mat a, wp s) {
  for (auto& x : a.v) x *= s;
  return a;
}

inline Mat inv(const Mat& a) { return testref::inverse(a); }

using testref::trace;

inline Mat columns(const Mat& a, const std::vector<i8>& cols) {
  Mat o(a.r, static_cast<i8>(cols.size()));
  for (i8 j = 1; j <= o.c; ++j)
    for (i8 i = 1; i <= a.r; ++i) o(i, j) = a(i, cols[static_cast<std::size_t>(j - 1)]);
  return o;
}

// Packed augmented matrix of order p + 1 from a p x p block, with the scale
// at (1, 1) and made-up estimates in column 1.
inline std::vector<wp> augmented(const Mat& block, wp scale) {
  const i8 n = block.r + 1;
  std::vector<wp> p(static_cast<std::size_t>(n * (n + 1) / 2), 0.0);
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= i; ++j) {
      wp& x = p[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)];
      if (i == 1 && j == 1)
        x = scale;
      else if (j == 1)
        x = 0.1 * static_cast<wp>(i);
      else
        x = block(i - 1, j - 1);
    }
  return p;
}

// Split plot: factor A (2 levels) on whole plots, `plots` per level, B (3
// levels) within; mu, A, B, A:B fixed, whole plots random with ratio gamma
// and scale sigma2.  Design columns in the reverse order of fitting:
// A:B (2), B (2), A (1), mu (1).
struct SplitPlot {
  i8 plots = 4;
  bool remove = true;
  wp gamma = 0.7, sigma2 = 2.0;
  wp wscale = 1.0;  // the reference's W is the inverse information times this
  Mat X, Z;
  std::vector<i8> size{2, 2, 1, 1}, df{2, 2, 1, 1};

  SplitPlot(i8 per_level, bool drop_one, wp g, wp s2) : plots(per_level), remove(drop_one), gamma(g), sigma2(s2) {
    std::vector<std::vector<wp>> xr, zr;
    for (i8 a = 1; a <= 2; ++a)
      for (i8 p = 1; p <= plots; ++p)
        for (i8 b = 1; b <= 3; ++b) {
          if (remove && a == 1 && p == 1 && b == 1) continue;
          const wp a2 = a == 2 ? 1.0 : 0.0, b2 = b == 2 ? 1.0 : 0.0, b3 = b == 3 ? 1.0 : 0.0;
          xr.push_back({a2 * b2, a2 * b3, b2, b3, a2, 1.0});
          std::vector<wp> z(static_cast<std::size_t>(2 * plots), 0.0);
          z[static_cast<std::size_t>((a - 1) * plots + p - 1)] = 1.0;
          zr.push_back(z);
        }
    const i8 N = static_cast<i8>(xr.size());
    X = Mat(N, 6);
    Z = Mat(N, 2 * plots);
    for (i8 i = 1; i <= N; ++i) {
      for (i8 j = 1; j <= 6; ++j) X(i, j) = xr[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)];
      for (i8 j = 1; j <= Z.c; ++j) Z(i, j) = zr[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)];
    }
  }

  i8 records() const { return X.r; }
  i8 nu() const { return records() - 6; }
  Mat ZZ() const { return mul(Z, transpose(Z)); }
  Mat Hinv(wp g) const {
    Mat H = scaled(ZZ(), g);
    for (i8 i = 1; i <= H.r; ++i) H(i, i) += 1.0;
    return inv(H);
  }
  // Coefficient matrix X'H^-1 X in units of the scale, and the derivative
  // of its inverse's inverse: X'H^-1 ZZ' H^-1 X.
  Mat K(const Mat& Xr, wp g) const { return mul(mul(transpose(Xr), Hinv(g)), Xr); }
  Mat Dg(const Mat& Xr) const {
    const Mat Hi = Hinv(gamma);
    return mul(mul(mul(mul(transpose(Xr), Hi), ZZ()), Hi), Xr);
  }
  // Inverse of the REML expected information of (gamma, sigma2), packed.
  std::vector<wp> W() const {
    const Mat Vi = scaled(Hinv(gamma), 1.0 / sigma2);
    const Mat XtVi = mul(transpose(X), Vi);
    const Mat P = [&] {
      Mat p = Vi;
      const Mat corr = mul(mul(transpose(XtVi), inv(mul(XtVi, X))), XtVi);
      for (std::size_t k = 0; k < p.v.size(); ++k) p.v[k] -= corr.v[k];
      return p;
    }();
    Mat H = scaled(ZZ(), gamma);
    for (i8 i = 1; i <= H.r; ++i) H(i, i) += 1.0;
    const Mat PV[2] = {mul(P, scaled(ZZ(), sigma2)), mul(P, H)};
    Mat info(2, 2);
    for (i8 i = 1; i <= 2; ++i)
      for (i8 j = 1; j <= 2; ++j) info(i, j) = 0.5 * trace(mul(PV[i - 1], PV[j - 1]));
    const Mat w = inv(info);
    return {w(1, 1), w(2, 1), w(2, 2)};
  }
  // Columns of term t (1-based, array order).
  std::vector<i8> term_columns(i8 t) const {
    i8 first = 1;
    for (i8 k = 1; k < t; ++k) first += size[static_cast<std::size_t>(k - 1)];
    std::vector<i8> c;
    for (i8 j = 0; j < size[static_cast<std::size_t>(t - 1)]; ++j) c.push_back(first + j);
    return c;
  }

  // Textbook Kenward-Roger (Lambda, DenDF) of term t in the model of the
  // kept terms, from that model's covariance inverted directly.
  std::pair<wp, wp> textbook(i8 t, const std::vector<i8>& kept) const { return textbook(std::vector<i8>{t}, kept); }
  std::pair<wp, wp> textbook(const std::vector<i8>& tested, const std::vector<i8>& kept) const {
    std::vector<i8> cols, pos;
    for (i8 k : kept)
      for (i8 c : term_columns(k)) {
        if (std::find(tested.begin(), tested.end(), k) != tested.end()) pos.push_back(static_cast<i8>(cols.size()) + 1);
        cols.push_back(c);
      }
    const Mat Xr = columns(X, cols);
    const i8 p = Xr.c, l = static_cast<i8>(pos.size());
    const Mat PhiA = scaled(inv(K(Xr, gamma)), sigma2);
    const Mat P[2] = {scaled(Dg(Xr), -1.0 / sigma2), scaled(K(Xr, gamma), -1.0 / (sigma2 * sigma2))};
    Mat Lm(p, l);
    for (i8 j = 1; j <= l; ++j) Lm(pos[static_cast<std::size_t>(j - 1)], j) = 1.0;
    const Mat Theta = mul(mul(Lm, inv(mul(mul(transpose(Lm), PhiA), Lm))), transpose(Lm));
    const Mat Q[2] = {mul(mul(mul(Theta, PhiA), P[0]), PhiA), mul(mul(mul(Theta, PhiA), P[1]), PhiA)};
    auto w = W();
    for (auto& x : w) x *= wscale;
    const wp Wd[2][2] = {{w[0], w[1]}, {w[1], w[2]}};
    wp A1 = 0.0, A2 = 0.0;
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) {
        A1 += Wd[i][j] * trace(Q[i]) * trace(Q[j]);
        A2 += Wd[i][j] * trace(mul(Q[i], Q[j]));
      }
    const wp L = static_cast<wp>(l);
    const wp B = (A1 + 6.0 * A2) / (2.0 * L);
    const wp g = ((L + 1.0) * A1 - (L + 4.0) * A2) / ((L + 2.0) * A2);
    const wp den = 3.0 * L + 2.0 * (1.0 - g);
    const wp c1 = g / den, c2 = (L - g) / den, c3 = (L + 2.0 - g) / den;
    const wp Estar = 1.0 / (1.0 - A2 / L);
    const wp Vstar = (2.0 / L) * (1.0 + c1 * B) / ((1.0 - c2 * B) * (1.0 - c2 * B) * (1.0 - c3 * B));
    const wp rho = Vstar / (2.0 * Estar * Estar);
    const wp m = 4.0 + (L + 2.0) / (L * rho - 1.0);
    return {m / (Estar * (m - 2.0)), m};
  }
};
}  // namespace miv::test_split_plot
