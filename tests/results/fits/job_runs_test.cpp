// Jobs run through the exported calls as a user runs them, with a monitor
// registered as the host registers one: records kept in memory or in the
// scratch file, two traits, a stray file beside the job, records without a
// response among the fitted values, the messages of reading, the design
// matrix, the data summary and empty term lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../../support/dense_reml.hpp"
#include "../../support/example_data.hpp"
#include "../../support/example_run.hpp"
#include "json/json_core.hpp"
#include "mivern_api.h"
#include "../../support/example_job.hpp"

namespace miv::testref {
namespace {

int einfo_messages = 0;
void monitor(std::int32_t* code, const char* text, std::int32_t) {
  *code = 0;
  if (std::string(text).find("\"einfo\"") != std::string::npos) ++einfo_messages;
}

// One job given as text, run in a folder of its own that holds the files
// named (name, content) and the repository's examples.
class Job : public ExampleRun {
 public:
  explicit Job(const std::string& job, const std::vector<std::pair<std::string, std::string>>& files = {})
      : ExampleRun("job_run_") {
    einfo_messages = 0;
    open_job(job, files, monitor);
    cmiv_process(&status, &h_, "", 0);
    // The messages of the processing call, read before any other call
    // (the object keeps those of its last call that recorded any).
    JSON_CORE core;
    JSON_OWNED root = core.parse(json("ERROR_INFORMATION"));
    JPTR list = root ? core.child_named(core.child_named(root.get(), "error_information"), "messages") : nullptr;
    for (i8 i = 1; list != nullptr && i <= core.count(list); ++i) {
      std::string text;
      core.get_string(core.child_at(list, i), "message", text);
      messages.push_back(text);
    }
  }
  ~Job() override { close(); }

  // Position of the first message that holds `text`; messages.size() when none does.
  std::size_t message_with(const std::string& text) const {
    return static_cast<std::size_t>(std::find_if(messages.begin(), messages.end(), [&](const std::string& s) {
                                      return s.find(text) != std::string::npos;
                                    }) -
                                    messages.begin());
  }

  std::vector<std::string> messages;  // of the processing call, in order
  // The text of a file, its path relative to the run's folder.
  static std::string text_of(const std::string& path) { return read(path); }
};

const std::string dyestuff_data = "examples/dyestuff/dyestuff.txt";

std::string dyestuff_job(const std::string& data_file_extra = "", const std::string& model = "") {
  return R"({"data_file": {"name": ")" + dyestuff_data + R"(", "skip": 1)" + data_file_extra + R"(},
             "dataset": {"variables": [{"name": "batch", "field_type": "vt_string_factor"}, {"name": "yield"}]},
             "options": {"extra": 1},
             "model": )" + (model.empty() ? R"({"response": "yield", "fixed": "mu", "random": "batch"})" : model) +
         "}";
}

// The one-way fit of the dyestuff data: batch 1764.05, residual 2451.25.
void expect_dyestuff_components(Job& run) {
  const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
  const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA");
  ASSERT_EQ(sigma.size(), 2u) << run.json("ERROR_INFORMATION");
  expect_rel(sigma[row_of(labels, "batch")], 1764.05, 1e-5, "batch");
  expect_rel(sigma[1 - row_of(labels, "batch")], 2451.25, 1e-5, "residual");
}

// The records go to the scratch file when the data file asks for it, and the
// fit reads them from there: the same fit as with the records in memory.
TEST(JobRuns, RecordsInMemoryOrInTheScratchFileGiveTheSameFit) {
  std::vector<std::vector<wp>> results;
  for (const char* extra : {"", R"(, "noscratch": true)", R"(, "noscratch": false)"}) {
    SCOPED_TRACE(extra);
    Job run(dyestuff_job(extra));
    ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
    expect_dyestuff_components(run);
    std::vector<wp> r = run.reals("TABLE_VARCOMP:SIGMA");
    r.push_back(run.real_scalar("SCALAR_LOGLIK"));
    const std::vector<wp> yhat = run.reals("TABLE_YHT:YHAT");
    r.insert(r.end(), yhat.begin(), yhat.end());
    results.push_back(r);
  }
  EXPECT_EQ(results[1], results[0]);
  EXPECT_EQ(results[2], results[0]);
}

// The first variable read from the third column of each line: the two
// columns before it are passed over and every record is read whole.
TEST(JobRuns, ColumnsSkippedBeforeTheFirstVariableLeaveTheRecordsWhole) {
  std::ifstream in(std::string(MIVERN_SOURCE_DIR) + "/" + dyestuff_data);
  std::string line, data;
  for (int r = 0; std::getline(in, line); ++r) data += (r == 0 ? "plot site " : std::to_string(r) + " 7 ") + line + "\n";
  std::string job = dyestuff_job();
  job.replace(job.find(dyestuff_data), dyestuff_data.size(), "wide.txt");
  job.replace(job.find(R"("vt_string_factor"})"), 19, R"("vt_string_factor", "column_number": 3})");
  Job run(job, {{"wide.txt", data}});
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  EXPECT_LT(run.message_with("30 records retained of 30 read"), run.messages.size());
  expect_dyestuff_components(run);
}

// Two responses analysed as univariate (asuv) with a residual variance of
// their own each, trait-specific means and a random block shared by both
// traits, against the dense REML fit of the 24 analysis records (record
// after record, the two traits of a record next to each other).
TEST(JobRuns, TwoTraitsAgreeWithTheDenseBivariateFit) {
  const std::string data =
      "blk a y1 y2\n"
      "1 1 10.2 5.1\n1 2 12.1 7.2\n1 3 8.9 3.1\n"
      "2 1 11.5 6.3\n2 2 13.4 6.8\n2 3 9.6 4.4\n"
      "3 1 9.8 4.2\n3 2 12.8 8.1\n3 3 10.4 3.8\n"
      "4 1 10.9 5.9\n4 2 11.7 7.7\n4 3 8.2 2.9\n";
  const std::string job = R"job({
    "data_file": {"name": "traits.txt", "skip": 1},
    "dataset": {"variables": [
      {"name": "blk", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 4},
      {"name": "a", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 3},
      {"name": "y1"}, {"name": "y2"}]},
    "options": {"asuv": 1, "extra": 10},
    "model": {"response": ["y1", "y2"], "fixed": "trait + trait:a", "random": "blk",
              "residual": "units:diag(trait)"}})job";
  const std::vector<std::vector<wp>> y12 = {{10.2, 5.1}, {12.1, 7.2}, {8.9, 3.1}, {11.5, 6.3},
                                            {13.4, 6.8}, {9.6, 4.4},  {9.8, 4.2}, {12.8, 8.1},
                                            {10.4, 3.8}, {10.9, 5.9}, {11.7, 7.7}, {8.2, 2.9}};
  std::vector<wp> y, d1, d2;
  std::vector<i8> cell, block;
  for (std::size_t r = 0; r < 12; ++r) {
    for (i8 t = 1; t <= 2; ++t) {
      y.push_back(y12[r][static_cast<std::size_t>(t - 1)]);
      cell.push_back((t - 1) * 3 + static_cast<i8>(r % 3) + 1);
      block.push_back(static_cast<i8>(r / 3) + 1);
      d1.push_back(t == 1 ? 1.0 : 0.0);
      d2.push_back(t == 2 ? 1.0 : 0.0);
    }
  }
  const RemlModel m{y, indicator(cell, 6), {6}, {indicator(block, 4)}, {d1, d2}};
  const RemlFit ref = dense_reml(m, {0.5, 0.5, 0.5});
  ASSERT_TRUE(ref.converged);

  Job run(job, {{"traits.txt", data}});
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
  const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA");
  ASSERT_EQ(labels.size(), 3u) << run.json("TABLE_VARCOMP");
  const std::vector<wp> se = run.reals("TABLE_VARCOMP:SE");
  // The rows of the block and of the two traits' residual variances: the
  // labels whose parts (between "!") hold these names.
  const std::vector<std::string> names = {"!blk!", "!trait_1!", "!trait_2!"};
  for (std::size_t k = 0; k < 3; ++k) {
    const std::size_t r = static_cast<std::size_t>(
        std::find_if(labels.begin(), labels.end(),
                     [&](const std::string& l) { return ("!" + l).find(names[k]) != std::string::npos; }) -
        labels.begin());
    ASSERT_LT(r, labels.size()) << names[k] << run.json("TABLE_VARCOMP");
    expect_rel(sigma[r], ref.theta[k], 1e-7, names[k]);
    expect_rel(se[r], ref.theta_se[k], 1e-5, names[k] + " s.e.");
  }
  expect_rel(run.real_scalar("SCALAR_LOGLIK"), ref.loglik, 1e-9, "LogL");

  // The fixed effects: every cell mean (trait, level of a) is the fitted
  // value of an analysis record less the prediction of its block.
  const std::vector<std::string> rows = run.texts("TABLE_SLN:LABEL");
  const std::vector<wp> effect = run.reals("TABLE_SLN:EFFECT");
  const std::vector<wp> yhat = run.reals("TABLE_YHT:YHAT");
  const std::vector<std::int32_t> id = run.integers("TABLE_YHT:ID");
  ASSERT_EQ(yhat.size(), 24u) << run.json("TABLE_YHT");
  for (std::size_t k = 0; k < 24; ++k) {
    EXPECT_EQ(id[k], static_cast<std::int32_t>(k + 1));
    const i8 b = block[k], c = cell[k];
    const wp u = effect[row_of(rows, "blk_" + std::to_string(b))];
    expect_rel(u, ref.blup[0][static_cast<std::size_t>(b - 1)], 1e-6, "block " + std::to_string(b));
    expect_rel(yhat[k] - u, ref.beta[static_cast<std::size_t>(c - 1)], 1e-9, "cell " + std::to_string(c));
  }

  // The response node comes back as the JSON it is, not as a string.
  JSON_CORE json;
  JSON_OWNED info = json.parse(run.json("INFO_RESPONSE"));
  ASSERT_TRUE(info) << run.json("INFO_RESPONSE");
  JPTR response = json.child_named(json.child_named(info.get(), "INFO_RESPONSE"), "response");
  ASSERT_NE(response, nullptr) << run.json("INFO_RESPONSE");
  ASSERT_EQ(json.count(response), 2);
  std::string first;
  json.get_string(json.child_at(response, 1), first);
  EXPECT_EQ(first, "y1");
}

// A file cmat.rcv in the working folder asks for the equations of the first
// iteration to be written to CMAT.RCV and RHS.TXT: one right-hand side per
// equation, the batches' in proportion to their totals of yield (the mean's
// to the grand total).  The next job of the process, without the file, on
// an object of its own, writes nothing.
TEST(JobRuns, ACoefficientFileBesideTheJobExportsTheEquations) {
  {
    Job run(dyestuff_job(), {{"cmat.rcv", "\n"}});
    EXPECT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
    expect_dyestuff_components(run);
    std::istringstream cmat(Job::text_of("CMAT.RCV")), rhs(Job::text_of("RHS.TXT"));
    std::string line;
    std::getline(cmat, line);
    EXPECT_EQ(line.substr(0, 4), "7  7") << line;
    std::vector<wp> r;
    while (std::getline(rhs, line)) {
      std::replace(line.begin(), line.end(), 'D', 'E');
      r.push_back(std::stod(line));
    }
    ASSERT_EQ(r.size(), 8u);
    const ExampleData d = example("dyestuff/dyestuff.txt");
    const std::vector<i8> batch = d.codes("batch");
    const std::vector<wp> y = d.reals("yield");
    std::vector<wp> totals(7, 0.0);
    for (std::size_t i = 0; i < y.size(); ++i) {
      totals[0] += y[i];
      totals[static_cast<std::size_t>(batch[i])] += y[i];
    }
    for (std::size_t k = 1; k <= 6; ++k) expect_rel(r[k + 1] / r[1], totals[k] / totals[0], 1e-12, "batch");
  }
  Job next(dyestuff_job());
  EXPECT_LE(next.status, 0);
  EXPECT_FALSE(std::filesystem::exists("CMAT.RCV"));
  EXPECT_FALSE(std::filesystem::exists("RHS.TXT"));
}

// camat writes the equations after the symbolic step, with the equation
// order of their rows, and the absorbed equations.
TEST(JobRuns, TheCamatOptionWritesTheOrderedEquations) {
  const std::string job = dyestuff_job();
  Job run(std::string(job).replace(job.find(R"("extra": 1)"), 10, R"("extra": 1, "camat": true)"));
  EXPECT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  expect_dyestuff_components(run);
  std::vector<std::string> cp;
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.path().filename().string().find("_CP") != std::string::npos) cp.push_back(e.path().filename().string());
  std::sort(cp.begin(), cp.end());
  ASSERT_EQ(cp.size(), 2u);
  EXPECT_NE(cp[0].find("_CPMAT.bin"), std::string::npos);
  EXPECT_NE(cp[1].find("_CPXY.bin"), std::string::npos);
  EXPECT_GT(std::filesystem::file_size(cp[0]), 0u);
  EXPECT_NE(cp[0].find("_CPMAT.bin"), std::string::npos);
  const std::string order = cp[0].substr(0, cp[0].find("_CPMAT.bin")) + "_CaEqnOrder.bin";
  EXPECT_TRUE(std::filesystem::exists(order)) << order;
  EXPECT_TRUE(std::filesystem::exists("CaMAT.bin"));
  EXPECT_TRUE(std::filesystem::exists("CaEqnOrder.bin"));
}

// Records whose response is missing form no design row; the fitted values
// still list every record under its own number, those two marked missing,
// and every other row is its own record: Yhat + residual = its response.
TEST(JobRuns, FittedValuesKeepTheRecordNumbersOfTheData) {
  std::ifstream in(std::string(MIVERN_SOURCE_DIR) + "/" + dyestuff_data);
  std::string line, data;
  std::vector<wp> y;
  std::getline(in, line);
  data = line + "\n";
  for (int r = 1; std::getline(in, line); ++r) {
    if (r == 2 || r == 5) line = line.substr(0, line.find(' ')) + " NA";
    data += line + "\n";
    y.push_back(r == 2 || r == 5 ? MISSING_VALUE : std::stod(line.substr(line.find(' ') + 1)));
  }
  ASSERT_EQ(y.size(), 30u);
  std::string job = dyestuff_job();
  job.replace(job.find(dyestuff_data), dyestuff_data.size(), "gaps.txt");
  Job run(job, {{"gaps.txt", data}});
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  const std::vector<std::int32_t> id = run.integers("TABLE_YHT:ID");
  const std::vector<wp> yhat = run.reals("TABLE_YHT:YHAT"), resid = run.reals("TABLE_YHT:RESID"),
                        hat = run.reals("TABLE_YHT:HAT");
  ASSERT_EQ(id.size(), 30u) << run.json("TABLE_YHT");
  for (std::size_t r = 0; r < 30; ++r) {
    SCOPED_TRACE(r + 1);
    EXPECT_EQ(id[r], static_cast<std::int32_t>(r + 1));
    if (y[r] == MISSING_VALUE) {
      EXPECT_EQ(yhat[r], MISSING_VALUE);
      EXPECT_EQ(resid[r], MISSING_VALUE);
      EXPECT_EQ(hat[r], MISSING_VALUE);
    } else {
      EXPECT_NEAR(yhat[r] + resid[r], y[r], 1e-9 * y[r]);
      EXPECT_GT(hat[r], 0.0);
    }
  }
}

// The notes of reading reach the caller with the messages of the fit, in the
// order they were recorded, although the monitor was handed them too.
TEST(JobRuns, TheMessagesOfReadingReachTheCallerOfAFittedJob) {
  Job run(example_job_from_top("field_trial/job.json"));
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  EXPECT_GT(einfo_messages, 0);
  const std::size_t n = run.messages.size();
  const std::size_t reading = run.message_with("reading examples/field_trial/field.csv as FREE FORMAT");
  const std::size_t retained = run.message_with("8 records retained of 9 read");
  const std::size_t dropped = run.message_with("1 analysis records were dropped because the response variable");
  const std::size_t equations = run.message_with("forming 7 equations: 4 dense");
  EXPECT_LT(reading, retained);
  EXPECT_LT(retained, dropped);
  EXPECT_LT(dropped, equations);
  EXPECT_LT(equations, n) << run.json("ERROR_INFORMATION");
}

// The option design hands the design matrix to the output store: one row per
// stored entry, the response first in every design row, mu in column 2 and
// batch b in column 2 + b.
TEST(JobRuns, TheDesignOptionGivesTheDesignMatrix) {
  std::string job = dyestuff_job();
  job.replace(job.find(R"("extra": 1)"), 10, R"("extra": 1, "design": true)");
  Job run(job);
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  const ExampleData d = read_example_data(std::string(MIVERN_SOURCE_DIR) + "/" + dyestuff_data);
  const std::vector<wp> y = d.reals("yield");
  const std::vector<i8> batch = d.codes("batch");
  const std::vector<wp> value = run.reals("TABLE_DESIGN_MTX:VALUES");
  const std::vector<std::int32_t> row = run.integers("TABLE_DESIGN_MTX:ROWID"),
                                  column = run.integers("TABLE_DESIGN_MTX:COLID");
  ASSERT_EQ(value.size(), 90u) << run.json("TABLE_DESIGN_MTX");
  for (std::size_t r = 0; r < 30; ++r) {
    SCOPED_TRACE(r + 1);
    const std::vector<std::int32_t> rows(row.begin() + static_cast<std::ptrdiff_t>(3 * r),
                                         row.begin() + static_cast<std::ptrdiff_t>(3 * r + 3));
    EXPECT_EQ(rows, std::vector<std::int32_t>(3, static_cast<std::int32_t>(r + 1)));
    EXPECT_EQ(column[3 * r], 1);
    EXPECT_EQ(value[3 * r], y[r]);
    EXPECT_EQ(column[3 * r + 1], 2);
    EXPECT_EQ(value[3 * r + 1], 1.0);
    EXPECT_EQ(column[3 * r + 2], 2 + batch[r]);
    EXPECT_EQ(value[3 * r + 2], 1.0);
  }
  // Without the option there is no such table.
  Job plain(dyestuff_job());
  EXPECT_FALSE(plain.has("TABLE_DESIGN_MTX"));
}

// The debug level of the API options drives the switches of the run: 512
// asks for the data summary, which goes to standard output.
TEST(JobRuns, TheDebugLevelOfTheApiOptionsPrintsTheDataSummary) {
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked);
    std::string job = dyestuff_job();
    if (asked) job.insert(1, R"("api_options": {"debug_level": 512}, )");
    testing::internal::CaptureStdout();
    Job run(job);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
    EXPECT_EQ(out.find("  Model term") != std::string::npos, asked) << out;
  }
}

// An empty list of terms adds no term: the model of the mean alone, whose
// residual variance is the variance of the data.
TEST(JobRuns, AnEmptyTermListAddsNoTerm) {
  Job run(dyestuff_job("", R"({"response": "yield", "fixed": "mu", "random": {"terms": []}})"));
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  const ExampleData d = read_example_data(std::string(MIVERN_SOURCE_DIR) + "/" + dyestuff_data);
  const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA");
  ASSERT_EQ(sigma.size(), 1u) << run.json("TABLE_VARCOMP");
  expect_rel(sigma[0], total_ss(d.reals("yield")) / 29, 1e-9, "variance");
}

}  // namespace
}  // namespace miv::testref

namespace miv::testref {
namespace {

// The regression screen asked for by the job: the one dense term mu of the
// dyestuff fit gives the response alone and then mu.  The equivalent
// regression has T = nu s + b^2 / C with s = sigma^2, b the mean 1527.5 and
// C = Var(b) / sigma^2 = (sigma_b^2 + sigma^2 / 5) / (6 sigma^2) (balanced
// one-way), nu = 29.  The inverse is that of the last pass, whose
// parameters differ from the reported ones in the last digits: 1e-6.
TEST(JobRuns, RegressionScreenOfTheDenseTerms) {
  std::string job = dyestuff_job();
  job.replace(job.find(R"("options": {"extra": 1})"), 23, R"("options": {"extra": 1, "screen": 1})");
  Job run(job);
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
  const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA");
  ASSERT_EQ(sigma.size(), 2u);
  const wp sb = sigma[row_of(labels, "batch")], s2 = sigma[1 - row_of(labels, "batch")];
  const wp C = (sb + s2 / 5.0) / (6.0 * s2), b = 1527.5;
  const wp regression = b * b / C, T = 29.0 * s2 + regression;
  const std::vector<wp> ss = run.reals("TABLE_AISCREEN:REG_SS"), ms = run.reals("TABLE_AISCREEN:ADJ_MS"),
                        r2 = run.reals("TABLE_AISCREEN:ADJ_RS");
  ASSERT_EQ(ss.size(), 2u) << run.json("ERROR_INFORMATION");
  EXPECT_NEAR(ss[0], 0.0, 1e-9 * T);
  expect_rel(ms[0], T / 30.0, 1e-6, "mean square of the response alone");
  expect_rel(ss[1], regression, 1e-6, "regression sum of squares of mu");
  expect_rel(ms[1], s2, 1e-9, "residual mean square of mu");
  expect_rel(r2[1], regression / T, 1e-6, "R-squared of mu");
  const std::string df = run.json("TABLE_AISCREEN:ADJ_DF");
  std::string compact;
  for (const char c : df)
    if (c != ' ' && c != '\n') compact += c;
  EXPECT_NE(compact.find("[30,29]"), std::string::npos) << df;
}

}  // namespace
}  // namespace miv::testref
