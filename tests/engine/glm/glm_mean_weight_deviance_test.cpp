/*
 * Checks one observation's mean, derivative, weight and deviance as AIGLMS computes them for a
 * distribution and link code. The single-response tests go through run, which copies the inputs
 * into an Out, makes the call and returns what was changed; the cumulative tests go through
 * run_cumulative, which calls once per category in rising order and lets deviance, threshold and
 * bound counts carry over. Expected values come from closed formulas written here, from a
 * numerical derivative, or from fixed bounds. Weights are prefilled with -7, so a weight that was
 * never assigned can be recognised.
 */
#include "engine/glm/glm_mean_weight_deviance.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "numeric/special_functions/normal_tail_probability.hpp"

namespace miv {
namespace {

// The constant is rounded to single precision before it is widened; the full double value would
// differ from about the eighth digit and break the tight tolerances below.
const wp kDensity = static_cast<wp>(0.39894228f);  // 1/sqrt(2 pi) at single precision

// eta and y are inputs as well as results, since the call may write a bounded value back into
// them.
struct Out {
  wp eta, mu, dmu, weight, deviance, y;
  GLM_BOUND_HITS hits;
  ERROR_HANDLER eh;
};

// The defaults are neutral: n, phi, overdispersion and scale are 1, and the lower bound L and the
// censoring value u are 0. A test names just what it varies, but the order of the arguments
// matters, as they nearly all share one type.
Out run(i8 dist, i8 link, wp eta, wp y, wp n = 1.0, wp phi = 1.0, wp od = 1.0, wp L = 0.0, wp u = 0.0,
        wp scale = 1.0) {
  Out o;
  std::array<wp, 4> w{-7.0, -7.0, -7.0, -7.0};
  std::array<wp, 2> c{scale, scale};
  wp threshold = 0.0;
  o.eta = eta;
  o.y = y;
  // Zeroed here because the call is given a running sum; the result is then this observation's
  // share alone.
  o.deviance = 0.0;
  AIGLMS(o.eh, dist, link, o.eta, {w.data(), 1}, 1, 1, od, o.deviance, phi, u, c, o.dmu, o.mu, n, L, o.hits,
         threshold, o.y);
  o.weight = w[0];
  return o;
}

// One row of the table: the inputs and independent formulas for what should come out. phi also
// serves as the second parameter of the gamma and negative binomial formulas.
struct Family {
  const char* name;
  i8 dist, link;
  wp eta, y, n, phi, od;
  std::function<wp(wp)> mean;                      // mu(eta)
  std::function<wp(wp)> variance;                  // V(mu), before the overdispersion and n
  std::function<wp(wp y, wp mu, wp n, wp phi)> half_deviance;
  // The default lets a row end after half_deviance; the first row alone sets it, to 1.5.
  wp scale = 1.0;
};

TEST(Aiglms, MeansWeightsAndDeviancesAwayFromTheBounds) {
  const auto Phi = [](wp x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
  // For the normal identity row this gives 0.5 * 3 * (2.1 - 1.7)^2 = 0.24.
  const auto normal_dev = [](wp y, wp mu, wp n, wp) { return 0.5 * n * (y - mu) * (y - mu); };
  const auto binomial_dev = [](wp y, wp mu, wp n, wp) {
    return n * (y * std::log(y / mu) + (1 - y) * std::log((1 - y) / (1 - mu)));
  };
  // Takes no account of n, and neither does the negative binomial formula, although the weight of
  // both is multiplied by n.
  const auto poisson_dev = [](wp y, wp mu, wp, wp) { return y * std::log(y / mu) - (y - mu); };
  const auto gamma_dev = [](wp y, wp mu, wp n, wp phi) { return n * phi * (-std::log(y / mu) + (y - mu) / mu); };
  const auto nb_dev = [](wp y, wp mu, wp, wp th) {
    return y * std::log(y / mu) - (y + th) * std::log((y + th) / (mu + th));
  };
  const auto bin_var = [](wp mu) { return mu * (1 - mu); };
  // Returns a function with th captured by value. The argument repeats the phi column of its row,
  // as do the 3.0 and 0.5 in the gamma variances, so both have to be changed together.
  const auto nb_var = [](wp th) { return [th](wp mu) { return mu + mu * mu / th; }; };
  const std::vector<Family> families = {
      {"normal identity", 1, 1, 1.7, 2.1, 3.0, 1.0, 2.0, [](wp e) { return e; }, [](wp) { return 1.0; }, normal_dev,
       1.5},
      {"normal log", 1, 5, 0.4, 2.1, 2.0, 1.0, 1.0, [](wp e) { return std::exp(e); }, [](wp) { return 1.0; },
       normal_dev},
      {"normal inverse", 1, 7, 0.6, 2.1, 1.0, 1.0, 1.0, [](wp e) { return 1 / e; }, [](wp) { return 1.0; },
       normal_dev},
      {"binomial identity", 2, 1, 0.35, 0.25, 4.0, 1.0, 1.0, [](wp e) { return e; }, bin_var, binomial_dev},
      {"binomial logit", 2, 2, -0.8, 0.25, 4.0, 1.0, 1.5, [](wp e) { return 1 / (1 + std::exp(-e)); }, bin_var,
       binomial_dev},
      {"binomial probit", 2, 3, 0.3, 0.75, 2.0, 1.0, 1.0, Phi, bin_var, binomial_dev},
      {"binomial cloglog", 2, 4, -0.2, 0.75, 2.0, 1.0, 1.0, [](wp e) { return 1 - std::exp(-std::exp(e)); }, bin_var,
       binomial_dev},
      {"poisson identity", 3, 1, 2.5, 3.0, 2.0, 1.0, 1.0, [](wp e) { return e; }, [](wp mu) { return mu; },
       poisson_dev},
      {"poisson log", 3, 5, 1.2, 4.0, 1.0, 1.0, 0.7, [](wp e) { return std::exp(e); }, [](wp mu) { return mu; },
       poisson_dev},
      {"poisson sqrt", 3, 6, 1.5, 2.0, 1.0, 1.0, 1.0, [](wp e) { return e * e; }, [](wp mu) { return mu; },
       poisson_dev},
      {"gamma identity", 4, 1, 2.0, 2.5, 2.0, 3.0, 1.0, [](wp e) { return e; }, [](wp mu) { return mu * mu / 3.0; },
       gamma_dev},
      {"gamma log", 4, 5, 0.5, 2.5, 1.0, 3.0, 1.0, [](wp e) { return std::exp(e); },
       [](wp mu) { return mu * mu / 3.0; }, gamma_dev},
      {"gamma inverse", 4, 7, 0.4, 2.0, 1.0, 0.5, 2.0, [](wp e) { return 1 / e; }, [](wp mu) { return mu * mu / 0.5; },
       gamma_dev},
      {"negbin identity", 5, 1, 3.0, 2.0, 1.0, 2.0, 1.0, [](wp e) { return e; }, nb_var(2.0), nb_dev},
      {"negbin log", 5, 5, 1.0, 4.0, 2.0, 2.0, 1.0, [](wp e) { return std::exp(e); }, nb_var(2.0), nb_dev},
      {"negbin inverse", 5, 7, 0.3, 4.0, 1.0, 2.0, 1.0, [](wp e) { return 1 / e; }, nb_var(2.0), nb_dev},
      {"negbin LNR", 5, 15, -0.5, 2.0, 1.0, 2.0, 1.0, [](wp e) { return std::exp(e) / (1 - std::exp(e)); },
       nb_var(2.0), nb_dev},
      {"negbin INR", 5, 17, 0.3, 2.0, 1.0, 1.5, 1.0, [](wp e) { return 1 / e - 1; }, nb_var(1.5), nb_dev},
  };
  for (const Family& f : families) {
    SCOPED_TRACE(f.name);
    Out o = run(f.dist, f.link, f.eta, f.y, f.n, f.phi, f.od, 0.0, 0.0, f.scale);
    // Stops at once, because the comparisons below would mean little after a refused code.
    ASSERT_FALSE(o.eh.terminate);
    EXPECT_EQ(o.eh.n_messages, 0);
    // Away from the bounds nothing may be written back and no hit counted.
    EXPECT_EQ(o.eta, f.eta);
    EXPECT_EQ(o.y, f.y);
    EXPECT_EQ(o.hits.lower + o.hits.upper, 0);
    const wp mu = f.mean(f.eta);
    const wp tol = f.link == 3 ? 2e-7 : 1e-12;  // the probit goes through the single-precision integral
    EXPECT_NEAR(o.mu, mu, tol * std::abs(mu));
    const wp h = 1e-5;
    // A central difference, whose error falls with h squared. Only mu is read from these two runs,
    // so they leave overdispersion and scale at their defaults.
    const wp fd = (run(f.dist, f.link, f.eta + h, f.y, f.n, f.phi).mu - run(f.dist, f.link, f.eta - h, f.y, f.n, f.phi).mu) /
                  (2 * h);
    EXPECT_NEAR(o.dmu, fd, 1e-7 * std::max(1.0, std::abs(fd)));
    // Uses the returned mu and dmu instead of the closed mean, so the coarser probit integral does
    // not spoil the 1e-12 tolerance. In the normal identity row: 3 * 1 / (1 * 2) * 1.5 = 2.25.
    const wp weight = f.n * o.dmu * o.dmu / (f.variance(o.mu) * f.od) * f.scale;
    EXPECT_NEAR(o.weight, weight, 1e-12 * weight);
    EXPECT_NEAR(o.deviance, f.half_deviance(f.y, o.mu, f.n, f.phi), 1e-12 * std::max(1.0, std::abs(o.deviance)));
    // A missing response adds no deviance and keeps the weight.
    Out m = run(f.dist, f.link, f.eta, MISSING_VALUE, f.n, f.phi, f.od, 0.0, 0.0, f.scale);
    EXPECT_EQ(m.deviance, 0.0);
    EXPECT_EQ(m.weight, o.weight);
    EXPECT_EQ(m.y, MISSING_VALUE);
  }
}

// Link 8 of the normal distribution. The first run sets n, phi and overdispersion away from 1 and
// still expects a weight of exactly 1, while n does enter its deviance: 0.5 * 2 * 0.7^2 = 0.49.
TEST(Aiglms, CensoredNormalInItsThreeCases) {
  // u = 0: weight 1, mu = eta; u != 0 with PHI 1: weight 0.5.
  Out a = run(1, 8, 1.3, 2.0, 2.0, 1.7, 3.0, 0.0, 0.0);
  EXPECT_EQ(a.weight, 1.0);
  EXPECT_EQ(a.mu, 1.3);
  EXPECT_NEAR(a.deviance, 0.5 * 2.0 * 0.7 * 0.7, 1e-15);
  Out b = run(1, 8, 1.3, 2.0, 1.0, 1.0, 3.0, 0.0, 1.0);
  EXPECT_EQ(b.weight, 0.5);
  EXPECT_EQ(b.mu, 1.3);
  // Otherwise the inverse Mills ratio of the censored side.
  const wp y = 2.0, eta = 1.3, phi = 1.7, u = 1.0;
  Out c = run(1, 8, eta, y, 1.0, phi, 1.0, 0.0, u);
  // z is 0.7 / 1.7, about 0.412, well inside both limits, and with u = 1 it equals av.
  const wp z = (y - eta) / phi, av = z * u;
  const wp v = kDensity * std::exp(-z * z / 2) / NORMAL_TAIL_PROBABILITY(-av, false);
  EXPECT_NEAR(c.weight, (v - av) * v, 1e-14);
  EXPECT_NEAR(c.mu, y + phi * (z - u * v), 1e-14);
  // z is bounded to 5 and a above 12 takes the asymptotic form.
  Out d = run(1, 8, 0.0, 100.0, 1.0, 2.0, 1.0, 0.0, 3.0);
  // z would be 100 / 2 = 50 and is cut to 5, so a is 5 * 3 = 15, above 12. Then vd is 15.6, the
  // weight 0.6 * 15.6 = 9.36 and mu 100 + 2 * (5 - 46.8) = 16.4.
  const wp vd = 3.0 / 5.0 + 15.0;
  EXPECT_NEAR(d.weight, (vd - 15.0) * vd, 1e-12);
  EXPECT_NEAR(d.mu, 100.0 + 2.0 * (5.0 - 3.0 * vd), 1e-12);
}

// Links treat a bound differently: some write the bounded eta back, some count a hit, and some
// replace mu alone. The checks fix which of these applies to each case.
TEST(Aiglms, BoundsOfTheLinks) {
  // Logit at 25: eta 10 written back, mu at its upper bound, no hit.
  Out a = run(2, 2, 25.0, 1.0);
  EXPECT_EQ(a.eta, 10.0);
  // The bound itself is returned; the logistic formula at 10 would give about 0.9999546.
  EXPECT_EQ(a.mu, 0.99995);
  EXPECT_EQ(a.hits.upper + a.hits.lower, 0);
  // Probit at -6: one lower hit, eta -5, mu = y = 1e-4.
  Out b = run(2, 3, -6.0, 0.0);
  EXPECT_EQ(b.hits.lower, 1);
  // The sum collects eta as it was given, not the bounded -5.
  EXPECT_EQ(b.hits.lower_sum, -6.0);
  EXPECT_EQ(b.eta, -5.0);
  EXPECT_EQ(b.mu, 1e-4);
  EXPECT_EQ(b.y, 1e-4);
  // Evaluated at the bounded eta: 5^2 / 2 = 12.5.
  EXPECT_NEAR(b.dmu, kDensity * std::exp(-12.5), 1e-20);
  Out b2 = run(2, 3, 5.5, 1.0);
  EXPECT_EQ(b2.hits.upper, 1);
  EXPECT_EQ(b2.hits.upper_sum, 5.5);
  EXPECT_EQ(b2.y, 0.9999);
  // Poisson log at 20: an upper hit with mu = exp 15 and eta unchanged.
  Out c = run(3, 5, 20.0, 3.0);
  EXPECT_EQ(c.hits.upper, 1);
  EXPECT_EQ(c.mu, std::exp(15.0));
  EXPECT_EQ(c.dmu, std::exp(15.0));
  EXPECT_EQ(c.eta, 20.0);
  // Poisson log below -15 and identity/sqrt below L take L.
  Out d = run(3, 5, -16.0, 1.0, 1.0, 1.0, 1.0, 0.25);
  EXPECT_EQ(d.hits.lower, 1);
  EXPECT_EQ(d.mu, 0.25);
  Out e = run(3, 1, 0.1, 1.0, 1.0, 1.0, 1.0, 0.25);
  EXPECT_EQ(e.hits.lower, 1);
  EXPECT_EQ(e.mu, 0.25);
  // 0.3 is above L, but its square 0.09 is not, so the mean is what gets compared. The derivative
  // then belongs to the raised mean: 2 * sqrt(0.25) = 1.
  Out f = run(3, 6, 0.3, 1.0, 1.0, 1.0, 1.0, 0.25);
  EXPECT_EQ(f.hits.lower, 1);
  EXPECT_EQ(f.mu, 0.25);
  EXPECT_EQ(f.dmu, 1.0);
  // Cloglog keeps eta in [-10, 2.3]; normal and negative binomial inverse at 1e-4.
  EXPECT_EQ(run(2, 4, 3.0, 0.5).eta, 2.3);
  EXPECT_EQ(run(2, 4, -11.0, 0.5).eta, -10.0);
  EXPECT_EQ(run(1, 7, -2.0, 0.5).eta, 1e-4);
  EXPECT_EQ(run(5, 7, 0.0, 0.5).eta, 1e-4);
  // Gamma inverse below 1e-4: a lower hit, mu 10000, eta kept.
  Out g = run(4, 7, 0.0, 1.0);
  EXPECT_EQ(g.hits.lower, 1);
  EXPECT_EQ(g.mu, 10000.0);
  // The derivative -1 / eta^2 is taken at 1e-4, although eta itself comes back as 0.
  EXPECT_EQ(g.dmu, -1e8);
  EXPECT_EQ(g.eta, 0.0);
}

// The weight block of a cumulative record of s categories, run category by
// category as the working variables do.
struct Cumulative {
  // Two entries per category: its own weight, then the coupling with the next category.
  std::vector<wp> w;
  std::vector<wp> mu, dmu, eta, y;
  wp deviance = 0.0;
  ERROR_HANDLER eh;
};

// eta and y are taken by value, changed in place by the calls and copied to the result at the end,
// so the caller's vectors stay as they were.
Cumulative run_cumulative(i8 link, std::vector<wp> eta, std::vector<wp> y, wp n, wp od) {
  const i8 s = static_cast<i8>(eta.size());
  Cumulative c;
  c.w.assign(static_cast<std::size_t>(2 * s), -7.0);
  c.mu.resize(eta.size());
  c.dmu.resize(eta.size());
  std::vector<wp> scale(eta.size(), 1.0);
  // Declared outside the loop, like hits, because the categories of one record share it; resetting
  // it per category would break the link between them.
  wp threshold = 0.0;
  GLM_BOUND_HITS hits;
  for (i8 r = 1; r <= s; ++r) {
    const auto k = static_cast<std::size_t>(r - 1);
    AIGLMS(c.eh, 9, link, eta[k], {c.w.data(), 2}, r, s, od, c.deviance, 1.0, 0.0, scale, c.dmu[k], c.mu[k], n, 0.0,
           hits, threshold, y[k]);
  }
  // Applies to all callers, including the one with thresholds of -20 and 20: bounding a cumulative
  // logit counts no hit.
  EXPECT_EQ(hits.lower + hits.upper, 0);
  c.eta = eta;
  c.y = y;
  return c;
}

TEST(Aiglms, CumulativeMultinomialWeightsAndDeviance) {
  const wp n = 3.0, g = 1.25;
  const std::vector<wp> eta = {-0.4, 0.9}, y = {0.2, 0.5};
  Cumulative c = run_cumulative(2, eta, y, n, g);
  ASSERT_FALSE(c.eh.terminate);
  // About 0.401 and 0.711, so the category probabilities are 0.401, 0.310 and 0.289. The third
  // category has no call of its own; its proportion P = 0.3 is what the first two leave over.
  const wp m1 = 1 / (1 + std::exp(0.4)), m2 = 1 / (1 + std::exp(-0.9));
  const wp d1 = m1 * (1 - m1), d2 = m2 * (1 - m2);
  const wp p1 = m1, p2 = m2 - m1, P = 1 - 0.2 - 0.5;
  EXPECT_NEAR(c.w[0], (p1 + p2) * n * d1 * d1 / (p1 * p2 * g), 1e-12);
  EXPECT_NEAR(c.w[1], -n * d1 * d2 / (p2 * g), 1e-12);
  EXPECT_NEAR(c.w[2], (p2 + 1 - m2) * n * d2 * d2 / (p2 * (1 - m2) * g), 1e-12);
  // The last category has no successor to couple with, so its second entry is set to zero instead
  // of keeping the -7.
  EXPECT_EQ(c.w[3], 0.0);
  // The remainder's term is part of the sum although y holds just two proportions.
  const wp dev = n * 0.2 * std::log(0.2 / p1) + n * 0.5 * std::log(0.5 / p2) + n * P * std::log(P / (1 - m2));
  EXPECT_NEAR(c.deviance, dev, 1e-12);
  // y becomes the cumulative proportion up to each category.
  EXPECT_NEAR(c.y[0], 0.2, 1e-15);
  EXPECT_NEAR(c.y[1], 0.7, 1e-15);

  // A second threshold below the first is raised to the first + 0.01.
  Cumulative r = run_cumulative(2, {0.5, -1.0}, {0.0, 1.0}, 1.0, 1.0);
  EXPECT_NEAR(r.eta[1], 0.51, 1e-15);
  EXPECT_NEAR(r.mu[1], 1 / (1 + std::exp(-0.51)), 1e-15);

  // Link 1 is the identity: mu = eta, dmu 1.
  Cumulative id = run_cumulative(1, {0.3, 0.6}, {1.0, 0.0}, 1.0, 1.0);
  EXPECT_EQ(id.mu[0], 0.3);
  EXPECT_EQ(id.mu[1], 0.6);
  EXPECT_EQ(id.dmu[0], 1.0);
  // Both category probabilities are 0.3, from 0.3 and 0.6 - 0.3, which gives about 6.667.
  EXPECT_NEAR(id.w[0], (0.3 + 0.3) / (0.3 * 0.3), 1e-12);
  // Probit and cloglog keep their formulas; the logit bound is (r + 36)/4.
  Cumulative pr = run_cumulative(3, {-0.2, 0.4}, {0.0, 0.0}, 1.0, 1.0);
  EXPECT_NEAR(pr.mu[1], 0.5 * std::erfc(-0.4 / std::sqrt(2.0)), 2e-7);
  Cumulative cl = run_cumulative(4, {-0.2, 0.4}, {0.0, 0.0}, 1.0, 1.0);
  EXPECT_NEAR(cl.mu[0], 1 - std::exp(-std::exp(-0.2)), 1e-15);
  Cumulative big = run_cumulative(2, {-20.0, 20.0}, {0.0, 0.0}, 1.0, 1.0);
  // Category 1 is held to 37 / 4 = 9.25 and category 2 to 38 / 4 = 9.5. As the bound grows with
  // the category, two very large thresholds would still end up in rising order.
  EXPECT_EQ(big.eta[0], -37 * 0.25);
  EXPECT_EQ(big.eta[1], 38 * 0.25);
}

// An unknown code must end in one internal message with terminate set. The weight keeps its -7 and
// the deviance its 0, while mu is already eta and dmu already 1 at that point.
TEST(Aiglms, UnknownDistributionsAndLinksStopWithoutAWeight) {
  struct Case {
    i8 dist, link;
    const char* text;
    i4 id;
  };
  const Case cases[] = {
      {6, 1, "unexpected distribution, distbn = 6", 0},
      {1, 2, "unexpected link for normal distribution, link = 2", 5},
      {2, 5, "unexpected link for binomial distribution, link = 5", 1},
      {3, 7, "unexpected link for poisson distribution, link = 7", 3},
      {4, 6, "unexpected link for gamma distribution, link = 6", 3},
      {5, 2, "unexpected link for negative_binomial distribution, link = 2", 4},
  };
  for (const Case& c : cases) {
    Out o = run(c.dist, c.link, 0.7, 1.0);
    EXPECT_TRUE(o.eh.terminate) << c.text;
    ASSERT_EQ(o.eh.n_messages, 1);
    EXPECT_EQ(o.eh.message(1).message, c.text);
    EXPECT_EQ(o.eh.message(1).etype, ETYPE_INTERNAL);
    EXPECT_EQ(o.eh.message(1).id, c.id);
    EXPECT_EQ(o.weight, -7.0);
    EXPECT_EQ(o.mu, 0.7);
    EXPECT_EQ(o.dmu, 1.0);
    EXPECT_EQ(o.deviance, 0.0);
  }
}

}  // namespace
}  // namespace miv
