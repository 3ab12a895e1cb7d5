// The job of examples/markers through the exported calls: the genomic
// relationship matrix formed from its marker file and inverted, saved as
// GRR.dgiv (the job then fits to the end); and the same model on GRR.dgiv fitted to the dense REML optimum
// of y = X b + Z u + e, u ~ N(0, s2g G), with G = X W X' formed in the test
// from the marker file (Z L for Z, G = L L').
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../support/dense_reml.hpp"
#include "../support/example_run.hpp"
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

// G as the marker reader scales it by default: centred at 1, every marker
// weighted 4 w with w = 0.25 / sum_j p_j(2 - p_j)/2 in single precision,
// p_j the mean code of marker j (the code 100 v scaled by the step 0.01).
Dense genomic_matrix(const Markers& mk) {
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
  const wp weight = 4.0 * static_cast<wp>(static_cast<sp>(0.25 / sum_het));
  const wp centre = static_cast<wp>(static_cast<sp>(100) * 0.01F);
  Dense g(n);
  for (i8 j = 0; j < m; ++j)
    for (i8 q = 1; q <= n; ++q)
      for (i8 i = 1; i <= n; ++i) {
        const auto value = [&](i8 r) {
          const int code = 100 * mk.x[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(j)];
          return static_cast<wp>(static_cast<sp>(code) * step) - centre;
        };
        g(q, i) += weight * value(q) * value(i);
      }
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

  std::map<std::string, i8> level;
  for (i8 i = 1; i <= n; ++i) level[mk.ids[static_cast<std::size_t>(i - 1)]] = i;
  std::istringstream in(file_text(FOLDER + "yield.txt"));
  std::string line;
  std::getline(in, line);
  std::vector<i8> genotype;
  RemlModel m;
  std::vector<wp> rep2;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string id;
    int rep = 0;
    wp y = 0.0;
    f >> id >> rep >> y;
    genotype.push_back(level.at(id));
    rep2.push_back(rep == 2 ? 1.0 : 0.0);
    m.y.push_back(y);
  }
  const i8 records = static_cast<i8>(m.y.size());
  ASSERT_EQ(records, 100);
  m.X = Mat(records, 2);
  for (i8 r = 1; r <= records; ++r) {
    m.X(r, 1) = 1.0;
    m.X(r, 2) = rep2[static_cast<std::size_t>(r - 1)];
  }
  m.term_sizes = {1, 1};
  m.Z = {mul(indicator(genotype, n), cholesky_lower(mat_of(g)))};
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

}  // namespace
}  // namespace miv::testref
