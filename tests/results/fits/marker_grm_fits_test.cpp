// The job of examples/markers through the exported calls: the genomic
// relationship matrix formed from its marker file and inverted, saved as
// GRR.dgiv (the job then fits to the end); and the same model on GRR.dgiv fitted to the dense REML optimum
// of y = X b + Z u + e, u ~ N(0, s2g G), with G = X W X' formed in the test
// from the marker file (Z L for Z, G = L L').
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../../support/dense_reml.hpp"
#include "../../support/example_run.hpp"
#include "../../support/marker_trials.hpp"
#include "mivern_api.h"

namespace miv::testref {
namespace {

const std::string FOLDER = std::string(MIVERN_SOURCE_DIR) + "/examples/markers/";

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The marker file: identifiers in order, and their codes 0/1/2.
struct Markers {
  std::vector<std::string> ids;
  std::vector<std::vector<int>> x;
};

Markers read_markers() {
  Markers mk;
  std::istringstream in(file_text(FOLDER + "genotypes.grr"));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string id;
    f >> id;
    mk.ids.push_back(id);
    mk.x.emplace_back();
    for (int v = 0; f >> v;) mk.x.back().push_back(v);
  }
  return mk;
}

// The markers as the reader scales them by default: centred at 1, every
// marker weighted 4 w with w = 0.25 / sum_j p_j(2 - p_j)/2 in single
// precision, p_j the mean code of marker j (the code 100 v scaled by the
// step 0.01).
struct Scaled {
  wp weight = 0.0;
  std::vector<std::vector<wp>> xc;  // per genotype, per marker: the centred value
};

Scaled scaled_markers(const Markers& mk) {
  const i8 n = static_cast<i8>(mk.ids.size()), m = static_cast<i8>(mk.x[0].size());
  const sp step = static_cast<sp>(2.0 / 200.0);
  wp sum_het = 0.0;
  for (i8 j = 0; j < m; ++j) {
    i8 s = 0;
    for (i8 i = 0; i < n; ++i) s += 100 * mk.x[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
    const wp p = static_cast<wp>(step) * (static_cast<wp>(s) / static_cast<wp>(n));
    sum_het += (2.0 - p) * p;
  }
  sum_het *= 0.5;
  Scaled sc;
  sc.weight = 4.0 * static_cast<wp>(static_cast<sp>(0.25 / sum_het));
  const wp centre = static_cast<wp>(static_cast<sp>(100) * 0.01F);
  for (const std::vector<int>& row : mk.x) {
    sc.xc.emplace_back();
    for (const int v : row) sc.xc.back().push_back(static_cast<wp>(static_cast<sp>(100 * v) * step) - centre);
  }
  return sc;
}

// G = X W X' of the scaled markers.
Dense genomic_matrix(const Markers& mk) {
  const Scaled sc = scaled_markers(mk);
  const i8 n = static_cast<i8>(mk.ids.size());
  const std::size_t m = mk.x[0].size();
  Dense g(n);
  for (std::size_t j = 0; j < m; ++j)
    for (i8 q = 1; q <= n; ++q)
      for (i8 i = 1; i <= n; ++i)
        g(q, i) += sc.weight * sc.xc[static_cast<std::size_t>(q - 1)][j] * sc.xc[static_cast<std::size_t>(i - 1)][j];
  return g;
}

// The rows of a Fortran unformatted sequential file of reals.
std::vector<std::vector<wp>> records_of(const std::string& bytes) {
  std::vector<std::vector<wp>> rows;
  std::size_t p = 0;
  while (p + 4 <= bytes.size()) {
    std::int32_t len = 0;
    std::memcpy(&len, bytes.data() + p, 4);
    std::vector<wp> row(static_cast<std::size_t>(len) / sizeof(wp));
    std::memcpy(row.data(), bytes.data() + p + 4, static_cast<std::size_t>(len));
    rows.push_back(std::move(row));
    p += 8 + static_cast<std::size_t>(len);
  }
  return rows;
}

// The model of yield.txt (mu + rep, random genotype with covariance G, G
// in the order of the marker file's records `mk`), for the dense REML.
struct MarkerModel {
  RemlModel m;
  Mat incidence;  // records x genotypes
};

MarkerModel marker_model(const Markers& mk, const Dense& g) {
  const i8 n = static_cast<i8>(mk.ids.size());
  // The records with the genotypes numbered in the order of the marker file.
  const GrrData d;
  MarkerModel mm;
  mm.m.y = d.y;
  const i8 records = static_cast<i8>(d.y.size());
  mm.m.X = Mat(records, 2);
  for (i8 r = 1; r <= records; ++r) {
    mm.m.X(r, 1) = 1.0;
    mm.m.X(r, 2) = d.rep[static_cast<std::size_t>(r - 1)] == 2 ? 1.0 : 0.0;
  }
  mm.m.term_sizes = {1, 1};
  mm.incidence = indicator(d.genotype, n);
  mm.m.Z = {mul(mm.incidence, cholesky_lower(mat_of(g)))};
  return mm;
}

void quiet(std::int32_t* code, const char*, std::int32_t) { *code = 0; }

class MarkerRun : public ExampleRun {
 public:
  MarkerRun(const std::string& job, const std::vector<std::pair<std::string, std::string>>& files)
      : ExampleRun("marker_grm_fit_") {
    open_job(job, files, quiet);
    cmiv_process(&status, &h_, "", 0);
  }
  ~MarkerRun() override { close(); }
  static std::string bytes(const std::string& path) { return file_text(path); }
};

TEST(MarkerGrmFits, TheMarkerJobSavesTheInverseAndItsModelFitsOnIt) {
  const Markers mk = read_markers();
  const i8 n = static_cast<i8>(mk.ids.size());
  ASSERT_EQ(n, 50);
  const Dense g = genomic_matrix(mk);
  wp logdet = 0.0;
  const Dense ginv = spd_inverse(g, &logdet);
  ASSERT_EQ(ginv.n, n);

  const std::vector<std::pair<std::string, std::string>> data = {
      {"yield.txt", file_text(FOLDER + "yield.txt")}, {"genotypes.grr", file_text(FOLDER + "genotypes.grr")}};
  std::string dgiv;
  {
    MarkerRun run(file_text(FOLDER + "job.json"), data);
    const std::string messages = run.run_messages();
    // Formed and inverted; the job fits to the end.
    EXPECT_LE(run.status, 0) << messages;
    EXPECT_NE(messages.find("marker data [0/1/2] for 50 genotypes and 300 markers read from genotypes.grr"),
              std::string::npos)
        << messages;
    EXPECT_EQ(messages.find("not available in this build"), std::string::npos) << messages;
    ASSERT_TRUE(std::filesystem::exists("GRR.dgiv"));
    dgiv = MarkerRun::bytes("GRR.dgiv");
  }
  // GRR.dgiv: row i of the inverse in record i.
  const std::vector<std::vector<wp>> rows = records_of(dgiv);
  ASSERT_EQ(static_cast<i8>(rows.size()), n);
  wp big = 0.0;
  for (const wp v : ginv.v) big = std::max(big, std::abs(v));
  for (i8 q = 1; q <= n; ++q) {
    ASSERT_EQ(static_cast<i8>(rows[static_cast<std::size_t>(q - 1)].size()), q);
    for (i8 i = 1; i <= q; ++i)
      ASSERT_NEAR(rows[static_cast<std::size_t>(q - 1)][static_cast<std::size_t>(i - 1)], ginv(q, i), 1e-9 * big)
          << q << "," << i;
  }

  // The same model on the saved inverse: the dense REML optimum.
  std::vector<std::pair<std::string, std::string>> giv_files = data;
  giv_files.emplace_back("GRR.dgiv", dgiv);
  // Further iterations after convergence, so that the fit reaches the
  // optimum to the digits compared.
  std::string job = file_text(FOLDER + "job_giv.json");
  const std::size_t extra = job.find("\"extra\": 2");
  ASSERT_NE(extra, std::string::npos);
  job.replace(extra, 10, "\"extra\": 8");
  MarkerRun run(job, giv_files);
  ASSERT_LE(run.status, 0) << run.run_messages();

  const MarkerModel mm = marker_model(mk, g);
  const RemlModel& m = mm.m;
  ASSERT_EQ(m.y.size(), 100u);
  const RemlFit ref = dense_reml(m, {1.0, 1.0});
  ASSERT_TRUE(ref.converged);
  expect_rel(run.component("giv(genotype,1)"), ref.theta[0], 1e-6, "genotype variance");
  expect_rel(run.component("Residual"), ref.theta[1], 1e-6, "residual variance");
  expect_rel(run.real_scalar("SCALAR_LOGLIK"), ref.loglik, 1e-6, "LogL");
}


// The marker job, now that the marker effects of every pass are formed,
// gives the log-likelihood and variance components of the same model on the
// inverse it saved (job_giv.json on its GRR.dgiv).
TEST(MarkerGrmFits, TheMarkerJobFitsTheModelOfItsSavedInverse) {
  const std::vector<std::pair<std::string, std::string>> data = {
      {"yield.txt", file_text(FOLDER + "yield.txt")}, {"genotypes.grr", file_text(FOLDER + "genotypes.grr")}};
  wp logl = 0.0, genetic = 0.0, residual = 0.0;
  std::string dgiv;
  {
    MarkerRun run(file_text(FOLDER + "job.json"), data);
    ASSERT_LE(run.status, 0) << run.run_messages();
    logl = run.real_scalar("SCALAR_LOGLIK");
    genetic = run.component("giv(genotype,1)");
    residual = run.component("Residual");
    dgiv = MarkerRun::bytes("GRR.dgiv");
  }
  std::vector<std::pair<std::string, std::string>> files = data;
  files.emplace_back("GRR.dgiv", dgiv);
  MarkerRun run(file_text(FOLDER + "job_giv.json"), files);
  ASSERT_LE(run.status, 0) << run.run_messages();
  EXPECT_NEAR(run.real_scalar("SCALAR_LOGLIK"), logl, 1e-8 * std::abs(logl));
  EXPECT_NEAR(run.component("giv(genotype,1)"), genetic, 1e-7 * genetic);
  EXPECT_NEAR(run.component("Residual"), residual, 1e-7 * residual);
}

// Fast Bayes (method 3): the weights follow the marker effects of each pass
// and the matrix is formed again from them; the fit ends normally, with a
// log-likelihood of its own.
TEST(MarkerGrmFits, FastBayesReweightsTheMarkersEveryPass) {
  const std::vector<std::pair<std::string, std::string>> data = {
      {"yield.txt", file_text(FOLDER + "yield.txt")}, {"genotypes.grr", file_text(FOLDER + "genotypes.grr")}};
  std::string job = file_text(FOLDER + "job.json");
  const std::size_t at = job.find("\"marker_file\"");
  ASSERT_NE(at, std::string::npos);
  job.replace(at, job.find('}', at) + 1 - at,
              R"("marker_file": {"name": "genotypes.grr", "gidname": "genotype", "method": 3})");
  MarkerRun plain(file_text(FOLDER + "job.json"), data);
  ASSERT_LE(plain.status, 0) << plain.run_messages();
  const wp a = plain.real_scalar("SCALAR_LOGLIK");
  MarkerRun bayes(job, data);
  ASSERT_LE(bayes.status, 0) << bayes.run_messages();
  const wp b = bayes.real_scalar("SCALAR_LOGLIK");
  EXPECT_TRUE(std::isfinite(b));
  EXPECT_GT(std::abs(a - b), 1e-6) << "the re-weighted markers give another matrix";
}

// A job on yield.txt with the genotype variable and the marker entry given.
std::string marker_job(const std::string& genotype, const std::string& marker_entry) {
  return R"({"data_file": {"name": "yield.txt", "skip": 1},
    "dataset": {"variables": [)" + genotype + R"(,
      {"name": "rep", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 2}, {"name": "yield"}]},
    "marker_file": )" + marker_entry + R"(, "options": {"extra": 8},
    "model": {"response": "yield", "fixed": "mu + rep",
              "random": {"terms": [{"name": "giv", "arguments": ["genotype", 1], "already_processed": true}]}}})";
}

// The text with every "G" that starts an identifier (G01 ... G50) replaced
// by the identifier's number.
std::string numbered(const std::string& text) {
  std::string out;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == 'G' && (k == 0 || text[k - 1] == '\n') && k + 2 < text.size() && std::isdigit(text[k + 1])) {
      out += std::to_string(std::stoi(text.substr(k + 1, 2)));
      k += 2;
      continue;
    }
    out += text[k];
  }
  return out;
}

// The lines after the first in reverse order.
std::string records_reversed(const std::string& text) {
  std::istringstream in(text);
  std::string head, line;
  std::getline(in, head);
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  std::string out = head + "\n";
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) out += *it + "\n";
  return out;
}

// The rows of G are matched to the genotypes by the identifiers of the
// marker file: the job's own labels in another order (gidname looks them up
// and adds none twice), numeric identifiers with an integer factor whose
// levels follow the shuffled records, and a 1-to-n factor on a marker file
// whose records run backwards all give the dense REML fit.
TEST(MarkerGrmFits, GenotypeRowsFollowTheirIdentifiers) {
  const Markers mk = read_markers();
  const MarkerModel mm = marker_model(mk, genomic_matrix(mk));
  const RemlFit ref = dense_reml(mm.m, {1.0, 1.0});
  ASSERT_TRUE(ref.converged);
  std::string reversed_labels;
  for (auto it = mk.ids.rbegin(); it != mk.ids.rend(); ++it)
    reversed_labels += (reversed_labels.empty() ? "\"" : ", \"") + *it + "\"";
  const std::string yield = file_text(FOLDER + "yield.txt"), grr = file_text(FOLDER + "genotypes.grr");
  struct CASE {
    std::string what, genotype, entry, yield, grr;
  };
  const std::vector<CASE> cases = {
      {"declared labels in reverse order",
       R"({"name": "genotype", "field_type": "vt_string_factor", "factor_labels": [)" + reversed_labels + "]}",
       R"({"name": "genotypes.grr", "gidname": "genotype"})", yield, grr},
      {"numeric identifiers, levels in order of appearance",
       R"({"name": "genotype", "field_type": "vt_integer_factor"})", R"({"name": "genotypes.grr"})", numbered(yield),
       numbered(grr)},
      {"numeric identifiers, 1-to-n factor, records backwards",
       R"({"name": "genotype", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 50})",
       R"({"name": "genotypes.grr"})", numbered(yield), records_reversed(numbered(grr))},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    MarkerRun run(marker_job(c.genotype, c.entry), {{"yield.txt", c.yield}, {"genotypes.grr", c.grr}});
    ASSERT_LE(run.status, 0) << run.run_messages();
    EXPECT_EQ(run.texts("TABLE_SLN:LABEL").size(), 53u);  // mu, two reps, 50 genotypes
    expect_rel(run.component("giv(genotype,1)"), ref.theta[0], 1e-6, "genotype variance");
    expect_rel(run.component("Residual"), ref.theta[1], 1e-6, "residual variance");
    expect_rel(run.real_scalar("SCALAR_LOGLIK"), ref.loglik, 1e-6, "LogL");
  }
}

// Faults of the marker file stop the job with a message naming the record:
// an identifier given twice, a record short by ten values, a value that is
// not a number, a file of its label line alone.
TEST(MarkerGrmFits, FaultyMarkerRecordsStopTheJob) {
  const std::string grr = file_text(FOLDER + "genotypes.grr");
  std::vector<std::string> lines;
  {
    std::istringstream in(grr);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  const auto joined = [](const std::vector<std::string>& v) {
    std::string t;
    for (const std::string& l : v) t += l + "\n";
    return t;
  };
  std::vector<std::string> twice = lines, short_record = lines, letter = lines;
  twice[2].replace(0, 3, "G01");
  short_record[5].resize(short_record[5].size() - 20);  // ten values of " d" less
  const std::size_t seventh = [&] {
    std::size_t p = 0;
    for (int k = 0; k < 7; ++k) p = letter[3].find(' ', p + 1);
    return p;
  }();
  letter[3][seventh + 1] = 'x';
  struct CASE {
    std::string what, grr, message;
  };
  const std::vector<CASE> cases = {
      {"identifier twice", joined(twice),
       "genotype identifier G01 appears twice in genotypes.grr (records 1 and 2): each genotype must have one record"},
      {"short record", joined(short_record), "genotype record 5 (G05) in genotypes.grr holds 290 values, 300 expected"},
      {"letter", joined(letter), R"(unable to read value 7 (\"x\") of genotype record 3 in genotypes.grr)"},
      {"label line alone", lines[0] + "\n", "no genotype records found in the GRR file genotypes.grr"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    MarkerRun run(marker_job(R"({"name": "genotype", "field_type": "vt_string_factor", "number_of_levels": 50})",
                             R"({"name": "genotypes.grr", "gidname": "genotype"})"),
                  {{"yield.txt", file_text(FOLDER + "yield.txt")}, {"genotypes.grr", c.grr}});
    EXPECT_GT(run.status, 0);
    const std::string messages = run.run_messages();
    EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
    EXPECT_EQ(messages.find("LogL Converged"), std::string::npos) << messages;
  }
}

// Codes outside the range are missing values; once nine values are missing
// their notices stop, so the report counts them all.
TEST(MarkerGrmFits, CodesOutsideTheRangeAreCountedAfterTheNoticesStop) {
  std::vector<std::string> lines;
  {
    std::istringstream in(file_text(FOLDER + "genotypes.grr"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  // Value k of a record starts at character 5 + 2 (k - 1): "G01 v v v ...".
  const auto set = [&](std::size_t record, std::size_t k, const std::string& v) {
    lines[record].replace(4 + 2 * (k - 1), 1, v);
  };
  for (std::size_t k = 1; k <= 10; ++k) set(1, k, "*");
  set(2, 3, "5");
  set(2, 8, "5");
  set(3, 1, "9");
  std::string grr;
  for (const std::string& l : lines) grr += l + "\n";
  MarkerRun run(marker_job(R"({"name": "genotype", "field_type": "vt_string_factor", "number_of_levels": 50})",
                           R"({"name": "genotypes.grr", "gidname": "genotype"})"),
                {{"yield.txt", file_text(FOLDER + "yield.txt")}, {"genotypes.grr", grr}});
  ASSERT_LE(run.status, 0) << run.run_messages();
  const std::string messages = run.run_messages();
  EXPECT_EQ(messages.find("markers coded 5"), std::string::npos) << messages;
  EXPECT_NE(messages.find("3 marker values outside the range 0 to 2 treated as missing"), std::string::npos)
      << messages;
  EXPECT_NE(messages.find("13 missing Regressor values"), std::string::npos) << messages;
}

// Method 4 starts from the weights of an earlier fit, read from the .mef
// file of this job's root: the root the job names ("trial.mi") less its
// extension, as the report writes it.
TEST(MarkerGrmFits, WarmStartReadsTheMefFileOfTheJobRoot) {
  std::string mef = "Marker_name             Effect        seEffect  Weighting_in_G\n";
  for (int j = 1; j <= 300; ++j) {
    char line[80];
    std::snprintf(line, sizeof line, "m%03d            %16.7E%16.7E%16.7E\n", j, 0.01 * j, 0.1, 0.5 + 0.001 * j);
    mef += line;
  }
  std::string job = marker_job(R"({"name": "genotype", "field_type": "vt_string_factor", "number_of_levels": 50})",
                               R"({"name": "genotypes.grr", "gidname": "genotype", "method": 4})");
  job.insert(1, R"("api_options": {"tmp_file_root": "trial.mi"}, )");
  MarkerRun run(job, {{"yield.txt", file_text(FOLDER + "yield.txt")},
                      {"genotypes.grr", file_text(FOLDER + "genotypes.grr")}, {"trial.mef", mef}});
  const std::string messages = run.run_messages();
  EXPECT_NE(messages.find("FBA Weights initialized from previous .mef file"), std::string::npos) << messages;
  EXPECT_EQ(messages.find("Issue readingFBA Weights"), std::string::npos) << messages;
}

// The marker effects reach the host as a table without listings: effect j
// is d x_j' G^-1 g, with g the genotype values of the dense fit, d the
// weight of every marker and x_j the centred values of marker j; G^-1 g is
// s2g Z'P y.  Its standard error is d sqrt(|I| s2g + x_j'G^-1 C G^-1 x_j)
// with I = 1/d - x_j'G^-1 x_j and C = s2g G - s2g^2 G Z'P Z G the error
// variance of g, so that x_j'G^-1 C G^-1 x_j = s2g x_j'G^-1 x_j -
// s2g^2 (Z x_j)'P (Z x_j); negative when I is not positive.
TEST(MarkerGrmFits, MarkerEffectsTableHoldsTheEffectsOfTheGenotypeValues) {
  const Markers mk = read_markers();
  const Scaled sc = scaled_markers(mk);
  const MarkerModel mm = marker_model(mk, genomic_matrix(mk));
  const RemlFit ref = dense_reml(mm.m, {1.0, 1.0});
  ASSERT_TRUE(ref.converged);
  const auto at = dense_reml_detail::evaluate(mm.m, dense_reml_detail::derivative_matrices(mm.m), ref.theta);
  ASSERT_TRUE(at.ok);
  const i8 n = static_cast<i8>(mk.ids.size()), records = static_cast<i8>(mm.m.y.size());
  std::vector<wp> ginv_g(static_cast<std::size_t>(n), 0.0);
  for (i8 i = 1; i <= n; ++i)
    for (i8 r = 1; r <= records; ++r)
      ginv_g[static_cast<std::size_t>(i - 1)] += ref.theta[0] * mm.incidence(r, i) * at.py[static_cast<std::size_t>(r - 1)];

  const std::string job = marker_job(
      R"({"name": "genotype", "field_type": "vt_string_factor", "number_of_levels": 50})",
      R"({"name": "genotypes.grr", "gidname": "genotype"})");
  MarkerRun run(job, {{"yield.txt", file_text(FOLDER + "yield.txt")},
                      {"genotypes.grr", file_text(FOLDER + "genotypes.grr")}});
  ASSERT_LE(run.status, 0) << run.run_messages();
  const std::vector<std::string> names = run.texts("TABLE_MARKER_EFFECTS:MARKER");
  const std::vector<wp> effect = run.reals("TABLE_MARKER_EFFECTS:EFFECT");
  const std::vector<wp> weight = run.reals("TABLE_MARKER_EFFECTS:WEIGHT");
  const std::size_t m = mk.x[0].size();
  ASSERT_EQ(names.size(), m);
  ASSERT_EQ(effect.size(), m);
  EXPECT_EQ(names[0], "m001");
  EXPECT_EQ(names[m - 1], "m300");
  wp big = 0.0;
  std::vector<wp> want(m, 0.0);
  for (std::size_t j = 0; j < m; ++j) {
    for (i8 i = 1; i <= n; ++i) want[j] += sc.xc[static_cast<std::size_t>(i - 1)][j] * ginv_g[static_cast<std::size_t>(i - 1)];
    want[j] *= sc.weight;
    big = std::max(big, std::abs(want[j]));
  }
  const std::vector<wp> se = run.reals("TABLE_MARKER_EFFECTS:SE");
  ASSERT_EQ(se.size(), m);
  const Dense ginv = spd_inverse(genomic_matrix(mk));
  ASSERT_EQ(ginv.n, n);
  const wp s2g = ref.theta[0], d = sc.weight;
  for (std::size_t j = 0; j < m; ++j) {
    EXPECT_NEAR(weight[j], sc.weight, 1e-12 * sc.weight) << j;
    EXPECT_NEAR(effect[j], want[j], 1e-5 * big) << names[j];
    std::vector<wp> x(static_cast<std::size_t>(n)), zx(static_cast<std::size_t>(records), 0.0);
    for (i8 i = 1; i <= n; ++i) x[static_cast<std::size_t>(i - 1)] = sc.xc[static_cast<std::size_t>(i - 1)][j];
    for (i8 r = 1; r <= records; ++r)
      for (i8 i = 1; i <= n; ++i) zx[static_cast<std::size_t>(r - 1)] += mm.incidence(r, i) * x[static_cast<std::size_t>(i - 1)];
    using dense_reml_detail::dot;
    using dense_reml_detail::times;
    const wp xax = dot(x, times(ginv, x)), zpz = dot(zx, times(at.p, zx));
    const wp I = 1.0 / d - xax;
    const wp root = d * std::sqrt(std::abs(I) * s2g + s2g * xax - s2g * s2g * zpz);
    EXPECT_NEAR(se[j], I > 0.0 ? root : -root, 1e-5 * root) << names[j];
  }
}

}  // namespace
}  // namespace miv::testref
