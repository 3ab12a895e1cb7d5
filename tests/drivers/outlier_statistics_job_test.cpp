// A job that asks for outlier statistics gets the two extra columns of its
// solutions table, GiEffect = (G^-1 u)_e and AOMstat = GiEffect / sqrt(v_e)
// with v = diag(G^-1 - G^-1 C^-1 G^-1), the variance of G^-1 u, and those of
// its fitted-values table, RinvRes = (R^-1 e)_i and AOMstat = RinvRes /
// sqrt(P_ii) with P = R^-1 - R^-1 W C^-1 W' R^-1, the variance of R^-1 e.
// The reference is the dense mixed-model system of the model's own X and Z
// at the fitted components.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/dense_mme.hpp"
#include "../support/dense_reml.hpp"
#include "../support/example_run.hpp"

namespace miv {
namespace {

using testref::Mat;
using testref::TextJobRun;

using CODES = testref::LEVEL_CODES;

TEST(OutlierStatisticsJob, SolutionsTableCarriesGInverseEffectsAndTheirStatistic) {
  // The assay: analyst (6 levels) and sample (5 levels) crossed, two random
  // terms with different ratios; the analysts once as a plain term and once
  // as a structured one (whose G-inverse rows come from its structure).
  std::ifstream in(std::string(MIVERN_SOURCE_DIR) + "/examples/assay/assay.csv");
  std::string line;
  std::getline(in, line);
  CODES analyst, sample;
  std::vector<wp> y;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream f(line);
    std::string a, s, v;
    std::getline(f, a, ',');
    std::getline(f, s, ',');
    std::getline(f, v, ',');
    analyst.add(a);
    sample.add(s);
    y.push_back(std::stod(v));
  }
  struct CASE {
    std::string analysts;
    bool on;
  } cases[] = {{"analyst", true}, {"idv(analyst)", true}, {"analyst", false}};
  for (const CASE& c : cases) {
    const bool on = c.on;
    SCOPED_TRACE(c.analysts + (on ? ", outlier on" : ", outlier off"));
    TextJobRun run(std::string(R"({"data_file": {"name": "examples/assay/assay.csv", "skip": 1}, )") +
                       R"("dataset": {"variables": [{"name": "analyst", "field_type": "vt_string_factor"}, )" +
                       R"({"name": "sample", "field_type": "vt_string_factor"}, {"name": "content"}]}, )" +
                       R"("options": {"outlier": )" + (on ? "true" : "false") + R"(}, )" +
                       R"("model": {"response": "content", "fixed": "mu", "random": ")" + c.analysts + R"( + sample"}})",
                   {});
    const std::string messages = run.run_messages();
    ASSERT_LE(run.status, 0) << messages;
    if (!on) {
      EXPECT_FALSE(run.has("TABLE_SLN:GI"));
      EXPECT_FALSE(run.has("TABLE_YHT:RINV"));
      continue;
    }
    ASSERT_TRUE(run.has("TABLE_SLN:GI")) << messages;
    ASSERT_TRUE(run.has("TABLE_YHT:RINV")) << messages;
    const wp sigma2 = run.component("Residual");
    const std::vector<wp> theta{run.component(c.analysts), run.component("sample")};
    const auto n = static_cast<i8>(y.size());
    const std::vector<Mat> Z{testref::indicator(analyst.codes, static_cast<i8>(analyst.labels.size())),
                             testref::indicator(sample.codes, static_cast<i8>(sample.labels.size()))};
    const testref::MmeSolution d = testref::dense_mme(y, testref::ones(n), Z, theta, sigma2);
    ASSERT_EQ(d.effect.size(), 1u + analyst.labels.size() + sample.labels.size());

    const std::vector<std::string> sln = run.texts("TABLE_SLN:LABEL");
    const std::vector<wp> effect = run.reals("TABLE_SLN:EFFECT");
    const std::vector<wp> gi = run.reals("TABLE_SLN:GI");
    const std::vector<wp> aom = run.reals("TABLE_SLN:AOM");
    // The fixed effect has no G matrix: both columns are 0.
    EXPECT_EQ(gi[testref::row_of(sln, "mu")], 0.0);
    EXPECT_EQ(aom[testref::row_of(sln, "mu")], 0.0);
    std::size_t at = 1;
    for (std::size_t k = 0; k < 2; ++k) {
      const CODES& codes = k == 0 ? analyst : sample;
      for (const std::string& level : codes.labels) {
        const std::string label = (k == 0 ? c.analysts : std::string("sample")) + "_" + level;
        const std::size_t r = testref::row_of(sln, label);
        const wp u = d.effect[at];
        const wp pev = d.se[at] * d.se[at];
        const wp want_gi = u / theta[k];
        const wp var = 1.0 / theta[k] - pev / (theta[k] * theta[k]);
        ASSERT_GT(var, 0.0);
        EXPECT_NEAR(effect[r], u, 1e-5 * std::abs(u) + 1e-9) << label;
        EXPECT_NEAR(gi[r], want_gi, 1e-5 * std::abs(want_gi) + 1e-9) << label;
        const wp want_aom = want_gi / std::sqrt(var);
        EXPECT_NEAR(aom[r], want_aom, 1e-4 * std::abs(want_aom) + 1e-7) << label;
        ++at;
      }
    }

    // The records: e = y - W [b; u], P_ii = 1/s2 - w_i' C^-1 w_i / s2^2.
    std::vector<testref::Dense> penalty;
    for (std::size_t k = 0; k < 2; ++k) {
      testref::Dense g(Z[k].c);
      for (i8 i = 1; i <= Z[k].c; ++i) g(i, i) = 1.0 / theta[k];
      penalty.push_back(g);
    }
    const testref::MmeSystem m = testref::dense_mme_system(y, testref::ones(n), Z, penalty, sigma2);
    ASSERT_EQ(m.Ci.n, static_cast<i8>(d.effect.size()));
    const std::vector<std::int32_t> id = run.integers("TABLE_YHT:ID");
    const std::vector<wp> resid = run.reals("TABLE_YHT:RESID");
    const std::vector<wp> rinv = run.reals("TABLE_YHT:RINV");
    const std::vector<wp> raom = run.reals("TABLE_YHT:AOM");
    ASSERT_EQ(id.size(), y.size());
    for (std::size_t row = 0; row < id.size(); ++row) {
      const auto i = static_cast<std::size_t>(id[row] - 1);
      ASSERT_LT(i, y.size());
      // The record's design row: mu, its analyst, its sample.
      const std::vector<i8> w{1, 1 + analyst.codes[i], 1 + static_cast<i8>(analyst.labels.size()) + sample.codes[i]};
      wp fit = 0.0, quad = 0.0;
      for (const i8 a : w) {
        fit += m.solution[static_cast<std::size_t>(a - 1)];
        for (const i8 b : w) quad += m.Ci(a, b);
      }
      const wp e = y[i] - fit;
      const wp want_rinv = e / sigma2;
      const wp p = 1.0 / sigma2 - quad / (sigma2 * sigma2);
      ASSERT_GT(p, 0.0);
      const std::string what = "record " + std::to_string(i + 1);
      // Small residuals are held to the scale of the residual standard
      // deviation, not to their own size.
      const wp sd = std::sqrt(sigma2);
      EXPECT_NEAR(resid[row], e, 1e-5 * sd) << what;
      EXPECT_NEAR(rinv[row], want_rinv, 1e-5 / sd) << what;
      const wp want_aom = want_rinv / std::sqrt(p);
      EXPECT_NEAR(raom[row], want_aom, 1e-4 * std::abs(want_aom) + 1e-5) << what;
    }
  }
}

}  // namespace
}  // namespace miv
