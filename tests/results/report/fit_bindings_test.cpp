// The fit's calls of the hat values and of the main report: what they take
// from the fit's state, and what they say when the fit does not keep it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../model/term_fixture.hpp"
#include "../components/chunk_fixture.hpp"
#include "engine/fit/fit_state.hpp"
#include "results/report/main_report.hpp"
#include "results/solutions/hat_values.hpp"
#include "results/wald/wald_tests.hpp"

namespace miv {
namespace {

struct Fit {
  COMMUNICATION ct = testterm::settings(false);
  FIT_OPTIONS fo;
  OUTPUT_TABLE_STORE store;
  AINV_MTXS known;
  TIMING_STORE timers;
  PROGRESS_TIMER progress;
  AIWORK_FIT fit;
  bool ok = true;
  i8 site = 0;
  ERROR_HANDLER eh;

  i8 fixed_terms = 0;
  bool wald_switch = false;

  void run(void (*step)(ERROR_HANDLER&, AIWORK_STATE&)) {
    AIWORK_STATE st{.cx = {ct, fo, store, known, timers, progress}, .fit = fit, .ok = ok, .failure_site = site};
    st.hat_scale = 2.0;
    st.fixed_terms = fixed_terms;
    st.wald_switch = wald_switch;
    st.packed_dense = fit.NEQD * (fit.NEQD + 1) / 2;
    step(eh, st);
  }
};

// Equations: 1 the response, 2 dense, 3 and 4 sparse.  C (lower triangle):
//   C22 0.5; C32 0.125, C33 0.25; C42 0.0625, C43 -0.25, C44 0.75.
// Record 1: eq 2 (x 1), eq 3 (x 1); record 2 missing; record 3: eq 2 (1),
// eq 3 (-1), eq 4 (2).  A fourth data record was dropped for its missing
// response: it has no design row, and the hat values go over the 3 rows.
void hat_inputs(AIWORK_FIT& f) {
  f.NRECORDS = 4;
  f.NROWS = 3;
  f.NEQR = 4;
  f.NEQD = 2;
  AIWORK_REPORT_INPUTS& r = f.REPORT;
  r.DENSE_INVERSE = fvector<wp>(std::vector<wp>{9.0, 9.0, 0.5});
  // Rows 3 and 4, columns falling as the position rises.
  r.INVERSE_COLUMNS = fvector<i8>(std::vector<i8>{3, 2, 4, 3, 2});
  r.INVERSE_CELLS = fvector<wp>(std::vector<wp>{0.25, 0.125, 0.75, -0.25, 0.0625});
  r.INVERSE_ENDS = fvector<i8>(std::vector<i8>{0, 0, 2, 5});
  r.DESIGN_VALUES = fvector<wp>(std::vector<wp>{10.0, 1.0, 1.0, MISSING_VALUE, 1.0, 12.0, 1.0, -1.0, 2.0});
  r.DESIGN_EQUATIONS = fvector<i8>(std::vector<i8>{1, 2, 3, 1, 2, 1, 2, 3, 4});
  r.RECORD_STARTS = fvector<i8>(std::vector<i8>{1, 4, 6});
  f.RESIDUALS = fmatrix<wp>(std::vector<wp>{0.5, 0.25, -0.5}, 3, 1);
}

TEST(FitBindings, HatValuesFromTheFitsInverseAndDesignRows) {
  Fit t;
  hat_inputs(t.fit);
  t.run(AIRHAT);
  ASSERT_FALSE(t.eh.terminate);
  // x'Cx times the scale 2, from the full matrix.
  const wp C[5][5] = {{0, 0, 0, 0, 0},
                      {0, 0, 0, 0, 0},
                      {0, 0, 0.5, 0.125, 0.0625},
                      {0, 0, 0.125, 0.25, -0.25},
                      {0, 0, 0.0625, -0.25, 0.75}};
  auto quadratic = [&](std::vector<std::pair<int, wp>> items) {
    wp q = 0.0;
    for (auto [e, x] : items)
      for (auto [g, y] : items) q += x * y * C[e][g];
    return 2.0 * q;
  };
  EXPECT_EQ(t.fit.REPORT.HAT_VALUES.vec(),
            (std::vector<wp>{quadratic({{2, 1.0}, {3, 1.0}}), MISSING_VALUE, quadratic({{2, 1.0}, {3, -1.0}, {4, 2.0}})}));
  EXPECT_EQ(t.fit.RESIDUALS(2, 1), MISSING_VALUE);
  EXPECT_EQ(t.fit.RESIDUALS(1, 1), 0.5);
}

TEST(FitBindings, WhatTheFitDoesNotKeepIsNamed) {
  struct Case {
    const char* name;
    void (*step)(ERROR_HANDLER&, AIWORK_STATE&);
    void (*drop)(AIWORK_REPORT_INPUTS&);
    std::string message;
  };
  const Case cases[] = {
      {"hat values without the inverse", AIRHAT, [](AIWORK_REPORT_INPUTS& r) { r.INVERSE_ENDS.release(); },
       "the hat values (AIRHAT) are not connected to the fit in this build: the fit keeps no inverse coefficient "
       "matrix"},
      {"hat values without design rows", AIRHAT, [](AIWORK_REPORT_INPUTS& r) { r.RECORD_STARTS.release(); },
       "the hat values (AIRHAT) are not connected to the fit in this build: the fit keeps no design rows of the "
       "records"},
      {"report without the term tables", AIDRPT, [](AIWORK_REPORT_INPUTS&) {},
       "the main report (AIDRPT) is not connected to the fit in this build: the fit keeps no term tables of the model"},
      {"Wald tests without the term tables", W7KAOVCALC, [](AIWORK_REPORT_INPUTS&) {},
       "the Wald tests (W7KAOVCALC) are not connected to the fit in this build: the fit keeps no term tables of the "
       "model"},
  };
  for (const Case& c : cases) {
    Fit t;
    hat_inputs(t.fit);
    c.drop(t.fit.REPORT);
    t.run(c.step);
    ASSERT_TRUE(t.eh.terminate) << c.name;
    EXPECT_EQ(t.eh.message(1).message, c.message) << c.name;
    EXPECT_EQ(t.eh.message(1).ecode, ehc_not_implemented) << c.name;
  }
}

// Two tested terms without DenDF: F = SS / DF / sigma^2 (one section, one
// trait, residual parameter not fixed); with the marginality switch on and no
// marginality table nothing is formed.
TEST(FitBindings, WaldTestsFromTheFitsSumsOfSquares) {
  for (const bool marginality : {false, true}) {
    Fit t;
    testterm::Factors fx;
    fx.add("Variety", 4);
    fx.add("Block", 3);
    AIWORK_FIT& f = t.fit;
    AIWORK_REPORT_INPUTS& r = f.REPORT;
    f.NFACT = 2;
    f.NSECT = 1;
    f.NTRT = 1;
    f.NRSECT = fmatrix<i8>(std::vector<i8>{10, 1, 1}, 3, 1);
    f.NGAMMA = 1;
    f.GAMMAS = fvector<wp>(std::vector<wp>{1.0});
    f.CONSTRAINT_CODES = fvector<i8>(std::vector<i8>{1});
    f.SIGMA2 = 2.0;
    f.DF = 9;
    f.NEQD = 2;
    f.RLEVEL = fvector<i8>(std::vector<i8>{3, 2});
    f.FACTOR_CODES = fvector<i8>(std::vector<i8>{1, 2});
    r.FACTOR = &fx.FACTOR;
    r.DENSE_INVERSE = fvector<wp>(std::vector<wp>{0.0, 0.0, 0.5});
    r.SOLN = fmatrix<wp>(std::vector<wp>{0.0, 1.0}, 2, 1, 0, 1);
    r.EQUATION_VARIANCES = fvector<wp>(std::vector<wp>{0.0, 0.5}, 0);
    r.AI_VARIANCE = fvector<wp>(std::vector<wp>{0.25});
    r.AI_ORDER = 1;
    r.NUMERATOR_DF = fvector<i8>(std::vector<i8>{3, 2});
    r.INCREMENTAL_SS = fvector<wp>(std::vector<wp>{12.0, 6.0});
    t.fixed_terms = 2;
    t.wald_switch = marginality;
    t.run(W7KAOVCALC);
    ASSERT_FALSE(t.eh.terminate) << marginality;
    ASSERT_EQ(r.WALD.rows(), 2);
    EXPECT_EQ(r.WALD(1, 2), marginality ? 0.0 : 12.0 / 3.0 / 2.0);
    EXPECT_EQ(r.WALD(2, 2), marginality ? 0.0 : 6.0 / 2.0 / 2.0);
    EXPECT_EQ(r.WALD(1, 1), 0.0);
  }
}

// A fit of Variety (term 2, 2 dense equations) and Block (term 3, 3 sparse
// equations) with the parameters of the variance-components fixture: the
// report registers its tables from the fit's own record.
TEST(FitBindings, ReportOverTheFitsRecord) {
  Fit t;
  test::Chunk k;
  const CHUNK_OF_AIDRPT_ARGS parameters = k.args();
  AIWORK_FIT& f = t.fit;
  AIWORK_REPORT_INPUTS& r = f.REPORT;
  testterm::Factors& fx = k.fx;
  for (const i8 term : {k.variety, k.block})
    for (i8 row = 1; row <= 4; ++row) fx.INTER(row, term) = 0;
  fx.NLEV(k.variety) = 2;
  fx.NLEV(k.block) = 3;
  f.NSECT = 1;
  f.NTRT = 1;
  f.NRSECT = k.NR;
  f.NSTRUC = k.S.columns();
  f.STRUC = k.S;
  f.NGAMMA = parameters.ngamma;
  f.GAMMAS = k.G;
  f.CONSTRAINT_CODES = k.C;
  f.TYPE_CODES = k.Ty;
  f.SIGMA2 = 4.0;
  f.NFACT = 2;
  f.RLEVEL = fvector<i8>(std::vector<i8>{2, 3});
  f.FACTOR_CODES = fvector<i8>(std::vector<i8>{k.variety, k.block});
  f.TERM_SUBMODELS = fvector<i8>(std::vector<i8>{0, 0});
  f.TYFACT = fvector<i8>(std::vector<i8>{0, 1});
  f.NEQR = 6;
  f.NEQD = 3;
  // Three data records, the third dropped for its missing response: two
  // design rows, and TABLE_YHT and the response go over those two.
  f.NRECORDS = 3;
  f.NROWS = 2;
  f.DF = 20;
  r.FACTOR = &fx.FACTOR;
  r.INTER = &fx.INTER;
  r.NLEV = &fx.NLEV;
  r.FLEVEL = &fx.FLEVEL;
  r.MODEL_LABELS = &k.names;
  r.STRUCTURE_LINKS = fvector<i8>(std::vector<i8>{1, 2});
  r.PLAIN_COUNTS = k.PC;
  r.PARAMETER_GROUPS = k.groups;
  r.SINGLE_FACTOR = fvector<i8>(std::vector<i8>{1, 1, 1, 1});
  r.LEVEL_CODE_KIND = {0, 0, 0, 0};
  r.LABEL_SETS = fmatrix<i8>(std::vector<i8>{0, 0, -1, 0, 0}, 5, 1);
  r.AI_POSITIONS = k.AI;
  r.AI_VARIANCE = k.Vp;
  r.AI_ORDER = parameters.m;
  r.DENSE_INVERSE = fvector<wp>(std::vector<wp>{0.0, 0.0, 0.25, 0.0, 0.125, 1.0});
  r.EQUATION_VARIANCES = fvector<wp>(std::vector<wp>{0.0, 0.25, 1.0, 4.0, 1.0, 1.0}, 0);
  r.SOLN = fmatrix<wp>(std::vector<wp>{0.0, 2.5, 3.0, 1.0, 0.5, -1.5}, 6, 1, 0, 1);
  r.DESIGN_VALUES = fvector<wp>(std::vector<wp>{10.0, 1.0, 1.0, 12.0, 1.0, 1.0});
  r.DESIGN_EQUATIONS = fvector<i8>(std::vector<i8>{1, 2, 4, 1, 3, 5});
  r.RECORD_STARTS = fvector<i8>(std::vector<i8>{1, 4});
  r.NUMERATOR_DF = fvector<i8>(std::vector<i8>{2, 3});
  r.WALD_ORDER = fvector<i8>(std::vector<i8>{k.variety, k.block});
  f.RESIDUALS = fmatrix<wp>(std::vector<wp>{0.5, -0.5}, 2, 1);
  t.run(AIDRPT);
  ASSERT_FALSE(t.eh.terminate) << t.eh.message(t.eh.n_messages).message;
  std::vector<std::string> keys;
  for (i8 p = 1; p <= t.store.ntables; ++p) keys.push_back(t.store.table(p)->name.value_or(""));
  EXPECT_EQ(keys, (std::vector<std::string>{"TABLE_VARCOMP", "TABLE_VARVAR", "TABLE_FACTOR_COVCOR_1",
                                            "TABLE_FACTOR_EIGEN_1", "TABLE_SLN", "TABLE_YHT", "TABLE_WALD"}));
  // What the report leaves for the steps after it.
  EXPECT_EQ(r.RESIDUAL_SD, 2.0);
  EXPECT_EQ(r.EQUATION_VARIANCES.vec(), (std::vector<wp>{0.0, 0.5, 1.0, 2.0, 1.0, 1.0}));
  EXPECT_EQ(r.RESPONSE.vec(), (std::vector<wp>{9.5, 12.5}));
  // One row of TABLE_SLN per equation of the two terms, one of TABLE_YHT
  // per design row.
  EXPECT_EQ(t.store.table(5)->nrows, 5);
  EXPECT_EQ(t.store.table(6)->nrows, 2);
}

}  // namespace
}  // namespace miv
