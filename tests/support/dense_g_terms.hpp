// Random terms whose G is a direct product of variance-structure factors,
// written out densely for reference computations: the factors (identity,
// scaled identity, diagonal, AR1 as a correlation, with one variance or with
// a variance per level), a term's G and its derivatives, and
//   H(gamma) = sum_t Z_t G_t(gamma) Z_t' + I
// with dH/dgamma_k, gamma the parameters of all the factors (ratios to the
// residual variance, and correlations).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

#include "dense_reference.hpp"

namespace miv::testref {

// One factor of a direct product: its matrix at gamma and its derivative in
// gamma[k] (all zero when it does not depend on it).
struct GFactor {
  i8 order = 0;
  std::function<Mat(const std::vector<wp>&)> G;
  std::function<Mat(const std::vector<wp>&, std::size_t)> dG;
};

// A random term: its incidence (records x effects, the first factor's index
// slowest) and the factors of its G.
struct GTerm {
  Mat Z;
  std::vector<GFactor> factors;
};

namespace dense_g_detail {

inline Mat scaled(Mat m, wp f) {
  for (wp& x : m.v) x *= f;
  return m;
}

inline Mat ar1_with_sd(i8 n, wp rho, const std::vector<wp>& sd, bool derivative) {
  Mat a = ar1(n, rho, derivative);
  for (i8 i = 1; i <= n; ++i)
    for (i8 k = 1; k <= n; ++k) a(i, k) *= sd[static_cast<std::size_t>(i - 1)] * sd[static_cast<std::size_t>(k - 1)];
  return a;
}

}  // namespace dense_g_detail

inline GFactor identity_factor(i8 n) {
  return {n, [n](const std::vector<wp>&) { return identity(n); },
          [n](const std::vector<wp>&, std::size_t) { return Mat(n, n); }};
}

// gamma[k] I.
inline GFactor variance_factor(i8 n, std::size_t k) {
  return {n, [n, k](const std::vector<wp>& g) { return dense_g_detail::scaled(identity(n), g[k]); },
          [n, k](const std::vector<wp>&, std::size_t j) { return j == k ? identity(n) : Mat(n, n); }};
}

// diag(gamma[first], ..., gamma[first + n - 1]).
inline GFactor diagonal_factor(i8 n, std::size_t first) {
  return {n,
          [n, first](const std::vector<wp>& g) {
            Mat d(n, n);
            for (i8 i = 1; i <= n; ++i) d(i, i) = g[first + static_cast<std::size_t>(i - 1)];
            return d;
          },
          [n, first](const std::vector<wp>&, std::size_t j) {
            Mat d(n, n);
            if (j >= first && j < first + static_cast<std::size_t>(n)) {
              const i8 i = static_cast<i8>(j - first) + 1;
              d(i, i) = 1.0;
            }
            return d;
          }};
}

// AR1(gamma[rho]), a correlation matrix.
inline GFactor ar1_factor(i8 n, std::size_t rho) {
  return {n, [n, rho](const std::vector<wp>& g) { return ar1(n, g[rho]); },
          [n, rho](const std::vector<wp>& g, std::size_t j) { return j == rho ? ar1(n, g[rho], true) : Mat(n, n); }};
}

// gamma[var] AR1(gamma[rho]).
inline GFactor ar1v_factor(i8 n, std::size_t rho, std::size_t var) {
  using dense_g_detail::scaled;
  return {n, [=](const std::vector<wp>& g) { return scaled(ar1(n, g[rho]), g[var]); },
          [=](const std::vector<wp>& g, std::size_t j) {
            if (j == var) return ar1(n, g[rho]);
            return j == rho ? scaled(ar1(n, g[rho], true), g[var]) : Mat(n, n);
          }};
}

// S AR1(gamma[rho]) S with S = diag(sqrt(gamma[first]), ...): a variance per
// level.
inline GFactor ar1h_factor(i8 n, std::size_t rho, std::size_t first) {
  const auto sd = [n, first](const std::vector<wp>& g) {
    std::vector<wp> s;
    for (i8 i = 1; i <= n; ++i) s.push_back(std::sqrt(g[first + static_cast<std::size_t>(i - 1)]));
    return s;
  };
  return {n, [=](const std::vector<wp>& g) { return dense_g_detail::ar1_with_sd(n, g[rho], sd(g), false); },
          [=](const std::vector<wp>& g, std::size_t j) {
            if (j == rho) return dense_g_detail::ar1_with_sd(n, g[rho], sd(g), true);
            Mat a(n, n);
            if (j < first || j >= first + static_cast<std::size_t>(n)) return a;
            // d(s_i s_k A_ik) / d gamma_t with s = sqrt(gamma): A_tt on the
            // diagonal, s_k A_tk / (2 s_t) along row and column t.
            const i8 t = static_cast<i8>(j - first) + 1;
            const std::vector<wp> s = sd(g);
            const Mat r = ar1(n, g[rho]);
            for (i8 k = 1; k <= n; ++k) {
              const wp v = k == t ? r(t, t) : 0.5 * s[static_cast<std::size_t>(k - 1)] * r(t, k) /
                                                  s[static_cast<std::size_t>(t - 1)];
              a(t, k) = a(k, t) = v;
            }
            return a;
          }};
}

// The term's G at gamma, and its derivative in gamma[k] (empty when no
// factor depends on it).
inline Mat term_g(const GTerm& t, const std::vector<wp>& gamma) {
  Mat g = identity(1);
  for (const GFactor& f : t.factors) g = kron(g, f.G(gamma));
  return g;
}

inline Mat term_dg(const GTerm& t, const std::vector<wp>& gamma, std::size_t k) {
  Mat sum;
  for (std::size_t i = 0; i < t.factors.size(); ++i) {
    const Mat d = t.factors[i].dG(gamma, k);
    if (std::all_of(d.v.begin(), d.v.end(), [](wp x) { return x == 0.0; })) continue;
    Mat p = identity(1);
    for (std::size_t j = 0; j < t.factors.size(); ++j) p = kron(p, j == i ? d : t.factors[j].G(gamma));
    if (sum.v.empty()) {
      sum = p;
    } else {
      for (std::size_t e = 0; e < sum.v.size(); ++e) sum.v[e] += p.v[e];
    }
  }
  return sum;
}

// H at gamma, and dH/dgamma_k for k < q in *derivatives when given.
inline Dense g_terms_h(const std::vector<GTerm>& terms, i8 n, const std::vector<wp>& gamma, std::size_t q,
                       std::vector<Dense>* derivatives) {
  Dense H(n);
  for (i8 i = 1; i <= n; ++i) H(i, i) = 1.0;
  if (derivatives) derivatives->assign(q, Dense(n));
  const auto add = [](Dense& to, const Mat& z, const Mat& g) {
    const Mat zgz = mul(mul(z, g), transpose(z));
    for (std::size_t e = 0; e < to.v.size(); ++e) to.v[e] += zgz.v[e];
  };
  for (const GTerm& t : terms) {
    add(H, t.Z, term_g(t, gamma));
    if (!derivatives) continue;
    for (std::size_t k = 0; k < q; ++k)
      if (const Mat d = term_dg(t, gamma, k); !d.v.empty()) add((*derivatives)[k], t.Z, d);
  }
  return H;
}

}  // namespace miv::testref
