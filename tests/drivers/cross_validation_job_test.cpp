// k-fold cross-validation through the preprocessing driver as the interface
// calls it (cycle 1, final cycle 0): the levels of the k-fold factor mapped
// to the folds of the filter field, the effects of the levels of fold 1
// recorded by the solutions report against dense BLUPs, no TABLE_KCV and a
// warning that says so; and a
// level met in two folds stopping the job at the gate before the fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../support/dense_reml.hpp"
#include "../support/fold_trial.hpp"
#include "../core/fileio/test_files.hpp"
#include "data_driver_call.hpp"
#include "core/base/ftext.hpp"

namespace miv {
namespace {

using testdriver::CALL;
using testing_files::write_file;
using TRIAL = testref::FOLD_TRIAL;

constexpr wp MISSING = -1e-37;

// The fitted components of TABLE_VARCOMP: geno's, then the residual's.
std::vector<wp> fitted_components(const OUTPUT_TABLE_STORE& store) {
  const OUTPUT_TABLE* t = store.table(OTST_FIND_TABLE(store, "TABLE_VARCOMP"));
  if (t == nullptr) return {};
  const i8 sigma = t->cinfo.column(CIT_FIND_COLUMN(t->cinfo, "SIGMA")).pos;
  std::vector<wp> out(2, 0.0);
  for (i8 r = 1; r <= t->nrows; ++r)
    out[trim((*t->string_col)[0].text(r)).rfind("geno", 0) == 0 ? 0 : 1] = t->real_col(sigma, r);
  return out;
}

// The effects of geno_1 ... geno_12 in TABLE_SLN.
std::vector<wp> genotype_effects(const OUTPUT_TABLE_STORE& store) {
  const OUTPUT_TABLE* t = store.table(OTST_FIND_TABLE(store, "TABLE_SLN"));
  std::vector<wp> out;
  if (t == nullptr) return out;
  const i8 effect = t->cinfo.column(CIT_FIND_COLUMN(t->cinfo, "EFFECT")).pos;
  for (i8 g = 1; g <= 12; ++g)
    for (i8 r = 1; r <= t->nrows; ++r)
      if (trim((*t->string_col)[0].text(r)) == "geno_" + std::to_string(g)) out.push_back(t->real_col(effect, r));
  return out;
}

std::vector<std::string> texts_of(const ERROR_HANDLER& eh, i8 type) {
  // The messages already printed come first.
  std::vector<std::string> out;
  for (const ERROR_MESSAGE& m : eh.shown)
    if (m.etype == type) out.push_back(m.message);
  for (i8 k = 1; k <= eh.n_messages; ++k)
    if (eh.message(k).etype == type) out.push_back(eh.message(k).message);
  return out;
}

TEST(CrossValidationJob, FoldsMappedAndFoldOneEffectsRecorded) {
  // Without an exclude setting every record is analysed; excluding fold 1
  // leaves its genotypes without records, so that their recorded effects
  // are predictions from the other folds (0 for a genotype of its own).
  for (const bool exclude : {false, true}) {
    SCOPED_TRACE(exclude ? "fold 1 excluded" : "all folds analysed");
    const TRIAL d;
    std::vector<wp> y;
    std::vector<i8> geno;
    for (std::size_t i = 0; i < d.y.size(); ++i) {
      if (exclude && d.fold[i] == 1) continue;
      y.push_back(d.y[i]);
      geno.push_back(d.geno[i]);
    }
    const testref::RemlModel m{y, testref::ones(static_cast<i8>(y.size())), {1}, {testref::indicator(geno, 12)}};
    const testref::RemlFit ref = testref::dense_reml(m, {1.0, 1.0});
    ASSERT_TRUE(ref.converged);

    CALL c;
    write_file("folds.txt", d.text);
    c.run(TRIAL::job(exclude ? R"(, "exclude": 1)" : ""));
    ASSERT_FALSE(c.eh.terminate) << c.eh.message(c.eh.n_messages).message;
    EXPECT_TRUE(texts_of(c.eh, ETYPE_ERROR).empty());
    // The fit against the dense REML optimum.
    const std::vector<wp> theta = fitted_components(c.store);
    ASSERT_EQ(theta.size(), 2u);
    EXPECT_NEAR(theta[0], ref.theta[0], 1e-6 * ref.theta[0]);
    EXPECT_NEAR(theta[1], ref.theta[1], 1e-6 * ref.theta[1]);
    const std::vector<wp> effects = genotype_effects(c.store);
    ASSERT_EQ(effects.size(), 12u);
    const i8 kcv = c.cd.settings.kcv;
    ASSERT_GT(kcv, 0);
    EXPECT_EQ(trim(c.cd.data_variables.FACTOR(kcv)), "geno");
    // Fold 1 is never read when it is excluded: its genotypes keep fold 1.
    std::vector<i8> folds;
    for (i8 g = 1; g <= 12; ++g) folds.push_back((g - 1) % 3 + 1);
    EXPECT_EQ(c.cd.KCVMAP.vec(), folds);
    ASSERT_EQ(c.cd.KCVR.rows(), 2);
    ASSERT_EQ(c.cd.KCVR.columns(), 12);
    for (i8 g = 1; g <= 12; ++g) {
      SCOPED_TRACE("geno " + std::to_string(g));
      EXPECT_EQ(c.cd.KCVR(2, g), MISSING);  // the filter's 3 levels reach past cycle 1
      if (folds[static_cast<std::size_t>(g - 1)] != 1) {
        EXPECT_EQ(c.cd.KCVR(1, g), MISSING);
      } else {
        // The genotype's own solution: its dense BLUP.
        const auto k = static_cast<std::size_t>(g - 1);
        EXPECT_EQ(c.cd.KCVR(1, g), effects[k]);
        EXPECT_NEAR(c.cd.KCVR(1, g), ref.blup[0][k], 1e-6);
      }
    }
    EXPECT_EQ(OTST_FIND_TABLE(c.store, "TABLE_KCV"), 0);
    // ... and the call says so rather than ending as if the table were there.
    const std::vector<std::string> warnings = texts_of(c.eh, ETYPE_WARNING);
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "kcv: k-fold cross-validation needs a cycle per fold and a final cycle, and this call runs "
                        "cycle 1 only: no TABLE_KCV is formed"),
              warnings.end());
  }
}

TEST(CrossValidationJob, ALevelInTwoFoldsStopsTheJobBeforeTheFit) {
  struct CASE {
    int moved;   // records of genotype 5 moved from fold 2 to fold 3
    std::vector<std::string> errors;
  } cases[] = {
      {1, {"invalid KCV mapping of geno to fold at data record 15"}},
      {2, {"invalid KCV mapping of geno to fold at data record 14",
           "invalid KCV mapping of geno to fold at data record 15"}},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(std::to_string(k.moved) + " records moved");
    const TRIAL d(k.moved);
    CALL c;
    write_file("folds.txt", d.text);
    c.run(TRIAL::job(""));
    EXPECT_TRUE(c.eh.terminate);
    std::vector<std::string> errors = k.errors;
    errors.push_back("variance structure does not match data");
    EXPECT_EQ(texts_of(c.eh, ETYPE_ERROR), errors);
    const std::string continuation = "level 5 was previously associated with fold 2 and now fold 3";
    EXPECT_EQ(texts_of(c.eh, ETYPE_CONTINUATION), std::vector<std::string>(k.errors.size(), continuation));
    EXPECT_EQ(OTST_FIND_TABLE(c.store, "TABLE_VARCOMP"), 0);
    EXPECT_EQ(c.cd.KCVMAP(5), 2);
  }
}

}  // namespace
}  // namespace miv
