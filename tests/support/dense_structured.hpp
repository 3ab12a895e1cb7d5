// An independent dense REML of a linear mixed model whose random terms carry
// structured G matrices, on the scale the engine works on:
//   V = sigma2 H,  H = sum_t Z_t G_t(gamma) Z_t' + I,
// gamma the ratios and correlations of the G structures, sigma2 the scale.
// At given gamma: sigma2 = y'P_H y / d (d = n - rank X), the restricted
// log-likelihood -0.5 (d ln sigma2 + ln|H| + ln|X'H^-1 X| + d), the scores
// dL/dgamma_k = -0.5 tr(P_H H_k) + 0.5 y'P_H H_k P_H y / sigma2 (H_k = dH /
// dgamma_k; the score of sigma2 is 0 there) and the average information of
// (gamma, sigma2), AI_kl = 0.5 y'P dV_k P dV_l P y with P = P_H / sigma2,
// dV/dgamma_k = sigma2 H_k and dV/dsigma2 = H.  The fit maximises the
// profiled log-likelihood by Fisher scoring with step halving.  Meant for a
// few hundred records.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

#include "dense_g_terms.hpp"

namespace miv::testref {

struct GModel {
  std::vector<wp> y;
  Mat X;  // full column rank
  std::vector<GTerm> terms;
  std::size_t parameters = 0;  // the length of gamma
  // Per parameter: true for a correlation (kept inside (-1, 1)), false for
  // a variance ratio (kept positive).
  std::vector<bool> correlation;
};

// What follows from the model at given gamma.
struct GAt {
  bool ok = false;
  wp sigma2 = 0.0, loglik = 0.0;
  std::vector<wp> score;  // one per parameter
  Dense ai;               // (gamma..., sigma2)
  Dense info;             // expected information of gamma, sigma2 profiled
};

namespace dense_structured_detail {

inline Mat add(Mat a, const Mat& b, wp f = 1.0) {
  for (std::size_t k = 0; k < a.v.size(); ++k) a.v[k] += f * b.v[k];
  return a;
}

inline wp dot(const Mat& a, const Mat& b) {
  wp s = 0.0;
  for (std::size_t k = 0; k < a.v.size(); ++k) s += a.v[k] * b.v[k];
  return s;
}

inline Dense as_dense(const Mat& m) {
  Dense d(m.r);
  d.v = m.v;
  return d;
}

inline Mat as_mat(const Dense& d) {
  Mat m(d.n, d.n);
  m.v = d.v;
  return m;
}

}  // namespace dense_structured_detail

inline GAt g_model_at(const GModel& m, const std::vector<wp>& gamma) {
  using namespace dense_structured_detail;
  GAt a;
  const i8 n = static_cast<i8>(m.y.size());
  std::vector<Dense> dHd;
  const Dense Hd = g_terms_h(m.terms, n, gamma, m.parameters, &dHd);
  const Mat H = as_mat(Hd);
  std::vector<Mat> dH;
  for (const Dense& d : dHd) dH.push_back(as_mat(d));
  wp ldh = 0.0, ldx = 0.0;
  const Dense Hi = spd_inverse(Hd, &ldh);
  if (Hi.n == 0) return a;
  const Mat HiX = mul(as_mat(Hi), m.X);
  const Dense xhx = spd_inverse(as_dense(mul(transpose(m.X), HiX)), &ldx);
  if (xhx.n == 0) return a;
  // P_H = H^-1 - H^-1 X (X'H^-1 X)^-1 X'H^-1.
  const Mat P = add(as_mat(Hi), mul(mul(HiX, as_mat(xhx)), transpose(HiX)), -1.0);
  Mat y(n, 1);
  y.v = m.y;
  const Mat Py = mul(P, y);
  const wp d = static_cast<wp>(n - m.X.c);
  a.sigma2 = dot(y, Py) / d;
  a.loglik = -0.5 * (d * std::log(a.sigma2) + ldh + ldx + d);
  const std::size_t q = m.parameters;
  // w_k = sigma2^2 dV_k P y: sigma2 H_k P_H y, and H P_H y for sigma2.
  std::vector<Mat> w(q + 1), PH(q);
  std::vector<wp> tr(q);
  for (std::size_t k = 0; k < q; ++k) {
    PH[k] = mul(P, dH[k]);
    tr[k] = trace(PH[k]);
    w[k] = mul(dH[k], Py);
    a.score.push_back(-0.5 * tr[k] + 0.5 * dot(Py, w[k]) / a.sigma2);
    for (wp& x : w[k].v) x *= a.sigma2;
  }
  // 0.5 tr(P_H H_k P_H H_l) - 0.5 tr(P_H H_k) tr(P_H H_l) / d.
  a.info = Dense(static_cast<i8>(q));
  for (std::size_t k = 0; k < q; ++k)
    for (std::size_t l = 0; l < q; ++l)
      a.info(static_cast<i8>(k) + 1, static_cast<i8>(l) + 1) =
          0.5 * dot(PH[k], transpose(PH[l])) - 0.5 * tr[k] * tr[l] / d;
  w[q] = mul(H, Py);
  // AI_kl = 0.5 w_k' P_H w_l / sigma2^6.
  a.ai = Dense(static_cast<i8>(q + 1));
  const wp s3 = a.sigma2 * a.sigma2 * a.sigma2;
  for (std::size_t k = 0; k <= q; ++k) {
    const Mat Pw = mul(P, w[k]);
    for (std::size_t l = 0; l <= q; ++l)
      a.ai(static_cast<i8>(k) + 1, static_cast<i8>(l) + 1) = 0.5 * dot(w[l], Pw) / s3;
  }
  a.ok = true;
  return a;
}

struct GFit {
  bool converged = false;
  int iterations = 0;
  std::vector<wp> gamma;
  wp sigma2 = 0.0, loglik = 0.0;
};

// Maximises the profiled log-likelihood from `start` by Fisher scoring,
// halving a step that leaves the parameter space or lowers the
// log-likelihood.
inline GFit g_model_reml(const GModel& m, std::vector<wp> gamma, int max_iterations = 500,
                                     wp tolerance = 1e-12) {
  GFit f;
  GAt at = g_model_at(m, gamma);
  if (!at.ok) return f;
  const std::size_t q = m.parameters;
  const auto valid = [&](const std::vector<wp>& g) {
    for (std::size_t k = 0; k < q; ++k) {
      if (m.correlation.size() > k && m.correlation[k] ? std::abs(g[k]) >= 1.0 : g[k] <= 0.0) return false;
    }
    return true;
  };
  for (f.iterations = 1; f.iterations <= max_iterations; ++f.iterations) {
    const Dense& info = at.info;
    const Dense inv = inverse(info);
    std::vector<wp> step(q, 0.0);
    for (i8 k = 1; k <= static_cast<i8>(q); ++k)
      for (i8 l = 1; l <= static_cast<i8>(q); ++l)
        step[static_cast<std::size_t>(k - 1)] += inv(k, l) * at.score[static_cast<std::size_t>(l - 1)];
    wp scale = 1.0;
    GAt next;
    std::vector<wp> trial(q);
    for (int halving = 0; halving < 60; ++halving, scale *= 0.5) {
      for (std::size_t k = 0; k < q; ++k) trial[k] = gamma[k] + scale * step[k];
      if (!valid(trial)) continue;
      next = g_model_at(m, trial);
      if (next.ok && next.loglik >= at.loglik - 1e-12 * std::abs(at.loglik)) break;
      next.ok = false;
    }
    if (!next.ok) break;
    // Converged when the full step is negligible.
    wp change = 0.0;
    for (std::size_t k = 0; k < q; ++k)
      change = std::max(change, std::abs(step[k]) / std::max(std::abs(gamma[k]), 1e-3));
    gamma = trial;
    at = std::move(next);
    if (change < tolerance) {
      f.converged = true;
      break;
    }
  }
  f.gamma = gamma;
  f.sigma2 = at.sigma2;
  f.loglik = at.loglik;
  return f;
}

}  // namespace miv::testref
