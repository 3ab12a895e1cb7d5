// The jobs of examples/ fitted end to end through the exported calls, their
// variance components with standard errors, the mean and the log-likelihood
// checked against the dense REML fit of the same model (and, for the
// balanced one-way data, against the published closed-form ANOVA estimates).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../../support/dense_mme.hpp"
#include "../../support/dense_reml.hpp"
#include "../../support/example_data.hpp"
#include "../../support/example_run.hpp"
#include "host_support.hpp"
#include "mivern_api.h"
#include "../../support/example_job.hpp"

namespace miv::testref {
namespace {

namespace fs = std::filesystem;

int traces = 0;
std::string last_trace;
void monitor(std::int32_t* code, const char* text, std::int32_t) {
  *code = 0;
  const std::string t(text);
  if (t.find("\"trace\"") != std::string::npos) {
    ++traces;
    last_trace = t;
  }
}

// One job of examples/ (or one given as text), with the fit's trace kept by
// the monitor.
class JobRun : public ExampleRun {
 public:
  // The job file under examples/; with `description`, `data` (column by
  // column, `rows` observations) is handed in as a user matrix.
  explicit JobRun(const std::string& job, const std::string& description = "", const std::vector<double>& data = {},
                  std::int32_t rows = 0)
      : ExampleRun("example_fit_") {
    const std::string s = example_job_from_top(job);
    start(s);
    if (!description.empty())
      cmiv_input_real_2d(&st_, &h_, description.c_str(), static_cast<std::int32_t>(description.size()), data.data(),
                         rows, static_cast<std::int32_t>(data.size()) / rows);
    process();
  }

  // A job given as text, with the files it reads written beside it first
  // (name, content).
  struct AsText {};
  JobRun(AsText, const std::string& job, const std::vector<std::pair<std::string, std::string>>& files)
      : ExampleRun("example_fit_") {
    for (const auto& [name, content] : files) std::ofstream(name) << content;
    start(job);
    process();
  }

  // A job under examples/ with a host section, handed in as the mivern host
  // hands it: without that section, each CSV file it names (beside the job)
  // as a user matrix with its generated description.
  struct AsHost {};
  JobRun(AsHost, const std::string& job) : ExampleRun("example_fit_") {
    const fs::path path = fs::path("examples") / job;
    std::string s = read(path.string()), error;
    mivern_host::HostRequest request;
    EXPECT_TRUE(mivern_host::take_host_request(s, request, error)) << error;
    start(s);
    // The library holds the matrices by reference: they live as long as the run.
    matrices_.resize(request.data.size());
    for (std::size_t k = 0; k < request.data.size(); ++k) {
      const mivern_host::HostRequest::Data& d = request.data[k];
      mivern_host::CsvData& csv = matrices_[k];
      std::string description;
      EXPECT_TRUE(mivern_host::read_csv(read((path.parent_path() / d.file).string()), csv, error)) << error;
      EXPECT_TRUE(mivern_host::dataset_description(d.name, csv, d.variables, description, error)) << error;
      cmiv_input_real_2d(&st_, &h_, description.c_str(), static_cast<std::int32_t>(description.size()),
                         csv.values.data(), static_cast<std::int32_t>(csv.observations),
                         static_cast<std::int32_t>(csv.names.size()));
    }
    process();
  }
  ~JobRun() override { close(); }

 private:
  void start(const std::string& job) {
    traces = 0;
    cmiv_initialise(&st_, &h_, "MIV", 3);
    cmiv_register_function(&st_, &h_, monitor, "MONITOR_FUNCTION", 16);
    cmiv_input_info(&st_, &h_, job.c_str(), static_cast<std::int32_t>(job.size()));
  }
  void process() {
    status = -77;
    cmiv_process(&status, &h_, "", 0);
  }

  std::vector<mivern_host::CsvData> matrices_;
  std::int32_t st_ = -77;
};

// The variance components of the fit against the reference, in the order
// of `terms` (the residual last, under its own label).
void expect_components(JobRun& run, const std::vector<std::string>& terms, const RemlFit& ref, wp tol) {
  const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
  const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA"), se = run.reals("TABLE_VARCOMP:SE");
  ASSERT_EQ(labels.size(), terms.size()) << run.json("TABLE_VARCOMP");
  for (std::size_t k = 0; k < terms.size(); ++k) {
    const std::size_t r = row_of(labels, terms[k]);
    expect_rel(sigma[r], ref.theta[k], tol, terms[k]);
    expect_rel(se[r], ref.theta_se[k], 1e3 * tol, terms[k] + " s.e.");
  }
}

// The components at which the last pass solved the mixed-model equations,
// read from its trace: the last `random` ratios times sigma2, then sigma2.
// (TABLE_VARCOMP holds them after the update that follows the pass.)
std::vector<wp> pass_components(std::size_t random) {
  const auto number_after = [](const std::string& key, std::size_t from) {
    const std::size_t at = last_trace.find(key, from);
    return at == std::string::npos ? std::nan("") : std::strtod(last_trace.c_str() + at + key.size(), nullptr);
  };
  const wp sigma2 = number_after("\"sigma2\":", 0);
  std::vector<wp> gammas;
  const std::size_t open = last_trace.find('[', last_trace.find("\"gammas\""));
  const std::size_t close = last_trace.find(']', open);
  for (std::size_t p = open; p != std::string::npos && p < close; p = last_trace.find(',', p + 1))
    gammas.push_back(std::strtod(last_trace.c_str() + p + 1, nullptr));
  std::vector<wp> out;
  for (std::size_t k = gammas.size() - std::min(random, gammas.size()); k < gammas.size(); ++k)
    out.push_back(gammas[k] * sigma2);
  out.push_back(sigma2);
  return out;
}

// The effects of one factor in TABLE_SLN, labelled factor_level (the
// factor alone for an empty level, as for mu).
std::vector<wp> effects(JobRun& run, const std::string& factor, const std::vector<std::string>& levels,
                        const std::string& column = "EFFECT") {
  const std::vector<std::string> labels = run.texts("TABLE_SLN:LABEL");
  const std::vector<wp> v = run.reals("TABLE_SLN:" + column);
  std::vector<wp> out;
  for (const std::string& l : levels) out.push_back(v[row_of(labels, l.empty() ? factor : factor + "_" + l)]);
  return out;
}

TEST(ExampleFits, DyestuffGivesThePublishedEstimates) {
  const ExampleData d = read_example_data(std::string(MIVERN_SOURCE_DIR) + "/examples/dyestuff/dyestuff.txt");
  const RemlModel m{d.reals("yield"), ones(30), {1}, {indicator(d.codes("batch"), 6)}};
  const RemlFit ref = dense_reml(m, {1000.0, 1000.0});
  ASSERT_TRUE(ref.converged);

  JobRun run("dyestuff/job.json");
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  EXPECT_GT(traces, 0);

  const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
  const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA");
  ASSERT_EQ(sigma.size(), 2u);
  expect_rel(sigma[row_of(labels, "batch")], 1764.05, 1e-5, "batch");
  expect_rel(sigma[1 - row_of(labels, "batch")], 2451.25, 1e-5, "residual");
  expect_components(run, {"batch", labels[1 - row_of(labels, "batch")]}, ref, 1e-5);

  const std::vector<wp> mu = effects(run, "mu", {""}), mu_se = effects(run, "mu", {""}, "SE");
  expect_rel(mu[0], 1527.5, 1e-5, "mean");
  expect_rel(mu_se[0], std::sqrt(11271.5 / 30), 1e-5, "s.e. of the mean");
  EXPECT_NEAR(run.real_scalar("SCALAR_LOGLIK"), ref.loglik, 1e-6 * std::abs(ref.loglik));
}

TEST(ExampleFits, CrossedRandomModelAgreesWithTheDenseFit) {
  const ExampleData d = read_example_data(std::string(MIVERN_SOURCE_DIR) + "/examples/assay/assay.csv");
  const std::vector<i8> an = d.codes("analyst"), sa = d.codes("sample");
  std::vector<i8> cell;
  for (std::size_t i = 0; i < an.size(); ++i) cell.push_back((an[i] - 1) * 5 + sa[i]);
  const RemlModel m{d.reals("content"), ones(40), {1}, {indicator(an, 4), indicator(sa, 5), indicator(cell, 20)}};
  const RemlFit ref = dense_reml(m, {1.0, 1.0, 1.0, 1.0});
  ASSERT_TRUE(ref.converged);

  JobRun run("assay/job.json");
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
  ASSERT_EQ(labels.size(), 4u) << run.json("TABLE_VARCOMP");
  expect_components(run, {"analyst", "sample", "analyst:sample", labels[3]}, ref, 1e-5);
  expect_rel(effects(run, "mu", {""})[0], ref.beta[0], 1e-7, "mean");
  expect_rel(effects(run, "mu", {""}, "SE")[0], ref.beta_se[0], 1e-5, "s.e. of the mean");
  EXPECT_NEAR(run.real_scalar("SCALAR_LOGLIK"), ref.loglik, 1e-6 * std::abs(ref.loglik));
}

// The variety trial as the host runs it: 16 records, the response of one
// missing.  That record keeps no design row, so the fit is the REML fit of
// the other 15: the block component, SIGMA2 and the log-likelihood agree with
// the dense fit of those 15, whose LogL -0.5 (ln|V| + ln|X'V^-1 X| + r'V^-1 r)
// is the engine's -0.5 (d ln s2 + L + d) once V = s2 H is taken apart (d = n
// - rank X; L = ln|H| + ln|X'H^-1 X|; r'H^-1 r = d s2 at the estimate).  The
// fitted values of those 15 are x'b + z'u of the dense fit.
TEST(ExampleFits, VarietyTrialFitsTheRecordsWithAResponse) {
  const ExampleData d = read_example_data(std::string(MIVERN_SOURCE_DIR) + "/examples/variety_trial/trial.csv");
  const std::vector<wp> all = d.reals("yield");
  const std::vector<std::string>& blocks = d.columns.at("block");
  const std::vector<std::string>& varieties = d.columns.at("variety");
  ASSERT_EQ(all.size(), 16u);
  std::vector<wp> y;
  std::vector<i8> block, variety;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (std::isnan(all[i])) continue;
    y.push_back(all[i]);
    block.push_back(std::stoll(blocks[i]));
    variety.push_back(std::stoll(varieties[i]));
  }
  ASSERT_EQ(y.size(), 15u);
  const Mat X = join(ones(15), indicator(variety, 4, true)), Z = indicator(block, 4);
  const RemlFit ref = dense_reml({y, X, {1, 3}, {Z}}, {0.1, 0.1});
  ASSERT_TRUE(ref.converged);

  JobRun run(JobRun::AsHost{}, "variety_trial/job.json");
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
  const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA");
  ASSERT_EQ(labels.size(), 2u) << run.json("TABLE_VARCOMP");
  expect_rel(sigma[row_of(labels, "block")], ref.theta[0], 1e-6, "block");
  expect_rel(run.real_scalar("SCALAR_SIGMA2"), ref.theta[1], 1e-6, "SIGMA2");
  expect_rel(run.real_scalar("SCALAR_LOGLIK"), ref.loglik, 1e-6, "LogL");

  // The fitted values list all 16 records; the one without a response is
  // marked missing.
  const std::vector<wp> yhat = run.reals("TABLE_YHT:YHAT"), resid = run.reals("TABLE_YHT:RESID");
  ASSERT_EQ(yhat.size(), 16u) << run.json("TABLE_YHT");
  ASSERT_EQ(resid.size(), 16u);
  for (std::size_t r = 0, i = 0; r < 16; ++r) {
    if (std::isnan(all[r])) {
      EXPECT_EQ(yhat[r], -1e-37) << "record " << r + 1;
      EXPECT_EQ(resid[r], -1e-37) << "record " << r + 1;
      continue;
    }
    wp fitted = ref.beta[0] + ref.blup[0][static_cast<std::size_t>(block[i] - 1)];
    if (variety[i] > 1) fitted += ref.beta[static_cast<std::size_t>(variety[i] - 1)];
    EXPECT_NEAR(yhat[r], fitted, 1e-6 * std::abs(fitted)) << "record " << r + 1;
    EXPECT_NEAR(resid[r], y[i] - fitted, 1e-6 * std::abs(fitted)) << "record " << r + 1;
    ++i;
  }
}

// TABLE_SLN rows named `labels` against the reference effects and standard
// errors, both to `tol` relative.
void expect_solutions(JobRun& run, const std::vector<std::string>& labels, const std::vector<wp>& effect,
                      const std::vector<wp>& se, wp tol) {
  const std::vector<std::string> rows = run.texts("TABLE_SLN:LABEL");
  const std::vector<wp> e = run.reals("TABLE_SLN:EFFECT"), s = run.reals("TABLE_SLN:SE");
  for (std::size_t k = 0; k < labels.size(); ++k) {
    const std::size_t r = row_of(rows, labels[k]);
    expect_rel(e[r], effect[k], tol, labels[k]);
    expect_rel(s[r], se[k], tol, labels[k] + " s.e.");
  }
}

// Balanced one-way data: with k = sb / (sb + s2 / n) the BLUP of batch i is
// k (mean_i - mean) and its prediction-error variance sb (1 - k + k / a), a
// batches of n records.  Every equation gets a row, in equation order.
TEST(ExampleFits, DyestuffListsTheBatchBlupsWithTheirPredictionErrors) {
  const ExampleData d = read_example_data(std::string(MIVERN_SOURCE_DIR) + "/examples/dyestuff/dyestuff.txt");
  std::vector<std::string> batches;
  const std::vector<i8> batch = d.codes("batch", &batches);
  const std::vector<wp> y = d.reals("yield");
  const wp a = 6.0, n = 5.0;
  std::vector<wp> mean(6, 0.0);
  wp grand = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    mean[static_cast<std::size_t>(batch[i] - 1)] += y[i] / n;
    grand += y[i] / (a * n);
  }

  JobRun run("dyestuff/job.json");
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  std::vector<std::string> expected{"mu"};
  for (const std::string& b : batches) expected.push_back("batch_" + b);
  ASSERT_EQ(run.texts("TABLE_SLN:LABEL"), expected);

  const std::vector<wp> c = pass_components(1);
  const wp sb = c[0], s2 = c[1];
  expect_rel(sb, 1764.05, 1e-5, "batch");
  const wp k = sb / (sb + s2 / n);
  std::vector<wp> u, se;
  for (std::size_t i = 0; i < 6; ++i) {
    u.push_back(k * (mean[i] - grand));
    se.push_back(std::sqrt(sb * (1.0 - k + k / a)));
  }
  expect_solutions(run, std::vector<std::string>(expected.begin() + 1, expected.end()), u, se, 1e-6);
  expect_solutions(run, {"mu"}, {grand}, {std::sqrt((sb + s2 / n) / a)}, 1e-6);
}

// Crossed random terms: every effect of every term against the dense
// mixed-model equations at the fitted components.
TEST(ExampleFits, CrossedModelSolutionsAgreeWithTheDenseEquations) {
  const ExampleData d = read_example_data(std::string(MIVERN_SOURCE_DIR) + "/examples/assay/assay.csv");
  std::vector<std::string> analysts;
  const std::vector<i8> an = d.codes("analyst", &analysts), sa = d.codes("sample");
  std::vector<i8> cell;
  for (std::size_t i = 0; i < an.size(); ++i) cell.push_back((an[i] - 1) * 5 + sa[i]);

  JobRun run("assay/job.json");
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  // The ratios of the trace follow the terms: analyst, sample, their cells.
  const std::vector<wp> c = pass_components(3);
  const MmeSolution ref = dense_mme(d.reals("content"), ones(40),
                                    {indicator(an, 4), indicator(sa, 5), indicator(cell, 20)}, {c[0], c[1], c[2]}, c[3]);
  ASSERT_EQ(ref.effect.size(), 30u);

  // mu, the analysts, the samples, then the cells analyst by analyst.
  std::vector<std::string> labels{"mu"};
  for (const std::string& l : analysts) labels.push_back("analyst_" + l);
  for (int s = 1; s <= 5; ++s) labels.push_back("sample_" + std::to_string(s));
  for (const std::string& l : analysts)
    for (int s = 1; s <= 5; ++s) labels.push_back("analyst:sample_" + l + ".00" + std::to_string(s));
  EXPECT_EQ(run.texts("TABLE_SLN:LABEL"), labels);
  expect_solutions(run, labels, ref.effect, ref.se, 1e-6);
}

// A factor whose labels are sorted: its levels, and the blocks of the
// interaction it leads, are numbered in label order, and each row carries
// the label of its own level.  The assay data with analyst Ames renamed Zed,
// so that sorting moves that analyst from first to last.
TEST(ExampleFits, SortedLabelsNameTheirOwnLevels) {
  const std::string source = std::string(MIVERN_SOURCE_DIR) + "/examples/assay/assay.csv";
  std::ifstream in(source);
  std::stringstream text;
  text << in.rdbuf();
  std::string csv = text.str();
  for (std::size_t p = csv.find("Ames,"); p != std::string::npos; p = csv.find("Ames,", p)) csv.replace(p, 4, "Zed");
  const std::string job = R"({"data_file": {"name": "sorted.csv", "skip": 1},
    "dataset": {"variables": [{"name": "analyst", "field_type": "vt_string_factor", "sort": true},
      {"name": "sample", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 5}, {"name": "content"}]},
    "options": {"extra": 1},
    "model": {"response": "content", "fixed": "mu", "random": "analyst + sample + analyst:sample"}})";
  JobRun run(JobRun::AsText{}, job, {{"sorted.csv", csv}});
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");

  const ExampleData d = read_example_data(source);
  std::vector<std::string> analysts;
  const std::vector<i8> an = d.codes("analyst", &analysts), sa = d.codes("sample");
  ASSERT_EQ(analysts.front(), "Ames");
  analysts.front() = "Zed";
  std::vector<i8> cell;
  for (std::size_t i = 0; i < an.size(); ++i) cell.push_back((an[i] - 1) * 5 + sa[i]);
  const std::vector<wp> c = pass_components(3);
  const MmeSolution ref = dense_mme(d.reals("content"), ones(40),
                                    {indicator(an, 4), indicator(sa, 5), indicator(cell, 20)}, {c[0], c[1], c[2]}, c[3]);
  std::vector<std::string> labels{"mu"};
  for (const std::string& l : analysts) labels.push_back("analyst_" + l);
  for (int s = 1; s <= 5; ++s) labels.push_back("sample_" + std::to_string(s));
  for (const std::string& l : analysts)
    for (int s = 1; s <= 5; ++s) labels.push_back("analyst:sample_" + l + ".00" + std::to_string(s));
  expect_solutions(run, labels, ref.effect, ref.se, 1e-6);
  const std::vector<std::string> rows = run.texts("TABLE_SLN:LABEL");
  ASSERT_EQ(rows.size(), 30u);
  EXPECT_EQ(rows[1], "analyst_Bell");
  EXPECT_EQ(rows[4], "analyst_Zed");
  EXPECT_EQ(rows[10], "analyst:sample_Bell.001");
  EXPECT_EQ(rows[29], "analyst:sample_Zed.005");
}

// Fixed treatments with integer level codes and two random terms: the fixed
// rows are labelled by their codes, and the BLUPs of blocks and whole plots
// with their standard errors match the dense equations (with one fixed effect
// per treatment cell, which spans the same fixed model).
TEST(ExampleFits, SplitPlotSolutionsAgreeWithTheDenseEquations) {
  const ExampleData d = read_example_data(std::string(MIVERN_SOURCE_DIR) + "/examples/split_plot/split_plot.txt");
  std::vector<std::string> nitrogen;
  const std::vector<i8> va = d.codes("variety"), ni = d.codes("nitrogen", &nitrogen), bl = d.codes("block"),
                        pl = d.codes("plot");
  std::vector<i8> cell;
  for (std::size_t i = 0; i < va.size(); ++i) cell.push_back((va[i] - 1) * 4 + ni[i]);

  JobRun run("split_plot/job.json");
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  const std::vector<std::string> rows = run.texts("TABLE_SLN:LABEL");
  ASSERT_EQ(rows.size(), 12u + 4u + 3u + 1u + 4u + 12u);
  for (const char* level : {"nitrogen_0", "nitrogen_40", "nitrogen_80", "nitrogen_120",
                                   "variety:nitrogen_Vale.000", "variety:nitrogen_Gold.120"})
    EXPECT_NE(std::find(rows.begin(), rows.end(), level), rows.end()) << level;

  const std::vector<wp> c = pass_components(2);  // block, plot
  const MmeSolution ref =
      dense_mme(d.reals("yield"), indicator(cell, 12), {indicator(bl, 4), indicator(pl, 12)}, {c[0], c[1]}, c[2]);
  ASSERT_EQ(ref.effect.size(), 28u);
  std::vector<std::string> labels;
  for (int b = 1; b <= 4; ++b) labels.push_back("block_" + std::to_string(b));
  for (int p = 1; p <= 12; ++p) labels.push_back("plot_" + std::to_string(p));
  expect_solutions(run, labels, std::vector<wp>(ref.effect.begin() + 12, ref.effect.end()),
                   std::vector<wp>(ref.se.begin() + 12, ref.se.end()), 1e-6);
}

// An interaction led by an integer-coded factor names its blocks by the
// factor's codes.
TEST(ExampleFits, BlocksOfAnIntegerCodedFactorCarryItsCodes) {
  std::string job = example_job_from_top("split_plot/job.json");
  const std::size_t at = job.find("variety*nitrogen");
  ASSERT_NE(at, std::string::npos);
  job.replace(at, 16, "nitrogen*variety");
  JobRun run(JobRun::AsText{}, job, {});
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  const std::vector<std::string> rows = run.texts("TABLE_SLN:LABEL");
  for (const char* level : {"nitrogen:variety_40.Vale", "nitrogen:variety_80.Mars", "nitrogen:variety_120.Gold"})
    EXPECT_NE(std::find(rows.begin(), rows.end(), level), rows.end()) << level;
}

}  // namespace
}  // namespace miv::testref
