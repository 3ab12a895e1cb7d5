// Fitted values and residuals of the records against the standard forms
// computed in the test.
#include "results/solutions/fitted_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "output/registry/output_table_store_type.hpp"
#include "../report_files.hpp"

#ifndef MIVERN_TEST_DATA_DIR
#define MIVERN_TEST_DATA_DIR "tests/data"
#endif

namespace miv {
namespace {

// Records given by their response y (on the working scale) and residual r,
// each stored as a response followed by one design item; the records lie in
// X in the order given by `place` (record i at slot place[i]).
struct Records {
  std::vector<wp> X;
  std::vector<i8> starts;
  std::vector<wp> h;
  fmatrix<wp> resid;
  AIDRST_ARGS args;
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER eh;
  wp hat_sum = -1.0;

  Records(const std::vector<wp>& y, const std::vector<wp>& r, i8 c = 1, std::vector<i8> place = {}) {
    const std::size_t n = y.size();
    if (place.empty())
      for (std::size_t i = 0; i < n; ++i) place.push_back(static_cast<i8>(i));
    X.assign(2 * n, 1.0);
    for (std::size_t i = 0; i < n; ++i) {
      starts.push_back(2 * place[i] + 1);
      X[static_cast<std::size_t>(2 * place[i])] = y[i];
      h.push_back(0.125 * static_cast<wp>(i + 1));
    }
    std::vector<wp> cells(n * static_cast<std::size_t>(std::max<i8>(c, 1)), 0.0);
    for (std::size_t i = 0; i < n; ++i) cells[i] = r[i];
    resid = fmatrix<wp>(cells, static_cast<i8>(n), std::max<i8>(c, 1));
    args.n = static_cast<i8>(n);
    args.c = c;
  }
  const OUTPUT_TABLE& run() {
    args.X = X;
    args.starts = starts;
    args.h = h;
    args.resid = &resid;
    args.hat_sum = &hat_sum;
    const i8 it = OTST_REGISTER_TABLE(store, eh);
    AIDRST(eh, args, *store.table(it));
    return *store.table(it);
  }
};

wp sign(wp v) { return v < 0.0 ? -1.0 : 1.0; }

std::string normalised_numbers(const std::string& text) { return test::json_numbers(text); }

TEST(Aidrst, InverseLinksAndTheirClamps) {
  struct Case {
    i8 link;
    wp eta;
    wp mu, dmu;  // expected
  };
  const wp e20 = 0.9999997;
  const Case cases[] = {
      {LINK_LOGIT, 20.0, e20, (1.0 - e20) * e20},
      {LINK_LOGIT, -20.0, 3e-07, (1.0 - 3e-07) * 3e-07},
      {LINK_LOGIT, 0.5, 1.0 / (1.0 + std::exp(-0.5)), 0.0},
      {LINK_PROBIT, 0.3, 0.5 * std::erfc(-0.3 / std::sqrt(2.0)), 0.3989422917366028 * std::exp(-0.045)},
      {LINK_CLOGLOG, 3.0, 1.0 - std::exp(-std::exp(2.5)), std::exp(-std::exp(2.5)) * std::exp(2.5)},
      {LINK_LOG, 20.0, std::exp(15.0), std::exp(15.0)},
      {LINK_SQRT, 1.5, 2.25, 3.0},
      {LINK_INVERSE, 4.0, 0.25, -0.0625},
      {LINK_CENSORED, -0.4, 0.5 * std::erfc(0.4 / std::sqrt(2.0)), 1.0},
  };
  for (const Case& c : cases) {
    // y - r = eta; residual kind 3 shows b = mu' r.
    Records rec({c.eta + 0.5}, {0.5});
    rec.args.link = c.link;
    rec.args.residual_kind = 3;
    const OUTPUT_TABLE& t = rec.run();
    ASSERT_EQ(t.nrows, 1);
    EXPECT_NEAR(t.real_col(1, 1), c.mu, 1e-7 * std::abs(c.mu)) << c.link;
    const wp dmu = c.link == LINK_LOGIT && c.eta == 0.5 ? (1.0 - c.mu) * c.mu : c.dmu;
    EXPECT_NEAR(t.real_col(2, 1), 0.5 * dmu, 1e-7 * std::abs(dmu)) << c.link;
  }
  // Linear predictor kept (switch 4), after the clamp of the log link.
  Records rec({20.5}, {0.5});
  rec.args.link = LINK_LOG;
  rec.args.scale_switch = 4;
  EXPECT_EQ(rec.run().real_col(1, 1), 15.0);
}

// Records of a fitted mean mu with observation ys: on the working scale
// y = eta + r with r = (ys - mu) / mu'.
TEST(Aidrst, DevianceAndPearsonResidualsAreTheStandardOnes) {
  struct Case {
    i8 distribution, link;
    wp mu, ys, phi;
    wp deviance, variance;  // unit deviance and variance function
  };
  auto xlogy = [](wp x, wp y) { return x > 0.0 ? x * std::log(x / y) : 0.0; };
  const wp phi = 2.0;
  const std::vector<Case> cases = {
      {GLM_BINOMIAL, LINK_LOGIT, 0.3, 0.7, 1.0,
       2.0 * (xlogy(0.7, 0.3) + xlogy(0.3, 0.7)), 0.3 * 0.7},
      {GLM_POISSON, LINK_LOG, 4.0, 7.0, 1.0, 2.0 * (xlogy(7.0, 4.0) - (7.0 - 4.0)), 4.0},
      {GLM_POISSON, LINK_LOG, 4.0, 0.0, 1.0, 2.0 * 4.0, 4.0},
      {GLM_GAMMA, LINK_LOG, 3.0, 5.0, phi, 2.0 * phi * (-std::log(5.0 / 3.0) + (5.0 - 3.0) / 3.0), 0.0},
      {GLM_NEGATIVE_BINOMIAL, LINK_LOG, 4.0, 9.0, phi,
       2.0 * (xlogy(9.0, 4.0) - (9.0 + phi) * std::log((9.0 + phi) / (4.0 + phi))), 4.0 + 4.0 * 4.0 / phi},
      // A perfect fit has no deviance: the residual stays the raw 0.
      {GLM_NEGATIVE_BINOMIAL, LINK_LOG, 4.0, 4.0, phi, 0.0, 4.0 + 4.0 * 4.0 / phi},
  };
  for (const Case& c : cases) {
    const wp eta = c.link == LINK_LOGIT ? std::log(c.mu / (1.0 - c.mu)) : std::log(c.mu);
    const wp dmu = c.link == LINK_LOGIT ? c.mu * (1.0 - c.mu) : c.mu;
    const wp r = (c.ys - c.mu) / dmu;
    for (const i8 kind : {1, 2}) {
      Records rec({eta + r}, {r});
      rec.args.distribution = c.distribution;
      rec.args.link = c.link;
      rec.args.phi = c.phi;
      rec.args.d0 = 1.0;
      rec.args.residual_kind = kind;
      const OUTPUT_TABLE& t = rec.run();
      wp want = 0.0;
      if (kind == 1) {
        want = c.deviance > 0.0 ? sign(c.ys - c.mu) * std::sqrt(c.deviance) : r;
      } else {
        want = c.distribution == GLM_GAMMA ? (c.ys - c.mu) * std::sqrt(c.phi) / c.mu
                                           : (c.ys - c.mu) / std::sqrt(c.variance);
      }
      EXPECT_NEAR(t.real_col(2, 1), want, 1e-10 * std::max(1.0, std::abs(want)))
          << c.distribution << " " << c.ys << " kind " << kind;
      EXPECT_NEAR(t.real_col(1, 1), c.mu, 1e-12) << c.distribution;
      EXPECT_NEAR(rec.resid(1, 1), t.real_col(2, 1), 0.0);
    }
  }
}

TEST(Aidrst, RecordPeriodTransformsOnlyEveryKthRecord) {
  std::vector<wp> y(7, 1.0), r(7, 0.5);
  Records rec(y, r);
  rec.args.link = LINK_LOG;
  rec.args.distribution = GLM_POISSON;
  rec.args.residual_kind = 1;
  rec.args.K = 3;
  const OUTPUT_TABLE& t = rec.run();
  for (i8 i = 1; i <= 7; ++i) {
    const bool transformed = i % 3 == 1;
    EXPECT_NEAR(t.real_col(1, i), transformed ? std::exp(0.5) : 0.5, 1e-12) << i;
    if (!transformed) EXPECT_EQ(t.real_col(2, i), 0.5) << i;
    else EXPECT_NE(t.real_col(2, i), 0.5) << i;
  }
}

TEST(Aidrst, ColumnsOrderMissingRecordsAndWriteBack) {
  {
    // c = 2: four columns.  Records placed in X in the order 3, 1, 2: rows
    // follow the positions.  Record 2 is missing; record 3 has response 0
    // fitted exactly and stays a record.
    Records rec({2.0, MISSING_VALUE, 0.0}, {0.5, 0.75, 0.0}, 2, {1, 2, 0});
    const OUTPUT_TABLE& t = rec.run();
    ASSERT_EQ(t.cinfo.ncol, 4);
    ASSERT_EQ(t.nrows, 3);
    for (i8 j = 1; j <= 3; ++j) EXPECT_EQ(t.integer_col(1, j), j);
    // Row 1 is record 3, row 2 record 1, row 3 record 2.
    EXPECT_EQ(t.real_col(1, 1), 0.0);
    EXPECT_EQ(t.real_col(2, 1), 0.0);
    EXPECT_EQ(t.real_col(3, 1), 0.375);
    EXPECT_EQ(t.real_col(1, 2), 1.5);
    EXPECT_EQ(t.real_col(3, 2), 0.125);
    for (i8 c = 1; c <= 3; ++c) EXPECT_EQ(t.real_col(c, 3), MISSING_VALUE);
    EXPECT_EQ(rec.hat_sum, 0.5);
    // Written back: the fitted values over the responses, the residuals.
    EXPECT_EQ(rec.X[0], 0.0);
    EXPECT_EQ(rec.X[2], 1.5);
    EXPECT_EQ(rec.X[4], MISSING_VALUE);
    EXPECT_EQ(rec.resid(2, 1), MISSING_VALUE);
    EXPECT_EQ(rec.resid(3, 1), 0.0);
  }
  {
    // c = 3: six columns; AOM is 0 where the variance is 0.
    Records rec({2.0, 3.0}, {0.5, 0.25}, 3);
    rec.resid(1, 2) = 1.5;
    rec.resid(1, 3) = 0.25;
    rec.resid(2, 2) = 2.0;
    const OUTPUT_TABLE& t = rec.run();
    ASSERT_EQ(t.cinfo.ncol, 6);
    EXPECT_EQ(t.real_col(4, 1), 1.5);
    EXPECT_EQ(t.real_col(5, 1), 3.0);
    EXPECT_EQ(t.real_col(4, 2), 2.0);
    EXPECT_EQ(t.real_col(5, 2), 0.0);
  }
  {
    // RESID narrower than c: the internal message and no table.
    Records rec({2.0}, {0.5}, 1);
    rec.args.c = 3;
    const OUTPUT_TABLE& t = rec.run();
    ASSERT_EQ(rec.eh.n_messages, 1);
    EXPECT_EQ(rec.eh.message(1).etype, ETYPE_INTERNAL);
    EXPECT_EQ(rec.eh.message(1).message, "expected the second dimension of RESID array to be at least 3, size = 1");
    EXPECT_EQ(t.nrows, 0);
    EXPECT_EQ(t.cinfo.ncol, 0);
  }
}

TEST(Aidrst, JsonOfNormalAndPoissonTablesMatchesGoldenFile) {
  std::ifstream golden(std::string(MIVERN_TEST_DATA_DIR) + "/results/table_yht.json");
  ASSERT_TRUE(golden.good());
  for (const bool poisson : {false, true}) {
    Records rec({2.5, 1.0, MISSING_VALUE, -0.5}, {0.25, -0.5, 0.0, 0.125}, 3, {3, 0, 1, 2});
    rec.resid(1, 2) = 0.5;
    rec.resid(1, 3) = 0.25;
    if (poisson) {
      rec.args.distribution = GLM_POISSON;
      rec.args.link = LINK_LOG;
    }
    rec.run();
    for (const char* id : {"AVAILABLE_OUTPUT_FULL:TABLE_YHT", "TABLE_YHT:ID", "TABLE_YHT:YHAT", "TABLE_YHT:RESID",
                           "TABLE_YHT:HAT", "TABLE_YHT:RINV", "TABLE_YHT:AOM"}) {
      std::string expected;
      std::getline(golden, expected);
      EXPECT_EQ(normalised_numbers(test::compact_json(OTST_OUTPUT_JSON(rec.store, rec.eh, id))),
                normalised_numbers(expected))
          << id << poisson;
    }
  }
}

}  // namespace
}  // namespace miv
