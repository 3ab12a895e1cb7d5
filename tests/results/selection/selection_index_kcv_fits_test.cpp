// Jobs with a tpredict statement or k-fold cross-validation, fitted end to
// end through the exported calls (the fit of the last cycle): the variance
// components and log-likelihood against a dense REML fit written here from
// the model's own X and Z; a statement or fold mapping that cannot be used
// is reported, and one that must stop the job stops it before the fit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../../support/dense_reml.hpp"
#include "../../support/example_run.hpp"
#include "../../support/fold_trial.hpp"

namespace miv::testref {
namespace {

// The text of a message as the error information lists it.
bool lists(const std::string& info, const std::string& text) {
  return info.find("\"message\": \"" + text + "\"") != std::string::npos;
}

void expect_fit(TextJobRun& run, const RemlFit& ref, const std::vector<std::string>& terms) {
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
  const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA");
  ASSERT_EQ(labels.size(), terms.size() + 1) << run.json("TABLE_VARCOMP");
  for (std::size_t k = 0; k < terms.size(); ++k)
    expect_rel(sigma[row_of(labels, terms[k])], ref.theta[k], 1e-6, terms[k]);
  EXPECT_NEAR(run.real_scalar("SCALAR_LOGLIK"), ref.loglik, 1e-8 * std::abs(ref.loglik));
}

// Two environments by five genotypes, two plots each.
struct GXE {
  std::vector<i8> env, geno;
  std::vector<wp> y;
  std::string text = "env geno y\n";

  GXE() {
    for (i8 e = 1; e <= 2; ++e)
      for (i8 g = 1; g <= 5; ++g)
        for (i8 r = 1; r <= 2; ++r) {
          const wp v = std::round((10.0 + e + std::sin(1.7 * g + e) + 0.3 * std::cos(r * g + e)) * 1e4) / 1e4;
          env.push_back(e);
          geno.push_back(g);
          y.push_back(v);
          text += std::to_string(e) + " " + std::to_string(g) + " " + std::to_string(v) + "\n";
        }
  }
  // Entry 5 of the factor table is env:geno (after env, geno, y and mu).
  static std::string job(const std::string& statement) {
    return R"({"data_file": {"name": "gxe.txt", "skip": 1},
      "dataset": {"variables": [
        {"name": "env", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 2},
        {"name": "geno", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 5},
        {"name": "y"}]},
      "options": {"extra": 2},
      "tpredict": ")" + statement + R"(",
      "model": {"response": "y", "fixed": "mu + env", "random": "geno + env:geno"}})";
  }
};

TEST(SelectionIndexFits, TpredictStatementsBeforeTheFit) {
  const GXE d;
  const RemlModel m{d.y, join(ones(20), indicator(d.env, 2, true)), {1, 1},
                    {indicator(d.geno, 5), interaction(indicator(d.env, 2), indicator(d.geno, 5))}};
  const RemlFit ref = dense_reml(m, {1.0, 1.0, 1.0});
  ASSERT_TRUE(ref.converged);
  struct CASE {
    std::string statement;
    std::string warning;  // empty: none
  } cases[] = {
      // A coefficient for each of the two environments.
      {"!USE 5 !AV 1 0.4 0.6", ""},
      // Three coefficients for two environments: the statement is not used.
      {"!USE 5 !AV 1 1 2 3", "Max is 20: Failed to parse " + std::string(13, ' ') + "1 2 3" + std::string(12, ' ')},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.statement);
    TextJobRun run(GXE::job(c.statement), {{"gxe.txt", d.text}});
    const std::string info = run.json("ERROR_INFORMATION");
    expect_fit(run, ref, {"geno", "env:geno"});
    if (!c.warning.empty()) {
      EXPECT_TRUE(lists(info, c.warning)) << info;
    }
    EXPECT_EQ(info.find("Max is 20") != std::string::npos, !c.warning.empty()) << info;
  }
  {
    // Five coefficients (one per genotype) for a term of blocks of 2 and 5.
    SCOPED_TRACE("a count that is not a multiple of the smaller block");
    TextJobRun run(GXE::job("!USE 5 !AV 2 1 2 3 4 5"), {{"gxe.txt", d.text}});
    EXPECT_GT(run.status, 0);
    EXPECT_TRUE(lists(run.json("ERROR_INFORMATION"),
                      "the gindex coefficients (5) for env:geno must be a multiple of 2"))
        << run.json("ERROR_INFORMATION");
    EXPECT_FALSE(run.has("TABLE_VARCOMP"));
  }
}

TEST(CrossValidationFits, TheFitReturnedIsTheFinalCycleOnAllRecords) {
  const FOLD_TRIAL d;
  const RemlModel m{d.y, ones(static_cast<i8>(d.y.size())), {1}, {indicator(d.geno, 12)}};
  const RemlFit ref = dense_reml(m, {1.0, 1.0});
  ASSERT_TRUE(ref.converged);
  TextJobRun run(FOLD_TRIAL::job(R"(, "exclude": 1)"), {{"folds.txt", d.text}});
  const std::string info = run.json("ERROR_INFORMATION");
  EXPECT_EQ(info.find("invalid KCV mapping"), std::string::npos) << info;
  // The cycles of the folds leave out a third of the records each; the
  // final cycle reads them all, and its fit is the one returned.
  EXPECT_TRUE(lists(info, "24 records retained of 36 read")) << info;
  EXPECT_TRUE(lists(info, "36 records retained of 36 read")) << info;
  expect_fit(run, ref, {"geno"});
  // The final cycle forms the table of the effects; no warning says that
  // it is missing.
  EXPECT_TRUE(run.has("TABLE_KCV"));
  EXPECT_EQ(info.find("no TABLE_KCV is formed"), std::string::npos) << info;
}

TEST(CrossValidationFits, ALevelInTwoFoldsEndsTheJobBeforeTheFit) {
  const FOLD_TRIAL d(1);
  TextJobRun run(FOLD_TRIAL::job(R"(, "exclude": 1)"), {{"folds.txt", d.text}});
  EXPECT_GT(run.status, 0);
  const std::string info = run.json("ERROR_INFORMATION");
  // Records count among those the filter keeps: genotype 5 follows the
  // three records of each of genotypes 2 and 3.
  EXPECT_TRUE(lists(info, "invalid KCV mapping of geno to fold at data record 9")) << info;
  EXPECT_TRUE(lists(info, "level 5 was previously associated with fold 2 and now fold 3")) << info;
  EXPECT_TRUE(lists(info, "variance structure does not match data")) << info;
  EXPECT_FALSE(run.has("TABLE_VARCOMP"));
}

}  // namespace
}  // namespace miv::testref
