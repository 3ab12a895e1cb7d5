#include "results/prediction/prediction_design.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "job/vocabulary/term_kinds.hpp"
#include "prediction_model_fixture.hpp"

namespace miv {
namespace {

using test_prediction::PredictionModel;
using DENSE = std::vector<std::vector<wp>>;  // K[value - 1][equation - 1]

using test_prediction::design_rows;
using test_prediction::texts_of;

struct Design {
  PredictionModel& pm;
  DESIGN_MTX dm;
  W7KPRD_ARGS a;
  explicit Design(PredictionModel& model, DESIGN_MTX rows = design_rows({{1.0, {{2, 1.0}}}})) : pm(model), dm(std::move(rows)) {
    a.model = &pm.m;
    a.NEQ = pm.NEQ;
    a.records = &dm;
    a.tables = &pm.tb;
    a.pvals_ceiling = pm.tb.PVALS.size();
  }
  void run() { W7KPRD(pm.eh, a); }
  // The list read back as dense rows of coefficients, one per predicted value.
  DENSE K() const {
    DENSE k(static_cast<std::size_t>(a.NPVALS), std::vector<wp>(static_cast<std::size_t>(a.NEQ), 0.0));
    for (i8 e = 1; e <= a.NEQ; ++e) {
      for (i8 q = e; q != 0; q = a.list(q).NEXT) {
        const LINKLIST_NODE& n = a.list(q);
        if (n.COLUMN == 0) break;
        EXPECT_LE(n.COLUMN, a.NPVALS);
        if (n.COLUMN >= 1 && n.COLUMN <= a.NPVALS)
          k[static_cast<std::size_t>(n.COLUMN - 1)][static_cast<std::size_t>(e - 1)] += n.VALUE;
      }
    }
    return k;
  }
  std::vector<i8> first_values() const {
    std::vector<i8> out;
    for (i8 v = 1; v <= a.NPVALS; ++v) out.push_back(a.IPV(2, v));
    return out;
  }
};

void expect_dense(const DENSE& got, const DENSE& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t v = 0; v < want.size(); ++v)
    for (std::size_t e = 0; e < want[v].size(); ++e)
      EXPECT_NEAR(got[v][e], want[v][e], 1e-13) << what << ": value " << v + 1 << ", equation " << e + 1;
}

// mu; A (3 levels, field 1); x (field 2, mean 2.5); E (2 levels, field 3);
// A.E (E fastest); C random (4 levels, field 4).  Equations: mu 2, A 3-5,
// x 6, A.E 7-12, C 13-16.
PredictionModel dense_model(i8 npred) {
  PredictionModel pm;
  pm.entries = {{"mu", TERM_KIND_TRAIT, 0, 0, 0, 1, 0},
                {"A", 3, 0, 0, 0, 3, 1},
                {"x", 1, 0, 1, 0, 1, 1},
                {"E", 2, 0, 2, 0, 2, 1},
                {"A.E", 2, 4, 3, 2, 6, 0},
                {"C", 4, 0, 3, 0, 4, 1}};
  pm.terms = {{1}, {2}, {3}, {5}, {6, 1}};
  pm.factors = {{2, 1, 0}, {3, 2, 0}, {4, 3, 0}, {6, 4, 0}};
  pm.means = {0, 0, 2.5, 0, 0, 0, 0};
  pm.NEQ = 16;
  pm.npred = npred;
  return pm;
}

// The row of the point (A averaged over aw or at level a, E likewise, C over cw).
std::vector<wp> meaning(const std::vector<wp>& aw, const std::vector<wp>& ew, const std::vector<wp>& cw) {
  std::vector<wp> k(16, 0.0);
  k[1] = 1.0;
  for (i8 i = 1; i <= 3; ++i) k[static_cast<std::size_t>(2 + i - 1)] = aw[static_cast<std::size_t>(i - 1)];
  k[5] = 2.5;
  for (i8 i = 1; i <= 3; ++i)
    for (i8 j = 1; j <= 2; ++j)
      k[static_cast<std::size_t>(6 + (j - 1) + (i - 1) * 2)] = aw[static_cast<std::size_t>(i - 1)] * ew[static_cast<std::size_t>(j - 1)];
  for (i8 c = 1; c <= 4 && !cw.empty(); ++c) k[static_cast<std::size_t>(12 + c - 1)] = cw[static_cast<std::size_t>(c - 1)];
  return k;
}
std::vector<wp> at(i8 level, i8 n) {
  std::vector<wp> v(static_cast<std::size_t>(n), 0.0);
  v[static_cast<std::size_t>(level - 1)] = 1.0;
  return v;
}

TEST(PredictionDesign, RowsAgainstTheStatementsMeaning) {
  PredictionModel pm = dense_model(3);
  // PVALS: A 1, 2, 3 | A 1, 3 | E 1, 2 | C weights 0.25 x 4.
  pm.build({1, 2, 3, 1, 3, 1, 2, 0.25, 0.25, 0.25, 0.25});
  pm.classify(1, 1, 1, 3);
  pm.classify(2, 1, 4, 2);
  pm.classify(2, 3, 6, 2);
  pm.classify(3, 3, 6, 2);
  pm.weights(3, 4, 8, 4);
  pm.tb.PRDCTL(6, 3) = 0;  // statement 3: compact
  Design d(pm, design_rows({{1.0, {{2, 1.0}, {3, 1.0}, {6, 0.7}}}, {MISSING_VALUE, {{2, 1.0}, {4, 1.0}}}}));
  d.run();
  EXPECT_EQ(pm.eh.n_messages, 0);
  const std::vector<wp> half{0.5, 0.5}, third{1.0 / 3, 1.0 / 3, 1.0 / 3}, quarter{0.25, 0.25, 0.25, 0.25};
  DENSE want;
  for (i8 a = 1; a <= 3; ++a) want.push_back(meaning(at(a, 3), half, {}));
  for (const i8 a : {1, 3})
    for (i8 e = 1; e <= 2; ++e) want.push_back(meaning(at(a, 3), at(e, 2), {}));
  for (i8 e = 1; e <= 2; ++e) want.push_back(meaning(third, at(e, 2), quarter));
  std::vector<wp> sum(16, 0.0);
  for (std::size_t q = 0; q < 16; ++q) sum[q] = want[7][q] + want[8][q];
  want.push_back(sum);
  expect_dense(d.K(), want, "three statements");
  EXPECT_EQ(d.a.NPVALS, 10);
  EXPECT_EQ(d.first_values(), (std::vector<i8>{1, 1, 1, 4, 4, 4, 4, 8, 9, 10}));
  EXPECT_EQ(d.a.VPV_SIZE, 6 + 10 + 3);
  EXPECT_EQ(pm.tb.PRDCTL(15, 1), 3);
  EXPECT_EQ(pm.tb.PRDCTL(15, 2), 7);
  EXPECT_EQ(pm.tb.PRDCTL(15, 3), 9);
  EXPECT_EQ(d.a.association.size(), 0);
}

// A.E and the conditioning term at(A,2).x must follow A's level whether A
// changes more slowly than C (the same values of their fields at four
// points in a row) or faster (the same values every third point).
TEST(PredictionDesign, TermsOverSomeClassifyFactorsFollowTheirLevels) {
  for (const bool a_fastest : {false, true}) {
    PredictionModel pm = dense_model(1);
    pm.entries.push_back({"at(A,2).x", 2, 3, -2, 0, 1, 0});
    pm.terms.push_back({7});
    pm.NEQ = 17;
    pm.build({1, 2, 3, 1, 2, 3, 4});
    pm.classify(1, 1, 1, 3);
    pm.classify(1, 4, 4, 4);
    if (a_fastest) std::swap(pm.tb.PRDFAC(8, pm.col(1, 1)), pm.tb.PRDFAC(8, pm.col(1, 4)));
    Design d(pm);
    d.run();
    EXPECT_EQ(pm.eh.n_messages, 0);
    DENSE want(12);
    for (i8 a = 1; a <= 3; ++a)
      for (i8 c = 1; c <= 4; ++c) {
        std::vector<wp> k = meaning(at(a, 3), {0.5, 0.5}, at(c, 4));
        k.push_back(a == 2 ? 2.5 : 0.0);
        want[static_cast<std::size_t>(a_fastest ? (c - 1) * 3 + a - 1 : (a - 1) * 4 + c - 1)] = k;
      }
    expect_dense(d.K(), want, a_fastest ? "C x A" : "A x C");
  }

  // A alone classified: A.E (E with three weights for two levels) changes
  // at every point, C (three weights for four levels) does not; the notice
  // names the statement's last such factor, C, at every point.
  PredictionModel q = dense_model(1);
  q.build({1, 2, 3, 0.5, 0.5, 0.0, 0.25, 0.25, 0.5});
  q.classify(1, 1, 1, 3);
  q.weights(1, 3, 4, 3);
  q.weights(1, 4, 7, 3);
  Design e(q);
  e.run();
  DENSE rows;
  for (i8 a = 1; a <= 3; ++a) rows.push_back(meaning(at(a, 3), {0.5, 0.5}, {0.25, 0.25, 0.5, 0.0}));
  expect_dense(e.K(), rows, "A");
  EXPECT_EQ(texts_of(q.eh), (std::vector<std::string>{"in averaging C with 4 levels for predict statement 1",
                                                        "any excess weights are ignored and &any shortfall are "
                                                        "treated as zero"}));
}

TEST(PredictionDesign, ValuesAndVarianceSizes) {
  // A (3) and B (4) classified: 12 values and 78 with "vpv", 13 and 13 in
  // the compact mode (the 13th the sum of the rows).
  for (const bool compact : {false, true}) {
    PredictionModel pm;
    pm.entries = {{"mu", TERM_KIND_TRAIT, 0, 0, 0, 1, 0}, {"A", 3, 0, 0, 0, 3, 1}, {"B", 4, 0, 1, 0, 4, 1}};
    pm.terms = {{1}, {2}, {3}};
    pm.factors = {{2, 1, 0}, {3, 2, 0}};
    pm.NEQ = 9;
    pm.build({1, 2, 3, 1, 2, 3, 4});
    pm.classify(1, 1, 1, 3);
    pm.classify(1, 2, 4, 4);
    if (compact) pm.tb.PRDCTL(6, 1) = 0;
    Design d(pm);
    d.run();
    EXPECT_EQ(d.a.NPVALS, compact ? 13 : 12);
    EXPECT_EQ(d.a.VPV_SIZE, compact ? 13 : 78);
    EXPECT_EQ(pm.tb.PRDCTL(15, 1), 12);
    const DENSE k = d.K();
    for (i8 a = 1; a <= 3; ++a)
      for (i8 b = 1; b <= 4; ++b) {
        std::vector<wp> want(9, 0.0);
        want[1] = 1.0;
        want[static_cast<std::size_t>(2 + a - 1)] = 1.0;
        want[static_cast<std::size_t>(5 + b - 1)] = 1.0;
        EXPECT_EQ(k[static_cast<std::size_t>((a - 1) * 4 + b - 1)], want) << a << " " << b;
      }
    if (compact) {
      EXPECT_EQ(k[12], (std::vector<wp>{0, 12, 4, 4, 4, 3, 3, 3, 3}));
    }
  }

  // Rows without entries still take their numbers.
  PredictionModel z;
  z.entries = {{"A", 3, 0, 0, 0, 3, 1}, {"C", 4, 0, 1, 0, 4, 1}};
  z.terms = {{2, 1}};
  z.factors = {{1, 1, 0}, {2, 2, 0}};
  z.NEQ = 5;
  z.build({1, 2, 3});
  z.classify(1, 1, 1, 3);
  Design dz(z);
  dz.run();
  EXPECT_EQ(dz.a.NPVALS, 3);
  EXPECT_EQ(dz.a.VPV_SIZE, 6);
  EXPECT_EQ(dz.a.LINKLIST_USED, 5);
  for (i8 e = 1; e <= 5; ++e) EXPECT_EQ(dz.a.list(e).COLUMN, 0);
}

TEST(PredictionDesign, AnAbortedStatementGivesBackItsValues) {
  // Statement 2 averages a pol term (aborted at its first point); statements
  // 1 and 3 classify x.
  PredictionModel pm;
  pm.entries = {{"mu", TERM_KIND_TRAIT, 0, 0, 0, 1, 0}, {"x", 1, 0, 0, 0, 1, 1}, {"pol(x,2)", TERM_KIND_POL, 0, 0, 0, 2, 0}};
  pm.terms = {{1}, {3}};
  pm.factors = {{2, 1, 0}};
  pm.NEQ = 4;
  pm.npred = 3;
  pm.build({1.0, 2.0, 3.0});
  pm.data[2].points = {1.0, 2.0, 3.0};
  pm.data[2].rows = fmatrix<wp>({1, 2, 3, 1, 4, 9}, 3, 2);
  pm.classify(1, 1, 1, 3);
  pm.classify(3, 1, 1, 3);
  Design d(pm);
  d.run();
  EXPECT_EQ(pm.tb.PRDCTL(16, 2), -1);
  EXPECT_EQ(pm.tb.PRDCTL(15, 3), 6);
  EXPECT_EQ(d.a.NPVALS, 6);
  EXPECT_EQ(d.a.VPV_SIZE, 12);
  EXPECT_EQ(d.first_values(), (std::vector<i8>{1, 1, 1, 4, 4, 4}));
  const DENSE k = d.K();
  for (i8 i = 0; i < 3; ++i) {
    const wp x = static_cast<wp>(i + 1);
    const std::vector<wp> want{0, 1, x, x * x};
    EXPECT_EQ(k[static_cast<std::size_t>(i)], want);
    EXPECT_EQ(k[static_cast<std::size_t>(i + 3)], want);
  }
  ASSERT_EQ(d.a.n_abort, 2);
  EXPECT_EQ(d.a.abort_codes, (std::vector<i8>{7, 9}));
}

TEST(PredictionDesign, RecordsMessagesAndFailures) {
  // A record led by the missing response counts nowhere: F's level 3 then has
  // no data and F is averaged over levels 1 and 2.
  {
    PredictionModel pm;
    pm.entries = {{"F", 3, 0, 0, 0, 3, 1}};
    pm.terms = {{1}};
    pm.factors = {{1, 1, 1}};
    pm.NEQ = 4;
    pm.build();
    pm.weights(1, 1, 1, 0);
    Design d(pm, design_rows({{1.0, {{2, 1.0}}}, {2.0, {{3, 1.0}}}, {MISSING_VALUE, {{4, 1.0}}}}));
    d.run();
    ASSERT_EQ(d.a.NPVALS, 1);
    EXPECT_EQ(d.K()[0], (std::vector<wp>{0, 0.5, 0.5, 0}));
  }
  // Three out-of-range arguments: one warning.
  {
    PredictionModel pm;
    pm.entries = {{"log(x)", TERM_KIND_LOG, 0, 0, 0, 1, 1}};
    pm.terms = {{1}};
    pm.factors = {{1, 1, 0}};
    pm.NEQ = 2;
    pm.build({-1.0, -2.0, -3.0});
    pm.classify(1, 1, 1, 3);
    Design d(pm);
    d.run();
    EXPECT_EQ(d.a.NPVALS, 3);
    ASSERT_EQ(pm.eh.n_messages, 1);
    EXPECT_EQ(pm.eh.message(1).message,
              "3 invalid arguments to sqrt(), log(), exp() and/or inv() model terms have been given the result zero");
    EXPECT_EQ(pm.eh.message(1).etype, ETYPE_WARNING);
  }
  // An equation above NEQ: every statement -4.
  {
    PredictionModel pm = dense_model(2);
    pm.NEQ = 10;
    pm.build({1, 2, 3});
    pm.classify(1, 1, 1, 3);
    pm.classify(2, 1, 1, 3);
    Design d(pm);
    d.run();
    EXPECT_EQ(pm.tb.PRDCTL(16, 1), -4);
    EXPECT_EQ(pm.tb.PRDCTL(16, 2), -4);
    ASSERT_GE(pm.eh.n_messages, 1);
    EXPECT_EQ(pm.eh.message(1).message, "invalid predict design");
    EXPECT_FALSE(pm.eh.terminate);
  }
  // An allocation refused at the start: the outputs are left empty.
  {
    PredictionModel pm = dense_model(1);
    pm.build({1, 2, 3});
    pm.classify(1, 1, 1, 3);
    Design d(pm);
    inject_allocation_failure(1);
    d.run();
    inject_allocation_failure(0);
    EXPECT_TRUE(pm.eh.terminate);
    EXPECT_EQ(pm.eh.terminate_code, ehc_alloc_fail);
    EXPECT_EQ(d.a.list.size(), 0);
    EXPECT_EQ(d.a.IPV.size(), 0);
    EXPECT_EQ(d.a.NPVALS, 0);
  }
}

TEST(PredictionDesign, VarianceSizeWithinTheIntegerRange) {
  struct Case {
    i8 n;
    bool compact;
    i8 before;
    bool ok;
    i8 after;
  };
  const i8 top = INT64_MAX;
  const Case cases[] = {
      {12, false, 0, true, 78},
      {12, true, 5, true, 18},
      {0, false, 7, true, 7},
      {4294967295, false, 0, true, 4294967295LL * 2147483648LL},
      {4294967296, false, 0, false, 0},
      {3, false, top - 5, false, top - 5},
      {3, false, top - 6, true, top},
      {top, true, 0, false, 0},
  };
  for (const Case& c : cases) {
    i8 size = c.before;
    EXPECT_EQ(ADD_VARIANCE_SIZE(c.n, c.compact, size), c.ok) << c.n;
    EXPECT_EQ(size, c.after) << c.n;
  }
}

TEST(PredictionDesign, PresentTableWeightsOccupiedCombinationsEqually) {
  // mu, A (3 levels, field 1), B (3 levels, field 2); classify A, present
  // A and B: each level of A averaged equally over the B levels met with it.
  PredictionModel pm;
  pm.entries = {{"mu", TERM_KIND_TRAIT, 0, 0, 0, 1, 0}, {"A", 3, 0, 0, 0, 3, 1}, {"B", 3, 0, 1, 0, 3, 1}};
  pm.terms = {{1}, {2}, {3}};
  pm.factors = {{2, 1, 2}, {3, 2, 3}};
  pm.NEQ = 8;
  pm.build({1, 2, 3});
  pm.classify(1, 1, 1, 3);
  pm.weights(1, 1, -1, 0);
  pm.weights(1, 2, -2, 0);
  // Records (A, B): equations 3 + A - 1 and 6 + B - 1.
  const std::vector<std::pair<i8, i8>> data{{1, 1}, {1, 2}, {1, 2}, {2, 2}, {3, 1}, {3, 3}, {3, 3}, {3, 3}};
  std::vector<std::pair<wp, std::vector<std::pair<i8, wp>>>> rows;
  for (const auto& [a, b] : data) rows.push_back({1.0, {{2, 1.0}, {2 + a, 1.0}, {5 + b, 1.0}}});
  Design d(pm, design_rows(rows));
  d.run();
  EXPECT_EQ(pm.eh.n_messages, 0) << (pm.eh.n_messages > 0 ? pm.eh.message(1).message : "");
  EXPECT_EQ(pm.tb.PRDCTL(16, 1), 0);
  // The occupied B levels of each A level, counted from the records.
  DENSE want;
  for (i8 a = 1; a <= 3; ++a) {
    std::vector<bool> met(3, false);
    for (const auto& [ra, rb] : data)
      if (ra == a) met[static_cast<std::size_t>(rb - 1)] = true;
    const wp n = static_cast<wp>(std::count(met.begin(), met.end(), true));
    std::vector<wp> k(8, 0.0);
    k[1] = 1.0;
    k[static_cast<std::size_t>(2 + a - 1)] = 1.0;
    for (i8 b = 1; b <= 3; ++b)
      if (met[static_cast<std::size_t>(b - 1)]) k[static_cast<std::size_t>(5 + b - 1)] = 1.0 / n;
    want.push_back(k);
  }
  expect_dense(d.K(), want, "present table");
  EXPECT_EQ(d.a.NPVALS, 3);
  EXPECT_EQ(d.a.VPV_SIZE, 6);
}

// A present table of na x 40 cells, every cell met once (records in cell
// order), and two statements.
struct LargePresentTable {
  PredictionModel pm;
  DESIGN_MTX rows;
  explicit LargePresentTable(i8 na) {
    pm.entries = {{"mu", TERM_KIND_TRAIT, 0, 0, 0, 1, 0}, {"A", na, 0, 0, 0, na, 1}, {"B", 40, 0, 1, 0, 40, 1}};
    pm.terms = {{1}, {2}, {3}};
    pm.factors = {{2, 1, 2}, {3, 2, 3}};
    pm.NEQ = 2 + na + 40;
    pm.npred = 2;
    pm.build({1, 2});
    for (i8 s = 1; s <= 2; ++s) {
      pm.classify(s, 1, 1, 2);
      pm.weights(s, 1, -1, 0);
      pm.weights(s, 2, -2, 0);
    }
    std::vector<std::pair<wp, std::vector<std::pair<i8, wp>>>> r;
    for (i8 a = 1; a <= na; ++a)
      for (i8 b = 1; b <= 40; ++b) r.push_back({1.0, {{2, 1.0}, {2 + a, 1.0}, {2 + na + b, 1.0}}});
    rows = design_rows(r);
  }
};

TEST(PredictionDesign, WorkspaceOfPresentTables) {
  // 2400 cells in use: the statement needs 4801 slots of 11 * 102 + 3000.
  LargePresentTable t(60);
  Design d(t.pm, t.rows);
  d.run();
  EXPECT_EQ(texts_of(t.pm.eh), std::vector<std::string>{
                                   "predict failure, not enough workspace, required = 4801, available = 4122"});
  EXPECT_EQ(t.pm.eh.message(1).etype, ETYPE_ERROR);
  EXPECT_FALSE(t.pm.eh.terminate);
  EXPECT_EQ(t.pm.tb.PRDCTL(16, 1), -4);
  EXPECT_EQ(t.pm.tb.NPRED, 1);
  EXPECT_EQ(t.pm.tb.PRDCTL(16, 2), 0);
  EXPECT_EQ(d.a.NPVALS, 0);

  // 4800 cells met: the pair list would pass the store of 11 * 162 + 3000
  // pairs; the pass stops with the workspace error and every statement is
  // abandoned, the fit going on.
  LargePresentTable r(120);
  Design dr(r.pm, r.rows);
  dr.run();
  ASSERT_EQ(r.pm.eh.n_messages, 1);
  EXPECT_EQ(r.pm.eh.message(1).message.rfind("prediction aborted, insufficient workspace to form present table, required = ", 0), 0u);
  EXPECT_NE(r.pm.eh.message(1).message.find(", available = 4782"), std::string::npos);
  EXPECT_FALSE(r.pm.eh.terminate);
  EXPECT_EQ(r.pm.tb.PRDCTL(16, 1), -4);
  EXPECT_EQ(r.pm.tb.PRDCTL(16, 2), -4);
}

// mu, A (2 levels, field 1), B (3 levels, field 2); nothing classified,
// present A and B (in the table B comes first), a predict weights list in
// the qualifier's order (A slowest): one value, the weighted sum of the rows
// of the occupied cells.
struct WeightsList {
  PredictionModel pm;
  DESIGN_MTX rows;
  WeightsList(const std::vector<wp>& w, const std::vector<std::pair<i8, i8>>& cells, i8 mark_a = -1, i8 mark_b = -2) {
    pm.entries = {{"mu", TERM_KIND_TRAIT, 0, 0, 0, 1, 0}, {"A", 2, 0, 0, 0, 2, 1}, {"B", 3, 0, 1, 0, 3, 1}};
    pm.terms = {{1}, {2}, {3}};
    pm.factors = {{2, 1, 2}, {3, 2, 3}};
    pm.NEQ = 7;
    std::vector<wp> pv{static_cast<wp>(w.size())};
    pv.insert(pv.end(), w.begin(), w.end());
    pm.build(pv);
    pm.weights(1, 1, mark_a, 0);
    pm.weights(1, 2, mark_b, 0);
    pm.tb.PRDCTL(8, 1) = 2;
    std::vector<std::pair<wp, std::vector<std::pair<i8, wp>>>> r;
    for (const auto& [a, b] : cells) r.push_back({1.0, {{2, 1.0}, {2 + a, 1.0}, {4 + b, 1.0}}});
    rows = design_rows(r);
  }
};

TEST(PredictionDesign, PredictWeightsList) {
  const std::vector<wp> w{0.1, 0.2, 0.05, 0.15, 0.3, 0.2};  // (a, b) at (a - 1) 3 + b
  const std::vector<std::pair<i8, i8>> all{{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {2, 3}};
  WeightsList t(w, all);
  Design d(t.pm, t.rows);
  d.run();
  EXPECT_EQ(t.pm.eh.n_messages, 0) << (t.pm.eh.n_messages > 0 ? t.pm.eh.message(1).message : "");
  std::vector<wp> want(7, 0.0);
  for (i8 a = 1; a <= 2; ++a)
    for (i8 b = 1; b <= 3; ++b) {
      const wp x = w[static_cast<std::size_t>((a - 1) * 3 + b - 1)];
      want[1] += x;
      want[static_cast<std::size_t>(2 + a - 1)] += x;
      want[static_cast<std::size_t>(4 + b - 1)] += x;
    }
  expect_dense(d.K(), DENSE{want}, "weights list");

  // Cell (2, 3) has no data but a weight: it is zeroed with the messages.
  WeightsList e(w, {{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}});
  Design de(e.pm, e.rows);
  de.run();
  EXPECT_EQ(texts_of(e.pm.eh),
            (std::vector<std::string>{
                "possible error in predict weights list order for predict statement 1: weight 0.20000 for empty "
                "cell 6",
                "1 weights were zeroed, check the cell counts",
                "the predict weights table for predict statement 1 may not be in the order specified in the present "
                "qualifier"}));
  for (i8 i = 1; i <= e.pm.eh.n_messages; ++i) EXPECT_EQ(e.pm.eh.message(i).etype, ETYPE_WARNING);
  want[1] -= 0.2;
  want[3] -= 0.2;
  want[6] -= 0.2;
  expect_dense(de.K(), DENSE{want}, "weights list with an empty cell");
}

TEST(PredictionDesign, ShortPredictWeightsList) {
  // The list in table order (B, then A; cell (b - 1) 2 + a) covers 4 of the
  // 6 cells: three weights and -3.  The occupied cells 1, 4 and 5 take the
  // weights from the last backwards; nothing past the list is read.
  WeightsList t({0.5, 0.3, 0.2, -3.0}, {{1, 1}, {2, 2}, {1, 3}}, -2, -1);
  Design d(t.pm, t.rows);
  d.run();
  EXPECT_EQ(t.pm.eh.n_messages, 0) << (t.pm.eh.n_messages > 0 ? t.pm.eh.message(1).message : "");
  std::vector<wp> want(7, 0.0);
  const std::vector<std::tuple<i8, i8, wp>> cells{{1, 1, 0.5}, {2, 2, 0.3}, {1, 3, 0.2}};
  for (const auto& [a, b, x] : cells) {
    want[1] += x;
    want[static_cast<std::size_t>(2 + a - 1)] += x;
    want[static_cast<std::size_t>(4 + b - 1)] += x;
  }
  expect_dense(d.K(), DENSE{want}, "short weights list");

  // Given in the qualifier's order while short: the statement is aborted.
  WeightsList q({0.5, 0.3, 0.2, -3.0}, {{1, 1}, {2, 2}, {1, 3}});
  Design dq(q.pm, q.rows);
  dq.run();
  EXPECT_EQ(texts_of(q.pm.eh), (std::vector<std::string>{
                                   "the predict weights list is short and not in the order required",
                                   "either expand the list or reorder the present list and predict weights list"}));
  EXPECT_EQ(q.pm.tb.PRDCTL(16, 1), -1);
  EXPECT_EQ(dq.a.NPVALS, 0);
}

// mu, A (3 levels, field 1), B (3 levels, field 2); classify A, present A
// and B; records given as (equation) lists after mu.
struct TwoLevelRecords {
  PredictionModel pm;
  DESIGN_MTX rows;
  explicit TwoLevelRecords(const std::vector<std::vector<i8>>& data) {
    pm.entries = {{"mu", TERM_KIND_TRAIT, 0, 0, 0, 1, 0}, {"A", 3, 0, 0, 0, 3, 1}, {"B", 3, 0, 1, 0, 3, 1}};
    pm.terms = {{1}, {2}, {3}};
    pm.factors = {{2, 1, 2}, {3, 2, 3}};
    pm.NEQ = 8;
    pm.npred = 2;
    pm.build({1, 2, 3});
    for (i8 s = 1; s <= 2; ++s) {
      pm.classify(s, 1, 1, 3);
      pm.weights(s, 1, -1, 0);
      pm.weights(s, 2, -2, 0);
    }
    std::vector<std::pair<wp, std::vector<std::pair<i8, wp>>>> r;
    for (const auto& eqs : data) {
      std::vector<std::pair<i8, wp>> e{{2, 1.0}};
      for (const i8 q : eqs) e.emplace_back(q, 1.0);
      r.push_back({1.0, e});
    }
    rows = design_rows(r);
  }
};

TEST(PredictionDesign, RecordsWithTwoLevelsOfPresentFactors) {
  // A record with B levels 1 and 2 for A level 1 counts in two cells: A1 is
  // averaged over B1 and B2.  (A: equations 3-5, B: 6-8.)
  TwoLevelRecords one({{3, 6, 7}, {4, 7}, {5, 8}});
  Design d(one.pm, one.rows);
  d.run();
  EXPECT_EQ(one.pm.eh.n_messages, 0) << (one.pm.eh.n_messages > 0 ? one.pm.eh.message(1).message : "");
  ASSERT_EQ(d.a.NPVALS, 6);
  EXPECT_EQ(d.K()[0], (std::vector<wp>{0, 1, 1, 0, 0, 0.5, 0.5, 0}));
  EXPECT_EQ(d.K()[1], (std::vector<wp>{0, 1, 0, 1, 0, 0, 1, 0}));

  // Two levels of each of A and B: the pass gives up.
  TwoLevelRecords two({{3, 4, 6, 7}});
  Design d2(two.pm, two.rows);
  d2.run();
  EXPECT_EQ(texts_of(two.pm.eh), std::vector<std::string>{
                                     "issue forming present table row 2 as the model terms are too complicated, "
                                     "giving up"});
  EXPECT_EQ(two.pm.eh.message(1).etype, ETYPE_ERROR);
  EXPECT_FALSE(two.pm.eh.terminate);
  EXPECT_EQ(two.pm.tb.PRDCTL(16, 1), -4);
  EXPECT_EQ(two.pm.tb.PRDCTL(16, 2), -4);
  EXPECT_EQ(d2.a.abort_codes, std::vector<i8>{13});
  EXPECT_EQ(d2.a.NPVALS, 0);
}

TEST(PredictionDesign, VeryLargePresentTableNotice) {
  for (const i8 nb : {1000, 1001}) {
    PredictionModel pm;
    pm.entries = {{"A", 1000, 0, 0, 0, 1000, 1}, {"B", nb, 0, 1, 0, nb, 1}};
    pm.terms = {{1}, {2}};
    pm.factors = {{1, 1, 1}, {2, 2, 2}};
    pm.NEQ = 1 + 1000 + nb;
    pm.build();
    pm.weights(1, 1, -1, 0);
    pm.weights(1, 2, -2, 0);
    pm.tb.PRDCTL(16, 1) = -1;  // only the set-up is wanted
    Design d(pm, design_rows({}));
    d.run();
    const std::vector<std::string> want =
        nb == 1000 ? std::vector<std::string>{}
                   : std::vector<std::string>{"PREDICT !Present table is very large.",
                                              "Use !ASSOCIATE if possible; it will be faster."};
    EXPECT_EQ(texts_of(pm.eh), want) << nb;
    if (nb == 1001) {
      EXPECT_EQ(pm.eh.message(1).etype, ETYPE_NOTICE);
      EXPECT_EQ(pm.eh.message(2).etype, ETYPE_CONTINUATION);
    }
  }
}

TEST(PredictionDesign, AssociatedFactorsFromTheRecords) {
  // E2 (4 levels) nested in E1 (3 levels), one associate list: E2's levels
  // 1, 2 met with E1 level 1, 3 with 2, 4 with 3.  Classify E1, E2 averaged:
  // over the E2 levels of the E1 level, equally.
  PredictionModel pm;
  pm.entries = {{"mu", TERM_KIND_TRAIT, 0, 0, 0, 1, 0}, {"E1", 3, 0, 0, 0, 3, 1}, {"E2", 4, 0, 1, 0, 4, 1}};
  pm.terms = {{1}, {2, 1}, {3, 1}};
  pm.factors = {{2, 1, 2}, {3, 2, 3}};
  pm.NEQ = 9;
  pm.build({1, 2, 3});
  pm.tb.PRDCTL(9, 1) = 1;
  pm.tb.IVALS(1) = 20;  // two members in the first list
  pm.tb.IVALS(2) = 1;
  pm.tb.IVALS(3) = 2;
  pm.classify(1, 1, 1, 3);
  const std::vector<std::pair<i8, i8>> data{{1, 1}, {1, 2}, {2, 3}, {3, 4}, {1, 1}};
  std::vector<std::pair<wp, std::vector<std::pair<i8, wp>>>> r;
  for (const auto& [a, b] : data) r.push_back({1.0, {{2, 1.0}, {2 + a, 1.0}, {5 + b, 1.0}}});
  Design d(pm, design_rows(r));
  d.run();
  EXPECT_EQ(pm.eh.n_messages, 0) << (pm.eh.n_messages > 0 ? pm.eh.message(1).message : "");
  // The E2 levels met with each E1 level, counted from the records.
  DENSE want;
  for (i8 a = 1; a <= 3; ++a) {
    std::vector<bool> met(4, false);
    for (const auto& [ra, rb] : data)
      if (ra == a) met[static_cast<std::size_t>(rb - 1)] = true;
    const wp n = static_cast<wp>(std::count(met.begin(), met.end(), true));
    std::vector<wp> k(9, 0.0);
    k[1] = 1.0;
    k[static_cast<std::size_t>(2 + a - 1)] = 1.0;
    for (i8 b = 1; b <= 4; ++b)
      if (met[static_cast<std::size_t>(b - 1)]) k[static_cast<std::size_t>(5 + b - 1)] = 1.0 / n;
    want.push_back(k);
  }
  expect_dense(d.K(), want, "associated factors");
  // The association vector: 8 slots, list sizes, columns, offsets, levels, codes.
  ASSERT_EQ(d.a.association.size(), 9 + 27);
  EXPECT_EQ((std::vector<i8>{d.a.association(1), d.a.association(2), d.a.association(3), d.a.association(4),
                             d.a.association(5), d.a.association(12), d.a.association(13), d.a.association(20),
                             d.a.association(21)}),
            (std::vector<i8>{8, 2, 0, 1, 2, 2, 5, 3, 4}));
  EXPECT_EQ((std::vector<i8>{d.a.association(27 + 6), d.a.association(27 + 7), d.a.association(27 + 8),
                             d.a.association(27 + 9)}),
            (std::vector<i8>{1, 1, 2, 3}));
}

}  // namespace
}  // namespace miv
