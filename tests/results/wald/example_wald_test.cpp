// The balanced treatment examples of examples/ fitted end to end through the
// exported calls: their variance components and the incremental Wald F
// statistics of their fixed terms against the ANOVA of the balanced designs,
// every expected number computed here from the data file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../../support/dense_kenward_roger.hpp"
#include "../../support/dense_reml.hpp"
#include "../../support/example_data.hpp"
#include "../../support/example_run.hpp"
#include "mivern_api.h"
#include "../../support/example_job.hpp"

namespace miv::testref {
namespace {

namespace fs = std::filesystem;

// The last "trace" message a run sent to its monitor: the components at
// which the last pass formed the solutions and the inverse the Wald tests
// read (TABLE_VARCOMP holds them after the update that follows the pass).
std::string last_trace;
void monitor(std::int32_t* code, const char* text, std::int32_t) {
  *code = 0;
  const std::string t(text);
  if (t.find("\"trace\"") != std::string::npos) last_trace = t;
}

// One job of examples/ (with `options` added to its options when given),
// or one given as text with its data file.
class WaldRun : public ExampleRun {
 public:
  explicit WaldRun(const std::string& job, const std::string& options = "") : ExampleRun("example_wald_") {
    std::string s = example_job_from_top(job);
    if (!options.empty()) {
      const std::size_t at = s.find("\"options\": {");
      if (at != std::string::npos) s.insert(at + 12, options + ", ");
    }
    run(s);
  }
  // A job given as text, with its data file written into the run's folder.
  WaldRun(const std::string& job_text, const std::string& data_name, const std::string& data_text)
      : ExampleRun("example_wald_") {
    std::ofstream(data_name) << data_text;
    run(job_text);
  }

 private:
  void run(const std::string& s) {
    std::int32_t st = -77;
    cmiv_initialise(&st, &h_, "MIV", 3);
    last_trace.clear();
    cmiv_register_function(&st, &h_, monitor, "MONITOR_FUNCTION", 16);
    cmiv_input_info(&st, &h_, s.c_str(), static_cast<std::int32_t>(s.size()));
    cmiv_process(&status, &h_, "", 0);
  }
};

// The tested terms of TABLE_WALD: numerator df, incremental F and
// denominator df by term name.
struct WaldRow {
  std::int32_t df = 0;
  wp f = 0.0, dendf = 0.0;
};
std::map<std::string, WaldRow> wald_rows(WaldRun& run) {
  const std::vector<std::string> id = run.texts("TABLE_WALD:LABEL");
  const std::vector<std::int32_t> df = run.integers("TABLE_WALD:DF");
  const std::vector<wp> f = run.reals("TABLE_WALD:FINC");
  std::vector<wp> dendf(id.size(), std::nan(""));
  if (!run.json("OPTIONAL:TABLE_WALD:DENDF").empty()) dendf = run.reals("TABLE_WALD:DENDF");
  std::map<std::string, WaldRow> rows;
  for (std::size_t k = 0; k < id.size() && k < df.size() && k < f.size() && k < dendf.size(); ++k)
    rows[id[k]] = {df[k], f[k], dendf[k]};
  return rows;
}

// The variety and residual mean squares of the ANOVA of the randomised
// blocks example (4 varieties in 4 blocks).
std::pair<wp, wp> rcb_mean_squares() {
  const ExampleData d = example("rcb/rcb.txt");
  const std::vector<wp> y = d.reals("yield");
  const std::vector<i8> block = d.codes("block"), variety = d.codes("variety");
  const wp ssb = between(y, {block}), ssv = between(y, {variety});
  return {ssv / 3, (total_ss(y) - ssb - ssv) / 9};
}

TEST(ExampleWald, RandomisedBlocksGiveTheAnovaComponentsAndFRatio) {
  const ExampleData d = example("rcb/rcb.txt");
  const std::vector<wp> y = d.reals("yield");
  const std::vector<i8> block = d.codes("block"), variety = d.codes("variety");
  ASSERT_EQ(y.size(), 16u);
  const wp ssb = between(y, {block}), ssv = between(y, {variety});
  const wp msb = ssb / 3, msv = ssv / 3, mse = (total_ss(y) - ssb - ssv) / 9;

  // The status is 0 or below: the notice of the one singular variety
  // equation (mu takes its place) is no failure.
  WaldRun run("rcb/job.json");
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  for (const char* t : {"TABLE_VARCOMP", "TABLE_SLN", "TABLE_YHT", "TABLE_WALD"}) EXPECT_TRUE(run.has(t)) << t;

  const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
  const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA");
  ASSERT_EQ(sigma.size(), 2u) << run.json("TABLE_VARCOMP");
  const std::size_t b = row_of(labels, "block");
  expect_rel(sigma[b], (msb - mse) / 4, 1e-6, "block component");
  expect_rel(sigma[1 - b], mse, 1e-6, "residual component");

  std::map<std::string, WaldRow> wald = wald_rows(run);
  ASSERT_TRUE(wald.count("variety")) << run.json("TABLE_WALD");
  EXPECT_EQ(wald["variety"].df, 3);
  expect_rel(wald["variety"].f, msv / mse, 1e-6, "F of variety");
  expect_rel(wald["variety"].dendf, 9.0, 1e-6, "denominator df of variety");
}

TEST(ExampleWald, SplitPlotTestsEachTreatmentAgainstItsStratum) {
  const ExampleData d = example("split_plot/split_plot.txt");
  const std::vector<wp> y = d.reals("yield");
  const std::vector<i8> block = d.codes("block"), variety = d.codes("variety"), nitrogen = d.codes("nitrogen");
  ASSERT_EQ(y.size(), 48u);
  // Strata: blocks, whole plots (variety 2 df, error 6), subplots (nitrogen
  // 3, interaction 6, error 27).
  const wp ssb = between(y, {block}), ssv = between(y, {variety}), ssbv = between(y, {block, variety});
  const wp ssn = between(y, {nitrogen}), ssvn = between(y, {variety, nitrogen}) - ssv - ssn;
  const wp sswp = ssbv - ssb - ssv, sse = total_ss(y) - ssbv - ssn - ssvn;
  const wp msv = ssv / 2, mswp = sswp / 6, msn = ssn / 3, msvn = ssvn / 6, mse = sse / 27;

  WaldRun run("split_plot/job.json");
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  std::map<std::string, WaldRow> wald = wald_rows(run);
  struct Term {
    const char* name;
    std::int32_t df;
    wp f, dendf;
  };
  for (const Term& t : {Term{"variety", 2, msv / mswp, 6}, Term{"nitrogen", 3, msn / mse, 27},
                        Term{"variety:nitrogen", 6, msvn / mse, 27}}) {
    SCOPED_TRACE(t.name);
    ASSERT_TRUE(wald.count(t.name)) << run.json("TABLE_WALD");
    EXPECT_EQ(wald[t.name].df, t.df);
    expect_rel(wald[t.name].f, t.f, 1e-6, "F");
    expect_rel(wald[t.name].dendf, t.dendf, 1e-5, "denominator df");
  }
}

// The conditional tests (fcon): each treatment term of the balanced split
// plot is orthogonal to the others, so its conditional F is its incremental
// F, the ANOVA ratio against its stratum, on the same denominator df.  The
// marginality letters: the main effects are tested first (A), the
// interaction that contains them after (B); the mean carries none.
TEST(ExampleWald, SplitPlotConditionalTestsEqualTheAnovaRatios) {
  const ExampleData d = example("split_plot/split_plot.txt");
  const std::vector<wp> y = d.reals("yield");
  const std::vector<i8> block = d.codes("block"), variety = d.codes("variety"), nitrogen = d.codes("nitrogen");
  const wp ssb = between(y, {block}), ssv = between(y, {variety}), ssbv = between(y, {block, variety});
  const wp ssn = between(y, {nitrogen}), ssvn = between(y, {variety, nitrogen}) - ssv - ssn;
  const wp sswp = ssbv - ssb - ssv, sse = total_ss(y) - ssbv - ssn - ssvn;
  const wp msv = ssv / 2, mswp = sswp / 6, msn = ssn / 3, msvn = ssvn / 6, mse = sse / 27;

  WaldRun run("split_plot/job.json", "\"fcon\": true");
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  ASSERT_FALSE(run.json("OPTIONAL:TABLE_WALD:FCON").empty()) << run.json("TABLE_WALD");
  const std::vector<std::string> labels = run.texts("TABLE_WALD:LABEL"), flags = run.texts("TABLE_WALD:FLG");
  const std::vector<wp> finc = run.reals("TABLE_WALD:FINC"), fcon = run.reals("TABLE_WALD:FCON"),
                        dendf = run.reals("TABLE_WALD:DENDF"), pcon = run.reals("TABLE_WALD:PCON");
  ASSERT_EQ(labels.size(), 4u) << run.json("TABLE_WALD");
  ASSERT_EQ(flags.size(), 4u);
  ASSERT_EQ(fcon.size(), 4u);
  struct Term {
    const char* name;
    wp f, dendf;
    const char* letter;
  };
  for (const Term& t : {Term{"variety", msv / mswp, 6, "A"}, Term{"nitrogen", msn / mse, 27, "A"},
                        Term{"variety:nitrogen", msvn / mse, 27, "B"}}) {
    SCOPED_TRACE(t.name);
    const std::size_t k = row_of(labels, t.name);
    expect_rel(fcon[k], t.f, 1e-6, "conditional F");
    expect_rel(finc[k], t.f, 1e-6, "incremental F");
    expect_rel(dendf[k], t.dendf, 1e-5, "denominator df of the conditional test");
    EXPECT_EQ(flags[k], t.letter);
    EXPECT_GT(pcon[k], 0.0);
    EXPECT_LT(pcon[k], 1.0);
  }
  EXPECT_EQ(flags[row_of(labels, "mu")], ".");
}

// Wald statistics written densely at given variance parameters: the
// gammas of the random terms and sigma2, V = sigma2 (I + sum_k gamma_k Z_k Z_k').
class DenseWald : public DenseKenwardRoger {
 public:
  DenseWald(const std::vector<wp>& y, const Mat& X, const std::vector<Mat>& Z, const std::vector<wp>& gammas, wp s2)
      : DenseKenwardRoger(y, X, scaled(h(X.r, Z, gammas), s2), derivatives(X.r, Z, gammas, s2)) {}

 private:
  static Mat h(i8 n, const std::vector<Mat>& Z, const std::vector<wp>& gammas) {
    Mat H = identity(n);
    for (std::size_t k = 0; k < Z.size(); ++k) {
      const Mat zz = mul(Z[k], transpose(Z[k]));
      for (std::size_t e = 0; e < H.v.size(); ++e) H.v[e] += gammas[k] * zz.v[e];
    }
    return H;
  }
  // dV / d gamma_k, then dV / d sigma2.
  static std::vector<Mat> derivatives(i8 n, const std::vector<Mat>& Z, const std::vector<wp>& gammas, wp s2) {
    std::vector<Mat> d;
    for (const Mat& z : Z) d.push_back(scaled(mul(z, transpose(z)), s2));
    d.push_back(h(n, Z, gammas));
    return d;
  }
};

// The same design made unbalanced (three yields missing, every treatment
// cell still present): the conditional F of a main effect is its test
// adjusted for the other main effect but not for their interaction, and it
// now differs from the incremental F.  Expected values: Wald statistics of
// generalised least squares at the V of the fit's last pass (whose solutions
// and inverse the tests read; a dense REML fit of the same model checks that
// the pass is at the optimum), times the Kenward-Roger scale factor Lambda of
// each test, which the table's F statistics carry: in this design Lambda is
// 1 for variety but 1 - 1.5e-6 for nitrogen and 1 - 2.1e-5 for
// variety:nitrogen.  The denominator df are those of the same dense
// Kenward-Roger computation.
TEST(ExampleWald, UnbalancedSplitPlotConditionalTestsFollowMarginality) {
  const ExampleData d = example("split_plot/split_plot.txt");
  const std::vector<wp> all = d.reals("yield");
  const std::vector<i8> all_block = d.codes("block"), all_plot = d.codes("plot"), all_variety = d.codes("variety"),
                        all_nitrogen = d.codes("nitrogen");
  ASSERT_EQ(all.size(), 48u);
  const std::vector<std::size_t> missing{4, 21, 34};  // records 5, 22 and 35
  std::stringstream data;
  {
    std::ifstream in(std::string(MIVERN_SOURCE_DIR) + "/examples/split_plot/split_plot.txt");
    std::string line;
    std::getline(in, line);
    data << line << "\n";
    for (std::size_t i = 0; std::getline(in, line); ++i) {
      if (std::find(missing.begin(), missing.end(), i) != missing.end()) line = line.substr(0, line.rfind(' ')) + " NA";
      data << line << "\n";
    }
  }
  std::vector<wp> y;
  std::vector<i8> block, plot, variety, nitrogen;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (std::find(missing.begin(), missing.end(), i) != missing.end()) continue;
    y.push_back(all[i]);
    block.push_back(all_block[i]);
    plot.push_back(all_plot[i]);
    variety.push_back(all_variety[i]);
    nitrogen.push_back(all_nitrogen[i]);
  }
  const i8 n = static_cast<i8>(y.size());
  const Mat mu = ones(n), V = indicator(variety, 3, true), N = indicator(nitrogen, 4, true), VN = interaction(V, N);
  const Mat X = join(join(join(mu, V), N), VN);
  const std::vector<Mat> Z{indicator(block, 4), indicator(plot, 12)};
  const RemlFit ref = dense_reml({y, X, {1, 2, 3, 6}, Z}, {1.0, 1.0, 1.0});
  ASSERT_TRUE(ref.converged);

  std::ifstream in(std::string(MIVERN_SOURCE_DIR) + "/examples/split_plot/job.json");
  std::stringstream text;
  text << in.rdbuf();
  std::string job = text.str();
  job.replace(job.find("split_plot.txt"), std::strlen("split_plot.txt"),
              "unbalanced.txt");
  job.insert(job.find("\"options\": {") + 12, "\"fcon\": true, ");
  WaldRun run(job, "unbalanced.txt", data.str());
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");

  // The last pass's components, at the REML estimates.
  ASSERT_FALSE(last_trace.empty());
  const wp s2 = trace_number(last_trace, "sigma2");
  const std::vector<wp> gammas = trace_array(last_trace, "gammas");
  ASSERT_EQ(gammas.size(), 2u) << last_trace;
  expect_rel(gammas[0] * s2, ref.theta[0], 1e-5, "block component of the last pass");
  expect_rel(gammas[1] * s2, ref.theta[1], 1e-5, "plot component of the last pass");
  expect_rel(s2, ref.theta[2], 1e-5, "sigma2 of the last pass");
  const DenseWald at(y, X, Z, gammas, s2);
  const Mat mv = join(mu, V), mn = join(mu, N), mvn = join(mv, N), mnv = join(mn, V);
  const wp main = at.reduction(mvn);
  const auto [lambda_v, dendf_v] = at.kenward_roger(mnv, 2);   // variety | mu, nitrogen
  const auto [lambda_n, dendf_n] = at.kenward_roger(mvn, 3);   // nitrogen | mu, variety
  const auto [lambda_vn, dendf_vn] = at.kenward_roger(X, 6);   // variety:nitrogen | the rest
  const wp fcon_v = lambda_v * (main - at.reduction(mn)) / 2, fcon_n = lambda_n * (main - at.reduction(mv)) / 3,
           fcon_vn = lambda_vn * (at.reduction(X) - main) / 6,
           finc_v = lambda_v * (at.reduction(mv) - at.reduction(mu)) / 2;
  ASSERT_GT(std::abs(fcon_v - finc_v), 1e-3 * finc_v) << "the design should tell the two tests apart";
  ASSERT_GT(1.0 - lambda_vn, 1e-5) << "Lambda should differ from 1 for the interaction";
  const std::vector<std::string> labels = run.texts("TABLE_WALD:LABEL"), flags = run.texts("TABLE_WALD:FLG");
  const std::vector<wp> finc = run.reals("TABLE_WALD:FINC"), fcon = run.reals("TABLE_WALD:FCON");
  ASSERT_EQ(labels.size(), 4u) << run.json("TABLE_WALD");
  ASSERT_EQ(fcon.size(), 4u);
  const std::vector<wp> dendf = run.reals("TABLE_WALD:DENDF");
  ASSERT_EQ(dendf.size(), 4u);
  struct Term {
    const char* name;
    wp fcon, finc, dendf;
  };
  // The table's Lambda and DenDF of a term are those of its conditional
  // test (the conditional pass of the DenDF replaces the incremental one).
  for (const Term& t : {Term{"variety", fcon_v, finc_v, dendf_v}, Term{"nitrogen", fcon_n, fcon_n, dendf_n},
                        Term{"variety:nitrogen", fcon_vn, fcon_vn, dendf_vn}}) {
    SCOPED_TRACE(t.name);
    const std::size_t k = row_of(labels, t.name);
    expect_rel(fcon[k], t.fcon, 1e-9, "conditional F");
    expect_rel(finc[k], t.finc, 1e-9, "incremental F");
    expect_rel(dendf[k], t.dendf, 1e-8, "denominator df");
  }
  expect_rel(fcon[row_of(labels, "nitrogen")], finc[row_of(labels, "nitrogen")], 1e-9, "nitrogen: fitted after variety");
  EXPECT_EQ(flags[row_of(labels, "variety")], "A");
  EXPECT_EQ(flags[row_of(labels, "nitrogen")], "A");
  EXPECT_EQ(flags[row_of(labels, "variety:nitrogen")], "B");

  // Numerical DenDF: the passes at perturbed components leave the fit as it
  // was (components, solutions and their errors alike, against the run that
  // forms no DenDF and so, like this one, needs no final pass after its
  // extra one); Lambda and DenDF now come from differences, close to the
  // algebraic ones.
  std::string plain_job = job;
  plain_job.insert(plain_job.find("\"options\": {") + 12, "\"ddf\": -1, ");
  WaldRun plain(plain_job, "unbalanced.txt", data.str());
  ASSERT_LE(plain.status, 0) << plain.json("ERROR_INFORMATION");
  job.insert(job.find("\"options\": {") + 12, "\"ddf\": 1, ");
  WaldRun numerical(job, "unbalanced.txt", data.str());
  ASSERT_LE(numerical.status, 0) << numerical.json("ERROR_INFORMATION");
  for (const char* id : {"TABLE_VARCOMP:SIGMA", "TABLE_SLN:EFFECT", "TABLE_SLN:SE"}) {
    const std::vector<wp> want = plain.reals(id), got = numerical.reals(id);
    ASSERT_EQ(got.size(), want.size()) << id;
    for (std::size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-10 * (1.0 + std::abs(want[k]))) << id;
  }
  const std::vector<wp> fcon1 = numerical.reals("TABLE_WALD:FCON"), dendf1 = numerical.reals("TABLE_WALD:DENDF");
  ASSERT_EQ(fcon1.size(), 4u);
  ASSERT_EQ(dendf1.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    expect_rel(fcon1[k], fcon[k], 1e-6, "conditional F, numerical DenDF: " + labels[k]);
    expect_rel(dendf1[k], dendf[k], 1e-4, "numerical DenDF: " + labels[k]);
  }
}

// A model whose only fixed term is the mean still tests it: its
// incremental F is (estimate / SE)^2 of the generalised least squares mean at
// the REML components, and no row of zeros stands in for it.  With a single
// fixed term no denominator df are formed, so the table has none.
TEST(ExampleWald, ALoneMeanIsTestedByItsWaldStatistic) {
  struct Case {
    const char* name;
    const char* data;
    const char* factor;
    i8 levels;
    const char* job;
  };
  const Case cases[] = {
      {"one-way batches", "dyestuff/dyestuff.txt", "batch", 6, R"({
  "data_file": {"name": "examples/dyestuff/dyestuff.txt", "skip": 1},
  "dataset": {"variables": [{"name": "batch", "field_type": "vt_string_factor"}, {"name": "yield"}]},
  "options": {"extra": 2},
  "model": {"response": "yield", "fixed": "mu", "random": "batch"}
})"},
      {"blocks, treatments left out", "rcb/rcb.txt", "block", 4, R"({
  "data_file": {"name": "examples/rcb/rcb.txt", "skip": 1},
  "dataset": {"variables": [
    {"name": "block", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 4},
    {"name": "variety", "field_type": "vt_string_factor"}, {"name": "yield"}]},
  "options": {"extra": 2},
  "model": {"response": "yield", "fixed": "mu", "random": "block"}
})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExampleData d = example(c.data);
    const std::vector<wp> y = d.reals("yield");
    const i8 n = static_cast<i8>(y.size());
    const RemlFit ref = dense_reml({y, ones(n), {1}, {indicator(d.codes(c.factor), c.levels)}}, {1.0, 1.0});
    ASSERT_TRUE(ref.converged);

    WaldRun run(c.job, "unused.txt", "");
    ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
    std::map<std::string, WaldRow> wald = wald_rows(run);
    ASSERT_TRUE(wald.count("mu")) << run.json("TABLE_WALD");
    EXPECT_EQ(wald["mu"].df, 1);
    const wp z = ref.beta[0] / ref.beta_se[0];
    expect_rel(wald["mu"].f, z * z, 1e-6, "F of the mean");
    EXPECT_TRUE(run.json("OPTIONAL:TABLE_WALD:DENDF").empty()) << run.json("TABLE_WALD");
  }
}

// The ddf option: with none asked (-1) the table still holds the incremental
// F statistics, and with the algebraic method asked (2) they are those of
// the default choice.
TEST(ExampleWald, TheDdfOptionReachesTheWaldTests) {
  const auto [msv, mse] = rcb_mean_squares();
  for (const char* ddf : {"-1", "2"}) {
    SCOPED_TRACE(ddf);
    WaldRun run("rcb/job.json", std::string("\"ddf\": ") + ddf);
    ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
    std::map<std::string, WaldRow> wald = wald_rows(run);
    ASSERT_TRUE(wald.count("variety")) << run.json("TABLE_WALD");
    expect_rel(wald["variety"].f, msv / mse, 1e-6, "F of variety");
    if (std::string(ddf) == "2") {
      expect_rel(wald["variety"].dendf, 9.0, 1e-6, "denominator df");
    } else {
      EXPECT_FALSE(wald["variety"].dendf > 0.0) << "no denominator df asked";
    }
  }
}

// The Kenward adjustment asked for with numerical denominator df (kadj 1,
// ddf 1, a test-mode option) runs on the algebraic derivatives, which this
// model allows, and says so: in balanced randomised blocks the adjusted F of
// variety is the exact ANOVA ratio on 9 df.  (It stopped the job with an
// internal error and no results.)
TEST(ExampleWald, KenwardAdjustmentWithNumericalDdfAskedFor) {
  const auto [msv, mse] = rcb_mean_squares();

  WaldRun run("rcb/job.json", R"("kadj": 1, "testmode": true, "ddf": 1)");
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  EXPECT_NE(run.json("ERROR_INFORMATION").find("Kenward adjusted F-values need algebraic derivatives"),
            std::string::npos)
      << run.json("ERROR_INFORMATION");
  EXPECT_TRUE(run.has("TABLE_VARCOMP"));
  std::map<std::string, WaldRow> wald = wald_rows(run);
  ASSERT_TRUE(wald.count("variety")) << run.json("TABLE_WALD");
  expect_rel(wald["variety"].f, msv / mse, 1e-6, "adjusted F of variety");
  expect_rel(wald["variety"].dendf, 9.0, 1e-6, "denominator df of variety");
}

// Numerical denominator df (ddf 1): a pass of the fit per variance
// parameter at the parameter times 1.0001, one at the fit, then difference
// quotients.  In the balanced design the variety contrasts lie wholly in
// the within-block stratum, so the denominator df are the 9 residual df of
// the ANOVA; the forward differences with relative step 1e-4 carry a
// truncation error of the order of the step in each derivative, and the
// df formula is a ratio of products of two of them, so 1e-3 (ten steps)
// bounds it while still telling 9 from the fallback nu - np = 12 - 2 = 10 or
// a missing value.  The F statistic is not a derivative and stays exact, and
// the passes leave the fit as it was: its components and solutions
// equal those of the run that asks for no denominator df.
TEST(ExampleWald, NumericalDenominatorDfOfRandomisedBlocks) {
  const auto [msv, mse] = rcb_mean_squares();

  WaldRun plain("rcb/job.json", "\"ddf\": -1");
  ASSERT_LE(plain.status, 0) << plain.json("ERROR_INFORMATION");
  WaldRun run("rcb/job.json", "\"ddf\": 1");
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  std::map<std::string, WaldRow> wald = wald_rows(run);
  ASSERT_TRUE(wald.count("variety")) << run.json("TABLE_WALD");
  EXPECT_EQ(wald["variety"].df, 3);
  expect_rel(wald["variety"].f, msv / mse, 1e-6, "F of variety");
  EXPECT_NEAR(wald["variety"].dendf, 9.0, 1e-3) << run.json("TABLE_WALD");

  for (const char* id : {"TABLE_VARCOMP:SIGMA", "TABLE_SLN:EFFECT", "TABLE_SLN:SE"}) {
    SCOPED_TRACE(id);
    const std::vector<wp> want = plain.reals(id), got = run.reals(id);
    ASSERT_EQ(got.size(), want.size());
    ASSERT_FALSE(want.empty());
    for (std::size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-10 * (1.0 + std::abs(want[k])));
  }
}

// The numerical method is also the default choice for a model of 1000 to
// 9999 equations with fixed terms and few components: randomised blocks
// with 1000 blocks of two treatments (1004 equations, the response
// included).  The run must reach the Wald table, with the treatment tested
// on the (1000 - 1)(2 - 1) = 999 residual df of the ANOVA; 1e-3 relative for
// the same reason as above.
TEST(ExampleWald, ManyBlocksChooseNumericalDenominatorDf) {
  const int blocks = 1000;
  std::vector<wp> y;
  std::vector<i8> block, trt;
  std::ostringstream data;
  data << "block trt y\n";
  std::uint64_t state = 12345;
  auto uniform = [&state]() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<wp>(state >> 11) / 9007199254740992.0;
  };
  for (int b = 1; b <= blocks; ++b) {
    const wp effect = 4.0 * (uniform() - 0.5);
    for (int t = 1; t <= 2; ++t) {
      const wp v = 10.0 + 0.3 * t + effect + (uniform() + uniform() + uniform() - 1.5);
      data << b << ' ' << t << ' ' << std::setprecision(17) << v << '\n';
      y.push_back(v);
      block.push_back(b);
      trt.push_back(t);
    }
  }
  const wp ssb = between(y, {block}), sst = between(y, {trt});
  const wp mst = sst, mse = (total_ss(y) - ssb - sst) / (blocks - 1);
  ASSERT_GT(ssb / (blocks - 1), mse) << "the block component is positive";

  const std::string job = R"({
  "data_file": {"name": "many_blocks.txt", "skip": 1},
  "dataset": {
    "variables": [
      {"name": "block", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 1000},
      {"name": "trt", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 2},
      {"name": "y"}
    ]
  },
  "options": {"extra": 2},
  "model": {"response": "y", "fixed": "trt", "random": "block"}
})";
  WaldRun run(job, "many_blocks.txt", data.str());
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  std::map<std::string, WaldRow> wald = wald_rows(run);
  ASSERT_TRUE(wald.count("trt")) << run.json("TABLE_WALD");
  EXPECT_EQ(wald["trt"].df, 1);
  expect_rel(wald["trt"].f, mst / mse, 1e-6, "F of trt");
  expect_rel(wald["trt"].dendf, blocks - 1.0, 1e-3, "denominator df of trt");
}

}  // namespace
}  // namespace miv::testref
