// Two responses with an unstructured residual across traits (units:us(trait))
// fitted by the genuinely multivariate path (one 2 x 2 block of R per record,
// not the univariate form of asuv), end to end through the exported calls on
// the half-sib example: residual only, with an unstructured sire term
// us(trait):sire, and with y2 missing in some records (the records then have
// two missing-value patterns).  Components, standard errors and the
// log-likelihood are compared with a dense REML fit of the records' observed
// values, V = Z (G (x) I) Z' + R, R block diagonal with one Sigma_res (or its
// observed part) per record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "../../support/dense_reml.hpp"
#include "../../support/example_data.hpp"
#include "../../support/example_run.hpp"
#include "mivern_api.h"

namespace miv::testref {
namespace {

// The half-sib records with y2 left out in every `drop`-th record (none
// when drop is 0), as a data file and as the observed values in record
// order (the traits of a record next to each other).
struct Records {
  std::string text = "sire y1 y2\n";
  std::vector<wp> y;
  std::vector<i8> unit, trait, sire;  // of every observed value
  explicit Records(std::size_t drop) {
    const ExampleData d = example("halfsib/halfsib.txt");
    const std::vector<wp> y1 = d.reals("y1"), y2 = d.reals("y2");
    const std::vector<std::string>& s = d.columns.at("sire");
    for (std::size_t r = 0; r < d.records; ++r) {
      const bool missing = drop > 0 && (r + 1) % drop == 0;
      text += s[r] + " " + d.columns.at("y1")[r] + " " + (missing ? "NA" : d.columns.at("y2")[r]) + "\n";
      for (i8 t = 1; t <= 2; ++t) {
        if (t == 2 && missing) continue;
        y.push_back(t == 1 ? y1[r] : y2[r]);
        unit.push_back(static_cast<i8>(r) + 1);
        trait.push_back(t);
        sire.push_back(std::stoll(s[r]));
      }
    }
  }
  i8 n() const { return static_cast<i8>(y.size()); }
};

// theta: the residual matrix packed by rows (1_1, 2_1, 2_2), then, with the
// sire term, the sire matrix in the same order.  Element (a, b) of a 2 x 2
// matrix couples the values of traits a and b that share a record (residual)
// or a sire (sire term).
StructuredModel dense_model(const Records& d, bool with_sire) {
  const i8 n = d.n();
  Mat X(n, 2);
  for (i8 i = 1; i <= n; ++i) X(i, d.trait[static_cast<std::size_t>(i - 1)]) = 1.0;
  const auto pattern = [&d, n](const std::vector<i8>& group, i8 a, i8 b) {
    Dense p(n);
    for (i8 i = 1; i <= n; ++i)
      for (i8 j = 1; j <= n; ++j) {
        const std::size_t ii = static_cast<std::size_t>(i - 1), jj = static_cast<std::size_t>(j - 1);
        if (group[ii] != group[jj]) continue;
        const i8 ti = d.trait[ii], tj = d.trait[jj];
        if ((ti == a && tj == b) || (ti == b && tj == a)) p(i, j) = 1.0;
      }
    return p;
  };
  std::vector<Dense> D;
  for (const std::vector<i8>* group : {&d.unit, &d.sire}) {
    if (group == &d.sire && !with_sire) break;
    for (i8 a = 1; a <= 2; ++a)
      for (i8 b = 1; b <= a; ++b) D.push_back(pattern(*group, a, b));
  }
  return linear_model(d.y, X, D, [](const std::vector<wp>& t) {
    for (std::size_t k = 0; k + 2 < t.size(); k += 3)
      if (t[k] <= 0.0 || t[k] * t[k + 2] - t[k + 1] * t[k + 1] <= 0.0) return false;
    return true;
  });
}

class MvRun : public ExampleRun {
 public:
  MvRun(const std::string& job, const std::string& data) : ExampleRun("multivariate_residual_") {
    open_job(job, {{"halfsib.txt", data}}, quiet);
    cmiv_process(&status, &h_, "", 0);
  }
  ~MvRun() override { close(); }

 private:
  static void quiet(std::int32_t* code, const char*, std::int32_t) { *code = 0; }
};

std::string job(bool with_sire, const std::string& extra = "") {
  return std::string(R"j({"data_file": {"name": "halfsib.txt", "skip": 1},)j") + extra + R"j(
  "dataset": {"variables": [
    {"name": "sire", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 30},
    {"name": "y1"}, {"name": "y2"}]},
  "options": {"extra": 2},
  "model": {"response": ["y1", "y2"], "fixed": "trait", )j" +
         (with_sire ? R"j("random": "us(trait):sire", )j" : "") + R"j("residual": "units:us(trait)"}})j";
}

TEST(MultivariateResidualFits, UnstructuredResidualAndSireAgainstTheDenseFit) {
  struct Case {
    const char* what;
    bool with_sire;
    std::size_t drop;  // y2 missing in every drop-th record
  };
  const Case cases[] = {
      {"residual only", false, 0},
      {"sire and residual", true, 0},
      {"sire and residual, y2 missing in some records", true, 37},
  };
  const std::vector<std::string> labels = {"units:us(trait)!trait_1_1", "units:us(trait)!trait_2_1",
                                           "units:us(trait)!trait_2_2", "us(trait):sire!trait_1_1",
                                           "us(trait):sire!trait_2_1",  "us(trait):sire!trait_2_2"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Records d(c.drop);
    const StructuredModel m = dense_model(d, c.with_sire);
    std::vector<wp> start = {1.0, 0.3, 1.0};
    if (c.with_sire) start.insert(start.end(), {0.2, 0.05, 0.2});
    const StructuredFit want = dense_reml_structured(m, start, 200, 1e-11, true);
    ASSERT_TRUE(want.converged);
    const Dense ai_inv = inverse(want.ai);

    MvRun run(job(c.with_sire), d.text);
    ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
    const std::vector<std::string> rows = run.texts("TABLE_VARCOMP:LABEL");
    const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA"), se = run.reals("TABLE_VARCOMP:SE");
    ASSERT_EQ(rows.size(), want.theta.size()) << run.json("TABLE_VARCOMP");
    for (std::size_t k = 0; k < want.theta.size(); ++k) {
      const std::size_t r = row_of(rows, labels[k] + "!US_V");
      expect_rel(sigma[r], want.theta[k], 1e-6, labels[k]);
      expect_rel(se[r], std::sqrt(ai_inv(static_cast<i8>(k) + 1, static_cast<i8>(k) + 1)), 1e-4, labels[k] + " s.e.");
    }
    EXPECT_NEAR(run.real_scalar("SCALAR_LOGLIK"), want.loglik, 1e-7 * std::abs(want.loglik));
  }
}

// A selection index on the sire term, "!GIN us(trait):sire 1 0.5 0 1",
// refers to the term and leaves the model as written: 62 equations, the
// components and log-likelihood of the dense REML fit, and no notice that
// the index is ignored.
TEST(MultivariateResidualFits, SelectionIndexStatementLeavesTheSireTermAlone) {
  const Records d(0);
  const StructuredFit want = dense_reml_structured(dense_model(d, true), {1.0, 0.3, 1.0, 0.2, 0.05, 0.2}, 200,
                                                   1e-11, true);
  ASSERT_TRUE(want.converged);
  MvRun run(job(true, R"j( "gindex": "!GIN us(trait):sire 1 0.5 0 1",)j"), d.text);
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  const std::string info = run.json("ERROR_INFORMATION");
  EXPECT_NE(info.find("forming 62 equations"), std::string::npos) << info;
  EXPECT_EQ(info.find("gindex ignored"), std::string::npos) << info;
  const std::vector<std::string> rows = run.texts("TABLE_VARCOMP:LABEL");
  const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA");
  ASSERT_EQ(rows.size(), want.theta.size()) << run.json("TABLE_VARCOMP");
  const std::vector<std::string> labels = {"units:us(trait)!trait_1_1", "units:us(trait)!trait_2_1",
                                           "units:us(trait)!trait_2_2", "us(trait):sire!trait_1_1",
                                           "us(trait):sire!trait_2_1",  "us(trait):sire!trait_2_2"};
  for (std::size_t k = 0; k < labels.size(); ++k)
    expect_rel(sigma[row_of(rows, labels[k])], want.theta[k], 1e-6, labels[k]);
  EXPECT_NEAR(run.real_scalar("SCALAR_LOGLIK"), want.loglik, 1e-7 * std::abs(want.loglik));
}

// The residual-only fit is the sample covariance matrix of the two traits
// (divisor N - 1): a check of the dense yardstick itself on these data.
TEST(MultivariateResidualFits, ResidualOnlyIsTheSampleCovariance) {
  const Records d(0);
  const StructuredFit want = dense_reml_structured(dense_model(d, false), {1.0, 0.3, 1.0}, 200, 1e-11, true);
  ASSERT_TRUE(want.converged);
  const ExampleData e = example("halfsib/halfsib.txt");
  const std::vector<wp> y1 = e.reals("y1"), y2 = e.reals("y2");
  const wp n = static_cast<wp>(y1.size());
  wp m1 = 0.0, m2 = 0.0;
  for (std::size_t i = 0; i < y1.size(); ++i) m1 += y1[i] / n, m2 += y2[i] / n;
  wp s11 = 0.0, s21 = 0.0, s22 = 0.0;
  for (std::size_t i = 0; i < y1.size(); ++i) {
    s11 += (y1[i] - m1) * (y1[i] - m1) / (n - 1);
    s21 += (y2[i] - m2) * (y1[i] - m1) / (n - 1);
    s22 += (y2[i] - m2) * (y2[i] - m2) / (n - 1);
  }
  expect_rel(want.theta[0], s11, 1e-9, "1_1");
  expect_rel(want.theta[1], s21, 1e-9, "2_1");
  expect_rel(want.theta[2], s22, 1e-9, "2_2");
}

}  // namespace
}  // namespace miv::testref
