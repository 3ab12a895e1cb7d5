// A data file cut into fields by a record format, fitted end to end through
// the exported calls: each observation spans two lines (site label and
// covariate with an implied decimal on the first, the response after a tab
// stop on the second), and the fitted components and log-likelihood match a
// dense REML fit of the values as written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../../support/dense_reml.hpp"
#include "../../support/example_run.hpp"

namespace miv::testref {
namespace {

TEST(FixedFormatFits, TwoLineRecordsMatchTheDenseFit) {
  // 24 records on 4 sites: y = 10 + 0.8 x + site + e, x to 0.1 and y to
  // 0.01 as the file holds them.
  std::mt19937 rng(149);
  std::normal_distribution<double> normal(0.0, 1.0);
  const std::vector<wp> site_effect = {1.5, -0.7, 0.4, -1.1};
  std::vector<i8> site;
  std::vector<wp> x, y;
  std::string data;
  for (int r = 0; r < 24; ++r) {
    const i8 s = r % 4 + 1;
    const int tenths = 10 + static_cast<int>(std::lround(40.0 * std::abs(normal(rng))));
    const wp xv = tenths / 10.0;
    const wp yv = std::round((10.0 + 0.8 * xv + site_effect[static_cast<std::size_t>(s - 1)] + normal(rng)) * 100.0) /
                  100.0;
    site.push_back(s);
    x.push_back(xv);
    y.push_back(yv);
    char line[64];
    // Line 1: the site label in columns 1-3, the covariate in tenths in 6-9.
    std::snprintf(line, sizeof line, "S%lld   %4d\n", static_cast<long long>(s), tenths);
    data += line;
    // Line 2: the response with its point in columns 11-17.
    std::snprintf(line, sizeof line, "          %7.2f\n", yv);
    data += line;
  }
  const std::string job = R"j({
    "data_file": {"name": "trial.dat", "format": "(A3,2X,F4.1/T11,F7.2)"},
    "dataset": {"variables": [
      {"name": "site", "field_type": "vt_string_factor"},
      {"name": "x"}, {"name": "y"}]},
    "model": {"response": "y", "fixed": "mu + x", "random": "site"}})j";
  TextJobRun run(job, {{"trial.dat", data}});
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");

  Mat X(24, 2);
  for (i8 i = 1; i <= 24; ++i) {
    X(i, 1) = 1.0;
    X(i, 2) = x[static_cast<std::size_t>(i - 1)];
  }
  const RemlFit ref = dense_reml({y, X, {1, 1}, {indicator(site, 4)}}, {1.0, 1.0});
  ASSERT_TRUE(ref.converged);
  const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
  const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA");
  ASSERT_EQ(sigma.size(), 2u);
  const std::size_t s = row_of(labels, "site");
  expect_rel(sigma[s], ref.theta[0], 1e-5, "site");
  expect_rel(sigma[1 - s], ref.theta[1], 1e-5, "residual");
  EXPECT_NEAR(run.real_scalar("SCALAR_LOGLIK"), ref.loglik, 1e-6 * std::abs(ref.loglik));
}

}  // namespace
}  // namespace miv::testref
