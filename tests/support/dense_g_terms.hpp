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
#include <utility>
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

// A correlation matrix C = I + sum_k gamma[first + k] P_k, linear in its
// correlations (general, banded and uniform forms differ in the symmetric
// patterns P_k alone), scaled by one common variance gamma[var] or, with
// per_level, by the standard deviations sqrt(gamma[var + i - 1]) on both
// sides.
inline GFactor correlation_factor(i8 n, std::vector<Mat> patterns, std::size_t first, std::size_t var,
                                  bool per_level) {
  const std::size_t q = patterns.size();
  const auto corr = [=](const std::vector<wp>& g) {
    Mat c = identity(n);
    for (std::size_t k = 0; k < q; ++k)
      for (std::size_t e = 0; e < c.v.size(); ++e) c.v[e] += g[first + k] * patterns[k].v[e];
    return c;
  };
  const auto sd = [=](const std::vector<wp>& g, i8 i) { return std::sqrt(g[var + static_cast<std::size_t>(i - 1)]); };
  const auto scale = [=](const std::vector<wp>& g, Mat m) {
    for (i8 i = 1; i <= n; ++i)
      for (i8 k = 1; k <= n; ++k) m(i, k) *= per_level ? sd(g, i) * sd(g, k) : g[var];
    return m;
  };
  return {n, [=](const std::vector<wp>& g) { return scale(g, corr(g)); },
          [=](const std::vector<wp>& g, std::size_t j) {
            if (j >= first && j < first + q) return scale(g, patterns[j - first]);
            Mat a(n, n);
            if (!per_level) return j == var ? corr(g) : a;
            if (j < var || j >= var + static_cast<std::size_t>(n)) return a;
            // d(s_i s_k C_ik) / d gamma_t with s = sqrt(gamma): C_tt on the
            // diagonal, s_k C_tk / (2 s_t) along row and column t.
            const i8 t = static_cast<i8>(j - var) + 1;
            const Mat c = corr(g);
            for (i8 k = 1; k <= n; ++k) a(t, k) = a(k, t) = k == t ? c(t, t) : 0.5 * sd(g, k) * c(t, k) / sd(g, t);
            return a;
          }};
}

// The patterns of a general correlation matrix (one per element (r, c),
// c < r, row by row), of a banded one (one per lag) and of a uniform one.
inline std::vector<Mat> general_patterns(i8 n) {
  std::vector<Mat> p;
  for (i8 r = 2; r <= n; ++r)
    for (i8 c = 1; c < r; ++c) {
      Mat m(n, n);
      m(r, c) = m(c, r) = 1.0;
      p.push_back(m);
    }
  return p;
}
inline std::vector<Mat> banded_patterns(i8 n, i8 lags) {
  std::vector<Mat> p;
  for (i8 k = 1; k <= lags; ++k) {
    Mat m(n, n);
    for (i8 i = 1; i + k <= n; ++i) m(i + k, i) = m(i, i + k) = 1.0;
    p.push_back(m);
  }
  return p;
}
inline std::vector<Mat> uniform_patterns(i8 n) {
  Mat m(n, n);
  for (i8 i = 1; i <= n; ++i)
    for (i8 k = 1; k <= n; ++k) m(i, k) = i == k ? 0.0 : 1.0;
  return {m};
}

// A matrix given by LDL' factors, its free elements `cells` (r, c) in the
// order of gamma[first ...]: a diagonal cell is d_r, any other the element
// of the unit lower triangular L.  On the variance scale G = L D L'; on the
// information scale G^-1 = L' D L.
inline GFactor ldl_factor(i8 n, std::vector<std::pair<i8, i8>> cells, std::size_t first, bool information_scale) {
  const auto factors = [=](const std::vector<wp>& g, Mat& l, Mat& d) {
    l = identity(n);
    d = Mat(n, n);
    for (std::size_t k = 0; k < cells.size(); ++k) {
      const auto [r, c] = cells[k];
      (r == c ? d : l)(r, c) = g[first + k];
    }
  };
  const auto form = [=](const std::vector<wp>& g) {
    Mat l, d;
    factors(g, l, d);
    return information_scale ? inverse(mul(mul(transpose(l), d), l)) : mul(mul(l, d), transpose(l));
  };
  return {n, form, [=](const std::vector<wp>& g, std::size_t j) {
            if (j < first || j >= first + cells.size()) return Mat(n, n);
            const auto [r, c] = cells[j - first];
            Mat l, d, e(n, n);
            factors(g, l, d);
            e(r, c) = 1.0;
            // The derivative of the product of the factors in the element: L e L'
            // (L' e L) for a diagonal, E D L' (E' D L) plus its transpose else.
            Mat dp;
            if (r == c) {
              dp = information_scale ? mul(mul(transpose(l), e), l) : mul(mul(l, e), transpose(l));
            } else {
              dp = information_scale ? mul(mul(transpose(e), d), l) : mul(mul(e, d), transpose(l));
              const Mat t = transpose(dp);
              for (std::size_t q = 0; q < dp.v.size(); ++q) dp.v[q] += t.v[q];
            }
            if (!information_scale) return dp;
            const Mat gm = form(g);
            Mat out = mul(mul(gm, dp), gm);
            for (wp& x : out.v) x = -x;
            return out;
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
