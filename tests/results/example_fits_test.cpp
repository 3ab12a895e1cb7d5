// The jobs of examples/ fitted end to end through the exported calls, their
// variance components with standard errors, the mean and the log-likelihood
// checked against the dense REML fit of the same model (and, for the
// balanced one-way data, against the published closed-form ANOVA estimates).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/dense_reml.hpp"
#include "../support/example_data.hpp"
#include "host_support.hpp"
#include "mivern_api.h"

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

// One job of examples/ run in a folder of its own (where its listings go),
// with the examples reachable by the relative paths the jobs name.
class JobRun {
 public:
  // The job file under examples/; with `description`, `data` (column by
  // column, `rows` observations) is handed in as a user matrix.
  explicit JobRun(const std::string& job, const std::string& description = "", const std::vector<double>& data = {},
                  std::int32_t rows = 0) {
    enter();
    const std::string s = read("examples/" + job);
    start(s);
    if (!description.empty())
      cmiv_input_real_2d(&st_, &h_, description.c_str(), static_cast<std::int32_t>(description.size()), data.data(),
                         rows, static_cast<std::int32_t>(data.size()) / rows);
    process();
  }

  // A job under examples/ with a host section, handed in as the mivern host
  // hands it: without that section, each CSV file it names (beside the job)
  // as a user matrix with its generated description.
  struct AsHost {};
  JobRun(AsHost, const std::string& job) {
    enter();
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
  ~JobRun() {
    cmiv_cleanup(&h_);
    fs::current_path(home_);
    fs::remove_all(dir_);
  }
  JobRun(const JobRun&) = delete;
  JobRun& operator=(const JobRun&) = delete;

  std::string json(const std::string& id) {
    std::int32_t st = -77, length = 0;
    cmiv_output_json(&st, &h_, id.c_str(), static_cast<std::int32_t>(id.size()), nullptr, &length);
    std::string b(static_cast<std::size_t>(std::max(length, 1)), '\0');
    cmiv_output_json(&st, &h_, id.c_str(), static_cast<std::int32_t>(id.size()), b.data(), &length);
    b.resize(std::strlen(b.c_str()));
    return b;
  }

  std::vector<wp> reals(const std::string& id) {
    std::int32_t st = -77, size = 0;
    cmiv_output_real(&st, &h_, id.c_str(), static_cast<std::int32_t>(id.size()), nullptr, &size);
    std::vector<wp> v(static_cast<std::size_t>(size));
    cmiv_output_real(&st, &h_, id.c_str(), static_cast<std::int32_t>(id.size()), v.data(), &size);
    EXPECT_EQ(st, 0) << id;
    return v;
  }

  std::vector<std::string> texts(const std::string& id) {
    std::int32_t st = -77, nr = 0, ni = 0, nt = 0;
    cmiv_output_table_data(&st, &h_, id.c_str(), static_cast<std::int32_t>(id.size()), nullptr, &nr, nullptr, &ni,
                           nullptr, &nt);
    std::vector<double> r(static_cast<std::size_t>(nr));
    std::vector<std::int32_t> i(static_cast<std::size_t>(ni));
    std::string t(static_cast<std::size_t>(nt), '\0');
    cmiv_output_table_data(&st, &h_, id.c_str(), static_cast<std::int32_t>(id.size()), r.data(), &nr, i.data(),
                           &ni, t.data(), &nt);
    EXPECT_EQ(st, 0) << id;
    std::vector<std::string> out;
    for (std::size_t p = 0; p < t.size();) {
      const std::size_t e = t.find('\0', p);
      std::string cell = t.substr(p, e - p);
      while (!cell.empty() && cell.back() == ' ') cell.pop_back();
      out.push_back(cell);
      p = e + 1;
    }
    return out;
  }

  wp real_scalar(const std::string& id) {
    std::int32_t st = -77;
    double v = std::nan("");
    cmiv_output_real_scalar(&st, &h_, id.c_str(), static_cast<std::int32_t>(id.size()), &v);
    EXPECT_EQ(st, 0) << id;
    return v;
  }

  std::int32_t status = -77;

 private:
  void enter() {
    char tmpl[] = "/tmp/example_fit_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    home_ = fs::current_path();
    fs::create_directory_symlink(fs::path(MIVERN_SOURCE_DIR) / "examples", dir_ / "examples");
    fs::current_path(dir_);
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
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
  void* h_ = nullptr;
  std::int32_t st_ = -77;
  fs::path dir_, home_;
};

// Position of the row whose label is `name` or starts with `name` + "!".
std::size_t row_of(const std::vector<std::string>& labels, const std::string& name) {
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (labels[i] == name || labels[i].rfind(name + "!", 0) == 0) return i;
  ADD_FAILURE() << "no row " << name;
  return 0;
}

void expect_rel(wp got, wp want, wp tol, const std::string& what) {
  EXPECT_NEAR(got, want, tol * std::abs(want)) << what;
}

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
// fitted values go over the same 15 rows: x'b + z'u of the dense fit.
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

  const std::vector<wp> yhat = run.reals("TABLE_YHT:YHAT"), resid = run.reals("TABLE_YHT:RESID");
  ASSERT_EQ(yhat.size(), 15u) << run.json("TABLE_YHT");
  ASSERT_EQ(resid.size(), 15u);
  for (std::size_t i = 0; i < 15; ++i) {
    wp fitted = ref.beta[0] + ref.blup[0][static_cast<std::size_t>(block[i] - 1)];
    if (variety[i] > 1) fitted += ref.beta[static_cast<std::size_t>(variety[i] - 1)];
    EXPECT_NEAR(yhat[i], fitted, 1e-6 * std::abs(fitted)) << "row " << i + 1;
    EXPECT_NEAR(resid[i], y[i] - fitted, 1e-6 * std::abs(fitted)) << "row " << i + 1;
  }
}

}  // namespace
}  // namespace miv::testref
