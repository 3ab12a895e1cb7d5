// The prediction report on hand-made predicted values, variances, statuses
// and statement tables: rows and codes, footnotes, fitted margins of a
// two-way table, the closed-form overall SED and the count check.
#include <gtest/gtest.h>
#include <lapack.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "output/tables/output_scalar_type.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "output/tables/output_table_type.hpp"
#include "output/tables/title_footnote_type.hpp"
#include "results/prediction/prediction_report.hpp"
#include "prediction_table_fixture.hpp"
#include "results/prediction/prediction_sed.hpp"
#include "results/prediction/prediction_listing.hpp"
#include "../../support/unit_capture.hpp"

namespace miv {
namespace {

// Factor-table entries 1 "A", 2 "B", 3 "C" (numeric levels of data fields
// 0, 1, 2) and 4 the response "y".  Prediction factors: column j is entry j
// with data key j (its field + 1).
struct Report {
  fmatrix<i8> inter{std::vector<i8>{0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0}, 4, 4};
  std::vector<i2> codings{0, 0, 0, 0, 0};
  fmatrix<i8> sets{std::vector<i8>{}, 5, 0};
  FACTOR_LEVEL_TABLES texts{.inter = inter, .codings = codings, .label_sets = sets};
  std::vector<std::string> names{"A", "B", "C", "y"};
  std::vector<i8> levels{2, 3, 1, 2}, fields{1, 1, 1, 1}, kind{0, 0, 0, 0}, responses{4};
  std::vector<i8> term_entry{1, 2}, tyfact{0, 0}, submodel{0, 0};
  fmatrix<wp> strata{std::vector<wp>(4, 0.0), 1, 4};
  PREDICTION_TABLES pt;
  ERROR_HANDLER eh;
  OUTPUT_TABLE_STORE store;
  fvector<wp> PV, VPV;
  fmatrix<i8> IPV;
  wp offset = 0.0, se = 0.0;
  std::vector<wp> defaults;
  i4 unit = 27;
  bool decode = false;
  std::vector<i8> association;  // the design's association vector

  Report(i8 npred, i8 npfac = 3) {
    EHT_INITIALISE(eh);
    pt.NPRED = npred;
    pt.NPFAC = npfac;
    pt.PRDCTL = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(PRDCTL_ROWS * npred), 0), PRDCTL_ROWS, npred);
    pt.PRDFAC = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(PRDFAC_ROWS * npfac * (npred + 1)), 0),
                            PRDFAC_ROWS, npfac * (npred + 1));
    for (i8 j = 1; j <= npfac; ++j) pt.PRDFAC(1, j) = j, pt.PRDFAC(2, j) = j;
    pt.PVALS = fvector<wp>(std::vector<wp>{1, 2, 1, 2, 3, 1, 2});  // A: 1-2, B: 3-5, C: 6-7
    for (i8 s = 1; s <= npred; ++s) pt.PRDCTL(1, s) = 3, pt.PRDCTL(2, s) = 0, pt.PRDCTL(2, s) = 0;
  }
  // Statement s classifies the columns in `order` (slowest first).
  void classify(i8 s, const std::vector<i8>& order) {
    const i8 base = s * pt.NPFAC;
    const i8 first[] = {1, 3, 6}, count[] = {2, 3, 2};
    for (std::size_t p = 0; p < order.size(); ++p) {
      const i8 j = order[p], c = base + j;
      pt.PRDFAC(1, c) = j;
      pt.PRDFAC(2, c) = first[j - 1];
      pt.PRDFAC(3, c) = count[j - 1];
      pt.PRDFAC(8, base + static_cast<i8>(p) + 1) = j;
    }
  }
  void values(const test_prediction::Table& t) {
    PV = fvector<wp>(t.pv);
    VPV = fvector<wp>(t.vpv);
    IPV = t.cells;
    pt.PRDCTL(15, pt.NPRED) = PV.size();  // the last statement's last value
  }
  void run(bool file = false) {
    NEW_W7KPRR_ARGS a{.OUTPUT_TO_FILE = file, .store = store, .NPVALS = PV.size(), .IPV = IPV, .PV = PV,
                      .VPV = VPV, .pt = pt, .FACTOR = names, .levels = levels, .fields = fields, .kind = kind,
                      .term_entry = term_entry, .TYFACT = tyfact, .term_submodel = submodel, .texts = texts,
                      .NTRAIT = 1, .responses = responses, .trait_name = "y", .classify_defaults = defaults,
                      .offset = offset, .se = se, .turning = nullptr, .turning_count = nullptr,
                      .decode_associations = decode, .association = association,
                      .TERM_STRATUM_TABLE = strata, .unit = unit};
    NEW_W7KPRR(eh, a);
  }
  const OUTPUT_TABLE* table(const std::string& name) const {
    const i8 i = OTST_FIND_TABLE(store, name);
    return i > 0 ? store.table(i) : nullptr;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (i8 i = 1; i <= eh.n_messages; ++i) out.push_back(eh.message(i).message);
    return out;
  }
};

using test_prediction::footnotes;
const auto column = test_prediction::strings;

// The 2 x 3 table (fast A of 2 levels, slow B of 3; cell (2,3) empty; V the
// identity) with fitted margins.
test_prediction::Table two_by_three(i8 empty_code) {
  test_prediction::Table t;
  t.A = 2, t.B = 3, t.off = 0;
  t.pv = {1, 2, 3, 5, 4, 9};
  t.code = {1, 1, 1, 1, 1, empty_code};
  t.V.assign(36, 0.0);
  for (i8 k = 1; k <= 6; ++k) t.v(k, k) = 1.0;
  t.pack();
  return t;
}

TEST(PredictionReport, FittedMarginsOfATwoWayTable) {
  for (const i8 empty_code : {i8{0}, i8{-1}}) {
    Report r(1);
    r.classify(1, {2, 1});  // B slowest, A fastest
    r.pt.PRDCTL(5, 1) = 1;  // fitmargin
    r.values(two_by_three(empty_code));
    r.run();
    ASSERT_FALSE(r.eh.terminate) << r.messages().front();
    const OUTPUT_TABLE* t = r.table("TABLE_PREDICT_1");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->nrows, 6);
    EXPECT_EQ(column(*t, 1), (std::vector<std::string>{"1", "1", "2", "2", "3", "3"}));  // B
    EXPECT_EQ(column(*t, 2), (std::vector<std::string>{"1", "2", "1", "2", "1", "2"}));  // A
    EXPECT_EQ(column(*t, 3), (std::vector<std::string>{" E  ", " E  ", " E  ", " E  ", " E  ", " N  "}));
    EXPECT_NEAR(t->real_col(1, 6), 5.5, 1e-12);
    EXPECT_NEAR(t->real_col(2, 6), std::sqrt(2.0), 1e-12);
    for (i8 k = 1; k <= 5; ++k) {
      EXPECT_DOUBLE_EQ(t->real_col(1, k), r.PV(k));
      EXPECT_DOUBLE_EQ(t->real_col(2, k), 1.0);
    }
    const std::vector<std::string> f = footnotes(*t);
    EXPECT_EQ(f.front(), empty_code == 0 ? "1 non-estimable [empty] cell(s) may be omitted from the table"
                                         : "1 non-estimable [aliased] cell(s) may be omitted from the table");
    EXPECT_NE(std::find(f.begin(), f.end(),
                        "an Ecode value of N means that the prediction is obtained by assuming missing interaction "
                        "effects are zero"),
              f.end());
    const OUTPUT_TABLE* m1 = r.table("TABLE_PREDICT_MARGIN_1_1");
    const OUTPUT_TABLE* m2 = r.table("TABLE_PREDICT_MARGIN_1_2");
    ASSERT_NE(m1, nullptr);
    ASSERT_NE(m2, nullptr);
    const std::vector<wp> e1{8.0 / 3.0, 25.0 / 6.0}, e2{1.5, 4.0, 4.75};
    ASSERT_EQ(m1->nrows, 2);
    ASSERT_EQ(m2->nrows, 3);
    for (i8 i = 1; i <= 2; ++i) EXPECT_NEAR(m1->real_col(1, i), e1[static_cast<std::size_t>(i - 1)], 1e-12);
    for (i8 i = 1; i <= 3; ++i) EXPECT_NEAR(m2->real_col(1, i), e2[static_cast<std::size_t>(i - 1)], 1e-12);
  }
}

// Margins left out: a one-way table, three classified factors, and a fit
// that fails (cells keep *).
TEST(PredictionReport, MarginsNotFitted) {
  {
    Report r(1);
    r.classify(1, {2});
    r.pt.PRDCTL(5, 1) = 1;
    test_prediction::Table t = test_prediction::random_table(0, 3, 1, 5);
    r.values(t);
    r.run();
    EXPECT_FALSE(r.eh.terminate);
    EXPECT_EQ(r.eh.n_messages, 0);
    EXPECT_EQ(r.table("TABLE_PREDICT_MARGIN_1_1"), nullptr);
  }
  {
    Report r(1);
    r.classify(1, {2, 1, 3});
    r.pt.PRDCTL(5, 1) = 1;
    r.values(test_prediction::random_table(0, 2, 6, 7));
    r.run();
    EXPECT_FALSE(r.eh.terminate);
    EXPECT_EQ(r.messages(), (std::vector<std::string>{
                                "the fit margin qualifer is not available for 3-way interactions and has been ignored"}));
    EXPECT_EQ(r.table("TABLE_PREDICT_1")->nrows, 12);
    EXPECT_EQ(r.table("TABLE_PREDICT_MARGIN_1_1"), nullptr);
  }
  {
    // A two-way table without margins: the SED summary still groups by
    // the two table factors.
    Report r(1);
    r.classify(1, {2, 1});
    r.pt.PRDCTL(6, 1) = PREDICT_SED;
    r.values(test_prediction::random_table(0, 2, 3, 13));
    r.run();
    ASSERT_FALSE(r.eh.terminate);
    EXPECT_EQ(r.eh.n_messages, 0);
    const std::vector<std::string> f = footnotes(*r.table("TABLE_PREDICT_1"));
    ASSERT_EQ(f.size(), 3U);
    EXPECT_EQ(f[0].rfind("for same level of B", 0), 0U);
    EXPECT_EQ(f[1].rfind("for same level of A", 0), 0U);
    EXPECT_EQ(f[2].rfind("for different levels of factors", 0), 0U);
  }
  {
    // A 2 x 2 table with its off-diagonal cells aliased: the additive fit
    // has 3 parameters and 2 cells.
    Report r(1);
    r.classify(1, {2, 1});
    r.pt.PRDFAC(3, 1 * 3 + 2) = 2;
    r.pt.PRDCTL(5, 1) = 1;
    r.pt.PRDCTL(2, 1) = -1;  // non-estimable cells get rows
    r.values(test_prediction::random_table(0, 2, 2, 9, {{2, -1}, {3, -1}}));
    r.run();
    EXPECT_FALSE(r.eh.terminate);
    ASSERT_EQ(r.eh.n_messages, 1);
    EXPECT_EQ(r.eh.message(1).message.rfind("attempt to fit margins failed, no margins will be fit (", 0), 0U);
    EXPECT_EQ(column(*r.table("TABLE_PREDICT_1"), 3), (std::vector<std::string>{" E  ", " *  ", " *  ", " E  "}));
    EXPECT_EQ(r.table("TABLE_PREDICT_MARGIN_1_1"), nullptr);
  }
}

// Compact mode: values 1 ... 3 and the variance of their sum as value 4.
// With value 2 aliased (and left out of the table), the overall SED is the
// mean of Var(x_i - x_j) over the three values that make up the sum.
TEST(PredictionReport, CompactOverallSed) {
  const wp V[3][3] = {{1.0, 0.5, 0.5}, {0.5, 2.0, 0.5}, {0.5, 0.5, 3.0}};
  auto compact = [&](std::vector<i8> status) {
    Report r(1);
    r.classify(1, {2});
    r.PV = fvector<wp>(std::vector<wp>{10, 11, 12, 33});
    wp w = 0.0;
    for (auto& row : V)
      for (wp v : row) w += v;
    r.VPV = fvector<wp>(std::vector<wp>{V[0][0], V[1][1], V[2][2], w});
    r.IPV = fmatrix<i8>(std::vector<i8>{0, status[0], 0, status[1], 0, status[2], 0, 4}, 2, 4);
    r.pt.PRDCTL(15, 1) = 3;
    r.run();
    return r;
  };
  wp pairs = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < i; ++j) pairs += V[i][i] + V[j][j] - 2.0 * V[i][j];
  const wp expected = std::sqrt(pairs / 3.0);
  for (const bool aliased : {false, true}) {
    Report r = compact({1, aliased ? -2 : 2, 3});
    ASSERT_FALSE(r.eh.terminate);
    EXPECT_EQ(r.eh.n_messages, 0) << r.messages().front();
    const OUTPUT_TABLE* t = r.table("TABLE_PREDICT_1");
    EXPECT_EQ(t->nrows, aliased ? 2 : 3);
    const i8 s = OTST_FIND_SCALAR(r.store, "SCALAR_PREDICT_OSED");
    ASSERT_GT(s, 0);
    EXPECT_NEAR(r.store.scalar(s)->rval, expected, 1e-14);
    const std::vector<std::string> f = footnotes(*t);
    EXPECT_EQ(f.back(), "overall standard error of difference " + std::string("1.732"));
    if (aliased) EXPECT_EQ(f.front(), "1 non-estimable [aliased] cell(s) may be omitted from the table");
    // The table says, beside the statistic, that it includes the aliased cell.
    const bool says = std::find(f.begin(), f.end(), "The Overall SED statistic includes non-estimable predictions") != f.end();
    EXPECT_EQ(says, aliased);
  }
  // Out of kilter: the extra value's status is not its own number.
  Report r(1);
  r.classify(1, {2});
  r.PV = fvector<wp>(std::vector<wp>{1, 2, 3, 6});
  r.VPV = fvector<wp>(std::vector<wp>{1, 1, 1, 3});
  r.IPV = fmatrix<i8>(std::vector<i8>{0, 1, 0, 2, 0, 3, 0, 1}, 2, 4);
  r.run();
  EXPECT_EQ(r.messages(), (std::vector<std::string>{"predict is out of kilter - aborting (1, 4)"}));
  // An error of the job that ends the report, not the run: the statement's
  // table stands, without an overall SED.
  EXPECT_FALSE(r.eh.terminate);
  EXPECT_EQ(r.eh.message(1).etype, ETYPE_ERROR);
  const OUTPUT_TABLE* t = r.table("TABLE_PREDICT_1");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(footnotes(*t).back(), "overall standard error of difference not available");
  EXPECT_EQ(OTST_FIND_SCALAR(r.store, "SCALAR_PREDICT_OSED"), 0);
}

// Edge cases of the report as a whole.
TEST(PredictionReport, EdgeCases) {
  {
    Report r(1);  // no predicted values: nothing
    r.classify(1, {2});
    r.IPV = fmatrix<i8>(std::vector<i8>{}, 2, 0);
    r.run();
    EXPECT_EQ(r.eh.n_messages, 0);
    EXPECT_EQ(r.store.ntables, 0);
  }
  {
    Report r(1);
    r.classify(1, {2});
    r.values(test_prediction::random_table(0, 3, 1, 3));
    r.IPV(1, 1) = PREDICT_ABSORPTION_ABORTED;
    r.run();
    EXPECT_EQ(r.messages(), (std::vector<std::string>{"prediction aborted: insufficient space for absorption"}));
    EXPECT_EQ(r.store.ntables, 0);
  }
  {
    // Statement 1 skipped consumes nothing; statement 2 has one cell too
    // many for NPVALS, and a negative variance.
    Report r(2);
    r.classify(1, {2});
    r.classify(2, {2});
    r.pt.PRDCTL(16, 1) = -1;
    r.pt.PRDCTL(6, 2) = 2;  // not compact
    test_prediction::Table t = test_prediction::random_table(0, 2, 1, 4);
    t.v(2, 2) = -0.25;
    t.pack();
    r.values(t);
    r.run();
    EXPECT_EQ(r.table("TABLE_PREDICT_1"), nullptr);
    const OUTPUT_TABLE* tab = r.table("TABLE_PREDICT_2");
    ASSERT_NE(tab, nullptr);
    ASSERT_EQ(tab->nrows, 2);
    EXPECT_DOUBLE_EQ(tab->real_col(2, 2), -0.5);
    EXPECT_EQ(column(*tab, 1), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(r.messages(), (std::vector<std::string>{
                                "the labels for predictions are erroneous because there were an unexpected number",
                                "expected number = 2, observed number = 3"}));
    const std::vector<std::string> f = footnotes(*tab);
    EXPECT_EQ(f.back(), "1 of the predicted variances were negative, the sign has been preserved in the standard error");
  }
}

// Term footnotes: "is ignored" only while 2m is below the number of terms.
TEST(PredictionReport, TermFootnotes) {
  for (const i8 m : {i8{4}, i8{5}}) {
    Report r(1);
    r.classify(1, {2});
    r.term_entry.assign(10, 1);
    r.tyfact.assign(10, 1);  // random: only codes 1 and -1 speak
    r.submodel.assign(10, 0);
    r.term_entry[9] = 2;
    std::vector<i8> codes(10, 0);
    for (i8 t = 0; t < m; ++t) codes[static_cast<std::size_t>(t)] = -1;
    codes[9] = 1;
    r.pt.PRDCTL(14, 1) = 1;  // IVALS(1 + t)
    r.pt.PRDCTL(6, 1) = PREDICT_SED;
    r.pt.IVALS = fvector<i8>([&] { std::vector<i8> v{0}; v.insert(v.end(), codes.begin(), codes.end()); return v; }());
    r.values(test_prediction::random_table(0, 3, 1, 2));
    r.run();
    ASSERT_FALSE(r.eh.terminate);
    std::vector<std::string> expected;
    if (2 * m < 10)
      for (i8 t = 0; t < m; ++t) expected.push_back("model term A is ignored in this prediction");
    expected.push_back("model term B is included in this prediction");
    std::vector<std::string> f = footnotes(*r.table("TABLE_PREDICT_1"));
    f.pop_back();  // the SED footnote
    EXPECT_EQ(f, expected) << m;
  }
}

// Links: a log link adds the value on the data scale; a negative code is
// the identity with the offset taken from the classify defaults.
TEST(PredictionReport, LinksAndListing) {
  testunit::InTempDir here("mivern_report_");
  Report r(2);
  r.classify(1, {2});
  r.classify(2, {1});
  r.pt.PRDCTL(11, 1) = 5;
  r.pt.PRDCTL(11, 2) = -2;
  r.pt.PRDCTL(6, 1) = r.pt.PRDCTL(6, 2) = PREDICT_SED;
  r.defaults = {0.0, 7.5};
  test_prediction::Table t = test_prediction::random_table(0, 5, 1, 11);
  r.values(t);
  r.IPV(2, 4) = 4, r.IPV(2, 5) = 4;  // statement 2 starts at value 4
  r.unit = 61;
  bool opened = false;
  OPEN_PVS_FILE(r.eh, r.unit, opened, "run" + std::string(20, ' '), "ASIS", "Trial", 0);
  r.run(true);
  UNIT_CLOSE(r.unit);
  ASSERT_FALSE(r.eh.terminate);
  const OUTPUT_TABLE& t1 = *r.table("TABLE_PREDICT_1");
  ASSERT_EQ(t1.nrows, 3);
  for (i8 k = 1; k <= 3; ++k) EXPECT_DOUBLE_EQ(t1.real_col(3, k), std::exp(r.PV(k)));
  EXPECT_EQ(r.offset, 7.5);
  const OUTPUT_TABLE& t2 = *r.table("TABLE_PREDICT_2");
  EXPECT_EQ(t2.nrows, 2);
  EXPECT_EQ(t2.real_col.columns(), 2);
  const std::string text = testunit::file_text("run.pvs");
  for (const char* piece : {" The predictions are obtained by averaging across the hypertable",
                            "Predicted values of y",
                            " ---- ---- ---- ---- ---- ----    1  ---- ---- ---- ---- ---- ----",
                            "B  Logarithm_Value  Standard_Error   Ecode  Retransformed_value     approx_SE",
                            " ---- ---- ---- ---- ---- ----    2  ---- ---- ---- ---- ---- ----",
                            "A  Predicted_Value  Standard_Error   Ecode\n"})
    EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
}

// A balanced randomised-block trial (variety fixed, block random) with given
// components: the mixed-model coefficient matrix C formed from the data,
// inverted by LAPACK, and the variety means as prediction rows P (so the
// values are P b and their variances P C^-1 P').  The report's table, SED
// table and closed-form overall SED against the balanced closed forms:
// means equal the variety means, SE^2 = (s2b + s2)/r, SED = sqrt(2 s2 / r).
TEST(PredictionReport, BalancedBlocksAgainstDenseEquations) {
  constexpr int v = 4, r = 3, n = v + r;
  const wp s2 = 2.0, s2b = 1.5;
  wp y[v][r];
  for (int i = 0; i < v; ++i)
    for (int j = 0; j < r; ++j) y[i][j] = 10.0 + i + 0.5 * j + std::sin(1.0 + 3.0 * i + 7.0 * j);
  // C and the right-hand side: variety columns 0 ... v-1, block columns v ... n-1.
  std::vector<wp> C(n * n, 0.0), rhs(n, 0.0);
  for (int i = 0; i < v; ++i)
    for (int j = 0; j < r; ++j) {
      const int a = i, b = v + j;
      C[a * n + a] += 1.0 / s2, C[b * n + b] += 1.0 / s2, C[a * n + b] += 1.0 / s2, C[b * n + a] += 1.0 / s2;
      rhs[a] += y[i][j] / s2, rhs[b] += y[i][j] / s2;
    }
  for (int j = 0; j < r; ++j) C[(v + j) * n + v + j] += 1.0 / s2b;
  lapack_int nn = n, info = 0;
  LAPACK_dpotrf("L", &nn, C.data(), &nn, &info);
  ASSERT_EQ(info, 0);
  LAPACK_dpotri("L", &nn, C.data(), &nn, &info);
  ASSERT_EQ(info, 0);
  auto Ci = [&](int a, int b) { return a >= b ? C[b * n + a] : C[a * n + b]; };  // lower triangle by columns
  std::vector<wp> bhat(n, 0.0);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) bhat[a] += Ci(a, b) * rhs[b];

  for (const bool compact : {false, true}) {
    Report rep(1);
    rep.classify(1, {1});
    rep.levels[0] = v;
    rep.pt.PVALS = fvector<wp>(std::vector<wp>{1, 2, 3, 4});
    rep.pt.PRDFAC(3, 1 * 3 + 1) = v;  // A, values 1 ... 4 from PVALS(1)
    if (compact) {
      std::vector<wp> pv, vpv;
      std::vector<i8> ipv;
      wp sum = 0.0, w = 0.0;
      for (int i = 0; i < v; ++i) {
        pv.push_back(bhat[i]);
        vpv.push_back(Ci(i, i));
        ipv.insert(ipv.end(), {0, i + 1});
        sum += bhat[i];
        for (int j = 0; j < v; ++j) w += Ci(i, j);
      }
      pv.push_back(sum);
      vpv.push_back(w);
      ipv.insert(ipv.end(), {0, v + 1});
      rep.PV = fvector<wp>(pv);
      rep.VPV = fvector<wp>(vpv);
      rep.IPV = fmatrix<i8>(ipv, 2, v + 1);
    } else {
      rep.pt.PRDCTL(6, 1) = PREDICT_VPV | PREDICT_SED;
      test_prediction::Table t;
      t.A = v, t.B = 1;
      for (int i = 0; i < v; ++i) t.pv.push_back(bhat[i]);
      t.code.assign(v, 1);
      t.V.assign(v * v, 0.0);
      for (int i = 1; i <= v; ++i)
        for (int j = 1; j <= v; ++j) t.v(i, j) = Ci(i - 1, j - 1);
      t.pack();
      rep.values(t);
    }
    rep.run();
    ASSERT_FALSE(rep.eh.terminate) << rep.messages().front();
    const OUTPUT_TABLE& tab = *rep.table("TABLE_PREDICT_1");
    ASSERT_EQ(tab.nrows, v);
    for (int i = 0; i < v; ++i) {
      const wp mean = (y[i][0] + y[i][1] + y[i][2]) / r;
      EXPECT_NEAR(tab.real_col(1, i + 1), mean, 1e-8 * std::abs(mean));
      EXPECT_NEAR(tab.real_col(2, i + 1), std::sqrt((s2b + s2) / r), 1e-10);
    }
    const wp sed = std::sqrt(2.0 * s2 / r);
    if (compact) {
      const i8 at = OTST_FIND_SCALAR(rep.store, "SCALAR_PREDICT_OSED");
      ASSERT_GT(at, 0);
      EXPECT_NEAR(rep.store.scalar(at)->rval, sed, 1e-10);
    } else {
      const OUTPUT_TABLE* s = rep.table("TABLE_PREDICT_SED_1");
      ASSERT_NE(s, nullptr);
      ASSERT_EQ(s->nrows, v * (v + 1) / 2);
      i8 row = 0;
      for (int i = 0; i < v; ++i) {
        EXPECT_NEAR(s->real_col(1, ++row), bhat[i], 1e-12);
        for (int j = 0; j < i; ++j) EXPECT_NEAR(s->real_col(1, ++row), sed, 1e-10);
      }
      const OUTPUT_TABLE* var = rep.table("TABLE_PREDICT_VAR_1");
      ASSERT_NE(var, nullptr);
      EXPECT_NEAR(var->real_col(1, 4), s2b / r, 1e-10);  // pv1, v11, pv2, then Cov(2, 1)
      EXPECT_EQ(footnotes(tab).back().rfind("standard error of difference", 0), 0U);
    }
  }
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

// Association decoding: the table classifies C (6 levels); the members
// listed before C in its associate list get a label each after C's, the
// level that C's level is nested in, read from the association code of C's
// equation at that level (the code of a member's equation packs the levels
// of the members before it: code = L(A) A(B) + L(B) for A, B before C).
TEST(PredictionReport, AssociatedFactorsLabelledAfterTheirGroup) {
  struct Case {
    const char* what;
    bool decode;
    std::vector<i8> lists;    // sizes of the first and the second list
    std::vector<i8> members;  // prediction-factor columns in list order
    std::vector<i8> counts;   // their level counts
    std::vector<i8> offsets;  // their equation offsets
    std::vector<i8> codes;    // the association codes of C's equations 1 ... 6
    std::vector<i8> labelled; // columns expected after C's own label
    std::vector<std::vector<std::string>> levels;  // their labels at C's levels 1 ... 6
  };
  // B1, B2 in A1, B3 in A2; C1, C2 in B1, C3, C4 in B2, C5, C6 in B3.
  const std::vector<Case> cases = {
      {"one list A, B, C", true, {3, 0}, {1, 2, 3}, {2, 3, 6}, {1, 3, 6}, {4, 4, 5, 5, 9, 9}, {1, 2},
       {{"1", "1", "1", "1", "2", "2"}, {"1", "1", "2", "2", "3", "3"}}},
      {"C in the second list", true, {2, 2}, {2, 4, 1, 3}, {3, 4, 2, 6}, {3, 12, 1, 6}, {1, 1, 1, 2, 2, 2}, {1},
       {{"1", "1", "1", "2", "2", "2"}}},
      {"decoding off", false, {3, 0}, {1, 2, 3}, {2, 3, 6}, {1, 3, 6}, {4, 4, 5, 5, 9, 9}, {}, {}},
  };
  const std::vector<std::string> names{"A", "B", "C", "D"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Report r(1, 4);
    r.names = {"A", "B", "C", "D"};
    r.levels = {2, 3, 6, 4};
    r.pt.PVALS = fvector<wp>(std::vector<wp>{1, 2, 3, 4, 5, 6});
    const i8 C = 1 * 4 + 3;  // statement 1's column of C
    r.pt.PRDFAC(1, C) = 3, r.pt.PRDFAC(2, C) = 1, r.pt.PRDFAC(3, C) = 6, r.pt.PRDFAC(8, 4 + 1) = 3;
    // The job's associate code and members, as set-up leaves them.
    r.pt.IVALS = fvector<i8>(std::vector<i8>(c.members.size() + 1));
    r.pt.IVALS(1) = c.lists[1] > 0 ? 10 * c.lists[0] + c.lists[1] : c.lists[0];
    for (std::size_t m = 0; m < c.members.size(); ++m) r.pt.IVALS(static_cast<i8>(m) + 2) = c.members[m];
    r.pt.PRDCTL(9, 1) = 1;
    // The association vector over 16 equations.
    r.association.assign(27 + 16, 0);
    r.association[0] = 8, r.association[1] = c.lists[0], r.association[2] = c.lists[1];
    i8 offset_of_C = 0;
    for (std::size_t m = 0; m < c.members.size(); ++m) {
      r.association[3 + m] = c.members[m];
      r.association[11 + m] = c.offsets[m];
      r.association[19 + m] = c.counts[m];
      if (c.members[m] == 3) offset_of_C = c.offsets[m];
    }
    for (i8 v = 1; v <= 6; ++v)
      r.association[static_cast<std::size_t>(26 + offset_of_C + v)] = c.codes[static_cast<std::size_t>(v - 1)];
    r.decode = c.decode;
    r.pt.PRDCTL(6, 1) = PREDICT_SED;  // not the compact mode
    r.values(test_prediction::random_table(0, 6, 1, 3));
    r.run();
    ASSERT_FALSE(r.eh.terminate) << r.messages().front();
    EXPECT_EQ(r.messages(), std::vector<std::string>{});
    const OUTPUT_TABLE* t = r.table("TABLE_PREDICT_1");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->nrows, 6);
    // Headings: C, then the associates' names.
    const i8 n = 1 + static_cast<i8>(c.labelled.size());
    for (i8 j = 1; j <= n; ++j) {
      const i8 column = j == 1 ? 3 : c.labelled[static_cast<std::size_t>(j - 2)];
      EXPECT_EQ(*t->cinfo.column(j).tag, "LABEL_" + std::to_string(j));
      EXPECT_EQ(*t->cinfo.column(j).name, names[static_cast<std::size_t>(column - 1)]);
    }
    EXPECT_EQ(*t->cinfo.column(n + 1).tag, "VALUE");
    // Expected rows: C's levels 1 ... 6, each with the levels it is nested in.
    std::vector<std::vector<std::string>> expected{{"1", "2", "3", "4", "5", "6"}};
    for (const auto& l : c.levels) expected.push_back(l);
    for (i8 j = 1; j <= n; ++j) EXPECT_EQ(column(*t, j), expected[static_cast<std::size_t>(j - 1)]) << "column " << j;
    EXPECT_EQ(column(*t, n + 1), std::vector<std::string>(6, " E  "));
    for (i8 k = 1; k <= 6; ++k) EXPECT_DOUBLE_EQ(t->real_col(1, k), r.PV(k));
  }
}

}  // namespace
}  // namespace miv
