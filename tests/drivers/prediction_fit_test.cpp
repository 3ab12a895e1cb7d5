// Predict statements through a whole fit: the design formed from the job's
// model and records, its rows absorbed in the final pass, against the
// mixed-model equations the test forms and solves itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "../core/fileio/test_files.hpp"
#include "../support/basis_trial.hpp"
#include "../support/dense_reml.hpp"
#include "../support/marker_trials.hpp"
#include "data_driver_call.hpp"
#include "fit_driver_support.hpp"
#include "drivers/fit_driver.hpp"
#include "core/base/alloc_point.hpp"
#include "drivers/fit_prediction.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "output/tables/output_table_type.hpp"
#include "../support/example_job.hpp"

extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t);
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t);
}

namespace miv {
namespace {

using aiwork_test::holds;
using job_test::messages;
using testdriver::CALL;
using testing_files::write_file;

// A randomised-block trial: three varieties in three blocks, one plot missing.
constexpr std::string_view trial_csv =
    "block,variety,yield\n"
    "1,1,4.2\n1,2,4.9\n1,3,3.6\n"
    "2,1,5.1\n2,2,NA\n2,3,4.4\n"
    "3,1,3.8\n3,2,4.6\n3,3,4.0\n";

std::string trial_job(const std::string& predict) {
  return R"({"data_file": {"name": "trial.csv", "skip": 1},
             "dataset": {"variables": [
               {"name": "block", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 3},
               {"name": "variety", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 3},
               {"name": "yield"}]},
             "model": {"response": "yield", "fixed": "variety", "random": "block"},
             "predict": )" +
         predict + "}";
}

// What the fit leaves for the report of the predicted values.
struct SEEN {
  bool reached = false;
  std::vector<wp> PV, VPV, USED;  // USED: the parameters the final pass absorbed with
  std::vector<i8> offsets, firsts;
  std::vector<std::string> terms;  // the name of each model term (USED's order)
  wp SIGMA2 = 0.0;
  i8 npv = 0;

  // The ratio the final pass used for the term named `name`.
  wp gamma(const std::string& name) const {
    const auto at = std::find(terms.begin(), terms.end(), name);
    EXPECT_NE(at, terms.end()) << name;
    const auto k = static_cast<std::size_t>(at - terms.begin());
    return at != terms.end() && k < USED.size() ? USED[k] : 0.0;
  }
};

void capture(SEEN& s, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  s.reached = true;
  s.npv = f.AIOPT(20);
  for (i8 i = 1; i <= f.PV.size(); ++i) s.PV.push_back(f.PV(i));
  for (i8 i = 1; i <= f.VPV.size(); ++i) s.VPV.push_back(f.VPV(i));
  for (i8 i = 1; i <= f.GAMMAS_WORK.size(); ++i) s.USED.push_back(f.GAMMAS_WORK(i));
  const fmatrix<i8>& ipv = st.prediction_rows.IPV;
  for (i8 k = 1; k <= std::min(s.npv, ipv.columns()); ++k) {
    s.offsets.push_back(ipv(1, k));
    s.firsts.push_back(ipv(2, k));
  }
  s.SIGMA2 = f.SIGMA2;
  for (i8 k = 1; k <= f.FACTOR_CODES.size(); ++k) {
    const i8 code = f.FACTOR_CODES(k);
    s.terms.push_back(code >= 1 && code <= static_cast<i8>(f.FACTOR_NAMES.size())
                          ? f.FACTOR_NAMES[static_cast<std::size_t>(code - 1)]
                          : std::string());
  }
}

// The predictions P b and their variances sigma2 P C^-1 P' from the
// mixed-model equations C = W'W + diag(penalty), C b = W'y, formed here
// from the records' columns W (fixed, then random) and each column's
// penalty (0 fixed, 1/gamma for a random term).  The fixed columns must have
// full rank.
struct DENSE_PREDICTIONS {
  std::vector<wp> pv;
  testref::Mat vpv;
};

DENSE_PREDICTIONS dense_predictions(const std::vector<wp>& y, const testref::Mat& W, const std::vector<wp>& penalty,
                                    const testref::Mat& P, wp sigma2) {
  using testref::Mat;
  Mat C = testref::mul(testref::transpose(W), W);
  for (i8 j = 1; j <= C.c; ++j) C(j, j) += penalty[static_cast<std::size_t>(j - 1)];
  Mat Y(static_cast<i8>(y.size()), 1);
  for (i8 i = 1; i <= Y.r; ++i) Y(i, 1) = y[static_cast<std::size_t>(i - 1)];
  const Mat Ci = testref::inverse(C);
  const Mat b = testref::mul(Ci, testref::mul(testref::transpose(W), Y));
  const Mat pb = testref::mul(P, b);
  Mat v = testref::mul(testref::mul(P, Ci), testref::transpose(P));
  for (wp& e : v.v) e *= sigma2;
  return {pb.v, v};
}

// The statement's values (from value `first`, 0-based) and their packed
// var(PV) rows against the dense ones: the covariance of values k and j of
// the statement (j <= k, numbered across statements) at VPV(IPV(1, k) + j).
void expect_predictions(const SEEN& seen, std::size_t first, const DENSE_PREDICTIONS& want) {
  const std::size_t n = want.pv.size();
  ASSERT_LE(first + n, seen.PV.size());
  ASSERT_LE(first + n, seen.offsets.size());
  for (std::size_t k = 0; k < n; ++k) {
    EXPECT_NEAR(seen.PV[first + k], want.pv[k], 1e-9 * std::max(1.0, std::fabs(want.pv[k]))) << "value " << k + 1;
    for (std::size_t kk = 0; kk <= k; ++kk) {
      const wp v = want.vpv(static_cast<i8>(k + 1), static_cast<i8>(kk + 1));
      const auto at = static_cast<std::size_t>(seen.offsets[first + k]) + first + kk;
      ASSERT_LT(at, seen.VPV.size());
      EXPECT_NEAR(seen.VPV[at], v, 1e-8 * std::max(1e-3, std::fabs(v))) << "var(PV) " << k + 1 << ", " << kk + 1;
    }
  }
}

// The inverse of a symmetric positive definite matrix (n x n, by columns).
std::vector<wp> inverse(std::vector<wp> a, int n) {
  int info = 0;
  dpotrf_("L", &n, a.data(), &n, &info, 1);
  EXPECT_EQ(info, 0);
  dpotri_("L", &n, a.data(), &n, &info, 1);
  EXPECT_EQ(info, 0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < j; ++i) a[static_cast<std::size_t>(i + j * n)] = a[static_cast<std::size_t>(j + i * n)];
  return a;
}

// The statement classifying variety (with its full variance matrix):
// PV = P b and VPV = sigma2 P C^-1 P' with C = [X'X X'Z; Z'X Z'Z + I/gamma]
// formed here from the records at the fitted block ratio gamma.  The
// estimable variety means do not depend on how the intercept is aliased; the
// test keeps the intercept and varieties 2 and 3 (variety 1 in the
// intercept), so P writes variety v as mu + variety v.
TEST(PredictionFit, VarietyMeansMatchTheMixedModelEquations) {
  CALL c;
  AIWORK_SEAM seam;
  SEEN seen;
  seam.predictions = [&](ERROR_HANDLER&, AIWORK_STATE& st) { capture(seen, st); };
  c.cd.fit_seam = &seam;
  write_file("trial.csv", std::string(trial_csv));
  c.run(trial_job(R"([{"classify": ["variety"], "options": {"vpv": true}}])"));
  ASSERT_FALSE(c.eh.terminate) << messages(c.eh).back();
  ASSERT_TRUE(seen.reached);
  ASSERT_EQ(seen.npv, 3);
  ASSERT_EQ(seen.PV.size(), 3u);
  ASSERT_EQ(seen.VPV.size(), 6u);
  ASSERT_EQ(seen.firsts, (std::vector<i8>{1, 1, 1}));
  // The parameters: one per model term (0 for the fixed ones), then the
  // residual variance; block is the third term.  The final pass forms the
  // predictions before it updates them: its equations are those of the
  // parameters before the update.
  ASSERT_GE(seen.USED.size(), 3u);
  const wp gamma = seen.USED[2];
  ASSERT_GT(gamma, 0.0);

  // The records with a response: (block, variety, yield).
  struct PLOT {
    int block, variety;
    wp y;
  };
  const std::vector<PLOT> plots = {{1, 1, 4.2}, {1, 2, 4.9}, {1, 3, 3.6}, {2, 1, 5.1},
                                   {2, 3, 4.4}, {3, 1, 3.8}, {3, 2, 4.6}, {3, 3, 4.0}};
  // Columns: mu, variety 2, variety 3, block 1 ... 3.
  constexpr int n = 6;
  std::vector<wp> C(n * n, 0.0), r(n, 0.0);
  for (const PLOT& p : plots) {
    std::vector<wp> x(n, 0.0);
    x[0] = 1.0;
    if (p.variety > 1) x[static_cast<std::size_t>(p.variety - 1)] = 1.0;
    x[static_cast<std::size_t>(2 + p.block)] = 1.0;
    for (int i = 0; i < n; ++i) {
      r[static_cast<std::size_t>(i)] += x[static_cast<std::size_t>(i)] * p.y;
      for (int j = 0; j < n; ++j) C[static_cast<std::size_t>(i + j * n)] += x[static_cast<std::size_t>(i)] * x[static_cast<std::size_t>(j)];
    }
  }
  for (int b = 3; b < n; ++b) C[static_cast<std::size_t>(b + b * n)] += 1.0 / gamma;
  const std::vector<wp> Ci = inverse(C, n);
  std::vector<wp> b(n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) b[static_cast<std::size_t>(i)] += Ci[static_cast<std::size_t>(i + j * n)] * r[static_cast<std::size_t>(j)];
  const std::vector<std::vector<wp>> P = {{1, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}, {1, 0, 1, 0, 0, 0}};

  for (std::size_t k = 0; k < 3; ++k) {
    wp pv = 0.0;
    for (int i = 0; i < n; ++i) pv += P[k][static_cast<std::size_t>(i)] * b[static_cast<std::size_t>(i)];
    EXPECT_NEAR(seen.PV[k], pv, 1e-10 * std::fabs(pv)) << "value " << k + 1;
    for (std::size_t kk = 0; kk <= k; ++kk) {
      wp v = 0.0;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
          v += P[k][static_cast<std::size_t>(i)] * Ci[static_cast<std::size_t>(i + j * n)] * P[kk][static_cast<std::size_t>(j)];
      v *= seen.SIGMA2;
      const std::size_t at = static_cast<std::size_t>(seen.offsets[k] + static_cast<i8>(kk + 1) - 1);
      ASSERT_LT(at, seen.VPV.size());
      EXPECT_NEAR(seen.VPV[at], v, 1e-9 * std::fabs(v)) << "var(PV) " << k + 1 << ", " << kk + 1;
    }
  }
}

// A design that runs out of memory (the first request of the real design
// refused) leaves no rows, and the fit goes on without predictions after
// the error.
TEST(PredictionFit, DesignWithoutMemoryLeavesTheFitWithoutPredictions) {
  CALL c;
  AIWORK_SEAM seam;
  bool reported = false;
  i8 used = -1;
  seam.prediction_design = [&](ERROR_HANDLER& eh, AIWORK_STATE& st) {
    inject_allocation_failure(1);
    AIWORK_PREDICTION_DESIGN(eh, st);
    inject_allocation_failure(0);
    used = st.prediction_rows.used;
  };
  seam.predictions = [&](ERROR_HANDLER&, AIWORK_STATE&) { reported = true; };
  c.cd.fit_seam = &seam;
  write_file("trial.csv", std::string(trial_csv));
  c.run(trial_job(R"([{"classify": ["variety"]}])"));
  EXPECT_FALSE(c.eh.terminate) << messages(c.eh).back();
  EXPECT_TRUE(holds(c.eh, "Unable to allocate sufficient memory to perform the requested prediction"));
  EXPECT_EQ(used, 0);
  EXPECT_FALSE(reported);
  EXPECT_NE(OTST_FIND_TABLE(c.store, "TABLE_VARCOMP"), 0);  // the fit ran to its report
}

// A model term whose values at a prediction point need function data that
// the design is not given (here: the known matrices withheld from the
// design step): no statement is formed (never a row without that term),
// the error names the term and the fit goes on.
TEST(PredictionFit, TermWithoutFunctionDataRefusesThePredictions) {
  CALL c;
  AIWORK_SEAM seam;
  bool reported = false;
  seam.prediction_design = [&](ERROR_HANDLER& eh, AIWORK_STATE& st) {
    st.fit.PREDICTION->known = nullptr;
    AIWORK_PREDICTION_DESIGN(eh, st);
  };
  seam.predictions = [&](ERROR_HANDLER&, AIWORK_STATE&) { reported = true; };
  c.cd.fit_seam = &seam;
  write_file("trial.csv", std::string(trial_csv));
  std::string job = trial_job(R"([{"classify": ["variety"]}])");
  job.replace(job.find(R"("fixed": "variety")"), 18, R"x("fixed": "variety + pol(block, 1)")x");
  c.run(job);
  EXPECT_FALSE(c.eh.terminate) << messages(c.eh).back();
  const std::vector<std::string> seen = messages(c.eh);
  EXPECT_NE(std::find_if(seen.begin(), seen.end(),
                         [](const std::string& m) {
                           return m.starts_with("predicted values are not formed: the model term pol(") &&
                                  m.ends_with(" needs function data that the prediction design is not given");
                         }),
            seen.end());
  EXPECT_FALSE(reported);
  EXPECT_EQ(c.cd.prediction.PRDCTL(16, 1), -4);
}

// With the listing files in use the report writes the .pvs file: its
// heading (the job's title), and the block of each statement with its
// table of predicted values.
TEST(PredictionFit, ListingFileHoldsTheHeadingAndEveryStatement) {
  CALL c;
  c.ct.OUTPUT_TO_FILE = true;
  std::filesystem::create_directory_symlink(std::filesystem::path(MIVERN_SOURCE_DIR) / "examples", "examples");
  c.run(miv::testref::example_job_from_top("rcb/job_predict.json"));
  std::ifstream in("run.pvs");
  ASSERT_TRUE(in.good()) << messages(c.eh).back();
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Randomised block trial");

  // The variety means of the data; the balanced SED sqrt(2 s2 / 4).
  std::map<std::string, wp> mean;
  {
    std::ifstream data("examples/rcb/rcb.txt");
    std::string header, block, variety;
    std::getline(data, header);
    wp y = 0.0;
    while (data >> block >> variety >> y) mean[variety] += y / 4.0;
  }
  ASSERT_EQ(mean.size(), 4u);
  const OUTPUT_TABLE* varcomp = c.store.table(OTST_FIND_TABLE(c.store, "TABLE_VARCOMP"));
  ASSERT_NE(varcomp, nullptr);
  char sed[32];
  std::snprintf(sed, sizeof sed, "%.4f", std::sqrt(2.0 * varcomp->real_col(2, 2) / 4.0));

  i8 banners = 0, rows = 0;
  bool overall = false, summary = false, var = false, seds = false;
  for (const std::string& line : lines) {
    banners += line.starts_with(" ---- ---- ---- ---- ---- ----    ") ? 1 : 0;
    overall = overall || line == "SED    : overall standard error of difference " + std::string(sed);
    summary = summary || line == "SED    : standard error of difference: min " + std::string(sed) + "  mean " +
                                     std::string(sed) + "  max " + std::string(sed);
    var = var || line == "Predicted values with Var(PV)";
    seds = seds || line == "Predicted values with SED(PV)";
    std::istringstream fields(line);
    std::string label, code;
    wp value = 0.0, se = 0.0;
    if (!(fields >> label >> value >> se >> code) || !mean.contains(label)) continue;
    ++rows;
    EXPECT_NEAR(value, mean[label], 5e-5) << line;
    EXPECT_EQ(code, "E") << line;
  }
  EXPECT_EQ(banners, 2);
  EXPECT_EQ(rows, 8);  // the four varieties of each statement
  EXPECT_TRUE(overall);
  EXPECT_TRUE(summary);
  EXPECT_TRUE(var);
  EXPECT_TRUE(seds);
}


// The report of a fit with predicted values but without the description of
// its statements, or with values the final pass never formed (the request
// mark still in place), stops with its error instead of reporting them.
TEST(PredictionFit, ValuesThatCannotBeReportedStopTheRun) {
  struct CASE {
    std::function<void(AIWORK_STATE&)> spoil;
    std::string message;
  };
  const std::vector<CASE> cases = {
      {[](AIWORK_STATE& st) { st.fit.PREDICTION = nullptr; }, "the predict statements of the fit are not described"},
      {[](AIWORK_STATE& st) { st.fit.PV(1) = W7KITR_NOT_FORMED; },
       "the predicted values were not formed by the final pass of the fit"},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.message);
    CALL c;
    AIWORK_SEAM seam;
    seam.predictions = [&](ERROR_HANDLER& eh, AIWORK_STATE& st) {
      k.spoil(st);
      AIWORK_PREDICTION_REPORT(eh, st);
    };
    c.cd.fit_seam = &seam;
    write_file("trial.csv", std::string(trial_csv));
    c.run(trial_job(R"([{"classify": ["variety"]}])"));
    EXPECT_TRUE(c.eh.terminate);
    EXPECT_TRUE(holds(c.eh, k.message));
    EXPECT_EQ(OTST_FIND_TABLE(c.store, "TABLE_PREDICT_1"), 0);
  }
}

// The basis trial (four blocks, x at nine distinct values) as a job.
std::string basis_job(const std::string& fixed, const std::string& random, const std::string& predict) {
  return R"({"data_file": {"name": "basis.txt", "skip": 1},
  "dataset": {"variables": [{"name": "block", "field_type": "vt_string_factor"}, {"name": "x"}, {"name": "y"}]},
  "model": {"response": "y", "fixed": ")" +
         fixed + R"(", "random": ")" + random + R"("}, "predict": )" + predict + "}";
}

// Polynomial terms predicted at given values of their covariate: the row of
// the design point (the basis spans 1, x, x^2, so the prediction at v is
// b0 + b1 v + b2 v^2 of the dense fit with X = [1 x x^2], the random block
// averaged out).  Averaging over the covariate of such a term aborts that
// statement only.
TEST(PredictionFit, PolynomialTermsAtGivenValuesOfTheirCovariate) {
  const testref::BasisTrial d;
  const std::vector<wp> at = {2, 7, 13};
  for (const char* term : {"pol(x,2)", "leg(x,2)"}) {
    SCOPED_TRACE(term);
    CALL c;
    AIWORK_SEAM seam;
    SEEN seen;
    seam.predictions = [&](ERROR_HANDLER&, AIWORK_STATE& st) { capture(seen, st); };
    c.cd.fit_seam = &seam;
    write_file("basis.txt", d.text);
    c.run(basis_job(std::string("mu + ") + term, "block",
                    R"([{"classify": "x", "levels": {"x": [2, 7, 13]}, "options": {"vpv": true}},
                        {"classify": ["block"], "options": {"vpv": true}}])"));
    ASSERT_FALSE(c.eh.terminate) << messages(c.eh).back();
    ASSERT_TRUE(seen.reached);
    ASSERT_EQ(seen.npv, 3);
    EXPECT_EQ(c.cd.prediction.PRDCTL(16, 2), -1);
    EXPECT_TRUE(holds(c.eh, "predict statement 2 aborted, cannot average over " + std::string(term)));
    EXPECT_TRUE(holds(c.eh, "nominate a particular level of x to predict"));

    const testref::Mat blocks = testref::indicator(d.block, 4);
    const testref::Mat W = testref::join(d.powers(2), blocks);
    std::vector<wp> penalty(3, 0.0);
    penalty.resize(7, 1.0 / seen.gamma("block"));
    testref::Mat P(3, 7);
    for (i8 k = 1; k <= 3; ++k)
      for (int p = 0; p <= 2; ++p) P(k, p + 1) = std::pow(at[static_cast<std::size_t>(k - 1)], p);
    expect_predictions(seen, 0, dense_predictions(d.y, W, penalty, P, seen.SIGMA2));
  }
}

// Polynomial terms at values between the data's design points.  Without
// !PVAL points the term's row is the nearest design point's (3 and 6 lie on
// the midpoints of 2, 4 and of 5, 7 and take 2 and 5) while the covariate x
// the model carries with it takes 3 and 6: the value is no fit at any x, and
// the statement says so.  Given on a !PVAL statement, the values join the
// design points: the prediction at 3 and 6 is the quadratic fit there (the
// basis over the enlarged points spans the same 1, x, x^2 at the records),
// and the fit itself is the same.
TEST(PredictionFit, PolynomialTermsBetweenDesignPoints) {
  const testref::BasisTrial d;
  const std::vector<wp> at = {3, 6};
  const std::string predict = R"([{"classify": "x", "levels": {"x": [3, 6]}, "options": {"vpv": true}}])";
  for (const char* term : {"pol(x,2)", "leg(x,2)"}) {
    SCOPED_TRACE(term);
    SEEN seen[2];
    for (int with_points = 0; with_points <= 1; ++with_points) {
      CALL c;
      AIWORK_SEAM seam;
      seam.predictions = [&](ERROR_HANDLER&, AIWORK_STATE& st) { capture(seen[with_points], st); };
      c.cd.fit_seam = &seam;
      write_file("basis.txt", d.text);
      std::string job = basis_job(std::string("mu + ") + term, "block", predict);
      if (with_points == 1) job.insert(1, R"("pval": "!PVAL x 3 6", )");
      c.run(job);
      ASSERT_FALSE(c.eh.terminate) << messages(c.eh).back();
      ASSERT_TRUE(seen[with_points].reached);
      ASSERT_EQ(seen[with_points].npv, 2);
      const std::string head = "predict statement 1: " + std::string(term) + " has no design point at x = ";
      EXPECT_EQ(holds(c.eh, head + "3, the row of its nearest design point 2 is used"), with_points == 0);
      EXPECT_EQ(holds(c.eh, head + "6, the row of its nearest design point 5 is used"), with_points == 0);
      EXPECT_EQ(holds(c.eh, "give 3 on a !PVAL statement for x to predict there"), with_points == 0);
    }
    // The fit does not depend on the added points.
    EXPECT_NEAR(seen[1].SIGMA2, seen[0].SIGMA2, 1e-9 * seen[0].SIGMA2);
    EXPECT_NEAR(seen[1].gamma("block"), seen[0].gamma("block"), 1e-9 * seen[0].gamma("block"));

    const testref::Mat W = testref::join(d.powers(2), testref::indicator(d.block, 4));
    std::vector<wp> penalty(3, 0.0);
    penalty.resize(7, 1.0 / seen[1].gamma("block"));
    testref::Mat P(2, 7);
    for (i8 k = 1; k <= 2; ++k)
      for (int p = 0; p <= 2; ++p) P(k, p + 1) = std::pow(at[static_cast<std::size_t>(k - 1)], p);
    expect_predictions(seen[1], 0, dense_predictions(d.y, W, penalty, P, seen[1].SIGMA2));
  }
}

// Random basis terms at given values of their covariate and, in a second
// statement, averaged: the covariate at its mean and the random term,
// averaged without weights, left out.  spl: a design point takes its own
// row, a value between two points the rows of both in proportion; fac: the
// point nearest by midpoints (3 lies on the midpoint of 2 and 4 and takes
// 2).  The spline's Z of the test is a rotation of the fit's basis, which
// leaves the predictions and their variances as they are.
TEST(PredictionFit, RandomBasisTermsAtGivenAndAveragedValues) {
  const testref::BasisTrial d;
  struct CASE {
    const char* term;
    testref::Mat Z;  // records 1 ... 9 are the design points 1 ... 9
    std::vector<std::pair<i8, wp>> at3;  // the points (and shares) of x = 3
  };
  for (const CASE& k : {CASE{"spl(x)", d.spline_z(), {{2, 0.5}, {3, 0.5}}},
                        CASE{"fac(x)", testref::indicator(d.point, 9), {{2, 1.0}}}}) {
    SCOPED_TRACE(k.term);
    CALL c;
    AIWORK_SEAM seam;
    SEEN seen;
    seam.predictions = [&](ERROR_HANDLER&, AIWORK_STATE& st) { capture(seen, st); };
    c.cd.fit_seam = &seam;
    write_file("basis.txt", d.text);
    c.run(basis_job("mu + x", std::string("block + ") + k.term,
                    R"([{"classify": "x", "levels": {"x": [2, 3, 7, 13]}, "options": {"vpv": true}},
                        {"classify": ["block"], "options": {"vpv": true}}])"));
    ASSERT_FALSE(c.eh.terminate) << messages(c.eh).back();
    ASSERT_TRUE(seen.reached);
    ASSERT_EQ(seen.npv, 8);
    // fac takes the nearest point's level and says so; spl interpolates.
    const std::string fac_at3 = "predict statement 1: fac(x) has no design point at x = 3, the row of its nearest design point 2 is used";
    EXPECT_EQ(holds(c.eh, fac_at3), std::string(k.term) == "fac(x)");
    EXPECT_EQ(holds(c.eh, "give 3 on a !PVAL statement for x to predict there"), std::string(k.term) == "fac(x)");

    const i8 nc = k.Z.c;
    const testref::Mat W = testref::join(testref::join(d.powers(1), testref::indicator(d.block, 4)), k.Z);
    std::vector<wp> penalty(2, 0.0);
    penalty.resize(6, 1.0 / seen.gamma("block"));
    penalty.resize(static_cast<std::size_t>(6 + nc), 1.0 / seen.gamma(k.term));

    // x = 2, 3, 7, 13.
    const std::vector<std::vector<std::pair<i8, wp>>> rows = {{{2, 1.0}}, k.at3, {{5, 1.0}}, {{9, 1.0}}};
    const std::vector<wp> at = {2, 3, 7, 13};
    testref::Mat P(4, W.c);
    for (i8 r = 1; r <= 4; ++r) {
      P(r, 1) = 1.0;
      P(r, 2) = at[static_cast<std::size_t>(r - 1)];
      for (const auto& [point, share] : rows[static_cast<std::size_t>(r - 1)])
        for (i8 j = 1; j <= nc; ++j) P(r, 6 + j) += share * k.Z(point, j);
    }
    expect_predictions(seen, 0, dense_predictions(d.y, W, penalty, P, seen.SIGMA2));

    wp mean = 0.0;
    for (const wp v : d.x) mean += v / static_cast<wp>(d.n());
    testref::Mat Q(4, W.c);
    for (i8 b = 1; b <= 4; ++b) {
      Q(b, 1) = 1.0;
      Q(b, 2) = mean;
      Q(b, 2 + b) = 1.0;
    }
    expect_predictions(seen, 4, dense_predictions(d.y, W, penalty, Q, seen.SIGMA2));
  }
}


// Terms that read marker data at the classified genotypes, against
// P C^-1 P' of the mixed-model equations formed here.  grr(genotype, j) at
// genotype g is the score of marker j of g; averaged over the genotypes it
// is 0 (the second statement).  qtl(chr, 0.15), whose marker fields are not
// classified, takes the means of its two flanking fields over the records.
TEST(PredictionFit, MarkerTermsAtTheClassifiedGenotypes) {
  {
    SCOPED_TRACE("grr");
    const testref::GrrData d;
    CALL c;
    AIWORK_SEAM seam;
    SEEN seen;
    seam.predictions = [&](ERROR_HANDLER&, AIWORK_STATE& st) { capture(seen, st); };
    c.cd.fit_seam = &seam;
    write_file("yield.txt", d.records_text);
    write_file("genotypes.grr", d.markers_text);
    c.run(testref::GrrData::job(R"(, "predict": [{"classify": ["genotype"], "options": {"vpv": true}},
                                                 {"classify": ["rep"], "options": {"vpv": true}}])"));
    ASSERT_FALSE(c.eh.terminate) << messages(c.eh).back();
    ASSERT_TRUE(seen.reached);
    ASSERT_EQ(seen.npv, 52);

    const i8 n = static_cast<i8>(d.y.size());
    testref::Mat X(n, 4);
    for (i8 r = 1; r <= n; ++r) {
      const i8 g = d.genotype[static_cast<std::size_t>(r - 1)];
      X(r, 1) = 1.0;
      X(r, 2) = d.rep[static_cast<std::size_t>(r - 1)] == 2 ? 1.0 : 0.0;
      X(r, 3) = d.marker(g, 3);
      X(r, 4) = d.marker(g, 7);
    }
    const testref::Mat W = testref::join(X, testref::indicator(d.genotype, 50));
    std::vector<wp> penalty(4, 0.0);
    penalty.resize(54, 1.0 / seen.gamma("genotype"));
    // Genotype g: mu, rep averaged (rep 1 in the intercept), its scores, its effect.
    testref::Mat P(50, W.c);
    for (i8 g = 1; g <= 50; ++g) {
      P(g, 1) = 1.0;
      P(g, 2) = 0.5;
      P(g, 3) = d.marker(g, 3);
      P(g, 4) = d.marker(g, 7);
      P(g, 4 + g) = 1.0;
    }
    expect_predictions(seen, 0, dense_predictions(d.y, W, penalty, P, seen.SIGMA2));
    // The rep means: grr averaged over the genotypes adds nothing (the mean
    // of its covariate would move them); the genotype effects sum to 0, so
    // their average leaves the values as they are.
    testref::Mat Q(2, W.c);
    Q(1, 1) = Q(2, 1) = Q(2, 2) = 1.0;
    const DENSE_PREDICTIONS rep = dense_predictions(d.y, W, penalty, Q, seen.SIGMA2);
    ASSERT_EQ(seen.PV.size(), 52u);
    for (std::size_t k = 0; k < 2; ++k) EXPECT_NEAR(seen.PV[50 + k], rep.pv[k], 1e-9 * std::fabs(rep.pv[k])) << k;
  }
  {
    SCOPED_TRACE("qtl");
    const testref::QtlTrial d;
    CALL c;
    AIWORK_SEAM seam;
    SEEN seen;
    seam.predictions = [&](ERROR_HANDLER&, AIWORK_STATE& st) { capture(seen, st); };
    c.cd.fit_seam = &seam;
    write_file("qtl.txt", d.text);
    c.run(testref::QtlTrial::job(R"(, "predict": [{"classify": ["genotype"], "options": {"vpv": true}}])"));
    ASSERT_FALSE(c.eh.terminate) << messages(c.eh).back();
    ASSERT_TRUE(seen.reached);
    ASSERT_EQ(seen.npv, testref::QtlTrial::genotypes);

    const i8 n = static_cast<i8>(d.y.size()), G = testref::QtlTrial::genotypes;
    testref::Mat X(n, 2);
    wp mean2 = 0.0, mean3 = 0.0;
    for (i8 r = 1; r <= n; ++r) {
      X(r, 1) = 1.0;
      X(r, 2) = d.covariate(r);
      mean2 += d.markers[static_cast<std::size_t>(r - 1)][1] / static_cast<wp>(n);
      mean3 += d.markers[static_cast<std::size_t>(r - 1)][2] / static_cast<wp>(n);
    }
    const auto [w1, w2] = testref::QtlTrial::weights();
    const testref::Mat W = testref::join(X, testref::indicator(d.genotype, G));
    std::vector<wp> penalty(2, 0.0);
    penalty.resize(static_cast<std::size_t>(2 + G), 1.0 / seen.gamma("genotype"));
    testref::Mat P(G, W.c);
    for (i8 g = 1; g <= G; ++g) {
      P(g, 1) = 1.0;
      P(g, 2) = w1 * mean2 + w2 * mean3;
      P(g, 2 + g) = 1.0;
    }
    expect_predictions(seen, 0, dense_predictions(d.y, W, penalty, P, seen.SIGMA2));
  }
}

}  // namespace
}  // namespace miv
