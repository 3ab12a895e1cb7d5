// The job of examples/markers through the exported calls, now that the
// marker effects of every pass are formed: it fits, and its log-likelihood
// and variance components are those of the same model on the inverse it
// saved (GRR.dgiv).  With the Fast Bayes method the markers are re-weighted
// after every pass and the fit still ends normally.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

void quiet(std::int32_t* code, const char*, std::int32_t) { *code = 0; }

class MarkerJob : public ExampleRun {
 public:
  MarkerJob(const std::string& job, const std::vector<std::pair<std::string, std::string>>& files)
      : ExampleRun("marker_effects_fit_") {
    open_job(job, files, quiet);
    cmiv_process(&status, &h_, "", 0);
  }
  ~MarkerJob() override { close(); }
  wp component(const std::string& label) {
    const std::vector<std::string> labels = texts("TABLE_VARCOMP:LABEL");
    const std::vector<wp> sigma = reals("TABLE_VARCOMP:SIGMA");
    for (std::size_t r = 0; r < labels.size(); ++r)
      if (labels[r].rfind(label, 0) == 0) return sigma[r];
    ADD_FAILURE() << "no component " << label;
    return 0.0;
  }
  std::string messages() {
    std::int32_t st = -77, length = 1 << 20;
    std::string b(static_cast<std::size_t>(length), '\0');
    cmiv_output_json(&st, &h_, "ERROR_INFORMATION", 17, b.data(), &length);
    b.resize(std::strlen(b.c_str()));
    return b;
  }
};

// The example's job with its marker-file entry replaced.
std::string with_marker_entry(const std::string& entry) {
  std::string job = file_text(FOLDER + "job.json");
  const std::size_t at = job.find("\"marker_file\"");
  const std::size_t end = job.find('}', at);
  return job.replace(at, end + 1 - at, entry);
}

// The same model on a saved inverse: the genotype labels in the order of the
// marker file.
std::string giv_job() {
  std::istringstream in(file_text(FOLDER + "genotypes.grr"));
  std::string line, labels;
  std::getline(in, line);
  while (std::getline(in, line)) {
    const std::string id = line.substr(0, line.find(' '));
    labels += (labels.empty() ? "\"" : ", \"") + id + "\"";
  }
  return R"({"data_file": {"name": "yield.txt", "skip": 1},
    "dataset": {"variables": [
      {"name": "genotype", "field_type": "vt_string_factor", "factor_labels": [)" +
         labels + R"(]},
      {"name": "rep", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 2},
      {"name": "yield"}]},
    "grm_file": {"name": "GRR.dgiv"},
    "options": {"extra": 2},
    "model": {"response": "yield", "fixed": "mu + rep",
      "random": {"terms": [{"name": "giv", "arguments": ["genotype", 1], "already_processed": true}]}}})";
}

TEST(MarkerEffectsFits, TheMarkerJobFitsTheModelOfItsSavedInverse) {
  const std::vector<std::pair<std::string, std::string>> data = {
      {"yield.txt", file_text(FOLDER + "yield.txt")}, {"genotypes.grr", file_text(FOLDER + "genotypes.grr")}};
  wp logl = 0.0, genetic = 0.0, residual = 0.0;
  std::string dgiv;
  {
    MarkerJob run(file_text(FOLDER + "job.json"), data);
    ASSERT_LE(run.status, 0) << run.messages();
    EXPECT_EQ(run.messages().find("not available in this build"), std::string::npos) << run.messages();
    logl = run.real_scalar("SCALAR_LOGLIK");
    genetic = run.component("giv(genotype,1)");
    residual = run.component("Residual");
    ASSERT_TRUE(std::filesystem::exists("GRR.dgiv"));
    dgiv = file_text("GRR.dgiv");
  }
  std::vector<std::pair<std::string, std::string>> files = data;
  files.emplace_back("GRR.dgiv", dgiv);
  MarkerJob run(giv_job(), files);
  ASSERT_LE(run.status, 0) << run.messages();
  EXPECT_NEAR(run.real_scalar("SCALAR_LOGLIK"), logl, 1e-8 * std::abs(logl));
  EXPECT_NEAR(run.component("giv(genotype,1)"), genetic, 1e-7 * genetic);
  EXPECT_NEAR(run.component("Residual"), residual, 1e-7 * residual);
}

// Fast Bayes (method 3): the weights follow the marker effects of each pass,
// the matrix is formed again from them, and the fit ends normally with a
// log-likelihood of its own.
TEST(MarkerEffectsFits, FastBayesReweightsTheMarkersEveryPass) {
  const std::vector<std::pair<std::string, std::string>> data = {
      {"yield.txt", file_text(FOLDER + "yield.txt")}, {"genotypes.grr", file_text(FOLDER + "genotypes.grr")}};
  MarkerJob plain(file_text(FOLDER + "job.json"), data);
  ASSERT_LE(plain.status, 0) << plain.messages();
  MarkerJob bayes(with_marker_entry(R"("marker_file": {"name": "genotypes.grr", "gidname": "genotype", "method": 3})"),
                  data);
  ASSERT_LE(bayes.status, 0) << bayes.messages();
  const wp a = plain.real_scalar("SCALAR_LOGLIK"), b = bayes.real_scalar("SCALAR_LOGLIK");
  EXPECT_TRUE(std::isfinite(b));
  EXPECT_GT(std::abs(a - b), 1e-6) << "the re-weighted markers give another matrix";
}

}  // namespace
}  // namespace miv::testref
