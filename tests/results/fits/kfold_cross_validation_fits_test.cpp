// k-fold cross-validation run whole by one processing call through the
// exported calls: the animal model of examples/animal_model/ with each
// record in one of three folds.  Cycle c leaves out the records of fold c,
// so the breeding values of fold c's animals are predicted from the other
// folds through the relationships of the pedigree; a final cycle analyses
// every record.  Each fold's predictions (TABLE_KCV's CVEFFECT) are checked
// against a dense REML refit without that fold, the standard effects against
// the dense fit of all records, and the correlation notice against the
// pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/dense_reml.hpp"
#include "../../support/example_run.hpp"
#include "../../support/tabular_pedigree.hpp"

namespace miv::testref {
namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// `selection`: further members of the data file; `api`: the API options.
std::string kcv_job(const std::string& selection, const std::string& api) {
  return R"({"data_file": {"name": "records.txt", "skip": 1, "filter": "fold")" + selection + R"(},
    "dataset": {"variables": [
      {"name": "animal", "field_type": "vt_integer_factor", "is_pedigree_factor": true},
      {"name": "herd", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 2},
      {"name": "fold", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 3},
      {"name": "weight"}]},
    "pedigree_file": {"name": "pedigree.txt", "skip": 1},
    "options": {"kcv": "animal", "extra": 8},
    "api_options": {)" + api + R"(},
    "model": {"response": "weight", "fixed": "mu + herd", "random": "animal"}})";
}

struct Trial {
  std::string ped_text, data_text = "animal herd fold weight\n";
  PEDIGREE ped;
  std::vector<i8> animal, herd, fold;
  std::vector<wp> y;
  Trial() {
    const std::string folder = std::string(MIVERN_SOURCE_DIR) + "/examples/animal_model/";
    ped_text = read_text(folder + "pedigree.txt");
    ped = read_pedigree(ped_text);
    i8 r = 0;
    for (const auto& w : rows_of(read_text(folder + "records.txt"), 1)) {
      const i8 f = r++ % 3 + 1;
      animal.push_back(ped.code.at(w[0]));
      herd.push_back(std::stol(w[1]));
      fold.push_back(f);
      y.push_back(std::stod(w[2]));
      data_text += w[0] + " " + w[1] + " " + std::to_string(f) + " " + w[2] + "\n";
    }
  }
  i8 animals() const { return static_cast<i8>(ped.parents.size()); }
  // The breeding values u = L v of every animal (by code) from the dense
  // REML fit of the records outside fold `left_out` (0: all records).
  std::vector<wp> breeding_values(i8 left_out) const {
    RemlModel m;
    std::vector<i8> a, h;
    for (std::size_t i = 0; i < y.size(); ++i) {
      if (fold[i] == left_out) continue;
      a.push_back(animal[i]);
      h.push_back(herd[i]);
      m.y.push_back(y[i]);
    }
    const i8 n = animals(), N = static_cast<i8>(m.y.size());
    m.X = join(ones(N), indicator(h, 2, true));
    m.term_sizes = {1, 1};
    const Mat L = cholesky_lower(tabular(ped));
    m.Z = {mul(indicator(a, n), L)};
    const RemlFit ref = dense_reml(m, {1.0, 1.0});
    EXPECT_TRUE(ref.converged) << "fold " << left_out;
    std::vector<wp> u(static_cast<std::size_t>(n), 0.0);
    for (i8 k = 1; k <= n; ++k)
      for (i8 j = 1; j <= n; ++j) u[static_cast<std::size_t>(k - 1)] += L(k, j) * ref.blup[0][static_cast<std::size_t>(j - 1)];
    return u;
  }
};

TEST(KfoldCrossValidationFits, EveryFoldPredictedFromADenseRefitWithoutIt) {
  const Trial d;
  const i8 n = d.animals();
  ASSERT_EQ(n, 60);
  // The fold of each animal: that of its record; an animal without a record
  // keeps fold 1 (and so is predicted in cycle 1).
  std::vector<i8> fold_of(static_cast<std::size_t>(n), 1);
  for (std::size_t i = 0; i < d.y.size(); ++i) fold_of[static_cast<std::size_t>(d.animal[i] - 1)] = d.fold[i];
  std::vector<std::vector<wp>> fits;  // by fold left out, 0: none
  for (i8 c = 0; c <= 3; ++c) fits.push_back(d.breeding_values(c));

  TextJobRun run(kcv_job(R"(, "exclude": 1)", R"("output_to_file": true, "tmp_file_root": "cv")"),
                 {{"pedigree.txt", d.ped_text}, {"records.txt", d.data_text}});
  const std::string messages = run.run_messages();
  ASSERT_LE(run.status, 0) << messages;
  EXPECT_EQ(messages.find("no TABLE_KCV is formed"), std::string::npos) << messages;
  const std::vector<std::int32_t> level = run.integers("TABLE_KCV:FACTOR1"), fold = run.integers("TABLE_KCV:FACTOR2");
  const std::vector<wp> cv = run.reals("TABLE_KCV:CVEFFECT"), standard = run.reals("TABLE_KCV:STNDEFFECT");
  ASSERT_EQ(level.size(), static_cast<std::size_t>(n));
  ASSERT_EQ(cv.size(), level.size());
  ASSERT_EQ(standard.size(), level.size());
  wp sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
  for (std::size_t r = 0; r < level.size(); ++r) {
    const i8 k = level[r];
    ASSERT_EQ(k, static_cast<i8>(r) + 1);
    const i8 f = fold_of[static_cast<std::size_t>(k - 1)];
    SCOPED_TRACE("animal " + std::to_string(k) + " of fold " + std::to_string(f));
    EXPECT_EQ(fold[r], f);
    const wp want_cv = fits[static_cast<std::size_t>(f)][static_cast<std::size_t>(k - 1)];
    const wp want_standard = fits[0][static_cast<std::size_t>(k - 1)];
    EXPECT_NEAR(cv[r], want_cv, 1e-5 * (1.0 + std::abs(want_cv)));
    EXPECT_NEAR(standard[r], want_standard, 1e-5 * (1.0 + std::abs(want_standard)));
    sx += want_cv;
    sy += want_standard;
    sxx += want_cv * want_cv;
    sxy += want_cv * want_standard;
    syy += want_standard * want_standard;
  }
  // The predictions differ from the standard effects: the folds' cycles ran.
  EXPECT_GT(std::abs(cv[0] - standard[0]) + std::abs(cv[1] - standard[1]), 1e-3);
  // The notice of the correlation of the pairs, to four decimals.
  const wp N = static_cast<wp>(level.size());
  const wp rho = (sxy - sx * sy / N) / std::sqrt((sxx - sx * sx / N) * (syy - sy * sy / N));
  const std::string key = "k-fold Cross Validation for animal, correlation: ";
  const std::size_t at = messages.find(key);
  ASSERT_NE(at, std::string::npos) << messages;
  const std::string rest = messages.substr(at + key.size());
  std::size_t used = 0;
  EXPECT_NEAR(std::stod(rest, &used), rho, 0.6e-4) << rest.substr(0, 40);
  EXPECT_EQ(rest.substr(used, 29), " based on 60 predicted values") << rest.substr(0, 40);
  // The tables returned are those of the final cycle, on all records.
  EXPECT_NE(messages.find("48 records retained of 48 read"), std::string::npos) << messages;
  // With the listing files, the table is written to the .kcv file: its
  // heading line and a line per row.
  std::ifstream kcv("cv.kcv");
  ASSERT_TRUE(kcv.good());
  std::vector<std::string> lines;
  for (std::string line; std::getline(kcv, line);) lines.push_back(line);
  EXPECT_EQ(lines.size(), level.size() + 1);
}

// Without an exclude setting no cycle leaves a fold out: the cross-validation
// is switched off with a warning, and the job is fitted once.
TEST(KfoldCrossValidationFits, WithoutExcludeTheDirectiveIsIgnored) {
  const Trial d;
  TextJobRun run(kcv_job("", ""), {{"pedigree.txt", d.ped_text}, {"records.txt", d.data_text}});
  const std::string messages = run.run_messages();
  EXPECT_LT(run.status, 0) << messages;
  EXPECT_NE(messages.find("kcv directive ignored because filter, exclude and cycle are not set"), std::string::npos)
      << messages;
  EXPECT_FALSE(run.has("TABLE_KCV"));
  EXPECT_TRUE(run.has("TABLE_VARCOMP"));
}

}  // namespace
}  // namespace miv::testref
