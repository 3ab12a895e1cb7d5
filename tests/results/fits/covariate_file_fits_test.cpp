// A term of basis functions read from a covariate file (the job's "mbf"
// statement), written in the JSON model and fitted end to end through the
// exported calls: each record takes the file's row of its key as its design
// row.  The variance components and log-likelihood against a dense REML fit
// written here from those rows.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../../support/dense_reml.hpp"
#include "../../support/example_run.hpp"

namespace miv::testref {
namespace {

constexpr i8 KEYS = 8, COLUMNS = 3;

// The covariate of key k in column j; a third of them are 0, so that the
// sparse form of the file leaves them out.
wp covariate(i8 k, i8 j) {
  if ((k + 2 * j) % 3 == 0) return 0.0;
  return std::round(1e4 * std::sin(1.3 * static_cast<wp>(k) + 0.7 * static_cast<wp>(j))) / 1e4;
}

// 200 records over the 8 keys; the covariate file in its dense form (key and
// its 3 values) and its sparse twin (key, then column and value of each
// non-zero covariate).
struct TRIAL {
  std::vector<i8> site;
  std::vector<wp> y;
  std::string data = "site y\n", dense, sparse;

  TRIAL() {
    const wp u[COLUMNS] = {0.9, -0.6, 1.1};
    for (i8 i = 1; i <= 200; ++i) {
      const i8 s = 1 + (5 * i + i / 7) % KEYS;
      wp v = 10.0 + 0.7 * std::cos(2.3 * static_cast<wp>(i) + 0.4);
      for (i8 j = 1; j <= COLUMNS; ++j) v += covariate(s, j) * u[j - 1];
      v = std::round(v * 1e4) / 1e4;
      site.push_back(s);
      y.push_back(v);
      data += std::to_string(s) + " " + std::to_string(v) + "\n";
    }
    for (i8 k = 1; k <= KEYS; ++k) {
      dense += std::to_string(k);
      sparse += std::to_string(k);
      for (i8 j = 1; j <= COLUMNS; ++j) {
        dense += " " + std::to_string(covariate(k, j));
        if (covariate(k, j) != 0.0) sparse += " " + std::to_string(j) + " " + std::to_string(covariate(k, j));
      }
      dense += "\n";
      sparse += "\n";
    }
  }
  i8 n() const { return static_cast<i8>(y.size()); }

  // The records' rows of the file.
  Mat rows() const {
    Mat z(n(), COLUMNS);
    for (i8 i = 1; i <= n(); ++i)
      for (i8 j = 1; j <= COLUMNS; ++j) z(i, j) = covariate(site[static_cast<std::size_t>(i - 1)], j);
    return z;
  }
};

std::string job(bool key_factor, bool sparse, bool as_written) {
  const std::string key = key_factor
                              ? R"({"name": "site", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 8})"
                              : R"({"name": "site"})";
  return R"({"data_file": {"name": "trial.txt", "skip": 1},
      "dataset": {"variables": [)" +
         key + R"(, {"name": "y"}]},
      "options": {"extra": 2)" +
         std::string(as_written ? R"(, "design": true)" : "") + R"(},
      "mbf": "!MBF mbf(site,3) )" +
         (sparse ? "cov_sp.txt !SP" : "cov.txt") + R"x(",
      "model": {"response": "y", "fixed": "mu", "random": "mbf(site,3)"}})x";
}

// The key, a factor or a variate, only picks each record's row of the file:
// no main effect of it joins the model, whether the model is kept as written
// or not, and the sparse file gives the fit of its dense twin.
TEST(CovariateFileFits, RecordsTakeTheRowsOfTheirKeys) {
  const TRIAL d;
  const RemlModel m{d.y, ones(d.n()), {1}, {d.rows()}};
  const RemlFit ref = dense_reml(m, {1.0, 1.0});
  ASSERT_TRUE(ref.converged);
  for (const bool key_factor : {true, false})
    for (const bool sparse : {false, true})
      for (const bool as_written : {true, false}) {
        SCOPED_TRACE(std::string(key_factor ? "key a factor" : "key a variate") + (sparse ? ", sparse file" : "") +
                     (as_written ? ", as written" : ""));
        TextJobRun run(job(key_factor, sparse, as_written),
                       {{"trial.txt", d.data}, {"cov.txt", d.dense}, {"cov_sp.txt", d.sparse}});
        ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
        expect_term_and_residual(run, "mbf(site,3)", ref.theta[0], ref.theta[1], ref.loglik, 1e-6);
        // mu and the 3 columns: no equations of the key
        EXPECT_EQ(run.texts("TABLE_SLN:LABEL").size(), 4u) << run.json("TABLE_SLN");
      }
}

// A fam term: each record's level is the code that the family file (one
// line per level of the key) gives its key.  The key, a factor or a variate,
// adds no effect of its own, so the model fits as written by "design": true.
TEST(CovariateFileFits, FamilyCodesTakeTheCodesOfTheirKeys) {
  const TRIAL d;
  const i8 codes[KEYS] = {1, 2, 3, 1, 3, 2, 2, 1};
  std::string file;
  for (const i8 c : codes) file += std::to_string(c) + "\n";
  std::vector<i8> level;
  for (const i8 s : d.site) level.push_back(codes[s - 1]);
  const RemlModel m{d.y, ones(d.n()), {1}, {indicator(level, 3)}};
  const RemlFit ref = dense_reml(m, {1.0, 1.0});
  ASSERT_TRUE(ref.converged);
  for (const bool key_factor : {true, false})
    for (const bool as_written : {true, false}) {
      SCOPED_TRACE(std::string(key_factor ? "key a factor" : "key a variate") + (as_written ? ", as written" : ""));
      const std::string key = key_factor ? R"({"name": "site", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 8})"
                                         : R"({"name": "site"})";
      const std::string job = R"({"data_file": {"name": "trial.txt", "skip": 1},
      "dataset": {"variables": [)" + key + R"(, {"name": "y"}]},
      "options": {"extra": 2)" + std::string(as_written ? R"(, "design": true)" : "") + R"x(},
      "fam": "!FAM fam(site) fam.txt",
      "model": {"response": "y", "fixed": "mu", "random": "fam(site)"}})x";
      TextJobRun run(job, {{"trial.txt", d.data}, {"fam.txt", file}});
      ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
      expect_term_and_residual(run, "fam(site)", ref.theta[0], ref.theta[1], ref.loglik, 1e-6);
      // mu and the 3 codes: no equations of the key
      EXPECT_EQ(run.texts("TABLE_SLN:LABEL").size(), 4u) << run.json("TABLE_SLN");
    }
}

}  // namespace
}  // namespace miv::testref
