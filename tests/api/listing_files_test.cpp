// The listing and result files of a run, written when the host turns them on
// with the API option output_to_file: nothing is written without it; with it
// the files are named after tmp_file_root in the job's outfolder and hold
// what the job's own tables hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/example_run.hpp"

namespace miv {
namespace {

namespace fs = std::filesystem;
using testref::ExampleRun;

// The dyestuff data (six batches of five yields) with the batch random;
// `more` adds members to the job.
std::string dyestuff_job(const std::string& api_options, const std::string& options = "",
                         const std::string& more = "") {
  return R"({"data_file": {"name": "examples/dyestuff/dyestuff.txt", "skip": 1},)"
         R"( "dataset": {"variables": [{"name": "batch", "field_type": "vt_string_factor"}, {"name": "yield"}]},)"
         R"( "options": {"extra": 1)" +
         options + R"(}, "api_options": {)" + api_options +
         R"(}, "model": {"response": "yield", "fixed": "mu", "random": "batch"})" + more + "}";
}

// The records of the data file: batch label and yield.
std::vector<std::pair<std::string, double>> dyestuff_records() {
  std::ifstream in(std::string(MIVERN_SOURCE_DIR) + "/examples/dyestuff/dyestuff.txt");
  std::string header, batch;
  std::getline(in, header);
  std::vector<std::pair<std::string, double>> out;
  for (double y; in >> batch >> y;) out.emplace_back(batch, y);
  return out;
}

// Half a unit in the last of `digits` significant digits of x.
double half_unit(double x, int digits) {
  return 0.5 * std::pow(10.0, std::floor(std::log10(std::max(std::abs(x), 1e-300))) - digits + 1) * (1 + 1e-9);
}

// A job run in a folder of its own, with the folders it names made first.
class ListingRun : public ExampleRun {
 public:
  explicit ListingRun(const std::string& job, const std::vector<std::string>& folders = {})
      : ExampleRun("listing_job_") {
    for (const std::string& f : folders) fs::create_directories(f);
    start_ = names();
    process(job);
  }
  // Runs a job on a new model object in the same folder; the passes of its
  // fit are counted by the host's monitor.
  void process(const std::string& job) {
    close();
    passes() = 0;
    std::int32_t st = -77;
    cmiv_initialise(&st, &h_, "MIV", 3);
    cmiv_register_function(&st, &h_, count_passes, "MONITOR_FUNCTION", 16);
    cmiv_input_info(&st, &h_, job.c_str(), static_cast<std::int32_t>(job.size()));
    cmiv_process(&status, &h_, "", 0);
  }
  static int& passes() {
    static int n = 0;
    return n;
  }
  // The files and folders that the run made, relative to its folder.
  std::set<std::string> made() const {
    std::set<std::string> out;
    for (const std::string& n : names())
      if (!start_.count(n)) out.insert(n);
    return out;
  }
  static std::string file(const std::string& path) { return read(path); }

 private:
  static std::set<std::string> names() {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(fs::current_path()); it != fs::recursive_directory_iterator();
         ++it) {
      if (it->is_symlink()) {
        it.disable_recursion_pending();
        continue;
      }
      out.insert(fs::relative(it->path()).string());
    }
    return out;
  }
  static void count_passes(std::int32_t* code, const char* text, std::int32_t) {
    *code = 0;
    if (std::string(text).find("\"trace\"") != std::string::npos) ++passes();
  }
  std::set<std::string> start_;
};

// The numbers of a line after its first `skip` words.
std::vector<double> numbers_after(const std::string& line, std::size_t skip) {
  std::istringstream in(line);
  std::string word;
  for (std::size_t k = 0; k < skip && in >> word; ++k) {
  }
  std::vector<double> out;
  while (in >> word) {
    try {
      out.push_back(std::stod(word));
    } catch (...) {
      break;
    }
  }
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A processing status that says the job ran to its end with nothing above a
// notice among its messages.
void expect_clean(const ListingRun& run) { EXPECT_TRUE(run.status <= 0 && run.status >= -2) << run.status; }

// The first word of a line.
std::string first_word(const std::string& line) {
  std::istringstream in(line);
  std::string w;
  in >> w;
  return w;
}

// Whether the messages of the run hold the text.
bool said(ExampleRun& run, const std::string& text) { return run.run_messages().find(text) != std::string::npos; }

const std::string NEEDS_OPTION = " only when the listing files are written (API option output_to_file)";

TEST(ListingFiles, NothingIsWrittenWithoutTheOption) {
  for (const std::string api : {std::string(), std::string(R"("output_to_file": false)")}) {
    SCOPED_TRACE(api);
    ListingRun run(dyestuff_job(api, R"(, "summary": 1, "score": 1)"));
    expect_clean(run);
    EXPECT_EQ(run.made(), std::set<std::string>{}) << run.run_messages();
    EXPECT_NE(run.json("CURRENT_OPTIONS").find(R"("output_to_file": false)"), std::string::npos)
        << run.json("CURRENT_OPTIONS");
    // What the job asked for and did not get is said.
    EXPECT_TRUE(said(run, "summary: the data summary display (.mis file) is written" + NEEDS_OPTION));
    EXPECT_TRUE(said(run, "score: the scores and the AI matrix (.sco and .aim files) are written" + NEEDS_OPTION));
    EXPECT_FALSE(said(run, "tabulate:"));
  }
  ListingRun tab(dyestuff_job("", "", R"(, "tabulate": "tabulate yield ~ batch")"));
  expect_clean(tab);
  EXPECT_TRUE(said(tab, "tabulate: the tables of tabulate statements are written to the .tab file" + NEEDS_OPTION));
}

TEST(ListingFiles, FilesUnderTheRootInTheOutputFolderHoldTheJobsTables) {
  ListingRun run(dyestuff_job(R"("output_to_file": true, "tmp_file_root": "trial.json")",
                              R"(, "outfolder": "out", "summary": 1, "score": 1)",
                              R"(, "tabulate": "tabulate yield ~ batch !COUNT !SD")"),
                 {"out"});
  expect_clean(run);
  EXPECT_FALSE(said(run, NEEDS_OPTION));
  EXPECT_NE(run.json("CURRENT_OPTIONS").find(R"("output_to_file": true)"), std::string::npos);
  const std::set<std::string> made = run.made();
  for (const char* ext : {"miv", "sln", "yht", "res", "vvp", "veo", "rsv", "tsv", "mis", "tab", "sco", "aim"})
    EXPECT_TRUE(made.count(std::string("out/trial.") + ext)) << ext;
  for (const std::string& m : made) EXPECT_EQ(m.rfind("out", 0), 0u) << m;

  EXPECT_NE(ListingRun::file("out/trial.miv").find("Univariate analysis of yield"), std::string::npos);
  EXPECT_EQ(lines_of(ListingRun::file("out/trial.res")).front(),
            " === === === === Residual statistics for out/trial.miv === === === ===");

  // Every row of TABLE_SLN is a line of the .sln file: its label, then its
  // effect and standard error to the four digits printed.
  const std::vector<std::string> labels = run.texts("TABLE_SLN:LABEL");
  const std::vector<wp> effects = run.reals("TABLE_SLN:EFFECT");
  const std::vector<wp> errors = run.reals("TABLE_SLN:SE");
  ASSERT_EQ(labels.size(), 7u);
  std::map<std::string, std::vector<double>> sln;
  for (const std::string& line : lines_of(ListingRun::file("out/trial.sln")))
    if (!first_word(line).empty()) sln[first_word(line)] = numbers_after(line, 1);
  EXPECT_EQ(sln.size(), labels.size() + 1);  // and the heading
  for (std::size_t i = 0; i < labels.size(); ++i) {
    SCOPED_TRACE(labels[i]);
    ASSERT_TRUE(sln.count(labels[i]));
    const std::vector<double>& v = sln[labels[i]];
    ASSERT_EQ(v.size(), 2u);
    EXPECT_NEAR(v[0], effects[i], half_unit(effects[i], 4));
    EXPECT_NEAR(v[1], errors[i], half_unit(errors[i], 4));
  }

  // The .yht lines are the rows of TABLE_YHT: record, fitted value and
  // residual (five and four digits).
  const std::vector<std::int32_t> ids = run.integers("TABLE_YHT:ID");
  const std::vector<wp> yhat = run.reals("TABLE_YHT:YHAT");
  const std::vector<wp> resid = run.reals("TABLE_YHT:RESID");
  const std::vector<std::string> yht = lines_of(ListingRun::file("out/trial.yht"));
  ASSERT_EQ(yht.size(), ids.size() + 1);
  ASSERT_EQ(ids.size(), 30u);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::vector<double> v = numbers_after(yht[i + 1], 0);
    ASSERT_GE(v.size(), 3u) << yht[i + 1];
    EXPECT_EQ(v[0], ids[i]);
    EXPECT_NEAR(v[1], yhat[i], half_unit(yhat[i], 5)) << i;
    EXPECT_NEAR(v[2], resid[i], half_unit(resid[i], 4)) << i;
  }

  // The .tab statistics of each batch against the data file's records.
  std::map<std::string, std::vector<double>> groups;
  double sum = 0, sum2 = 0;
  for (const auto& [batch, y] : dyestuff_records()) {
    groups[batch].push_back(y);
    sum += y;
    sum2 += y * y;
  }
  ASSERT_EQ(groups.size(), 6u);
  std::map<std::string, std::vector<double>> tab;
  for (const std::string& line : lines_of(ListingRun::file("out/trial.tab")))
    if (groups.count(first_word(line))) tab[first_word(line)] = numbers_after(line, 1);
  ASSERT_EQ(tab.size(), groups.size()) << ListingRun::file("out/trial.tab");
  for (const auto& [batch, ys] : groups) {
    SCOPED_TRACE(batch);
    double m = 0, ss = 0;
    for (const double y : ys) m += y / static_cast<double>(ys.size());
    for (const double y : ys) ss += (y - m) * (y - m);
    const std::vector<double>& v = tab[batch];
    ASSERT_EQ(v.size(), 3u);
    EXPECT_NEAR(v[0], m, 0.005);
    EXPECT_NEAR(v[1], std::sqrt(ss / static_cast<double>(ys.size() - 1)), 0.005);
    EXPECT_EQ(v[2], static_cast<double>(ys.size()));
  }

  // The .mis summary of the data: the batch counts and the yield's mean
  // and standard deviation.
  const std::string mis = ListingRun::file("out/trial.mis");
  EXPECT_NE(mis.find("batch has       6 levels"), std::string::npos) << mis;
  const double n = 30, mean = sum / n, sd = std::sqrt((sum2 - sum * sum / n) / (n - 1));
  const std::size_t at = mis.find(" Mean ");
  ASSERT_NE(at, std::string::npos) << mis;
  const std::vector<double> stats = numbers_after(mis.substr(at, mis.find('\n', at) - at), 1);
  ASSERT_GE(stats.size(), 1u);
  EXPECT_NEAR(stats[0], mean, 0.05);
  const std::size_t sd_at = mis.find("Standard Deviation", at);
  ASSERT_NE(sd_at, std::string::npos);
  EXPECT_NEAR(numbers_after(mis.substr(sd_at, mis.find('\n', sd_at) - sd_at), 2).at(0), sd, 0.0005);

  // The .sco file lists the two variance parameters, at their fitted ratios.
  const std::vector<std::string> sco = lines_of(ListingRun::file("out/trial.sco"));
  ASSERT_EQ(sco.size(), 3u);
  const std::vector<wp> gammas = run.reals("TABLE_VARCOMP:GAMMA");
  ASSERT_EQ(gammas.size(), 2u);
  EXPECT_NEAR(numbers_after(sco[1], 0).at(1), gammas[0], half_unit(gammas[0], 6));
  EXPECT_NEAR(numbers_after(sco[2], 0).at(1), gammas[1], half_unit(gammas[1], 6));
}

// A second job continuing from the first one's restart file takes up its
// fitted values: its fit starts at the optimum and converges at once to the
// same components.  The runs share one root, as repeated jobs of a host do.  A file that is missing or holds nothing usable starts
// the fit afresh with the message saying so, and the job still succeeds.
TEST(ListingFiles, ContinuingFromAnEarlierRunsRestartFile) {
  const std::string files = R"("output_to_file": true, "tmp_file_root": )";
  ListingRun run(dyestuff_job(files + R"("first")"));
  run.process(dyestuff_job(files + R"("first")"));
  expect_clean(run);
  const int fresh_passes = ListingRun::passes();
  const std::vector<wp> fitted = run.reals("TABLE_VARCOMP:SIGMA");
  ASSERT_EQ(fitted.size(), 2u);
  ASSERT_GT(fresh_passes, 4);
  std::ofstream("garbage.rsv") << "this is no restart file\n";

  // (A file that is not found leaves the run's own restart file of an
  // earlier run of its root, so those runs take roots of their own.)
  struct CASE {
    std::string what, root, from, message;
    bool restarted;
  } cases[] = {
      {"its .rsv", "second", R"("first.rsv")", "", true},
      {"its root", "second", R"("first")", "", true},
      {"a missing file", "third", R"("nosuch.rsv")", "failed to find nosuch.rsv", false},
      {"an unreadable file", "fourth", R"("garbage.rsv")", "failed to read .rsv file", false},
      {"the run's own file", "first", "1", "restart values taken from first.rsv", true},
      {"the run's own files, tsv asked for", "first", R"(1, "tsv": 1)", "", true},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    run.process(dyestuff_job(files + '"' + c.root + '"', R"(, "continue": )" + c.from));
    EXPECT_LE(run.status, 0) << run.run_messages();
    if (!c.message.empty()) EXPECT_TRUE(said(run, c.message)) << run.run_messages();
    EXPECT_FALSE(said(run, "unable to continue")) << run.run_messages();
    const std::vector<wp> again = run.reals("TABLE_VARCOMP:SIGMA");
    ASSERT_EQ(again.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) EXPECT_NEAR(again[k], fitted[k], 1e-3 * fitted[k]) << k;
    if (c.restarted) {
      // The pass at the earlier optimum, the one that finds no change, and
      // the extra pass after them.
      EXPECT_LE(ListingRun::passes(), 3) << run.run_messages();
    } else {
      EXPECT_EQ(ListingRun::passes(), fresh_passes);
    }
  }
}

// The marker effects of a genomic model go to the .mef file: one line per
// marker with its effect, its standard error and its weight in G.  With
// G = w Z Z' (Z the codes centred at 1, w = 1 / sum 2p(1-p)), the genotype
// values of TABLE_SLN are Z times the effects, and w is the weight.
TEST(ListingFiles, MarkerEffectsFile) {
  ListingRun run(R"({"data_file": {"name": "examples/markers/yield.txt", "skip": 1},)"
                 R"( "dataset": {"variables": [{"name": "genotype", "field_type": "vt_string_factor",)"
                 R"( "number_of_levels": 50}, {"name": "rep", "field_type": "vt_integer_factor_1_to_n",)"
                 R"( "number_of_levels": 2}, {"name": "yield"}]},)"
                 R"( "marker_file": {"name": "examples/markers/genotypes.grr", "gidname": "genotype", "save": 0},)"
                 R"( "api_options": {"output_to_file": true, "tmp_file_root": "mk"},)"
                 R"( "model": {"response": "yield", "fixed": "mu + rep", "random": {"terms": [{"name": "giv",)"
                 R"( "arguments": ["genotype", 1], "already_processed": true}]}}})");
  EXPECT_LE(run.status, 0) << run.run_messages();

  // The marker codes, genotype by genotype, as the file lists them.
  std::ifstream in(std::string(MIVERN_SOURCE_DIR) + "/examples/markers/genotypes.grr");
  std::string header;
  std::getline(in, header);
  std::vector<std::string> names;
  {
    std::istringstream h(header);
    std::string w;
    h >> w;
    while (h >> w) names.push_back(w);
  }
  std::vector<std::string> ids;
  std::vector<std::vector<double>> codes;
  for (std::string line; std::getline(in, line);) {
    if (first_word(line).empty()) continue;
    ids.push_back(first_word(line));
    codes.push_back(numbers_after(line, 1));
  }
  const std::size_t m = names.size();
  ASSERT_EQ(m, 300u);
  ASSERT_EQ(ids.size(), 50u);
  double spread = 0;
  for (std::size_t j = 0; j < m; ++j) {
    double p = 0;
    for (const std::vector<double>& c : codes) p += c.at(j) / (2.0 * static_cast<double>(codes.size()));
    spread += 2 * p * (1 - p);
  }

  const std::vector<std::string> mef = lines_of(ListingRun::file("mk.mef"));
  ASSERT_EQ(mef.size(), m + 1);
  EXPECT_EQ(first_word(mef[0]), "Marker_name");
  std::vector<double> effect(m);
  for (std::size_t j = 0; j < m; ++j) {
    EXPECT_EQ(first_word(mef[j + 1]), names[j]);
    const std::vector<double> v = numbers_after(mef[j + 1], 1);
    ASSERT_EQ(v.size(), 3u) << mef[j + 1];
    effect[j] = v[0];
    EXPECT_GT(v[1], 0.0);
    EXPECT_NEAR(v[2], 1.0 / spread, 1e-6 / spread);
  }

  const std::vector<std::string> labels = run.texts("TABLE_SLN:LABEL");
  const std::vector<wp> sln = run.reals("TABLE_SLN:EFFECT");
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    double g = 0;
    for (std::size_t j = 0; j < m; ++j) g += (codes[i][j] - 1.0) * effect[j];
    const wp value = sln[testref::row_of(labels, "giv(genotype,1)_" + ids[i])];
    EXPECT_NEAR(g, value, 1e-5 * (1 + std::abs(value)));
  }
}

// The randomised block trial (four varieties in four blocks), blocks
// random, with the variety predictions and their differences, and a sum of
// the two components written with its variance matrix by a W statement.
std::string rcb_job(const std::string& root) {
  return R"({"data_file": {"name": "examples/rcb/rcb.txt", "skip": 1},)"
         R"( "dataset": {"variables": [{"name": "block", "field_type": "vt_integer_factor_1_to_n",)"
         R"( "number_of_levels": 4}, {"name": "variety", "field_type": "vt_string_factor"}, {"name": "yield"}]},)"
         R"( "options": {"extra": 1}, "api_options": {"output_to_file": true, "tmp_file_root": ")" +
         root +
         R"("}, "model": {"response": "yield", "fixed": "variety", "random": "block"},)"
         R"( "predict": [{"classify": ["variety"], "options": {"sed": true}}],)"
         R"( "vpredict": ["sum", "F both 1 + 2", "W gxe"]})";
}

// The lines of a file from the first one that starts with `heading` (after
// blanks) up to the next empty line.
std::vector<std::string> section(const std::string& path, const std::string& heading) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& line : lines_of(ListingRun::file(path))) {
    if (!in) {
      in = line.find_first_not_of(' ') != std::string::npos && line.substr(line.find_first_not_of(' ')).rfind(heading, 0) == 0;
      continue;
    }
    if (first_word(line).empty()) break;
    out.push_back(line);
  }
  return out;
}

// The prediction, Wald and variance-function files of one job against the
// tables the job returns and against sums of the data: in a balanced block
// trial the predicted values are the variety means, the incremental F of
// variety is its mean square over the error mean square on 9 df, and the
// variance of a sum of two components is the sum of the block of the
// components' variance matrix.
TEST(ListingFiles, PredictionWaldAndVarianceFunctionFilesHoldTheJobsResults) {
  ListingRun run(rcb_job("rcb"));
  expect_clean(run);
  EXPECT_TRUE(said(run, "VVP matrix for parameters 1 to 3 written to gxe.vpv  with values and labels in gxe.vpc"))
      << run.run_messages();

  // The data: variety and block means, and the error mean square.
  std::ifstream in(std::string(MIVERN_SOURCE_DIR) + "/examples/rcb/rcb.txt");
  std::string header, variety;
  std::getline(in, header);
  std::map<std::string, double> vsum;
  std::map<int, double> bsum;
  double total = 0, squares = 0;
  int block = 0;
  for (double y; in >> block >> variety >> y;) {
    vsum[variety] += y;
    bsum[block] += y;
    total += y;
    squares += y * y;
  }
  ASSERT_EQ(vsum.size(), 4u);
  ASSERT_EQ(bsum.size(), 4u);
  const double n = 16, cf = total * total / n;
  double ssv = 0, ssb = 0;
  for (const auto& [v, s] : vsum) ssv += s * s / 4;
  for (const auto& [b, s] : bsum) ssb += s * s / 4;
  ssv -= cf;
  ssb -= cf;
  const double sse = squares - cf - ssv - ssb, mse = sse / 9;

  // .pvs: one line per variety with its prediction and standard error as in
  // TABLE_PREDICT_1, then the rows of TABLE_PREDICT_SED_1, each a prediction
  // and the standard errors of its differences from the earlier ones
  // (sqrt(2 mse / 4) in this trial).
  const std::vector<std::string> labels = run.texts("TABLE_PREDICT_1:LABEL_1");
  const std::vector<wp> pv = run.reals("TABLE_PREDICT_1:VALUE");
  const std::vector<wp> se = run.reals("TABLE_PREDICT_1:SE");
  ASSERT_EQ(labels.size(), 4u);
  const std::vector<std::string> rows = section("rcb.pvs", "variety  Predicted_Value");
  ASSERT_EQ(rows.size(), 5u) << ListingRun::file("rcb.pvs");
  for (std::size_t i = 0; i < labels.size(); ++i) {
    SCOPED_TRACE(labels[i]);
    EXPECT_EQ(first_word(rows[i]), labels[i]);
    const std::vector<double> v = numbers_after(rows[i], 1);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_NEAR(v[0], pv[i], 5e-5);
    EXPECT_NEAR(v[1], se[i], 5e-5);
    EXPECT_NEAR(pv[i], vsum[labels[i]] / 4, 1e-9);
  }
  const std::vector<wp> sed = run.reals("TABLE_PREDICT_SED_1:VALUES");
  ASSERT_EQ(sed.size(), 10u);
  const std::vector<std::string> with_sed = section("rcb.pvs", "Predicted values with SED(PV)");
  ASSERT_EQ(with_sed.size(), 4u) << ListingRun::file("rcb.pvs");
  for (std::size_t i = 0; i < 4; ++i) {
    const std::vector<double> v = numbers_after(with_sed[i], 0);
    ASSERT_EQ(v.size(), i + 1) << with_sed[i];
    EXPECT_NEAR(v[0], pv[i], 5e-8);
    for (std::size_t j = 0; j <= i; ++j) EXPECT_NEAR(v[j], sed[i * (i + 1) / 2 + j], 5e-8) << i << ',' << j;
    for (std::size_t j = 1; j <= i; ++j) EXPECT_NEAR(v[j], std::sqrt(2 * mse / 4), 1e-6) << i << ',' << j;
  }

  // .aov: the incremental Wald lines are the rows of TABLE_INCRWALD.
  const std::vector<std::string> sources = run.texts("TABLE_INCRWALD:SOURCE");
  const std::vector<std::int32_t> size = run.integers("TABLE_INCRWALD:SIZE");
  const std::vector<std::int32_t> numdf = run.integers("TABLE_INCRWALD:NUMDF");
  const std::vector<wp> f = run.reals("TABLE_INCRWALD:FVALUE");
  const std::vector<wp> lambda_f = run.reals("TABLE_INCRWALD:LAMBDAF");
  const std::vector<wp> lambda = run.reals("TABLE_INCRWALD:LAMBDA");
  const std::vector<wp> dendf = run.reals("TABLE_INCRWALD:DENDF");
  ASSERT_EQ(sources, (std::vector<std::string>{"mu", "variety"}));
  const std::vector<std::string> wald = section("rcb.aov", "Incremental Wald F statistics");
  ASSERT_EQ(wald.size(), 3u) << ListingRun::file("rcb.aov");
  EXPECT_EQ(first_word(wald[0]), "Source");
  for (std::size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(sources[i]);
    EXPECT_EQ(first_word(wald[i + 1]), sources[i]);
    const std::vector<double> v = numbers_after(wald[i + 1], 1);
    ASSERT_EQ(v.size(), 6u) << wald[i + 1];
    EXPECT_EQ(v[0], size[i]);
    EXPECT_EQ(v[1], numdf[i]);
    EXPECT_NEAR(v[2], f[i], half_unit(f[i], 6));
    EXPECT_NEAR(v[3], lambda_f[i], half_unit(lambda_f[i], 6));
    EXPECT_NEAR(v[4], lambda[i], 5e-5);
    EXPECT_NEAR(v[5], dendf[i], 5e-5);
  }
  EXPECT_NEAR(f[1], ssv / 3 / mse, 1e-6 * f[1]);
  EXPECT_NEAR(dendf[1], 9.0, 1e-6);

  // gxe.vpc and gxe.vpv: the components and their sum, and the lower
  // triangle of their variance matrix, to six digits.
  const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA");
  const std::vector<std::string> components = run.texts("TABLE_VARCOMP:LABEL");
  const std::vector<wp> vv = run.reals("TABLE_VARVAR:VALUES");
  ASSERT_EQ(sigma.size(), 2u);
  ASSERT_EQ(vv.size(), 3u);
  const std::vector<double> value = {sigma[0], sigma[1], sigma[0] + sigma[1]};
  const std::vector<std::string> names = {components[0], components[1], "both"};
  const std::vector<std::vector<double>> var = {
      {vv[0]}, {vv[1], vv[2]}, {vv[0] + vv[1], vv[1] + vv[2], vv[0] + 2 * vv[1] + vv[2]}};
  const std::vector<std::string> vpc = lines_of(ListingRun::file("gxe.vpc"));
  const std::vector<std::string> vpv = lines_of(ListingRun::file("gxe.vpv"));
  ASSERT_EQ(vpc.size(), 3u);
  ASSERT_EQ(vpv.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(std::stod(vpc[k].substr(0, 15)), value[k], half_unit(value[k], 6));
    EXPECT_EQ(vpc[k].substr(16), names[k]);
    const std::vector<double> v = numbers_after(vpv[k], 0);
    ASSERT_EQ(v.size(), k + 1);
    for (std::size_t l = 0; l <= k; ++l) EXPECT_NEAR(v[l], var[k][l], half_unit(var[k][l], 6)) << l;
  }
}

// The .res file charts the residuals: with 16 records, 13 classes of width
// (max - min) / 12 centred on min + (c - 1) width, drawn as columns whose
// height is the class count (one row per count while no class holds more
// than 16).
TEST(ListingFiles, ResidualHistogramCountsTheResiduals) {
  ListingRun run(rcb_job("hist"));
  expect_clean(run);
  const std::vector<wp> resid = run.reals("TABLE_YHT:RESID");
  ASSERT_EQ(resid.size(), 16u);
  const double lo = *std::min_element(resid.begin(), resid.end());
  const double hi = *std::max_element(resid.begin(), resid.end());
  std::vector<int> counts(13, 0);
  for (const double r : resid) ++counts[static_cast<std::size_t>((r - lo) * 12 / (hi - lo) + 0.5)];
  const int most = *std::max_element(counts.begin(), counts.end());

  const std::vector<std::string> res = lines_of(ListingRun::file("hist.res"));
  std::size_t at = 0;
  while (at < res.size() && res[at].find(" Histogram of RvE_1_A: MaxFreq ") != 0) ++at;
  ASSERT_LT(at, res.size()) << ListingRun::file("hist.res");
  const std::vector<double> range = numbers_after(res[at].substr(res[at].find("Range") + 5), 0);
  ASSERT_EQ(range.size(), 2u) << res[at];
  EXPECT_NEAR(range[0], lo, half_unit(lo, 5));
  EXPECT_NEAR(range[1], hi, half_unit(hi, 5));
  EXPECT_EQ(std::stoi(res[at].substr(res[at].find("MaxFreq") + 8)), most);
  // Rows from the top, at the heights most .. 0: a class has a star, in
  // column class + 1, in every row below its count.
  ASSERT_GE(res.size(), at + 2 + static_cast<std::size_t>(most));
  for (int r = 0; r <= most; ++r) {
    const std::string& line = res[at + 1 + static_cast<std::size_t>(r)];
    for (std::size_t c = 0; c < counts.size(); ++c) {
      const bool star = c + 1 < line.size() && line[c + 1] == '*';
      EXPECT_EQ(star, counts[c] > most - r)
          << "row " << r << " class " << c + 1 << ": " << line;
    }
  }
}

// A gindex statement of a two-trait sire model writes the .sli file: for
// every sire the indexes u1 + 0.5 u2 and u2 of its two effects in
// TABLE_SLN, the second with its standard error there, to four decimals.
TEST(ListingFiles, SelectionIndexFileCombinesTheSireSolutions) {
  ListingRun run(R"j({"data_file": {"name": "examples/halfsib/halfsib.txt", "skip": 1},)j"
                 R"j( "dataset": {"variables": [{"name": "sire", "field_type": "vt_integer_factor_1_to_n",)j"
                 R"j( "number_of_levels": 30}, {"name": "y1"}, {"name": "y2"}]},)j"
                 R"j( "api_options": {"output_to_file": true, "tmp_file_root": "si"},)j"
                 R"j( "gindex": "!GIN us(trait):sire 1 0.5 0 1",)j"
                 R"j( "model": {"response": ["y1", "y2"], "fixed": "trait", "random": "us(trait):sire",)j"
                 R"j( "residual": "units:us(trait)"}})j");
  expect_clean(run);
  const std::vector<std::string> labels = run.texts("TABLE_SLN:LABEL");
  const std::vector<wp> effects = run.reals("TABLE_SLN:EFFECT");
  const std::vector<wp> errors = run.reals("TABLE_SLN:SE");
  const std::vector<std::string> sli = lines_of(ListingRun::file("si.sli"));
  ASSERT_EQ(sli.size(), 31u) << ListingRun::file("si.sli");
  EXPECT_EQ(first_word(sli[0]), "sire");
  EXPECT_NE(sli[0].find("   Index 1        SE   Index 2        SE"), std::string::npos) << sli[0];
  for (int s = 1; s <= 30; ++s) {
    SCOPED_TRACE(s);
    char level[8];
    std::snprintf(level, sizeof level, "%03d", s);
    const std::size_t u1 = testref::row_of(labels, std::string("us(trait):sire_1.") + level);
    const std::size_t u2 = testref::row_of(labels, std::string("us(trait):sire_2.") + level);
    const std::string& line = sli[static_cast<std::size_t>(s)];
    EXPECT_EQ(first_word(line), std::to_string(s));
    const std::vector<double> v = numbers_after(line, 1);
    ASSERT_EQ(v.size(), 4u) << line;
    EXPECT_NEAR(v[0], effects[u1] + 0.5 * effects[u2], 5.01e-5) << line;
    EXPECT_GT(v[1], 0.0);
    EXPECT_NEAR(v[2], effects[u2], 5.01e-5) << line;
    EXPECT_NEAR(v[3], errors[u2], 5.01e-5) << line;
  }
}

// The records of an unformatted sequential file: each framed by its length
// in 4 bytes before and after.
std::vector<std::string> records_of(const std::string& path) {
  const std::string bytes = ListingRun::file(path);
  std::vector<std::string> out;
  for (std::size_t at = 0; at + 4 <= bytes.size();) {
    std::int32_t n = 0;
    std::memcpy(&n, bytes.data() + at, 4);
    if (n < 0 || at + 8 + static_cast<std::size_t>(n) > bytes.size()) break;
    out.push_back(bytes.substr(at + 4, static_cast<std::size_t>(n)));
    at += 8 + static_cast<std::size_t>(n);
  }
  return out;
}

template <class T>
std::vector<T> values_of(const std::string& record) {
  std::vector<T> v(record.size() / sizeof(T));
  std::memcpy(v.data(), record.data(), v.size() * sizeof(T));
  return v;
}

// "camat" exports the coefficient matrix after the symbolic step with the
// equation order of its rows, and the absorbed matrix with its order.  The
// right-hand sides, put back in equation order (mu, then the batches), are
// the sums of the yields, and the first record of the right-hand-side file
// is the sum of their squares.
TEST(ListingFiles, CoefficientMatrixExportsComeWithTheirEquationOrder) {
  ListingRun run(dyestuff_job(R"("output_to_file": true, "tmp_file_root": "trial")", R"(, "camat": true)"));
  EXPECT_LE(run.status, 0) << run.run_messages();
  const std::set<std::string> made = run.made();
  for (const char* f : {"trial_CPMAT.bin", "trial_CPXY.bin", "trial_CaEqnOrder.bin", "CaMAT.bin", "CaEqnOrder.bin"})
    EXPECT_TRUE(made.count(f)) << f;

  std::map<std::string, double> sums;
  double squares = 0, total = 0;
  std::vector<std::string> batches;
  for (const auto& [batch, y] : dyestuff_records()) {
    if (!sums.count(batch)) batches.push_back(batch);
    sums[batch] += y;
    total += y;
    squares += y * y;
  }
  std::vector<double> want{total};
  for (const std::string& b : batches) want.push_back(sums[b]);

  std::vector<std::int64_t> order;
  for (const std::string& r : records_of("trial_CaEqnOrder.bin"))
    for (const std::int64_t e : values_of<std::int64_t>(r)) order.push_back(e);
  ASSERT_EQ(order.size(), want.size());
  EXPECT_EQ(std::set<std::int64_t>(order.begin(), order.end()).size(), order.size());
  std::vector<std::int64_t> again;
  for (const std::string& r : records_of("CaEqnOrder.bin"))
    for (const std::int64_t e : values_of<std::int64_t>(r)) again.push_back(e);
  EXPECT_EQ(again, order);

  const std::vector<std::string> xy = records_of("trial_CPXY.bin");
  ASSERT_EQ(xy.size(), 2u);
  ASSERT_EQ(values_of<double>(xy[0]).size(), 1u);
  EXPECT_NEAR(values_of<double>(xy[0])[0], squares, 1e-9 * squares);
  const std::vector<double> rhs = values_of<double>(xy[1]);
  ASSERT_EQ(rhs.size(), order.size());
  std::vector<double> by_equation(order.size(), 0.0);
  for (std::size_t k = 0; k < order.size(); ++k) {
    ASSERT_TRUE(order[k] >= 1 && order[k] <= static_cast<std::int64_t>(order.size()));
    by_equation[static_cast<std::size_t>(order[k] - 1)] = rhs[k];
  }
  for (std::size_t e = 0; e < want.size(); ++e) EXPECT_NEAR(by_equation[e], want[e], 1e-9 * total) << e;
}

}  // namespace
}  // namespace miv
