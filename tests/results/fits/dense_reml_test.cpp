// The dense REML yardstick of the end-to-end tests checked against closed
// forms: for balanced data the REML components are the ANOVA estimates from
// the expected mean squares (when those are positive), and the incremental
// Wald F statistics are the ANOVA F ratios of the strata.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "../../support/dense_reml.hpp"
#include "../../support/example_data.hpp"
#include "../../support/example_run.hpp"

namespace miv::testref {
namespace {

TEST(DenseReml, BalancedOneWayMatchesTheAnovaEstimatesInClosedForm) {
  const ExampleData d = example("dyestuff/dyestuff.txt");
  const std::vector<wp> y = d.reals("yield");
  const std::vector<i8> batch = d.codes("batch");
  const wp a = 6, n = 5;
  ASSERT_EQ(y.size(), 30u);

  RemlModel m{y, ones(30), {1}, {indicator(batch, 6)}};
  const RemlFit f = dense_reml(m, {1000.0, 1000.0});
  ASSERT_TRUE(f.converged);

  // MS between 11271.5, within 2451.25: batch (11271.5 - 2451.25) / 5.
  const wp msb = between(y, {batch}) / (a - 1);
  const wp msw = (total_ss(y) - between(y, {batch})) / (a * (n - 1));
  expect_rel(msb, 11271.5, 1e-12, "MS between");
  expect_rel(f.theta[0], 1764.05, 1e-9, "batch component");
  expect_rel(f.theta[1], 2451.25, 1e-9, "residual");
  expect_rel(f.beta[0], 1527.5, 1e-12, "mean");
  expect_rel(f.beta_se[0], std::sqrt(msb / (a * n)), 1e-9, "s.e. of the mean");
  EXPECT_NEAR(f.beta_se[0], 19.383, 5e-4);

  // BLUP of batch i: the batch mean's deviation shrunk by theta / (theta + sigma2 / n).
  std::vector<wp> sum(6, 0.0);
  for (std::size_t i = 0; i < y.size(); ++i) sum[static_cast<std::size_t>(batch[i] - 1)] += y[i];
  const wp shrink = f.theta[0] / (f.theta[0] + f.theta[1] / n);
  for (std::size_t b = 0; b < 6; ++b) expect_rel(f.blup[0][b], shrink * (sum[b] / n - 1527.5), 1e-9, "BLUP");

  // -2 LogL = a(n-1) ln s2 + (a-1) ln(s2 + n t) + ln(an) + an - 1.
  const wp lambda = msb;
  const wp loglik = -0.5 * (a * (n - 1) * std::log(msw) + (a - 1) * std::log(lambda) + std::log(a * n) + a * n - 1);
  expect_rel(f.loglik, loglik, 1e-12, "LogL");

  // At the balanced optimum the average information equals the expected
  // information: var(s2) = 2 s2^2 / (a(n-1)), var(lambda) = 2 lambda^2 / (a-1).
  const wp var_s2 = 2 * msw * msw / (a * (n - 1)), var_lambda = 2 * lambda * lambda / (a - 1);
  expect_rel(f.theta_se[1], std::sqrt(var_s2), 1e-9, "s.e. residual");
  expect_rel(f.theta_se[0], std::sqrt(var_lambda + var_s2) / n, 1e-9, "s.e. batch");
}

// Two traits, each with its own means and its own residual variance and no
// random term: the REML components are the traits' own mean squares within
// groups, and the log-likelihood splits into one part per trait.
TEST(DenseReml, ResidualBlocksOfTwoTraitsGiveEachItsOwnMeanSquare) {
  const std::vector<wp> y1 = {4.1, 5.3, 3.8, 6.2, 7.0, 5.9}, y2 = {1.2, 0.7, 1.9, 2.8, 3.5, 2.1};
  const std::vector<i8> group = {1, 1, 1, 2, 2, 2};
  // Records one after another, the two traits of a record next to each other.
  std::vector<wp> y;
  std::vector<i8> cell;
  std::vector<wp> d1, d2;
  for (std::size_t i = 0; i < 6; ++i) {
    for (i8 t = 1; t <= 2; ++t) {
      y.push_back(t == 1 ? y1[i] : y2[i]);
      cell.push_back((t - 1) * 2 + group[i]);
      d1.push_back(t == 1 ? 1.0 : 0.0);
      d2.push_back(t == 2 ? 1.0 : 0.0);
    }
  }
  RemlModel m{y, indicator(cell, 4), {4}, {}, {d1, d2}};
  const RemlFit f = dense_reml(m, {1.0, 1.0});
  ASSERT_TRUE(f.converged);
  const auto within = [&](const std::vector<wp>& v) { return total_ss(v) - between(v, {group}); };
  const wp s1 = within(y1) / 4, s2 = within(y2) / 4;
  expect_rel(f.theta[0], s1, 1e-9, "trait 1");
  expect_rel(f.theta[1], s2, 1e-9, "trait 2");
  expect_rel(f.beta[0], (4.1 + 5.3 + 3.8) / 3, 1e-12, "mean of trait 1, group 1");
  expect_rel(f.beta_se[3], std::sqrt(s2 / 3), 1e-9, "s.e. of the mean of trait 2, group 2");
  // -2 LogL = sum over the traits of (n - p) ln s + ln|X'X| + (n - p).
  const wp loglik = -0.5 * (4 * std::log(s1) + std::log(9.0) + 4 + 4 * std::log(s2) + std::log(9.0) + 4);
  expect_rel(f.loglik, loglik, 1e-12, "LogL");
}

TEST(DenseReml, BalancedCrossedTwoWayMatchesTheAnovaEstimates) {
  const ExampleData d = example("assay/assay.csv");
  const std::vector<wp> y = d.reals("content");
  const std::vector<i8> an = d.codes("analyst"), sa = d.codes("sample");
  ASSERT_EQ(y.size(), 40u);
  std::vector<i8> cell;
  for (std::size_t i = 0; i < y.size(); ++i) cell.push_back((an[i] - 1) * 5 + sa[i]);
  const wp A = 4, B = 5, n = 2;

  RemlModel m{y, ones(40), {1}, {indicator(an, 4), indicator(sa, 5), indicator(cell, 20)}};
  const RemlFit f = dense_reml(m, {1.0, 1.0, 1.0, 1.0});
  ASSERT_TRUE(f.converged);

  const wp ssa = between(y, {an}), ssb = between(y, {sa}), ssc = between(y, {an, sa});
  const wp msa = ssa / (A - 1), msb = ssb / (B - 1), msab = (ssc - ssa - ssb) / ((A - 1) * (B - 1));
  const wp msw = (total_ss(y) - ssc) / (A * B * (n - 1));
  expect_rel(f.theta[0], (msa - msab) / (B * n), 1e-8, "analyst");
  expect_rel(f.theta[1], (msb - msab) / (A * n), 1e-8, "sample");
  expect_rel(f.theta[2], (msab - msw) / n, 1e-8, "analyst:sample");
  expect_rel(f.theta[3], msw, 1e-8, "residual");
  // var(mean) = (E MS_A + E MS_B - E MS_AB) / (ABn) at the ANOVA estimates.
  expect_rel(f.beta_se[0], std::sqrt((msa + msb - msab) / (A * B * n)), 1e-8, "s.e. of the mean");
}

TEST(DenseReml, SplitPlotWaldStatisticsAreTheAnovaFRatios) {
  const ExampleData d = example("split_plot/split_plot.txt");
  const std::vector<wp> y = d.reals("yield");
  const std::vector<i8> block = d.codes("block"), plot = d.codes("plot"), variety = d.codes("variety"),
                        nitrogen = d.codes("nitrogen");
  ASSERT_EQ(y.size(), 48u);

  const Mat v = indicator(variety, 3, true), nt = indicator(nitrogen, 4, true);
  RemlModel m{y, join(join(join(ones(48), v), nt), interaction(v, nt)), {1, 2, 3, 6},
              {indicator(block, 4), indicator(plot, 12)}};
  const RemlFit f = dense_reml(m, {1.0, 1.0, 1.0});
  ASSERT_TRUE(f.converged);

  // Strata: blocks (3 df), whole plots (variety 2, error 6), subplots
  // (nitrogen 3, interaction 6, error 27).
  const wp ssb = between(y, {block}), ssv = between(y, {variety}), ssbv = between(y, {block, variety});
  const wp ssn = between(y, {nitrogen}), ssvn = between(y, {variety, nitrogen}) - ssv - ssn;
  const wp sswp = ssbv - ssb - ssv, sse = total_ss(y) - ssbv - ssn - ssvn;
  const wp msb = ssb / 3, msv = ssv / 2, mswp = sswp / 6, msn = ssn / 3, msvn = ssvn / 6, mse = sse / 27;
  expect_rel(f.theta[0], (msb - mswp) / 12, 1e-8, "block");
  expect_rel(f.theta[1], (mswp - mse) / 4, 1e-8, "whole plot");
  expect_rel(f.theta[2], mse, 1e-8, "residual");

  const std::vector<wp> F = incremental_wald(m, f);
  ASSERT_EQ(F.size(), 4u);
  expect_rel(F[1], msv / mswp, 1e-8, "variety");
  expect_rel(F[2], msn / mse, 1e-8, "nitrogen");
  expect_rel(F[3], msvn / mse, 1e-8, "variety:nitrogen");
  // The intercept's F: grand mean squared over its variance E MS_B / 48.
  wp mean = 0.0;
  for (wp x : y) mean += x / 48.0;
  expect_rel(F[0], mean * mean / (msb / 48.0), 1e-8, "mu");
}

TEST(DenseReml, RandomisedBlocksWaldStatisticIsTheAnovaFRatio) {
  const ExampleData d = example("rcb/rcb.txt");
  const std::vector<wp> y = d.reals("yield");
  const std::vector<i8> block = d.codes("block"), variety = d.codes("variety");
  ASSERT_EQ(y.size(), 16u);
  RemlModel m{y, join(ones(16), indicator(variety, 4, true)), {1, 3}, {indicator(block, 4)}};
  const RemlFit f = dense_reml(m, {0.1, 0.1});
  ASSERT_TRUE(f.converged);
  const wp ssb = between(y, {block}), ssv = between(y, {variety});
  const wp msb = ssb / 3, msv = ssv / 3, mse = (total_ss(y) - ssb - ssv) / 9;
  expect_rel(f.theta[0], (msb - mse) / 4, 1e-8, "block");
  expect_rel(f.theta[1], mse, 1e-8, "residual");
  expect_rel(incremental_wald(m, f)[1], msv / mse, 1e-8, "variety");
}

TEST(DenseReml, UnbalancedFitStopsWhereTheLikelihoodIsFlat) {
  // The split plot with every fifth record left out: no closed form, so the
  // optimum is checked by central differences of the log-likelihood.
  const ExampleData d = example("split_plot/split_plot.txt");
  const std::vector<wp> all = d.reals("yield");
  const std::vector<i8> b_all = d.codes("block"), p_all = d.codes("plot"), v_all = d.codes("variety");
  std::vector<wp> y;
  std::vector<i8> block, plot, variety;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i % 5 == 4) continue;
    y.push_back(all[i]);
    block.push_back(b_all[i]);
    plot.push_back(p_all[i]);
    variety.push_back(v_all[i]);
  }
  const i8 n = static_cast<i8>(y.size());
  RemlModel m{y, join(ones(n), indicator(variety, 3, true)), {1, 2}, {indicator(block, 4), indicator(plot, 12)}};
  const RemlFit f = dense_reml(m, {1.0, 1.0, 1.0});
  ASSERT_TRUE(f.converged);
  EXPECT_GT(f.iterations, 2);
  EXPECT_NEAR(reml_loglik(m, f.theta), f.loglik, 1e-10 * std::abs(f.loglik));
  for (std::size_t k = 0; k < f.theta.size(); ++k) {
    const wp h = 1e-4 * f.theta[k];
    std::vector<wp> up = f.theta, down = f.theta;
    up[k] += h;
    down[k] -= h;
    const wp slope = (reml_loglik(m, up) - reml_loglik(m, down)) / (2 * h);
    EXPECT_NEAR(slope * f.theta[k], 0.0, 1e-6) << "component " << k;
    // ... and it is a maximum.
    EXPECT_LT(reml_loglik(m, up), f.loglik);
    EXPECT_LT(reml_loglik(m, down), f.loglik);
  }
}

}  // namespace
}  // namespace miv::testref
