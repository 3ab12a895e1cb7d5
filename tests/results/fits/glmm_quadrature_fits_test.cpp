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

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/example_run.hpp"
#include "../../support/newton_maximum.hpp"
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

enum class FAMILY { LOGIT, PROBIT, POISSON };

// Binary responses (logit or probit P = b0 + b1 x + u_g) or Poisson counts
// (log mean b0 + b1 x + u_g), u_g of standard deviation `sd`, m records in
// each of `groups` groups.  Records listed in `missing` (1-based) carry a
// missing response; those in `deleted` are left out of the data file.
struct Groups {
  std::string data = "g,one,x,y\n";
  FAMILY family = FAMILY::LOGIT;
  std::vector<int> g;
  std::vector<wp> x, y;  // y NaN: missing
  explicit Groups(FAMILY f = FAMILY::LOGIT, int groups = 30, int m = 10, std::uint64_t seed = 5, wp sd = 1.2,
                  const std::vector<int>& missing = {}, const std::vector<int>& deleted = {})
      : family(f) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<wp> unit(0.0, 1.0);
    std::normal_distribution<wp> z(0.0, 1.0);
    int record = 0;
    for (int k = 1; k <= groups; ++k) {
      const wp u = sd * z(gen);
      for (int j = 0; j < m; ++j) {
        const wp xv = std::round((2.0 * unit(gen) - 1.0) * 1e4) / 1e4;
        const wp eta = 0.3 + 0.8 * xv + u;
        wp yv = 0.0;
        if (f == FAMILY::POISSON) {
          // Inversion of the cumulative distribution, the same on every
          // standard library.
          const wp mean = std::exp(eta), v = unit(gen);
          wp term = std::exp(-mean), cdf = term;
          while (v > cdf && yv < 200.0) {
            yv += 1.0;
            term *= mean / yv;
            cdf += term;
          }
        } else {
          const wp p = f == FAMILY::LOGIT ? 1.0 / (1.0 + std::exp(-eta)) : 0.5 * std::erfc(-eta / std::sqrt(2.0));
          yv = unit(gen) < p ? 1.0 : 0.0;
        }
        ++record;
        if (std::find(deleted.begin(), deleted.end(), record) != deleted.end()) continue;
        const bool absent = std::find(missing.begin(), missing.end(), record) != missing.end();
        std::ostringstream line;
        line.precision(10);
        line << k << ",1," << xv << ',';
        if (absent)
          line << "NA";
        else
          line << yv;
        data += line.str() + "\n";
        g.push_back(k);
        x.push_back(xv);
        y.push_back(absent ? std::nan("") : yv);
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

// The likelihood of record l at linear predictor eta, up to a factor that
// does not depend on the parameters; 1 for a missing response.
wp record_likelihood(const Groups& d, std::size_t l, wp eta) {
  if (std::isnan(d.y[l])) return 1.0;
  if (d.family == FAMILY::POISSON) {
    const wp mu = std::exp(eta);
    return std::pow(mu, d.y[l]) * std::exp(-mu);
  }
  const wp mu = d.family == FAMILY::LOGIT ? 1.0 / (1.0 + std::exp(-eta)) : 0.5 * std::erfc(-eta / std::sqrt(2.0));
  return d.y[l] > 0.5 ? mu : 1.0 - mu;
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
      for (std::size_t l = i; l < end; ++l) lik *= record_likelihood(d, l, t[0] + t[1] * d.x[l] + t[2] * r.p[k]);
      s += r.w[k] * lik;
    }
    total += std::log(s);
    i = end;
  }
  return total;
}

// The maximum of the quadrature's marginal likelihood from t.
bool maximise(const Groups& d, const Rule& r, std::array<wp, 3>& t) {
  return newton_maximum([&](const std::array<wp, 3>& u) { return marginal_loglik(d, r, u); }, t);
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

// The job of a quadrature fit of the groups' data: the scale L is the
// coefficient of the column of ones kept first.
std::string quadrature_job(const std::string& family, int groups,
                           const std::string& options = R"("maxiterations": 400, "extra": 150)") {
  return R"({"data_file": {"name": "groups.csv", "skip": 1},
      "dataset": {"variables": [
        {"name": "g", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": )" +
         std::to_string(groups) + R"(}, {"name": "one"}, {"name": "x"}, {"name": "y"}]},
      "options": {"design": true, )" +
         options + R"(},
      "model": {"response": "y", "fixed": "one + mu + x", )" +
         family + R"("options": {"quadgf": "g", "nqp": 10}}})";
}

// A record without a response has no design row: the fit walks the rows,
// so the records after it keep their own data, and its group's likelihood
// is that of the group's other records.  The same fit with the records
// deleted from the data gives the same maximum.
TEST(GlmmQuadratureFits, RecordsWithoutResponseLeaveTheLikelihoodOfTheOthers) {
  const Rule rule = normal_rule(10);
  const std::vector<int> gone = {35, 120, 181};
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "deleted" : "missing");
    const Groups d(FAMILY::LOGIT, 30, 10, 5, 1.2, deleted ? std::vector<int>{} : gone,
                   deleted ? gone : std::vector<int>{});
    std::array<wp, 3> ref{0.0, 0.0, 0.8};
    ASSERT_TRUE(maximise(d, rule, ref));
    QuadratureRun run(quadrature_job("", 30), d.data);
    ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
    EXPECT_NEAR(std::abs(run.effect("one")), std::abs(ref[2]), 1e-4) << "scale L";
    EXPECT_NEAR(run.effect("mu"), ref[0], 1e-4) << "intercept";
    EXPECT_NEAR(run.effect("x"), ref[1], 1e-4) << "slope";
  }
}

// The family a job names is the family fitted: a probit link and a Poisson
// response with the log link reach the maximum of their own likelihood (the
// Poisson data with a record whose response is missing).
TEST(GlmmQuadratureFits, NamedFamiliesReachTheirOwnMaximum) {
  struct Case {
    FAMILY family;
    std::string text;
    int groups, m;
    std::vector<int> missing;
  };
  const Case cases[] = {
      {FAMILY::PROBIT, "binomial(link = probit)", 30, 10, {}},
      {FAMILY::POISSON, "poisson(link = log)", 20, 6, {7, 50}},
  };
  const Rule rule = normal_rule(10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Groups d(c.family, c.groups, c.m, 11, c.family == FAMILY::POISSON ? 0.6 : 1.0, c.missing);
    std::array<wp, 3> ref{0.0, 0.0, 0.8};
    ASSERT_TRUE(maximise(d, rule, ref));
    ASSERT_GT(std::abs(ref[2]), 0.3);
    QuadratureRun run(quadrature_job(R"("family": ")" + c.text + R"(", )", c.groups), d.data);
    ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
    EXPECT_NEAR(std::abs(run.effect("one")), std::abs(ref[2]), 1e-4) << "scale L";
    EXPECT_NEAR(run.effect("mu"), ref[0], 1e-4) << "intercept";
    EXPECT_NEAR(run.effect("x"), ref[1], 1e-4) << "slope";
  }
}

// A family or link the quadrature has no mean for is refused, never
// replaced by another.
TEST(GlmmQuadratureFits, FamiliesWithoutQuadratureAreRefused) {
  const Groups d(FAMILY::POISSON, 20, 6, 11, 0.6);
  struct Case {
    std::string family, message;
  };
  const Case cases[] = {
      {"gamma()", "Quadrature not enabled for the gamma family with the inverse link"},
      {"poisson(link = inverse)", "Quadrature not enabled for the poisson family with the inverse link"},
      {"binomial(link = log)", "Quadrature not enabled for the binomial family with the log link"},
      {"gaussian()", "Quadrature not enabled for the gaussian family with the identity link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    QuadratureRun run(quadrature_job(R"("family": ")" + c.family + R"(", )", 20), d.data);
    EXPECT_GT(run.status, 0);
    const std::string messages = run.run_messages();
    EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
    EXPECT_EQ(messages.find("Binomial; Logit"), std::string::npos) << messages;
  }
}

// The quadrature step moves the estimates a part of the way to the maximum
// in each pass, and the LogL of its pseudo-records need not rise from pass
// to pass: a fit runs on until its estimates have settled at the maximum
// (these data sets stopped short of it, some on "AI updates repeatedly
// lowered the LogL"), and one cut short by its iteration limit ends with a
// warning and no convergence.
TEST(GlmmQuadratureFits, FitsRunOnUntilTheEstimatesSettle) {
  const Rule rule = normal_rule(10);
  struct Case {
    int groups, m;
    std::uint64_t seed;
    wp sd;
  };
  for (const Case c : {Case{40, 4, 1, 0.8}, Case{40, 4, 3, 0.8}, Case{40, 8, 1, 0.8}, Case{40, 8, 3, 0.5}}) {
    SCOPED_TRACE(std::to_string(c.groups) + " x " + std::to_string(c.m) + ", seed " + std::to_string(c.seed));
    const Groups d(FAMILY::LOGIT, c.groups, c.m, c.seed, c.sd);
    std::array<wp, 3> ref{0.0, 0.0, 0.8};
    ASSERT_TRUE(maximise(d, rule, ref));
    ASSERT_GT(std::abs(ref[2]), 0.5);
    QuadratureRun run(quadrature_job("", c.groups, R"("maxiterations": 400)"), d.data);
    EXPECT_TRUE(run.status == 0 || run.status == -1 || run.status == -2) << run.status << run.run_messages();
    EXPECT_NE(run.json("SCALAR_CONVERGENCE_FLG").find("\"SCALAR_CONVERGENCE_FLG\": 1"), std::string::npos);
    EXPECT_NEAR(std::abs(run.effect("one")), std::abs(ref[2]), 1e-4) << "scale L";
    EXPECT_NEAR(run.effect("mu"), ref[0], 1e-4) << "intercept";
    EXPECT_NEAR(run.effect("x"), ref[1], 1e-4) << "slope";
    // Its standard errors are said to be those of the transformed records.
    EXPECT_NE(run.json("TABLE_SLN:FOOTNOTES").find("not the observed information of the marginal likelihood"),
              std::string::npos);
  }
  const Groups d(FAMILY::LOGIT, 40, 8, 1, 0.8);
  QuadratureRun run(quadrature_job("", 40, R"("maxiterations": 5)"), d.data);
  EXPECT_EQ(run.status, -3) << run.run_messages();
  EXPECT_NE(run.json("SCALAR_CONVERGENCE_FLG").find("\"SCALAR_CONVERGENCE_FLG\": 0"), std::string::npos);
}

}  // namespace
}  // namespace miv::testref
