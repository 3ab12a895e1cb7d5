// Factor-analytic and unstructured variety-by-environment matrices fitted
// end to end through the exported calls on small simulated multi-environment
// trials (every variety twice in every environment), against a dense REML
// maximised here from several starts.
//
// The reference: with every cell replicated r times, the error contrasts of
// the records split into the within-cell deviations (variance sigma2) and
// the contrasts between the varieties' vectors of cell means, independent
// with variance Sigma = G + sigma2 / r I.  So, up to a constant,
//   2 l = -(V - 1) ln|Sigma| - tr(Sigma^-1 S) - N_w ln sigma2 - SSW / sigma2,
// S the sum of squares and products of the varieties' cell means about
// their environment means, SSW the within-cell sum of squares on N_w
// degrees of freedom.  G = L L' + diag(psi) with L lower trapezoidal (the
// loadings of factor j zero above variate j, which removes the rotation) is
// maximised by Fisher scoring from several starts with psi >= 0 held by an
// active set; an unstructured G >= 0 in closed form from the eigenvalues of
// S (see us_optimum).  The log-likelihood that the engine reports is
// compared with the full-data one of the dense model at that optimum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/dense_reml.hpp"
#include "../../support/example_run.hpp"
#include "../../support/normals.hpp"
#include "mivern_api.h"

namespace miv::testref {
namespace {

void quiet(std::int32_t* code, const char*, std::int32_t) { *code = 0; }

class TrialRun : public ExampleRun {
 public:
  TrialRun(const std::string& job, const std::string& data_name, const std::string& data)
      : ExampleRun("fa_trials_") {
    open_job(job, {{data_name, data}}, quiet);
    cmiv_process(&status, &h_, "", 0);
  }
  ~TrialRun() override { close(); }
};

// A trial: `envs` environments, `varieties` varieties, two plots of each
// variety in each environment; the varieties' effects u = L f + sqrt(psi) z.
struct Trial {
  i8 envs = 0, varieties = 0, reps = 2;
  std::string file = "met.txt", data = "variety env y\n";
  std::vector<wp> y;
  std::vector<i8> env, variety;

  Trial(const std::vector<std::vector<wp>>& loadings, const std::vector<wp>& psi, i8 nvar, wp sd, std::uint64_t seed)
      : envs(static_cast<i8>(psi.size())), varieties(nvar) {
    Normals normal(seed);
    std::vector<wp> u(static_cast<std::size_t>(envs * varieties));
    for (i8 v = 1; v <= varieties; ++v) {
      std::vector<wp> f;
      for (std::size_t j = 0; j < loadings.size(); ++j) f.push_back(normal());
      for (i8 e = 1; e <= envs; ++e) {
        wp x = std::sqrt(psi[static_cast<std::size_t>(e - 1)]) * normal();
        for (std::size_t j = 0; j < loadings.size(); ++j) x += loadings[j][static_cast<std::size_t>(e - 1)] * f[j];
        u[static_cast<std::size_t>((v - 1) * envs + e - 1)] = x;
      }
    }
    for (i8 r = 1; r <= reps; ++r)
      for (i8 e = 1; e <= envs; ++e)
        for (i8 v = 1; v <= varieties; ++v) {
          std::ostringstream line;
          line.precision(10);
          line << v << ' ' << e << ' '
               << 20.0 + 3.0 * static_cast<wp>(e) + u[static_cast<std::size_t>((v - 1) * envs + e - 1)] + sd * normal();
          data += line.str() + "\n";
          y.push_back(std::stod(line.str().substr(line.str().rfind(' ') + 1)));
          variety.push_back(v);
          env.push_back(e);
        }
  }

  std::string job(const std::string& random, const std::string& options = "") const {
    return R"({"data_file": {"name": ")" + file + R"(", "skip": 1},
      "dataset": {"variables": [
        {"name": "variety", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": )" +
           std::to_string(varieties) + R"(},
        {"name": "env", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": )" +
           std::to_string(envs) + R"(},
        {"name": "y"}]},
      "options": {"maxiterations": 60, "extra": 4)" + options + R"(},
      "model": {"response": "y", "fixed": "env", "random": ")" +
           random + R"("}})";
  }

  // The full-data REML log-likelihood at G (actual scale) and sigma2.
  wp loglik(const Dense& G, wp sigma2) const {
    const i8 n = static_cast<i8>(y.size());
    Dense v(n);
    for (i8 a = 1; a <= n; ++a)
      for (i8 b = 1; b <= n; ++b) {
        const std::size_t ia = static_cast<std::size_t>(a - 1), ib = static_cast<std::size_t>(b - 1);
        if (variety[ia] == variety[ib]) v(a, b) = G(env[ia], env[ib]);
        if (a == b) v(a, b) += sigma2;
      }
    Mat X(n, envs);
    for (i8 a = 1; a <= n; ++a) X(a, env[static_cast<std::size_t>(a - 1)]) = 1.0;
    return dense_reml_detail::evaluate_v(y, X, v).loglik;
  }
};

// The statistics of the reduced likelihood.
struct Reduced {
  i8 e = 0, q = 0, reps = 2;
  Dense S;
  wp ssw = 0.0, nw = 0.0;

  explicit Reduced(const Trial& t) : e(t.envs), q(t.varieties), reps(t.reps), S(t.envs) {
    std::vector<wp> sum(static_cast<std::size_t>(e * q), 0.0);
    for (std::size_t a = 0; a < t.y.size(); ++a) sum[static_cast<std::size_t>((t.variety[a] - 1) * e + t.env[a] - 1)] += t.y[a];
    std::vector<wp> mean(sum.size()), env_mean(static_cast<std::size_t>(e), 0.0);
    for (std::size_t c = 0; c < sum.size(); ++c) mean[c] = sum[c] / static_cast<wp>(reps);
    for (std::size_t a = 0; a < t.y.size(); ++a) {
      const wp d = t.y[a] - mean[static_cast<std::size_t>((t.variety[a] - 1) * e + t.env[a] - 1)];
      ssw += d * d;
    }
    nw = static_cast<wp>(t.y.size()) - static_cast<wp>(e * q);
    for (i8 v = 1; v <= q; ++v)
      for (i8 k = 1; k <= e; ++k) env_mean[static_cast<std::size_t>(k - 1)] += mean[static_cast<std::size_t>((v - 1) * e + k - 1)] / static_cast<wp>(q);
    for (i8 v = 1; v <= q; ++v)
      for (i8 a = 1; a <= e; ++a)
        for (i8 b = 1; b <= e; ++b)
          S(a, b) += (mean[static_cast<std::size_t>((v - 1) * e + a - 1)] - env_mean[static_cast<std::size_t>(a - 1)]) *
                     (mean[static_cast<std::size_t>((v - 1) * e + b - 1)] - env_mean[static_cast<std::size_t>(b - 1)]);
  }
};

// theta: the loadings (i, j), i >= j, factor by factor; then psi (unless
// the specific variances are left out: G = L L'); then sigma2.
struct FaModel {
  i8 e = 0, k = 0;
  bool specific = true;
  std::vector<std::pair<i8, i8>> cells;  // of the loadings
  FaModel(i8 envs, i8 factors, bool with_psi) : e(envs), k(factors), specific(with_psi) {
    for (i8 j = 1; j <= k; ++j)
      for (i8 i = j; i <= e; ++i) cells.push_back({i, j});
  }
  std::size_t size() const { return cells.size() + (specific ? static_cast<std::size_t>(e) : 0) + 1; }
  bool is_psi(std::size_t p) const { return specific && p >= cells.size() && p + 1 < size(); }
  Dense G(const std::vector<wp>& th) const {
    Dense g(e);
    for (std::size_t p = 0; p < cells.size(); ++p)
      for (std::size_t r = 0; r < cells.size(); ++r)
        if (cells[p].second == cells[r].second) g(cells[p].first, cells[r].first) += th[p] * th[r];
    if (specific)
      for (i8 i = 1; i <= e; ++i) g(i, i) += th[cells.size() + static_cast<std::size_t>(i - 1)];
    return g;
  }
  // dSigma / dtheta_p (sigma2 last: I / r).
  Dense dSigma(const std::vector<wp>& th, std::size_t p, i8 reps) const {
    Dense d(e);
    if (p < cells.size()) {
      const auto [a, j] = cells[p];
      for (std::size_t r = 0; r < cells.size(); ++r)
        if (cells[r].second == j) {
          d(a, cells[r].first) += th[r];
          d(cells[r].first, a) += th[r];
        }
    } else if (is_psi(p)) {
      const i8 i = static_cast<i8>(p - cells.size()) + 1;
      d(i, i) = 1.0;
    } else {
      for (i8 i = 1; i <= e; ++i) d(i, i) = 1.0 / static_cast<wp>(reps);
    }
    return d;
  }
};

struct FaOptimum {
  wp reduced = -1e300;
  Dense G;
  wp sigma2 = 0.0;
  bool kkt = false;
  std::vector<wp> theta;
};

wp reduced_loglik(const FaModel& m, const Reduced& s, const std::vector<wp>& th) {
  const wp sigma2 = th.back();
  if (!(sigma2 > 0.0)) return -1e300;
  Dense sigma = m.G(th);
  for (i8 i = 1; i <= m.e; ++i) sigma(i, i) += sigma2 / static_cast<wp>(s.reps);
  wp ld = 0.0;
  const Dense si = spd_inverse(sigma, &ld);
  if (si.n == 0) return -1e300;
  return -0.5 * (static_cast<wp>(s.q - 1) * ld + trace_product(si, s.S) + s.nw * std::log(sigma2) + s.ssw / sigma2);
}

// Fisher scoring from th with Levenberg damping, each step accepted only when
// it raises the likelihood; a psi that a step would take below zero stops at
// zero and stays there while its score points out of the space.
FaOptimum fa_scoring(const FaModel& m, const Reduced& s, std::vector<wp> th) {
  const std::size_t np = m.size();
  wp l = reduced_loglik(m, s, th), mu = 1e-3;
  std::vector<bool> active(np, false);
  std::vector<wp> g(np);
  for (int it = 0; it < 3000; ++it) {
    Dense sigma = m.G(th);
    for (i8 i = 1; i <= m.e; ++i) sigma(i, i) += th.back() / static_cast<wp>(s.reps);
    const Dense si = spd_inverse(sigma);
    const Dense a = multiply(multiply(si, s.S), si);
    std::vector<Dense> d, sd;
    for (std::size_t p = 0; p < np; ++p) {
      d.push_back(m.dSigma(th, p, s.reps));
      sd.push_back(multiply(si, d.back()));
    }
    const wp q1 = static_cast<wp>(s.q - 1), s2 = th.back();
    for (std::size_t p = 0; p < np; ++p) g[p] = -0.5 * (q1 * trace_product(si, d[p]) - trace_product(a, d[p]));
    g[np - 1] += -0.5 * (s.nw / s2 - s.ssw / (s2 * s2));
    for (std::size_t p = 0; p < np; ++p)
      active[p] = m.is_psi(p) && th[p] <= 0.0 && g[p] <= 0.0;
    std::vector<std::size_t> free;
    for (std::size_t p = 0; p < np; ++p)
      if (!active[p]) free.push_back(p);
    const i8 nf = static_cast<i8>(free.size());
    Dense F(nf);
    std::vector<wp> rhs;
    wp gmax = 0.0;
    for (i8 a1 = 1; a1 <= nf; ++a1) {
      const std::size_t p = free[static_cast<std::size_t>(a1 - 1)];
      rhs.push_back(g[p]);
      for (i8 b1 = 1; b1 <= nf; ++b1) {
        const std::size_t r = free[static_cast<std::size_t>(b1 - 1)];
        F(a1, b1) = 0.5 * q1 * trace_product(sd[p], sd[r]);
        if (p == np - 1 && r == np - 1) F(a1, b1) += 0.5 * s.nw / (s2 * s2);
      }
    }
    for (i8 a1 = 1; a1 <= nf; ++a1)
      gmax = std::max(gmax, std::abs(rhs[static_cast<std::size_t>(a1 - 1)]) / std::sqrt(F(a1, a1) + 1e-300));
    if (gmax < 1e-9) {
      return FaOptimum{l, m.G(th), th.back(), true, th};
    }
    bool moved = false;
    for (int tries = 0; tries < 40 && !moved; ++tries) {
      Dense Fd = F;
      for (i8 a1 = 1; a1 <= nf; ++a1) Fd(a1, a1) *= 1.0 + mu;
      std::vector<wp> step = rhs;
      if (cholesky_pivots(Fd, &step).empty()) {
        mu *= 10.0;
        continue;
      }
      std::vector<wp> next = th;
      for (i8 a1 = 1; a1 <= nf; ++a1) {
        const std::size_t p = free[static_cast<std::size_t>(a1 - 1)];
        next[p] += step[static_cast<std::size_t>(a1 - 1)];
        if (m.is_psi(p) && next[p] < 0.0) next[p] = 0.0;
      }
      const wp ln = reduced_loglik(m, s, next);
      if (ln >= l - 1e-13 * std::abs(l)) {
        moved = true;
        const bool stalled = ln - l < 1e-14 * std::abs(l);
        th = next;
        l = ln;
        mu = std::max(mu / 10.0, 1e-12);
        if (stalled && gmax < 1e-6) return FaOptimum{l, m.G(th), th.back(), true, th};
      } else {
        mu *= 10.0;
      }
    }
    if (!moved) break;
  }
  return FaOptimum{l, m.G(th), th.back(), false, th};
}

// The best of several starts: the loadings from the leading eigenvectors of
// S / (V - 1) and from seeded random values.
FaOptimum fa_optimum(const Trial& t, i8 k, bool specific = true) {
  const Reduced s(t);
  const FaModel m(t.envs, k, specific);
  FaOptimum best;
  Normals normal(4242);
  for (int start = 0; start < 12; ++start) {
    std::vector<wp> th;
    for (const auto& [i, j] : m.cells) {
      const wp scale = std::sqrt(s.S(i, i) / static_cast<wp>(s.q - 1));
      th.push_back(i == j ? scale * (0.5 + 0.1 * start) : 0.4 * scale * normal());
    }
    if (specific)
      for (i8 i = 1; i <= t.envs; ++i) th.push_back(0.3 * s.S(i, i) / static_cast<wp>(s.q - 1));
    th.push_back(s.ssw / s.nw);
    const FaOptimum o = fa_scoring(m, s, th);
    if (o.kkt && o.reduced > best.reduced) best = o;
  }
  EXPECT_TRUE(best.kkt) << "no start of the dense reference reached a stationary point";
  return best;
}

// Unstructured G: with Sigma = G + c I (c = sigma2 / r) free but for
// G >= 0, the reduced likelihood at given sigma2 is largest at
// Sigma = U max(Lambda, c) U', U Lambda U' the eigen decomposition of
// S / (V - 1); sigma2 then follows by golden-section search on ln sigma2.
FaOptimum us_optimum(const Trial& t) {
  const Reduced s(t);
  const i8 e = t.envs;
  const wp q1 = static_cast<wp>(s.q - 1);
  Dense u(e);
  for (std::size_t k = 0; k < u.v.size(); ++k) u.v[k] = s.S.v[k] / q1;
  std::vector<wp> lambda(static_cast<std::size_t>(e));
  lapack_int n = static_cast<lapack_int>(e), lwork = 64 * n, info = 0;
  std::vector<wp> work(static_cast<std::size_t>(lwork));
  LAPACK_dsyev("V", "L", &n, u.v.data(), &n, lambda.data(), work.data(), &lwork, &info);
  EXPECT_EQ(info, 0);
  const auto loglik = [&](wp sigma2) {
    const wp c = sigma2 / static_cast<wp>(s.reps);
    wp l = s.nw * std::log(sigma2) + s.ssw / sigma2;
    for (const wp x : lambda) l += q1 * (std::log(std::max(x, c)) + x / std::max(x, c));
    return -0.5 * l;
  };
  wp lo = std::log(1e-3 * s.ssw / s.nw), hi = std::log(1e3 * s.ssw / s.nw);
  const wp g = 0.5 * (std::sqrt(5.0) - 1.0);
  for (int it = 0; it < 200; ++it) {
    const wp a = hi - g * (hi - lo), b = lo + g * (hi - lo);
    if (loglik(std::exp(a)) > loglik(std::exp(b))) hi = b; else lo = a;
  }
  FaOptimum o;
  o.sigma2 = std::exp(0.5 * (lo + hi));
  o.reduced = loglik(o.sigma2);
  o.kkt = true;
  o.G = Dense(e);
  const wp c = o.sigma2 / static_cast<wp>(s.reps);
  for (i8 a = 1; a <= e; ++a)
    for (i8 b = 1; b <= e; ++b)
      for (i8 k = 1; k <= e; ++k) o.G(a, b) += u(a, k) * std::max(lambda[static_cast<std::size_t>(k - 1)] - c, 0.0) * u(b, k);
  return o;
}

// The engine's G (actual scale) of the term from the variance-component
// table: the ratios of its rows (labels `term` + "!" ... "_<factor>_<env>!"),
// loadings of factors 1 ... k and factor 0 the specific variances (FACV,
// XFA) or total variances of the correlation form (FA).
// With `column` "SIGMA" the components are taken as the table reports them,
// on the scale of the response (loadings on the scale of a standard
// deviation, variances of a variance), and G follows from them alone.
Dense engine_g(TrialRun& run, const std::string& term, i8 envs, i8 k, bool correlation_form,
               const std::string& column = "GAMMA") {
  const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
  const std::vector<wp> gamma = run.reals("TABLE_VARCOMP:" + column);
  std::map<std::pair<i8, i8>, wp> value;
  for (std::size_t r = 0; r < labels.size(); ++r) {
    if (labels[r].rfind(term + "!", 0) != 0) continue;
    const std::string rest = labels[r].substr(term.size() + 1);
    const std::size_t bang = rest.find('!');
    const std::string cell = rest.substr(0, bang);
    const std::size_t u2 = cell.rfind('_'), u1 = cell.rfind('_', u2 - 1);
    value[{std::stoll(cell.substr(u1 + 1, u2 - u1 - 1)), std::stoll(cell.substr(u2 + 1))}] = gamma[r];
  }
  // Loadings at zero are left out of the table (those fixed above the
  // diagonal of the loading matrix among them).
  EXPECT_GE(value.size(), static_cast<std::size_t>((k + 1) * envs - k * (k - 1) / 2)) << term;
  const wp sigma2 = column == "SIGMA" ? 1.0 : run.real_scalar("SCALAR_SIGMA2");
  Dense G(envs);
  for (i8 a = 1; a <= envs; ++a)
    for (i8 b = 1; b <= envs; ++b) {
      wp c = 0.0;
      for (i8 j = 1; j <= k; ++j) c += value[{j, a}] * value[{j, b}];
      if (correlation_form) {
        G(a, b) = a == b ? value[{0, a}] : std::sqrt(value[{0, a}] * value[{0, b}]) * c;
      } else {
        G(a, b) = c + (a == b ? value[{0, a}] : 0.0);
      }
      G(a, b) *= sigma2;
    }
  return G;
}

std::string messages(TrialRun& run) { return run.json("ERROR_INFORMATION"); }

// The fit reached the dense maximum: LogL within 1e-4, G within 1e-3 of its
// largest element, a converged outcome and a successful status.
void expect_dense_maximum(TrialRun& run, const Trial& t, const FaOptimum& ref, const Dense& G) {
  ASSERT_LE(run.status, 0) << messages(run);
  EXPECT_NE(run.json("SCALAR_FINAL_MESSAGE").find("LogL Converged"), std::string::npos)
      << run.json("SCALAR_FINAL_MESSAGE");
  EXPECT_NEAR(run.real_scalar("SCALAR_LOGLIK"), t.loglik(ref.G, ref.sigma2), 1e-4);
  EXPECT_LE(max_abs_diff(G, ref.G), 1e-3 * max_abs(ref.G));
  EXPECT_NEAR(run.real_scalar("SCALAR_SIGMA2"), ref.sigma2, 1e-3 * ref.sigma2);
}

// A six-environment trial whose varieties follow two factors with specific
// variances well inside the space.
const Trial& two_factor_trial() {
  static const Trial t({{3.0, 2.5, 2.0, 2.8, 1.5, 2.2}, {0.0, 1.5, -1.2, 0.8, 2.0, -0.6}},
                       {1.0, 0.8, 1.2, 0.6, 1.0, 0.9}, 36, 1.0, 20261229);
  return t;
}

// Six environments, three factors, fifty varieties.
const Trial& three_factor_trial() {
  static const Trial t({{3.0, 2.5, 2.0, 2.8, 1.5, 2.2}, {0.0, 1.5, -1.2, 0.8, 2.0, -0.6}, {0.0, 0.0, 1.6, -1.4, 1.0, 1.5}},
                       {1.5, 1.2, 1.0, 1.4, 1.3, 1.1}, 50, 1.0, 31);
  return t;
}

TEST(FactorAnalyticTrials, DenseReferenceIsTheFullLikelihoodMaximum) {
  // The reduction and the optimiser checked on their own: at the dense
  // optimum of G = L L' + Psi the full-data log-likelihood falls in every
  // direction of G and sigma2 that keeps the form.
  const Trial& t = two_factor_trial();
  const FaOptimum ref = fa_optimum(t, 2);
  const wp top = t.loglik(ref.G, ref.sigma2);
  for (const wp h : {1e-3, -1e-3}) {
    EXPECT_LT(t.loglik(ref.G, ref.sigma2 * (1.0 + h)), top);
    for (i8 i = 1; i <= t.envs; ++i) {
      Dense g = ref.G;
      g(i, i) *= 1.0 + h;
      EXPECT_LT(t.loglik(g, ref.sigma2), top) << "psi " << i;
    }
  }
}

// FA on the covariance scale with one, two and three factors and in its
// correlation form with one and two, from the engine's default starts.  The
// three-factor model is fitted to a trial with three factors, whose optimum
// has one specific variance at zero (a bound the correlation form, which
// keeps every communality below 0.999, cannot reach).
TEST(FactorAnalyticTrials, DefaultStartsReachTheDenseMaximum) {
  struct Fit {
    const Trial& trial;
    i8 k;
    std::vector<std::string> forms;
  };
  for (const Fit& c : {Fit{two_factor_trial(), 1, {"facv", "sfa"}}, Fit{two_factor_trial(), 2, {"facv", "sfa"}},
                       Fit{three_factor_trial(), 3, {"facv"}}}) {
    const FaOptimum ref = fa_optimum(c.trial, c.k);
    for (const std::string& form : c.forms) {
      const std::string term = "variety:" + form + "(env," + std::to_string(c.k) + ")";
      SCOPED_TRACE(term);
      TrialRun run(c.trial.job(term), c.trial.file, c.trial.data);
      expect_dense_maximum(run, c.trial, ref, engine_g(run, term, c.trial.envs, c.k, form == "sfa"));
      EXPECT_LE(max_abs_diff(engine_g(run, term, c.trial.envs, c.k, form == "sfa", "SIGMA"), ref.G),
                1e-3 * max_abs(ref.G))
          << "G from the reported components";
    }
  }
}

// The extended form (written fa() in a job, first in its product) with two
// and three factors.
TEST(FactorAnalyticTrials, ExtendedFormReachesTheDenseMaximum) {
  for (const i8 k : {2, 3}) {
    const Trial& t = k == 2 ? two_factor_trial() : three_factor_trial();
    const FaOptimum ref = fa_optimum(t, k);
    const std::string term = "fa(env," + std::to_string(k) + "):variety";
    SCOPED_TRACE(term);
    TrialRun run(t.job(term), t.file, t.data);
    expect_dense_maximum(run, t, ref, engine_g(run, term, t.envs, k, false));
    EXPECT_LE(max_abs_diff(engine_g(run, term, t.envs, k, false, "SIGMA"), ref.G), 1e-3 * max_abs(ref.G))
        << "G from the reported components";
  }
}

// The extended form on five-environment trials whose optimum puts
// specific variances at zero and keeps another small but positive: on the
// way there a variance reaches zero (where it has no derivative) before the
// fit has settled, and one that belongs inside the space must be let go
// again, its equations restored to the absorption.
TEST(FactorAnalyticTrials, ExtendedFormWithSpecificVariancesAtZeroReachesTheDenseMaximum) {
  for (const std::uint64_t seed : {13, 14}) {
    const Trial t({{2.0, 1.5, 1.8, 1.2, 2.2}, {0.0, 1.0, -1.0, 0.8, 0.5}}, {0.8, 0.5, 0.05, 0.2, 0.0}, 24, 1.0, seed);
    const FaOptimum ref = fa_optimum(t, 2);
    // The reference optimum has specific variances at zero and above it.
    const std::size_t first_psi = ref.theta.size() - 1 - static_cast<std::size_t>(t.envs);
    i8 zero = 0, positive = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(t.envs); ++i) {
      zero += ref.theta[first_psi + i] == 0.0 ? 1 : 0;
      positive += ref.theta[first_psi + i] > 0.01 ? 1 : 0;
    }
    ASSERT_GE(zero, 1);
    ASSERT_GE(positive, 1);
    const std::string term = "fa(env,2):variety";
    SCOPED_TRACE(seed);
    TrialRun run(t.job(term), t.file, t.data);
    expect_dense_maximum(run, t, ref, engine_g(run, term, t.envs, 2, false));
  }
}

// A fit either reaches the dense maximum and says it converged, or says it
// did not converge with a status that makes the host exit non-zero (a
// warning, -3, or worse).
void expect_maximum_or_failure(TrialRun& run, const Trial& t, const FaOptimum& ref, const Dense& G) {
  const bool converged = run.json("SCALAR_FINAL_MESSAGE").find("LogL Converged") != std::string::npos;
  if (!converged) {
    EXPECT_TRUE(run.status == -3 || run.status > 0) << run.status << " " << messages(run);
    return;
  }
  EXPECT_NEAR(run.real_scalar("SCALAR_LOGLIK"), t.loglik(ref.G, ref.sigma2), 1e-4) << "reported as converged";
  EXPECT_LE(max_abs_diff(G, ref.G), 1e-3 * max_abs(ref.G)) << "reported as converged";
}

// The correlation form with three factors on the three-factor trial, whose
// optimum has a specific variance at zero: a communality of 1, beyond the
// 0.999 that the form allows.  On the way a loading is held where its
// variate's communality reached the limit; once the other loadings have
// moved the communality below it, the loading must be free again, or the
// fit stops far below the maximum saying it converged.
TEST(FactorAnalyticTrials, CorrelationFormNeedingACommunalityOfOneReachesTheMaximumOrSaysItDidNot) {
  const Trial& t = three_factor_trial();
  const FaOptimum ref = fa_optimum(t, 3);
  const std::size_t first_psi = ref.theta.size() - 1 - static_cast<std::size_t>(t.envs);
  ASSERT_EQ(*std::min_element(ref.theta.begin() + static_cast<std::ptrdiff_t>(first_psi), ref.theta.end() - 1), 0.0);
  const std::string term = "variety:sfa(env,3)";
  TrialRun run(t.job(term), t.file, t.data);
  ASSERT_TRUE(run.status <= 0 || run.status == 3) << messages(run);
  expect_maximum_or_failure(run, t, ref, engine_g(run, term, t.envs, 3, true));
}

// Unstructured G: the dense optimum over every G = L L' (positive
// semi-definite), inside the space and at a singular G.
TEST(FactorAnalyticTrials, UnstructuredReachesTheDenseMaximumOrSaysItDidNot) {
  const Trial& t = two_factor_trial();
  // Four environments whose varieties follow one factor alone: the
  // estimate of G is singular.
  const Trial singular({{2.0, 1.5, 1.0, 2.5}}, {0.0, 0.0, 0.0, 0.0}, 20, 2.0, 77);
  for (const Trial* d : {&t, &singular}) {
    const FaOptimum ref = us_optimum(*d);
    const std::string term = "variety:us(env)";
    TrialRun run(d->job(term), d->file, d->data);
    ASSERT_TRUE(run.status <= 0 || run.status == 3) << messages(run);
    // The engine's US parameters, packed by rows, as ratios.
    const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
    const std::vector<wp> gamma = run.reals("TABLE_VARCOMP:GAMMA");
    const wp sigma2 = run.real_scalar("SCALAR_SIGMA2");
    Dense G(d->envs);
    std::size_t r = 0;
    for (i8 a = 1; a <= d->envs; ++a)
      for (i8 b = 1; b <= a; ++b) {
        while (r < labels.size() && labels[r].rfind(term + "!", 0) != 0) ++r;
        ASSERT_LT(r, labels.size());
        G(a, b) = G(b, a) = gamma[r++] * sigma2;
      }
    SCOPED_TRACE(d->envs);
    expect_maximum_or_failure(run, *d, ref, G);
  }
}

}  // namespace
}  // namespace miv::testref
