// Jobs whose model the engine cannot fit as written, through the exported
// calls: a term written both fixed and random is fitted once and the
// warning says which occurrence went; a level number beyond a factor's
// levels in at() stops the job before it fits an empty term.  And the
// extra passes: each one asked for is run, also where the fit needs a final
// pass of its own, and they bring the correlation of an AR1 residual to
// the dense REML optimum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../../support/dense_reml.hpp"
#include "../../support/example_data.hpp"
#include "../../support/example_run.hpp"
#include "../../support/recorded_run.hpp"

namespace miv::testref {
namespace {

std::string split_plot_job(const std::string& fixed, const std::string& random) {
  return R"({"data_file": {"name": "examples/split_plot/split_plot.txt", "skip": 1}, )" + split_plot_dataset() + R"(,
    "model": {"response": "yield", "fixed": ")" +
         fixed + R"(", "random": ")" + random + R"("}})";
}

bool holds(ExampleRun& run, const std::string& text) {
  return run.json("ERROR_INFORMATION").find(text) != std::string::npos;
}

// Block written as a fixed and as a random term: it is fitted once, as
// the fixed term it first is, and a warning names the dropped occurrence
// (status -3: the job went on with a warning), where before the random
// term vanished without a word.  The fit is then the one of the model
// written without the random block.
TEST(ModelChanges, ATermBothFixedAndRandomIsFittedOnceWithAWarning) {
  TextJobRun both(split_plot_job("mu + block", "block + block:variety"), {});
  TextJobRun once(split_plot_job("mu + block", "block:variety"), {});
  EXPECT_EQ(both.status, -3) << both.json("ERROR_INFORMATION");
  EXPECT_TRUE(holds(both, "second occurrence of block is droped from the model [2, 3]"))
      << both.json("ERROR_INFORMATION");
  ASSERT_LE(once.status, 0) << once.json("ERROR_INFORMATION");
  EXPECT_FALSE(holds(once, "second occurrence"));
  const std::vector<wp> got = both.reals("TABLE_VARCOMP:SIGMA"), want = once.reals("TABLE_VARCOMP:SIGMA");
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k) expect_rel(got[k], want[k], 1e-10, "component " + std::to_string(k));
}

// at(variety, k) with k beyond the three varieties selects no record: the
// job stops with an error (status 4) instead of fitting an empty term to its
// start value; a level it has fits.
TEST(ModelChanges, AnAtLevelBeyondTheFactorsLevelsIsRefused) {
  TextJobRun beyond(split_plot_job("mu + variety", "block + at(variety, 5):block"), {});
  EXPECT_EQ(beyond.status, 4) << beyond.json("ERROR_INFORMATION");
  EXPECT_TRUE(holds(beyond, "condition value 5 is outside range of data")) << beyond.json("ERROR_INFORMATION");
  EXPECT_TRUE(holds(beyond, "expecting a value between 1 and 3")) << beyond.json("ERROR_INFORMATION");
  EXPECT_FALSE(beyond.has("TABLE_VARCOMP"));

  TextJobRun within(split_plot_job("mu + variety", "block + at(variety, 3):block"), {});
  EXPECT_LE(within.status, 0) << within.json("ERROR_INFORMATION");
  EXPECT_TRUE(within.has("TABLE_VARCOMP"));
}

// Twelve subjects measured at eight times, with AR1 errors within
// subjects (rho 0.6 around a trend), simulated once from a fixed seed.
constexpr i8 kSubjects = 12, kTimes = 8;
std::vector<wp> ar1_series() {
  std::uint64_t state = 20261229;
  const auto normal = [&state]() {
    wp s = 0.0;
    for (int k = 0; k < 12; ++k) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      s += static_cast<wp>(state >> 11) / 9007199254740992.0;
    }
    return s - 6.0;
  };
  std::vector<wp> y;
  for (i8 s = 1; s <= kSubjects; ++s) {
    wp e = normal() * 1.25;  // stationary start: sd 1 / sqrt(1 - 0.36)
    for (i8 t = 1; t <= kTimes; ++t) {
      if (t > 1) e = 0.6 * e + normal();
      y.push_back(10.0 + 0.4 * static_cast<wp>(t) + e);
    }
  }
  return y;
}

std::string series_csv(const std::vector<wp>& y) {
  std::string s = "subject,time,y\n";
  for (i8 i = 0; i < kSubjects * kTimes; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "%lld,%lld,%.10f\n", static_cast<long long>(i / kTimes + 1),
                  static_cast<long long>(i % kTimes + 1), y[static_cast<std::size_t>(i)]);
    s += line;
  }
  return s;
}

std::string series_job(const std::string& options) {
  return R"({"data_file": {"name": "series.csv", "skip": 1},
    "dataset": {"variables": [
      {"name": "subject", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 12},
      {"name": "time", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 8},
      {"name": "y"}]},
    "options": {)" +
         options + R"J(},
    "model": {"response": "y", "fixed": "mu + time", "residual": "id(subject):ar1(time)"}})J";
}

// V = sigma2 I (x) AR1(rho): the REML optimum by Fisher scoring.
StructuredFit dense_series_fit(const std::vector<wp>& y) {
  std::vector<i8> time;
  for (i8 i = 0; i < kSubjects * kTimes; ++i) time.push_back(i % kTimes + 1);
  StructuredModel m;
  m.y = y;
  m.X = join(ones(kSubjects * kTimes), indicator(time, kTimes, true));
  const auto dense_of = [](const Mat& a, wp s) {
    Dense d(a.r);
    d.v = a.v;
    for (wp& x : d.v) x *= s;
    return d;
  };
  m.v = [=](const std::vector<wp>& t) { return dense_of(kron(identity(kSubjects), ar1(kTimes, t[1], false)), t[0]); };
  m.derivatives = [=](const std::vector<wp>& t) {
    return std::vector<Dense>{dense_of(kron(identity(kSubjects), ar1(kTimes, t[1], false)), 1.0),
                              dense_of(kron(identity(kSubjects), ar1(kTimes, t[1], true)), t[0])};
  };
  m.admissible = [](const std::vector<wp>& t) { return t[0] > 0.0 && std::abs(t[1]) < 0.999; };
  return dense_reml_structured(m, {1.0, 0.3});
}

// With fixed terms the fit chooses algebraic denominator df and needs a
// final pass after convergence; `extra` passes come before it, one each.
// At the default stop the correlation lies some way from the REML optimum
// (the AI step overshoots it); each extra pass brings it and the
// log-likelihood nearer.
TEST(ExtraPasses, EachExtraPassIsRunAndTheyReachTheOptimum) {
  const std::vector<wp> y = ar1_series();
  const StructuredFit ref = dense_series_fit(y);
  ASSERT_TRUE(ref.converged);

  std::vector<std::size_t> passes;
  std::vector<wp> rho_gap, logl_gap;
  for (const char* extra : {"\"extra\": 0", "\"extra\": 1", "\"extra\": 5"}) {
    SCOPED_TRACE(extra);
    RecordedRun run(series_job(extra), {{"series.csv", series_csv(y)}});
    ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
    passes.push_back(run.all.size());
    const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
    const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA");
    ASSERT_EQ(sigma.size(), 2u) << run.json("TABLE_VARCOMP");
    rho_gap.push_back(std::abs(sigma[1] - ref.theta[1]));
    logl_gap.push_back(ref.loglik - run.real_scalar("SCALAR_LOGLIK"));
  }
  EXPECT_GE(passes[1], passes[0] + 1);
  EXPECT_GE(passes[2], passes[0] + 5);
  // Here the default stop leaves rho about 5e-6 from the optimum, one extra
  // pass 5e-7 and five 5e-11.
  EXPECT_GT(rho_gap[0], 1e-7);
  EXPECT_LT(rho_gap[2], 1e-8) << "rho at the default stop is " << rho_gap[0] << " off";
  EXPECT_LT(std::abs(logl_gap[2]), 1e-9);
  EXPECT_GT(logl_gap[0], -1e-9) << "no fit beats the optimum";
}

}  // namespace
}  // namespace miv::testref
