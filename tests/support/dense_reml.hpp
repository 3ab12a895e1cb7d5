// An independent dense REML fit of a small linear mixed model, the yardstick
// of the end-to-end tests:
//   y = X b + sum_i Z_i u_i + e,  u_i ~ N(0, theta_i I),  e ~ N(0, sigma2 I),
// so that V = sum_i theta_i Z_i Z_i' + sigma2 I; or with residual blocks
// d_k (the residuals of several traits, say) e ~ N(0, sum_k sigma2_k D_k),
// D_k = diag(d_k).  The components are found by
// Fisher scoring on the full n x n V (LAPACK Cholesky), then the GLS fixed
// effects with their standard errors, the BLUPs, the restricted
// log-likelihood, the average-information matrix and incremental Wald F
// statistics follow at the estimates.  Meant for a few hundred records.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dense_reference.hpp"

namespace miv::testref {

// Column k of m (1-based) as a vector.
inline std::vector<wp> column(const Mat& m, i8 k) {
  return {m.v.begin() + static_cast<std::ptrdiff_t>((k - 1) * m.r),
          m.v.begin() + static_cast<std::ptrdiff_t>(k * m.r)};
}

// [a | b]: the columns of b appended to those of a (same rows).
inline Mat join(const Mat& a, const Mat& b) {
  if (a.c == 0) return b;
  Mat o(a.r, a.c + b.c);
  std::copy(a.v.begin(), a.v.end(), o.v.begin());
  std::copy(b.v.begin(), b.v.end(), o.v.begin() + static_cast<std::ptrdiff_t>(a.v.size()));
  return o;
}

// The incidence matrix of a factor: record i in column codes[i] (1-based).
// With drop_first the column of level 1 is left out (treatment coding, so
// that the factor's columns are not aliased with the intercept).
inline Mat indicator(const std::vector<i8>& codes, i8 levels, bool drop_first = false) {
  const i8 first = drop_first ? 2 : 1;
  Mat m(static_cast<i8>(codes.size()), levels - first + 1);
  for (std::size_t i = 0; i < codes.size(); ++i)
    if (codes[i] >= first) m(static_cast<i8>(i) + 1, codes[i] - first + 1) = 1.0;
  return m;
}

// The codes of a factor's labels in the order they are first met (1-based),
// one per record, for `indicator`.
struct LEVEL_CODES {
  std::vector<std::string> labels;
  std::vector<i8> codes;
  void add(const std::string& label) {
    std::size_t k = 0;
    while (k < labels.size() && labels[k] != label) ++k;
    if (k == labels.size()) labels.push_back(label);
    codes.push_back(static_cast<i8>(k + 1));
  }
};

// Every product of a column of a with a column of b, a's index slowest: the
// coded columns of an interaction.
inline Mat interaction(const Mat& a, const Mat& b) {
  Mat m(a.r, a.c * b.c);
  for (i8 p = 1; p <= a.c; ++p)
    for (i8 q = 1; q <= b.c; ++q)
      for (i8 i = 1; i <= a.r; ++i) m(i, (p - 1) * b.c + q) = a(i, p) * b(i, q);
  return m;
}

inline Mat ones(i8 n) {
  Mat m(n, 1);
  std::fill(m.v.begin(), m.v.end(), 1.0);
  return m;
}

struct RemlModel {
  std::vector<wp> y;
  Mat X;                      // full column rank
  std::vector<i8> term_sizes;  // columns of X per fixed term, in fitting order
  std::vector<Mat> Z;         // one incidence matrix per random term
  // The diagonals d_k of the residual blocks, one component each; empty: one
  // residual variance sigma2 I.
  std::vector<std::vector<wp>> residual_blocks = {};
};

struct RemlFit {
  bool converged = false;
  int iterations = 0;
  std::vector<wp> theta;            // the random terms' components, then sigma2 (or those of the residual blocks)
  wp loglik = 0.0;                  // -0.5 (ln|V| + ln|X'V^-1 X| + r'V^-1 r)
  std::vector<wp> beta, beta_se;    // GLS estimates and standard errors
  std::vector<std::vector<wp>> blup;  // per random term
  Dense ai;                         // average information at the estimates
  std::vector<wp> theta_se;         // from the inverse of ai
  Dense vinv;                       // V^-1 at the estimates
  Dense xvx_inv;                    // (X'V^-1 X)^-1
};

namespace dense_reml_detail {

inline Dense xt_a_x(const Mat& x, const Dense& a) {
  Dense o(x.c);
  for (i8 j = 1; j <= x.c; ++j)
    for (i8 k = 1; k <= x.c; ++k) {
      wp s = 0.0;
      for (i8 p = 1; p <= x.r; ++p) {
        if (x(p, j) == 0.0) continue;
        for (i8 q = 1; q <= x.r; ++q) s += x(p, j) * a(p, q) * x(q, k);
      }
      o(j, k) = s;
    }
  return o;
}

inline std::vector<wp> times(const Dense& a, const std::vector<wp>& v) {
  std::vector<wp> o(static_cast<std::size_t>(a.n), 0.0);
  for (i8 j = 1; j <= a.n; ++j)
    for (i8 i = 1; i <= a.n; ++i) o[static_cast<std::size_t>(i - 1)] += a(i, j) * v[static_cast<std::size_t>(j - 1)];
  return o;
}

inline wp dot(const std::vector<wp>& a, const std::vector<wp>& b) {
  wp s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// Z Z' as a dense n x n matrix.
inline Dense outer(const Mat& z) {
  Dense o(z.r);
  for (i8 k = 1; k <= z.c; ++k)
    for (i8 j = 1; j <= z.r; ++j) {
      if (z(j, k) == 0.0) continue;
      for (i8 i = 1; i <= z.r; ++i) o(i, j) += z(i, k) * z(j, k);
    }
  return o;
}

// dV/dtheta_k: Z_k Z_k' for each random term, then I for sigma2 (or D_k for
// each residual block).
inline std::vector<Dense> derivative_matrices(const RemlModel& m) {
  const i8 n = static_cast<i8>(m.y.size());
  std::vector<Dense> vk;
  for (const Mat& z : m.Z) vk.push_back(outer(z));
  const std::vector<std::vector<wp>> blocks =
      m.residual_blocks.empty() ? std::vector<std::vector<wp>>{std::vector<wp>(static_cast<std::size_t>(n), 1.0)}
                                : m.residual_blocks;
  for (const std::vector<wp>& d : blocks) {
    vk.push_back(Dense(n));
    for (i8 i = 1; i <= n; ++i) vk.back()(i, i) = d[static_cast<std::size_t>(i - 1)];
  }
  return vk;
}

// Everything that follows from V at given components.
struct AtTheta {
  bool ok = false;
  wp loglik = 0.0;
  Dense vinv, xvx_inv, p;
  std::vector<wp> py;  // P y
};

// Everything that follows from a given V for the response y and the fixed
// design X.
inline AtTheta evaluate_v(const std::vector<wp>& y, const Mat& X, const Dense& v) {
  AtTheta a;
  const i8 n = static_cast<i8>(y.size());
  const RemlModel m{y, X, {}, {}};
  wp ldv = 0.0, ldx = 0.0;
  a.vinv = spd_inverse(v, &ldv);
  if (a.vinv.n == 0) return a;
  const Dense xvx = xt_a_x(m.X, a.vinv);
  a.xvx_inv = spd_inverse(xvx, &ldx);
  if (a.xvx_inv.n == 0) return a;
  // P = V^-1 - V^-1 X (X'V^-1 X)^-1 X'V^-1.
  Mat vx(n, m.X.c);
  for (i8 j = 1; j <= m.X.c; ++j) {
    const std::vector<wp> c = times(a.vinv, column(m.X, j));
    for (i8 i = 1; i <= n; ++i) vx(i, j) = c[static_cast<std::size_t>(i - 1)];
  }
  a.p = a.vinv;
  for (i8 j = 1; j <= n; ++j)
    for (i8 i = 1; i <= n; ++i) {
      wp s = 0.0;
      for (i8 k = 1; k <= m.X.c; ++k)
        for (i8 l = 1; l <= m.X.c; ++l) s += vx(i, k) * a.xvx_inv(k, l) * vx(j, l);
      a.p(i, j) -= s;
    }
  a.py = times(a.p, m.y);
  a.loglik = -0.5 * (ldv + ldx + dot(m.y, a.py));
  a.ok = true;
  return a;
}

inline AtTheta evaluate(const RemlModel& m, const std::vector<Dense>& vk, const std::vector<wp>& theta) {
  Dense v(static_cast<i8>(m.y.size()));
  for (std::size_t k = 0; k < vk.size(); ++k)
    for (std::size_t e = 0; e < v.v.size(); ++e) v.v[e] += theta[k] * vk[k].v[e];
  return evaluate_v(m.y, m.X, v);
}

}  // namespace dense_reml_detail

// Fits the model from the starting components `start` (one per random term,
// then sigma2 or one per residual block; all positive).  Components are kept positive: a step that
// would take one to or below zero, or lower the log-likelihood, is halved.
inline RemlFit dense_reml(const RemlModel& m, std::vector<wp> start, int max_iterations = 200, wp tolerance = 1e-13) {
  using namespace dense_reml_detail;
  RemlFit f;
  const std::vector<Dense> vk = derivative_matrices(m);
  const std::size_t q = vk.size();

  std::vector<wp> theta = start;
  AtTheta at = evaluate(m, vk, theta);
  if (!at.ok) return f;
  std::vector<Dense> pv(q);
  for (f.iterations = 1; f.iterations <= max_iterations; ++f.iterations) {
    // Scores and expected information.
    for (std::size_t k = 0; k < q; ++k) pv[k] = multiply(at.p, vk[k]);
    std::vector<wp> score(q);
    Dense info(static_cast<i8>(q));
    for (std::size_t k = 0; k < q; ++k) {
      score[k] = -0.5 * trace_product(at.p, vk[k]) + 0.5 * dot(at.py, times(vk[k], at.py));
      for (std::size_t l = 0; l < q; ++l)
        info(static_cast<i8>(k) + 1, static_cast<i8>(l) + 1) = 0.5 * trace_product(pv[k], pv[l]);
    }
    const std::vector<wp> step = times(inverse(info), score);
    wp scale = 1.0;
    AtTheta next;
    std::vector<wp> trial(q);
    for (int halving = 0; halving < 60; ++halving, scale *= 0.5) {
      bool positive = true;
      for (std::size_t k = 0; k < q; ++k) {
        trial[k] = theta[k] + scale * step[k];
        positive = positive && trial[k] > 0.0;
      }
      if (!positive) continue;
      next = evaluate(m, vk, trial);
      if (next.ok && next.loglik >= at.loglik - 1e-9 * std::abs(at.loglik)) break;
      next.ok = false;
    }
    if (!next.ok) return f;
    wp change = 0.0;
    for (std::size_t k = 0; k < q; ++k) change = std::max(change, std::abs(trial[k] - theta[k]) / trial[k]);
    theta = trial;
    at = std::move(next);
    if (change < tolerance) {
      f.converged = true;
      break;
    }
  }

  f.theta = theta;
  f.loglik = at.loglik;
  f.vinv = at.vinv;
  f.xvx_inv = at.xvx_inv;
  // b = (X'V^-1 X)^-1 X'V^-1 y.
  std::vector<wp> xvy(static_cast<std::size_t>(m.X.c));
  const std::vector<wp> vy = times(at.vinv, m.y);
  for (i8 j = 1; j <= m.X.c; ++j) xvy[static_cast<std::size_t>(j - 1)] = dot(column(m.X, j), vy);
  f.beta = times(at.xvx_inv, xvy);
  for (i8 j = 1; j <= m.X.c; ++j) f.beta_se.push_back(std::sqrt(at.xvx_inv(j, j)));
  // u_i = theta_i Z_i' P y.
  for (std::size_t k = 0; k < m.Z.size(); ++k) {
    std::vector<wp> u;
    for (i8 j = 1; j <= m.Z[k].c; ++j) u.push_back(theta[k] * dot(column(m.Z[k], j), at.py));
    f.blup.push_back(u);
  }
  // AI(k, l) = 0.5 y'P V_k P V_l P y.
  std::vector<std::vector<wp>> pvpy(q);
  for (std::size_t k = 0; k < q; ++k) pvpy[k] = times(at.p, times(vk[k], at.py));
  f.ai = Dense(static_cast<i8>(q));
  for (std::size_t k = 0; k < q; ++k)
    for (std::size_t l = 0; l < q; ++l)
      f.ai(static_cast<i8>(k) + 1, static_cast<i8>(l) + 1) = 0.5 * dot(times(vk[k], at.py), pvpy[l]);
  const Dense ai_inv = inverse(f.ai);
  for (i8 k = 1; k <= static_cast<i8>(q); ++k) f.theta_se.push_back(std::sqrt(ai_inv(k, k)));
  return f;
}

// The restricted log-likelihood at the components theta (random terms, then
// sigma2); NaN where V or X'V^-1 X is not positive definite.
inline wp reml_loglik(const RemlModel& m, const std::vector<wp>& theta) {
  using namespace dense_reml_detail;
  const AtTheta at = evaluate(m, derivative_matrices(m), theta);
  return at.ok ? at.loglik : std::nan("");
}

// Incremental Wald F statistics of the fixed terms in fitting order: the
// rise of r'W^-1 r (W = X'V^-1 X, r = X'V^-1 y, both over the columns of the
// terms fitted so far) that each term brings, over its number of columns.
inline std::vector<wp> incremental_wald(const RemlModel& m, const RemlFit& f) {
  using namespace dense_reml_detail;
  std::vector<wp> out;
  const std::vector<wp> vy = times(f.vinv, m.y);
  wp before = 0.0;
  i8 cols = 0;
  for (i8 size : m.term_sizes) {
    cols += size;
    Mat x(m.X.r, cols);
    std::copy(m.X.v.begin(), m.X.v.begin() + static_cast<std::ptrdiff_t>(m.X.r * cols), x.v.begin());
    const Dense w_inv = spd_inverse(xt_a_x(x, f.vinv));
    std::vector<wp> r(static_cast<std::size_t>(cols));
    for (i8 j = 1; j <= cols; ++j) r[static_cast<std::size_t>(j - 1)] = dot(column(x, j), vy);
    const wp now = dot(r, times(w_inv, r));
    out.push_back((now - before) / static_cast<wp>(size));
    before = now;
  }
  return out;
}


// A model whose V is any smooth function of its parameters (correlated
// residuals, for instance): V(theta), the derivatives dV/dtheta_k, and the
// parameters a step may reach (|rho| < 1, variances positive).
struct StructuredModel {
  std::vector<wp> y;
  Mat X;
  std::function<Dense(const std::vector<wp>&)> v;
  std::function<std::vector<Dense>(const std::vector<wp>&)> derivatives;
  std::function<bool(const std::vector<wp>&)> admissible;
};

struct StructuredFit {
  bool converged = false;
  std::vector<wp> theta;
  wp loglik = 0.0;
  Dense ai;  // average information 0.5 y'P V_k P V_l P y at the estimates
  std::vector<wp> score;
};

// The restricted log-likelihood of a structured model at theta (NaN where
// V or X'V^-1 X is not positive definite).
inline wp structured_loglik(const StructuredModel& m, const std::vector<wp>& theta) {
  const dense_reml_detail::AtTheta at = dense_reml_detail::evaluate_v(m.y, m.X, m.v(theta));
  return at.ok ? at.loglik : std::nan("");
}

// Scores and average information of a structured model at theta.
inline void structured_scores(const StructuredModel& m, const std::vector<wp>& theta, const dense_reml_detail::AtTheta& at,
                              std::vector<wp>& score, Dense& ai) {
  using namespace dense_reml_detail;
  const std::vector<Dense> vk = m.derivatives(theta);
  const std::size_t q = vk.size();
  score.assign(q, 0.0);
  ai = Dense(static_cast<i8>(q));
  std::vector<std::vector<wp>> wv(q);
  for (std::size_t k = 0; k < q; ++k) {
    wv[k] = times(vk[k], at.py);
    score[k] = -0.5 * trace_product(at.p, vk[k]) + 0.5 * dot(at.py, wv[k]);
  }
  for (std::size_t k = 0; k < q; ++k) {
    const std::vector<wp> pw = times(at.p, wv[k]);
    for (std::size_t l = 0; l < q; ++l) ai(static_cast<i8>(k) + 1, static_cast<i8>(l) + 1) = 0.5 * dot(wv[l], pw);
  }
}

// REML by Fisher-scoring steps from `start`, each halved until it stays
// admissible and does not lower the log-likelihood; converged when the
// largest step is below `tolerance` (relative to max(|theta|, 1)).  With
// `average_information` the steps take the average information instead of
// the expected one, which needs no n x n products (for models of several
// hundred records).
inline StructuredFit dense_reml_structured(const StructuredModel& m, std::vector<wp> theta, int max_iterations = 500,
                                           wp tolerance = 1e-10, bool average_information = false) {
  using namespace dense_reml_detail;
  StructuredFit f;
  AtTheta at = evaluate_v(m.y, m.X, m.v(theta));
  if (!at.ok) return f;
  std::vector<wp> score;
  Dense ai;
  for (int it = 1; it <= max_iterations; ++it) {
    // Fisher scoring: the expected information 0.5 tr(P V_k P V_l).
    structured_scores(m, theta, at, score, ai);
    Dense info = ai;
    if (!average_information) {
      const std::vector<Dense> vk = m.derivatives(theta);
      std::vector<Dense> pv;
      for (const Dense& d : vk) pv.push_back(multiply(at.p, d));
      for (std::size_t k = 0; k < vk.size(); ++k)
        for (std::size_t l = 0; l < vk.size(); ++l)
          info(static_cast<i8>(k) + 1, static_cast<i8>(l) + 1) = 0.5 * trace_product(pv[k], pv[l]);
    }
    const std::vector<wp> step = times(inverse(info), score);
    std::vector<wp> trial(theta.size());
    AtTheta next;
    wp scale = 1.0;
    for (int halving = 0; halving < 60; ++halving, scale *= 0.5) {
      for (std::size_t k = 0; k < theta.size(); ++k) trial[k] = theta[k] + scale * step[k];
      if (!m.admissible(trial)) continue;
      next = evaluate_v(m.y, m.X, m.v(trial));
      if (next.ok && next.loglik >= at.loglik - 1e-10) break;
      next.ok = false;
    }
    if (!next.ok) break;
    wp change = 0.0;
    for (std::size_t k = 0; k < theta.size(); ++k)
      change = std::max(change, std::abs(trial[k] - theta[k]) / std::max(std::abs(trial[k]), 1.0));
    theta = trial;
    at = std::move(next);
    if (change < tolerance) {
      f.converged = true;
      break;
    }
  }
  f.theta = theta;
  f.loglik = at.loglik;
  structured_scores(m, theta, at, f.score, f.ai);
  return f;
}

// A model whose V is linear in its parameters, V = sum_k theta_k D_k (the
// elements of unstructured matrices, say), admissible where `admissible`
// says.
inline StructuredModel linear_model(const std::vector<wp>& y, const Mat& X, const std::vector<Dense>& D,
                                    std::function<bool(const std::vector<wp>&)> admissible) {
  const i8 n = static_cast<i8>(y.size());
  StructuredModel m{y, X, {}, {}, std::move(admissible)};
  m.v = [D, n](const std::vector<wp>& theta) {
    Dense v(n);
    for (std::size_t k = 0; k < D.size(); ++k)
      for (std::size_t e = 0; e < v.v.size(); ++e) v.v[e] += theta[k] * D[k].v[e];
    return v;
  };
  m.derivatives = [D](const std::vector<wp>&) { return D; };
  return m;
}

// An unstructured G of order 3 across the levels of a factor with an
// identity residual: V = sum_k theta_k D_k, theta the packed lower triangle
// of G by rows then sigma2, D_k the patterns of its elements then the
// identity.  Admissible where G is positive definite (its leading minors)
// and sigma2 is positive.
inline StructuredModel us3_model(const std::vector<wp>& y, const Mat& X, const std::vector<Dense>& G_patterns) {
  const i8 n = static_cast<i8>(y.size());
  std::vector<Dense> D = G_patterns;
  Dense I(n);
  for (i8 i = 1; i <= n; ++i) I(i, i) = 1.0;
  D.push_back(I);
  return linear_model(y, X, D, [](const std::vector<wp>& t) {
    const wp m2 = t[0] * t[2] - t[1] * t[1];
    const wp m3 = t[0] * (t[2] * t[5] - t[4] * t[4]) - t[1] * (t[1] * t[5] - t[4] * t[3]) +
                  t[3] * (t[1] * t[4] - t[2] * t[3]);
    return t[0] > 0.0 && m2 > 0.0 && m3 > 0.0 && t[6] > 0.0;
  });
}

}  // namespace miv::testref
