// Dense references of mixed models whose random terms carry structured G
// matrices, on the scale the engine works on:
//   V = sigma2 H,  H = sum_t Z_t G_t(gamma) Z_t' + I,
// gamma the ratios and correlations of the G structures, sigma2 the scale:
// the structured model of dense_reml.hpp in theta = (gamma..., sigma2).  At
// given gamma sigma2 is profiled (y'P_H y / d, d = n - rank X), where the
// score of sigma2 vanishes; the scores of gamma and the average information
// of theta follow there.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "dense_g_terms.hpp"
#include "dense_reml.hpp"

namespace miv::testref {

struct GModel {
  std::vector<wp> y;
  Mat X;  // full column rank
  std::vector<GTerm> terms;
  std::size_t parameters = 0;  // the length of gamma
  // Per parameter: true for a correlation (kept inside (-1, 1)), false for
  // a variance ratio (kept positive).
  std::vector<bool> correlation;
  // Per parameter: true for one that may take any value (an element of a
  // factor); it wins over `correlation`.
  std::vector<bool> unbounded = {};
};

// The model in theta = (gamma..., sigma2): V = sigma2 H(gamma), dV/dgamma_k =
// sigma2 dH/dgamma_k, dV/dsigma2 = H.
inline StructuredModel structured_model(const GModel& g) {
  const i8 n = static_cast<i8>(g.y.size());
  const std::size_t q = g.parameters;
  const auto gamma_of = [q](const std::vector<wp>& theta) {
    return std::vector<wp>(theta.begin(), theta.begin() + static_cast<std::ptrdiff_t>(q));
  };
  StructuredModel m{g.y, g.X, {}, {}, {}};
  m.v = [=](const std::vector<wp>& theta) {
    Dense H = g_terms_h(g.terms, n, gamma_of(theta), q, nullptr);
    for (wp& x : H.v) x *= theta[q];
    return H;
  };
  m.derivatives = [=](const std::vector<wp>& theta) {
    std::vector<Dense> d;
    const Dense H = g_terms_h(g.terms, n, gamma_of(theta), q, &d);
    for (Dense& k : d)
      for (wp& x : k.v) x *= theta[q];
    d.push_back(H);
    return d;
  };
  m.admissible = [=](const std::vector<wp>& theta) {
    for (std::size_t k = 0; k < q; ++k) {
      if (k < g.unbounded.size() && g.unbounded[k]) continue;
      if (k < g.correlation.size() && g.correlation[k] ? std::abs(theta[k]) >= 1.0 : theta[k] <= 0.0) return false;
    }
    return theta[q] > 0.0;
  };
  return m;
}

// What follows from the model at gamma with sigma2 profiled.
struct GAt {
  bool ok = false;
  wp sigma2 = 0.0, loglik = 0.0;
  std::vector<wp> score;  // one per parameter of gamma
  Dense ai;               // of (gamma..., sigma2)
};

inline GAt g_model_at(const GModel& m, const std::vector<wp>& gamma) {
  using namespace dense_reml_detail;
  GAt a;
  const i8 n = static_cast<i8>(m.y.size());
  const AtTheta unit = evaluate_v(m.y, m.X, g_terms_h(m.terms, n, gamma, m.parameters, nullptr));
  if (!unit.ok) return a;
  a.sigma2 = dot(m.y, unit.py) / static_cast<wp>(n - m.X.c);
  std::vector<wp> theta = gamma;
  theta.push_back(a.sigma2);
  const StructuredModel s = structured_model(m);
  const AtTheta at = evaluate_v(m.y, m.X, s.v(theta));
  if (!at.ok) return a;
  a.loglik = at.loglik;
  structured_scores(s, theta, at, a.score, a.ai);
  a.score.pop_back();
  a.ok = true;
  return a;
}

struct GFit {
  bool converged = false;
  std::vector<wp> gamma;
  wp sigma2 = 0.0, loglik = 0.0;
};

// The REML fit from gamma (sigma2 profiled there) by the structured model's
// Fisher scoring.
inline GFit g_model_reml(const GModel& m, const std::vector<wp>& gamma) {
  GFit f;
  const GAt start = g_model_at(m, gamma);
  if (!start.ok) return f;
  std::vector<wp> theta = gamma;
  theta.push_back(start.sigma2);
  const StructuredFit s = dense_reml_structured(structured_model(m), theta);
  f.converged = s.converged;
  f.gamma.assign(s.theta.begin(), s.theta.begin() + static_cast<std::ptrdiff_t>(m.parameters));
  f.sigma2 = s.theta[m.parameters];
  f.loglik = s.loglik;
  return f;
}

}  // namespace miv::testref
