// Generalised linear models fitted through the exported calls against an
// iteratively reweighted least-squares fit written here.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/dense_reml.hpp"
#include "../../support/example_run.hpp"
#include "../../support/newton_maximum.hpp"
#include "mivern_api.h"

namespace miv::testref {
namespace {

struct Record {
  int block;
  wp x, y, n;
};

std::vector<Record> binomial_records() {
  // y successes of n trials at x in five blocks.
  const int counts[5][6] = {
      {1, 3, 2, 5, 6, 8}, {2, 2, 4, 4, 7, 7}, {0, 2, 3, 6, 5, 9}, {3, 4, 4, 6, 8, 9}, {1, 1, 3, 5, 6, 6}};
  std::vector<Record> r;
  for (int b = 0; b < 5; ++b)
    for (int i = 0; i < 6; ++i) r.push_back({b + 1, 0.5 * i, static_cast<wp>(counts[b][i]), 10.0});
  return r;
}

std::string data_text(const std::vector<Record>& records) {
  std::ostringstream s;
  s << "block x y n\n";
  for (const Record& r : records) s << r.block << ' ' << r.x << ' ' << r.y << ' ' << r.n << '\n';
  return s.str();
}

std::string job(const std::string& family, const std::string& extra = "") {
  return R"({"data_file": {"name": "d.txt", "skip": 1},
  "dataset": {"variables": [{"name": "block", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 5},
                            {"name": "x"}, {"name": "y"}, {"name": "n"}]},
  "model": {"response": "y", "fixed": "x", "family": ")" +
         family + "\"" + extra + "}}";
}

// Intercept and slope by IRLS for a binomial logit (proportions y/n with
// weights n) or a Poisson log model; the deviance at the estimates.
struct Irls {
  wp b0 = 0, b1 = 0, deviance = 0;
};
Irls irls(const std::vector<Record>& r, bool binomial) {
  Irls f;
  for (int it = 0; it < 100; ++it) {
    wp s00 = 0, s01 = 0, s11 = 0, t0 = 0, t1 = 0;
    for (const Record& d : r) {
      const wp eta = f.b0 + f.b1 * d.x;
      wp mu, dmu, var, y, w;
      if (binomial) {
        mu = 1 / (1 + std::exp(-eta));
        dmu = mu * (1 - mu);
        var = mu * (1 - mu) / d.n;
        y = d.y / d.n;
      } else {
        mu = std::exp(eta);
        dmu = mu;
        var = mu;
        y = d.y;
      }
      w = dmu * dmu / var;
      const wp z = eta + (y - mu) / dmu;
      s00 += w, s01 += w * d.x, s11 += w * d.x * d.x, t0 += w * z, t1 += w * d.x * z;
    }
    const wp det = s00 * s11 - s01 * s01;
    f.b0 = (s11 * t0 - s01 * t1) / det;
    f.b1 = (s00 * t1 - s01 * t0) / det;
  }
  for (const Record& d : r) {
    const wp eta = f.b0 + f.b1 * d.x;
    if (binomial) {
      const wp mu = 1 / (1 + std::exp(-eta)), y = d.y / d.n;
      if (y > 0) f.deviance += 2 * d.n * y * std::log(y / mu);
      if (y < 1) f.deviance += 2 * d.n * (1 - y) * std::log((1 - y) / (1 - mu));
    } else {
      const wp mu = std::exp(eta);
      f.deviance += 2 * (mu - d.y + (d.y > 0 ? d.y * std::log(d.y / mu) : 0.0));
    }
  }
  return f;
}

TEST(GlmFits, FixedModelsConvergeToTheIrlsEstimates) {
  const std::vector<Record> records = binomial_records();
  struct Case {
    const char* family;
    bool binomial;
  };
  for (const Case c : {Case{"binomial(link = logit, total = n)", true}, Case{"poisson(link = log)", false}}) {
    SCOPED_TRACE(c.family);
    TextJobRun run(job(c.family), {{"d.txt", data_text(records)}});
    const Irls ref = irls(records, c.binomial);
    const std::vector<std::string> labels = run.texts("TABLE_SLN:LABEL");
    const std::vector<wp> effects = run.reals("TABLE_SLN:EFFECT");
    ASSERT_EQ(labels.size(), 2u);
    expect_rel(effects[row_of(labels, "mu")], ref.b0, 1e-6, "intercept");
    expect_rel(effects[row_of(labels, "x")], ref.b1, 1e-6, "slope");
    // The pass value is minus the deviance at the estimates.
    expect_rel(run.real_scalar("SCALAR_GLMDEV"), ref.deviance, 1e-6, "deviance");
    EXPECT_NE(run.json("SCALAR_CONVERGENCE_FLG").find("\"SCALAR_CONVERGENCE_FLG\": 1"), std::string::npos);
  }
}

// A normal response (y + 1 of the records) with the log or the inverse link:
// intercept and slope by IRLS from mu = y (working weights dmu^2, the
// variance function being 1), the residual sum of squares, the residual
// variance (that sum over n - 2) and the standard errors, from that
// variance times the inverse of X'WX at the estimates.
struct GaussianIrls : Irls {
  wp variance = 0, se0 = 0, se1 = 0;
};
GaussianIrls gaussian_irls(const std::vector<Record>& r, bool log_link) {
  const auto link = [&](wp mu) { return log_link ? std::log(mu) : 1.0 / mu; };
  const auto inverse = [&](wp eta) { return log_link ? std::exp(eta) : 1.0 / eta; };
  const auto derivative = [&](wp mu) { return log_link ? mu : -mu * mu; };  // dmu/deta
  std::vector<wp> eta(r.size());
  for (std::size_t i = 0; i < r.size(); ++i) eta[i] = link(r[i].y + 1.0);
  GaussianIrls f;
  for (int it = 0; it < 200; ++it) {
    wp s00 = 0, s01 = 0, s11 = 0, t0 = 0, t1 = 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
      const wp mu = inverse(eta[i]), dmu = derivative(mu), w = dmu * dmu;
      const wp z = eta[i] + (r[i].y + 1.0 - mu) / dmu;
      s00 += w, s01 += w * r[i].x, s11 += w * r[i].x * r[i].x, t0 += w * z, t1 += w * r[i].x * z;
    }
    const wp det = s00 * s11 - s01 * s01;
    f.b0 = (s11 * t0 - s01 * t1) / det;
    f.b1 = (s00 * t1 - s01 * t0) / det;
    for (std::size_t i = 0; i < r.size(); ++i) eta[i] = f.b0 + f.b1 * r[i].x;
  }
  wp s00 = 0, s01 = 0, s11 = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    const wp mu = inverse(eta[i]), w = std::pow(derivative(mu), 2);
    f.deviance += std::pow(r[i].y + 1.0 - mu, 2);
    s00 += w, s01 += w * r[i].x, s11 += w * r[i].x * r[i].x;
  }
  f.variance = f.deviance / static_cast<wp>(r.size() - 2);
  const wp det = s00 * s11 - s01 * s01;
  f.se0 = std::sqrt(f.variance * s11 / det);
  f.se1 = std::sqrt(f.variance * s00 / det);
  return f;
}

// The iterative weights of a normal response with another link than the
// identity reach the equations: the estimates are the IRLS ones, not those
// of an unweighted fit of the working variables, and the residual variance
// is estimated, not held at 1.  A sound fit ends without a warning.
TEST(GlmFits, NormalResponsesWithLogAndInverseLinks) {
  std::vector<Record> records = binomial_records();
  for (Record& d : records) d.y += 1.0;
  const std::string data = data_text(records);
  for (Record& d : records) d.y -= 1.0;
  for (const bool log_link : {true, false}) {
    const std::string family = log_link ? "gaussian(link = log)" : "gaussian(link = inverse)";
    SCOPED_TRACE(family);
    TextJobRun run(job(family), {{"d.txt", data}});
    EXPECT_TRUE(run.status == 0 || run.status == -1 || run.status == -2) << run.status << run.run_messages();
    const GaussianIrls ref = gaussian_irls(records, log_link);
    const std::vector<std::string> labels = run.texts("TABLE_SLN:LABEL");
    const std::vector<wp> effects = run.reals("TABLE_SLN:EFFECT"), se = run.reals("TABLE_SLN:SE");
    ASSERT_EQ(labels.size(), 2u);
    expect_rel(effects[row_of(labels, "mu")], ref.b0, 1e-6, "intercept");
    expect_rel(effects[row_of(labels, "x")], ref.b1, 1e-6, "slope");
    expect_rel(run.reals("TABLE_VARCOMP:SIGMA").at(0), ref.variance, 1e-6, "residual variance");
    expect_rel(se[row_of(labels, "mu")], ref.se0, 1e-5, "se of the intercept");
    expect_rel(se[row_of(labels, "x")], ref.se1, 1e-5, "se of the slope");
    EXPECT_NE(run.json("SCALAR_CONVERGENCE_FLG").find("\"SCALAR_CONVERGENCE_FLG\": 1"), std::string::npos);
  }
}

// A sound GLM fit ends with nothing above a notice; a binomial count above
// its total is an error that names the record and stops the job.
TEST(GlmFits, ExitStatusOfSoundFitsAndOfACountAboveItsTotal) {
  std::vector<Record> records = binomial_records();
  for (const char* family : {"binomial(link = logit, total = n)", "poisson(link = log)"}) {
    TextJobRun run(job(family), {{"d.txt", data_text(records)}});
    EXPECT_TRUE(run.status == 0 || run.status == -1 || run.status == -2)
        << family << " " << run.status << run.run_messages();
  }
  records[3].y = records[3].n + 3.0;  // record 4: 13 of 10
  TextJobRun run(job("binomial(link = logit, total = n)"), {{"d.txt", data_text(records)}});
  EXPECT_GT(run.status, 0);
  const std::string messages = run.run_messages();
  const std::size_t at = messages.find("invalid Binomial/multinomial proportion ");
  ASSERT_NE(at, std::string::npos) << messages;
  // The count as read over its total (E22.15 form), and the record.
  EXPECT_EQ(messages.substr(at, messages.find('"', at) - at),
            "invalid Binomial/multinomial proportion 0.130000000000000E+02/0.100000000000000E+02 in record 4");
  EXPECT_NE(messages.find("1 invalid data values for GLMM"), std::string::npos) << messages;
}

// Binomial counts with a random block term, by penalised quasi-likelihood:
// at the fixed point the block variance is the REML estimate of the linear
// mixed model of the working variables z with residual variance diag(1/w),
// and the effects are its GLS estimates and BLUPs.
struct Pql {
  wp theta = 0.1, b0 = 0, b1 = 0;
  std::vector<wp> u;
};
Pql pql(const std::vector<Record>& r) {
  using namespace dense_reml_detail;
  const i8 n = static_cast<i8>(r.size());
  Mat X(n, 2), Z(n, 5);
  for (i8 i = 1; i <= n; ++i) {
    X(i, 1) = 1.0;
    X(i, 2) = r[static_cast<std::size_t>(i - 1)].x;
    Z(i, r[static_cast<std::size_t>(i - 1)].block) = 1.0;
  }
  Pql f;
  f.u.assign(5, 0.0);
  for (int outer = 0; outer < 200; ++outer) {
    std::vector<wp> z(static_cast<std::size_t>(n)), w(static_cast<std::size_t>(n));
    for (i8 i = 1; i <= n; ++i) {
      const Record& d = r[static_cast<std::size_t>(i - 1)];
      const wp eta = f.b0 + f.b1 * d.x + f.u[static_cast<std::size_t>(d.block - 1)];
      const wp mu = 1 / (1 + std::exp(-eta)), dmu = mu * (1 - mu);
      w[static_cast<std::size_t>(i - 1)] = d.n * dmu * dmu / (mu * (1 - mu));
      z[static_cast<std::size_t>(i - 1)] = eta + (d.y / d.n - mu) / dmu;
    }
    const auto v_at = [&](wp theta) {
      Dense v(n);
      for (i8 i = 1; i <= n; ++i) {
        v(i, i) = 1.0 / w[static_cast<std::size_t>(i - 1)];
        for (i8 j = 1; j <= n; ++j)
          if (r[static_cast<std::size_t>(i - 1)].block == r[static_cast<std::size_t>(j - 1)].block) v(i, j) += theta;
      }
      return v;
    };
    // The block variance by average-information steps on the REML
    // log-likelihood of z (the residual variance is held at 1).
    for (int it = 0; it < 100; ++it) {
      const AtTheta a = evaluate_v(z, X, v_at(f.theta));
      std::vector<wp> zpy(5, 0.0);
      for (i8 i = 1; i <= n; ++i)
        zpy[static_cast<std::size_t>(r[static_cast<std::size_t>(i - 1)].block - 1)] +=
            a.py[static_cast<std::size_t>(i - 1)];
      wp trace = 0.0;
      for (i8 i = 1; i <= n; ++i)
        for (i8 j = 1; j <= n; ++j)
          if (r[static_cast<std::size_t>(i - 1)].block == r[static_cast<std::size_t>(j - 1)].block) trace += a.p(i, j);
      wp quad = 0.0;
      for (wp s : zpy) quad += s * s;
      const wp score = 0.5 * (quad - trace);
      std::vector<wp> d(static_cast<std::size_t>(n));
      for (i8 i = 1; i <= n; ++i)
        d[static_cast<std::size_t>(i - 1)] =
            zpy[static_cast<std::size_t>(r[static_cast<std::size_t>(i - 1)].block - 1)];
      const wp ai = 0.5 * dot(d, times(a.p, d));
      const wp step = score / ai;
      f.theta = std::max(f.theta + step, 1e-8);
      if (std::abs(step) < 1e-14 * (1 + f.theta)) break;
    }
    const AtTheta a = evaluate_v(z, X, v_at(f.theta));
    const std::vector<wp> vz = times(a.vinv, z);
    const wp t0 = dot(column(X, 1), vz), t1 = dot(column(X, 2), vz);
    const wp b0 = a.xvx_inv(1, 1) * t0 + a.xvx_inv(1, 2) * t1, b1 = a.xvx_inv(2, 1) * t0 + a.xvx_inv(2, 2) * t1;
    std::vector<wp> u(5, 0.0);
    for (i8 i = 1; i <= n; ++i)
      u[static_cast<std::size_t>(r[static_cast<std::size_t>(i - 1)].block - 1)] +=
          f.theta * a.py[static_cast<std::size_t>(i - 1)];
    const wp change = std::abs(b0 - f.b0) + std::abs(b1 - f.b1);
    f.b0 = b0, f.b1 = b1, f.u = u;
    if (change < 1e-14 && outer > 2) break;
  }
  return f;
}

TEST(GlmFits, BinomialCountsWithARandomBlockTerm) {
  const std::vector<Record> records = binomial_records();
  TextJobRun run(job("binomial(link = logit, total = n)", R"(, "random": "block")"), {{"d.txt", data_text(records)}});
  const Pql ref = pql(records);
  const std::vector<std::string> labels = run.texts("TABLE_SLN:LABEL");
  const std::vector<wp> effects = run.reals("TABLE_SLN:EFFECT");
  const std::vector<std::string> components = run.texts("TABLE_VARCOMP:LABEL");
  const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA");
  expect_rel(sigma[row_of(components, "block")], ref.theta, 1e-6, "block variance");
  expect_rel(effects[row_of(labels, "mu")], ref.b0, 1e-6, "intercept");
  expect_rel(effects[row_of(labels, "x")], ref.b1, 1e-6, "slope");
  for (int b = 1; b <= 5; ++b)
    expect_rel(effects[row_of(labels, "block_" + std::to_string(b))], ref.u[static_cast<std::size_t>(b - 1)], 1e-6,
               "block " + std::to_string(b));
  EXPECT_NE(run.json("SCALAR_CONVERGENCE_FLG").find("\"SCALAR_CONVERGENCE_FLG\": 1"), std::string::npos);
}

// Ordered categories 1 ... K + 1 from a cumulative model
// P(y <= j) = F(t_j + 0.7 x) (F logistic or normal), n records.
wp cumulative(bool logit, wp e) { return logit ? 1.0 / (1.0 + std::exp(-e)) : 0.5 * std::erfc(-e / std::sqrt(2.0)); }
struct Ordinal {
  std::vector<wp> x;
  std::vector<int> y;
  std::string data = "x y\n";
  Ordinal(bool logit, const std::vector<wp>& thresholds, int n, std::uint64_t seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<wp> unit(0.0, 1.0);
    for (int i = 0; i < n; ++i) {
      const wp xv = std::round((4.0 * unit(gen) - 2.0) * 1e4) / 1e4;
      const wp u = unit(gen);
      int yv = 1;
      while (yv <= static_cast<int>(thresholds.size()) &&
             u >= cumulative(logit, thresholds[static_cast<std::size_t>(yv - 1)] + 0.7 * xv))
        ++yv;
      x.push_back(xv);
      y.push_back(yv);
      std::ostringstream line;
      line.precision(10);
      line << xv << ' ' << yv << '\n';
      data += line.str();
    }
  }
};

// The maximum of the cumulative model's likelihood: the N - 1 thresholds,
// then the slope.
template <std::size_t N>
std::array<wp, N> ordinal_maximum(const Ordinal& d, bool logit) {
  const auto loglik = [&](const std::array<wp, N>& t) {
    wp l = 0.0;
    for (std::size_t i = 0; i < d.x.size(); ++i) {
      const std::size_t c = static_cast<std::size_t>(d.y[i]);
      const wp up = c < N ? cumulative(logit, t[c - 1] + t[N - 1] * d.x[i]) : 1.0;
      const wp low = c > 1 ? cumulative(logit, t[c - 2] + t[N - 1] * d.x[i]) : 0.0;
      l += std::log(up - low);
    }
    return l;
  };
  std::array<wp, N> t{};
  for (std::size_t j = 0; j + 1 < N; ++j) t[j] = -0.5 + static_cast<wp>(j);
  t[N - 1] = 0.3;
  EXPECT_TRUE(newton_maximum(loglik, t));
  return t;
}

// An ordinal response (its one field holding the category) with a
// threshold per category but the last (the trait term) and a common slope:
// the estimates are the maximum of the cumulative model's likelihood.
TEST(GlmFits, CumulativeLogitAndProbitOfOrderedCategories) {
  struct Case {
    std::string family;
    bool logit;
  };
  for (const Case& c : {Case{"multinomial(link = logit, k = 2)", true}, Case{"cumulative(link = probit, k = 2)", false},
                        Case{"threshold(link = logit, k = 2)", true}}) {
    SCOPED_TRACE(c.family);
    const Ordinal d(c.logit, {-0.5, 1.0}, 150, 17);
    const std::array<wp, 3> ref = ordinal_maximum<3>(d, c.logit);
    TextJobRun run(R"J({"data_file": {"name": "d.txt", "skip": 1},
      "dataset": {"variables": [{"name": "x"}, {"name": "y"}]},
      "model": {"response": "y", "fixed": "trait + x", "family": ")J" + c.family + R"J("}})J",
                   {{"d.txt", d.data}});
    EXPECT_TRUE(run.status == 0 || run.status == -1 || run.status == -2) << run.status << run.run_messages();
    const std::vector<std::string> labels = run.texts("TABLE_SLN:LABEL");
    const std::vector<wp> effects = run.reals("TABLE_SLN:EFFECT");
    ASSERT_EQ(labels.size(), 3u);
    expect_rel(effects[row_of(labels, "trait_1")], ref[0], 1e-6, "first threshold");
    expect_rel(effects[row_of(labels, "trait_2")], ref[1], 1e-6, "second threshold");
    expect_rel(effects[row_of(labels, "x")], ref[2], 1e-6, "slope");
  }
  // Four categories, three thresholds.
  const Ordinal d(true, {-1.0, 0.2, 1.3}, 200, 23);
  const std::array<wp, 4> ref = ordinal_maximum<4>(d, true);
  TextJobRun run(R"J({"data_file": {"name": "d.txt", "skip": 1},
      "dataset": {"variables": [{"name": "x"}, {"name": "y"}]},
      "model": {"response": "y", "fixed": "trait + x", "family": "multinomial(link = logit, k = 3)"}})J",
                 {{"d.txt", d.data}});
  EXPECT_TRUE(run.status == 0 || run.status == -1 || run.status == -2) << run.status << run.run_messages();
  const std::vector<std::string> labels = run.texts("TABLE_SLN:LABEL");
  const std::vector<wp> effects = run.reals("TABLE_SLN:EFFECT");
  ASSERT_EQ(labels.size(), 4u);
  for (std::size_t j = 0; j < 3; ++j)
    expect_rel(effects[row_of(labels, "trait_" + std::to_string(j + 1))], ref[j], 1e-6, "threshold");
  expect_rel(effects[row_of(labels, "x")], ref[3], 1e-6, "slope");
}

}  // namespace
}  // namespace miv::testref
