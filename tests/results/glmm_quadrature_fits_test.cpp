// A binomial GLMM whose random group intercept is integrated out at
// Gauss-Hermite points, fitted end to end through the exported calls, against
// the maximum of the same quadrature's marginal likelihood computed in the
// test:
//   l(b0, b1, L) = sum_g log sum_k w_k prod_{i in g} f(y_i | b0 + b1 x_i + L p_k)
// with the 10-point rule for the standard normal density (p_k the roots of
// the probabilists' Hermite polynomial He_10, w_k = 10! / (10^2 He_9(p_k)^2)),
// maximised by Newton steps.  The model's first term carries the scale L of
// the random effect (a column of ones, kept first by the design option).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../support/example_run.hpp"
#include "mivern_api.h"

namespace miv::testref {
namespace {

void quiet(std::int32_t* code, const char*, std::int32_t) { *code = 0; }

class QuadratureRun : public ExampleRun {
 public:
  QuadratureRun(const std::string& job, const std::string& data) : ExampleRun("glmm_quadrature_") {
    open_job(job, {{"groups.csv", data}}, quiet);
    cmiv_process(&status, &h_, "", 0);
  }
  ~QuadratureRun() override { close(); }
  wp effect(const std::string& label) {
    const std::vector<std::string> labels = texts("TABLE_SLN:LABEL");
    for (std::size_t i = 0; i < labels.size(); ++i)
      if (labels[i] == label) return reals("TABLE_SLN:EFFECT")[i];
    ADD_FAILURE() << "no effect " << label;
    return std::nan("");
  }
};

// Thirty groups of ten binary responses: logit P = 0.3 + 0.8 x + u_g with
// u_g of standard deviation 1.2.
struct Groups {
  std::string data = "g,one,x,y\n";
  std::vector<int> g;
  std::vector<wp> x, y;
  Groups() {
    std::mt19937_64 gen(5);
    std::uniform_real_distribution<wp> unit(0.0, 1.0);
    std::normal_distribution<wp> z(0.0, 1.0);
    for (int k = 1; k <= 30; ++k) {
      const wp u = 1.2 * z(gen);
      for (int j = 0; j < 10; ++j) {
        const wp xv = std::round((2.0 * unit(gen) - 1.0) * 1e4) / 1e4;
        const wp p = 1.0 / (1.0 + std::exp(-(0.3 + 0.8 * xv + u)));
        const wp yv = unit(gen) < p ? 1.0 : 0.0;
        std::ostringstream line;
        line.precision(10);
        line << k << ",1," << xv << ',' << yv;
        data += line.str() + "\n";
        g.push_back(k);
        x.push_back(xv);
        y.push_back(yv);
      }
    }
  }
};

// He_n(t) by its recurrence.
wp hermite(int n, wp t) {
  wp a = 1.0, b = t;
  if (n == 0) return a;
  for (int k = 1; k < n; ++k) {
    const wp c = t * b - k * a;
    a = b;
    b = c;
  }
  return b;
}

struct Rule {
  std::vector<wp> p, w;
};
Rule normal_rule(int n) {
  Rule r;
  const wp h = 1e-3;
  for (wp t = -8.0; t < 8.0; t += h) {
    wp lo = t, hi = t + h;
    if (hermite(n, lo) * hermite(n, hi) > 0.0) continue;
    for (int i = 0; i < 200; ++i) {
      const wp mid = 0.5 * (lo + hi);
      (hermite(n, lo) * hermite(n, mid) <= 0.0 ? hi : lo) = mid;
    }
    r.p.push_back(0.5 * (lo + hi));
  }
  wp sum = 0.0;
  for (const wp t : r.p) {
    r.w.push_back(std::tgamma(n + 1.0) / (n * n * std::pow(hermite(n - 1, t), 2)));
    sum += r.w.back();
  }
  for (wp& v : r.w) v /= sum;
  return r;
}

wp marginal_loglik(const Groups& d, const Rule& r, const std::array<wp, 3>& t) {
  wp total = 0.0;
  std::size_t i = 0;
  while (i < d.g.size()) {
    std::size_t end = i;
    while (end < d.g.size() && d.g[end] == d.g[i]) ++end;
    wp s = 0.0;
    for (std::size_t k = 0; k < r.p.size(); ++k) {
      wp lik = 1.0;
      for (std::size_t l = i; l < end; ++l) {
        const wp mu = 1.0 / (1.0 + std::exp(-(t[0] + t[1] * d.x[l] + t[2] * r.p[k])));
        lik *= d.y[l] > 0.5 ? mu : 1.0 - mu;
      }
      s += r.w[k] * lik;
    }
    total += std::log(s);
    i = end;
  }
  return total;
}

// Newton steps with central differences; false when they do not settle.
bool maximise(const Groups& d, const Rule& r, std::array<wp, 3>& t) {
  const wp h = 1e-4;
  for (int it = 0; it < 100; ++it) {
    const auto at = [&](int i, wp a, int j, wp b) {
      std::array<wp, 3> u = t;
      u[static_cast<std::size_t>(i)] += a;
      u[static_cast<std::size_t>(j)] += b;
      return marginal_loglik(d, r, u);
    };
    std::array<std::array<wp, 4>, 3> A{};
    for (int i = 0; i < 3; ++i) {
      A[static_cast<std::size_t>(i)][3] = -(at(i, h, i, 0.0) - at(i, -h, i, 0.0)) / (2.0 * h);
      for (int j = 0; j < 3; ++j)
        A[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] =
            (at(i, h, j, h) - at(i, h, j, -h) - at(i, -h, j, h) + at(i, -h, j, -h)) / (4.0 * h * h);
    }
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t q = 0; q < 3; ++q) {
        if (q == c) continue;
        const wp f = A[q][c] / A[c][c];
        for (std::size_t k = 0; k < 4; ++k) A[q][k] -= f * A[c][k];
      }
    wp largest = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
      const wp step = A[i][3] / A[i][i];
      t[i] += step;
      largest = std::max(largest, std::abs(step));
    }
    if (largest < 1e-10) return true;
  }
  return false;
}

// The fit's scale, intercept and slope are those of the quadrature's
// maximum.  The quadrature step is an EM-type transformation whose
// estimates close in on the maximum slowly, so the fit runs further
// iterations after its log-likelihood has settled.
TEST(GlmmQuadratureFits, BinomialRandomInterceptReachesTheQuadratureMaximum) {
  const Groups d;
  const Rule rule = normal_rule(10);
  ASSERT_EQ(rule.p.size(), 10u);
  std::array<wp, 3> ref{0.0, 0.0, 0.8};
  ASSERT_TRUE(maximise(d, rule, ref));
  // The groups differ: the maximum has a scale well away from 0.
  ASSERT_GT(std::abs(ref[2]), 0.5);
  QuadratureRun run(R"({"data_file": {"name": "groups.csv", "skip": 1},
      "dataset": {"variables": [
        {"name": "g", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 30}, {"name": "one"},
        {"name": "x"}, {"name": "y"}]},
      "options": {"design": true, "maxiterations": 400, "extra": 150},
      "model": {"response": "y", "fixed": "one + mu + x", "options": {"quadgf": "g", "nqp": 10}}})",
                    d.data);
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  EXPECT_NEAR(std::abs(run.effect("one")), std::abs(ref[2]), 1e-4) << "scale L";
  EXPECT_NEAR(run.effect("mu"), ref[0], 1e-4) << "intercept";
  EXPECT_NEAR(run.effect("x"), ref[1], 1e-4) << "slope";
}

}  // namespace
}  // namespace miv::testref
