// The prediction design on present tables: the factor count of a predict
// weights list, weights on many empty cells, and the numbering of cells
// that contribute no point.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "job/vocabulary/term_kinds.hpp"
#include "prediction_model_fixture.hpp"
#include "results/prediction/prediction_design.hpp"

namespace miv {
namespace {

using test_prediction::PredictionModel;
using RECORDS = std::vector<std::vector<i8>>;  // equations of each record after the response

using test_prediction::texts_of;

// Records as design rows: response 1, then the value 1 at each equation.
DESIGN_MTX records(const RECORDS& rows) {
  std::vector<std::pair<wp, std::vector<std::pair<i8, wp>>>> valued;
  valued.reserve(rows.size());
  for (const auto& eqs : rows) {
    std::vector<std::pair<i8, wp>> entries;
    for (const i8 e : eqs) entries.emplace_back(e, 1.0);
    valued.emplace_back(1.0, std::move(entries));
  }
  return test_prediction::design_rows(valued);
}

struct RUN {
  DESIGN_MTX dm;
  W7KPRD_ARGS a;
  RUN(PredictionModel& pm, const RECORDS& rows) : dm(records(rows)) {
    a.model = &pm.m;
    a.NEQ = pm.NEQ;
    a.records = &dm;
    a.tables = &pm.tb;
    a.pvals_ceiling = pm.tb.PVALS.size();
    W7KPRD(pm.eh, a);
  }
  // Coefficients of predicted value v, one per equation.
  std::vector<wp> row(i8 v) const {
    std::vector<wp> k(static_cast<std::size_t>(a.NEQ), 0.0);
    for (i8 e = 1; e <= a.NEQ; ++e)
      for (i8 q = e; q != 0 && a.list(q).COLUMN != 0; q = a.list(q).NEXT)
        if (a.list(q).COLUMN == v) k[static_cast<std::size_t>(e - 1)] += a.list(q).VALUE;
    return k;
  }
  bool has_row(i8 v) const {
    for (i8 e = 1; e <= a.NEQ; ++e)
      for (i8 q = e; q != 0 && a.list(q).COLUMN != 0; q = a.list(q).NEXT)
        if (a.list(q).COLUMN == v) return true;
    return false;
  }
};

void expect_near(const std::vector<wp>& got, const std::vector<wp>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t e = 0; e < want.size(); ++e) EXPECT_NEAR(got[e], want[e], 1e-13) << what << ", equation " << e + 1;
}

// mu and k present factors of two levels each (factor f in field f,
// equations 3 + 2(f - 1) and 4 + 2(f - 1)), nothing classified, one
// statement whose predict weights list is given in the order of the
// qualifier: `place[f - 1]` is factor f's place there.  Every cell of the
// table holds one record.
struct BinaryFactors {
  PredictionModel pm;
  RECORDS rows;
  std::vector<wp> w;  // the list, qualifier order, first place slowest
  std::vector<i8> place;
  explicit BinaryFactors(std::vector<i8> places) : place(std::move(places)) {
    const i8 k = static_cast<i8>(place.size());
    pm.nfield = k + 1;
    pm.entries = {{"mu", TERM_KIND_TRAIT, 0, 0, 0, 1, 0}};
    pm.terms = {{1}};
    for (i8 f = 1; f <= k; ++f) {
      pm.entries.push_back({"F" + std::to_string(f), 2, 0, f - 1, 0, 2, 1});
      pm.terms.push_back({f + 1});
      pm.factors.push_back({f + 1, f, f + 1});
    }
    pm.NEQ = 2 + 2 * k;
    const i8 cells = i8{1} << k;
    for (i8 i = 1; i <= cells; ++i) w.push_back(static_cast<wp>(i) / 1000.0);
    std::vector<wp> pv{static_cast<wp>(cells)};
    pv.insert(pv.end(), w.begin(), w.end());
    pm.build(pv);
    for (i8 f = 1; f <= k; ++f) pm.weights(1, f, -place[static_cast<std::size_t>(f - 1)], 0);
    pm.tb.PRDCTL(8, 1) = 2;
    for (i8 c = 0; c < cells; ++c) {
      std::vector<i8> eqs{2};
      for (i8 f = 1; f <= k; ++f) eqs.push_back(3 + 2 * (f - 1) + ((c >> (f - 1)) & 1));
      rows.push_back(eqs);
    }
  }
  // The value the statement means: the sum over the cells of the cell's
  // weight (found by its levels in the qualifier's order) times its row.
  std::vector<wp> meaning() const {
    const i8 k = static_cast<i8>(place.size());
    std::vector<wp> want(static_cast<std::size_t>(pm.NEQ), 0.0);
    for (i8 c = 0; c < (i8{1} << k); ++c) {
      i8 index = 0;
      for (i8 q = 1; q <= k; ++q)
        for (i8 f = 1; f <= k; ++f)
          if (place[static_cast<std::size_t>(f - 1)] == q) index = 2 * index + ((c >> (f - 1)) & 1);
      const wp x = w[static_cast<std::size_t>(index)];
      want[1] += x;
      for (i8 f = 1; f <= k; ++f) want[static_cast<std::size_t>(2 + 2 * (f - 1) + ((c >> (f - 1)) & 1))] += x;
    }
    return want;
  }
};

TEST(PredictionDesignCases, FactorCountOfAPredictWeightsList) {
  struct CASE {
    std::vector<i8> place;
    std::vector<std::string> messages;  // empty: formed
    i8 type;
  };
  const std::vector<CASE> cases{
      // In the table's order: read as it is.
      {{1, 2, 3, 4, 5, 6}, {}, 0},
      // Five factors out of order: reordered without a word.
      {{2, 1, 3, 4, 5}, {}, 0},
      {{5, 4, 3, 2, 1}, {}, 0},
      // Six out of order: too many to reorder.
      {{2, 1, 3, 4, 5, 6}, {"too many terms in present list for reordering"}, ETYPE_NOTICE},
      // Ten, even in order: too many for a list at all.
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {"the predict weights list has too many factors"}, ETYPE_WARNING},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.place));
    BinaryFactors t(c.place);
    RUN r(t.pm, t.rows);
    EXPECT_FALSE(t.pm.eh.terminate);
    EXPECT_EQ(texts_of(t.pm.eh), c.messages);
    if (c.messages.empty()) {
      EXPECT_EQ(t.pm.tb.PRDCTL(16, 1), 0);
      ASSERT_EQ(r.a.NPVALS, 1);
      expect_near(r.row(1), t.meaning(), "weighted sum");
    } else {
      EXPECT_EQ(t.pm.eh.message(1).etype, c.type);
      EXPECT_EQ(t.pm.tb.PRDCTL(16, 1), -1);
      EXPECT_EQ(r.a.NPVALS, 0);
      EXPECT_EQ(r.a.abort_codes, std::vector<i8>{9});
    }
  }
}

TEST(PredictionDesignCases, WeightsOnTwelveEmptyCells) {
  // mu, A (2 levels, field 1), B (12 levels, field 2), present A and B, the
  // list in the qualifier's order (A slowest, weight (a - 1) 12 + b over
  // 100).  B has more levels, so the table puts it first: cell (b - 1) 2 + a.
  // Records only at A level 1: the twelve weights of A level 2 fall on empty
  // cells.
  PredictionModel pm;
  pm.entries = {{"mu", TERM_KIND_TRAIT, 0, 0, 0, 1, 0}, {"A", 2, 0, 0, 0, 2, 1}, {"B", 12, 0, 1, 0, 12, 1}};
  pm.terms = {{1}, {2}, {3}};
  pm.factors = {{2, 1, 2}, {3, 2, 3}};
  pm.NEQ = 16;
  std::vector<wp> pv{24};
  for (i8 i = 1; i <= 24; ++i) pv.push_back(static_cast<wp>(i) / 100.0);
  pm.build(pv);
  pm.weights(1, 1, -1, 0);
  pm.weights(1, 2, -2, 0);
  pm.tb.PRDCTL(8, 1) = 2;
  RECORDS rows;
  for (i8 b = 1; b <= 12; ++b) rows.push_back({2, 3, 4 + b});
  RUN r(pm, rows);
  std::vector<std::string> want;
  for (i8 b = 1; b <= 10; ++b) {
    char weight[16];
    std::snprintf(weight, sizeof weight, "%.5f", static_cast<double>(12 + b) / 100.0);
    want.push_back("possible error in predict weights list order for predict statement 1: weight " + std::string(weight) +
                   " for empty cell " + std::to_string((b - 1) * 2 + 2));
  }
  want.push_back("12 weights were zeroed, check the cell counts");
  want.push_back("the predict weights table for predict statement 1 may not be in the order specified in the present "
                 "qualifier");
  EXPECT_EQ(texts_of(pm.eh), want);
  for (i8 i = 1; i <= pm.eh.n_messages; ++i) EXPECT_EQ(pm.eh.message(i).etype, ETYPE_WARNING);
  EXPECT_FALSE(pm.eh.terminate);
  ASSERT_EQ(r.a.NPVALS, 1);
  // Only the occupied cells weigh: A level 1 with every B level.
  std::vector<wp> k(16, 0.0);
  for (i8 b = 1; b <= 12; ++b) {
    const wp x = static_cast<wp>(b) / 100.0;
    k[1] += x;
    k[2] += x;
    k[static_cast<std::size_t>(4 + b - 1)] += x;
  }
  expect_near(r.row(1), k, "occupied cells");
}

// mu, A (3 levels, field 1), B (4 levels, field 2).  Statement 1 classifies
// A alone (3 values); statement 2 classifies B and A (A fastest, the order
// of the present table, B having more levels) with B and A present, so that
// its values are numbered 4 .. 15 by their cells (b - 1) 3 + a.
struct NumberedCells {
  PredictionModel pm;
  explicit NumberedCells(bool weights_list) {
    pm.entries = {{"mu", TERM_KIND_TRAIT, 0, 0, 0, 1, 0}, {"A", 3, 0, 0, 0, 3, 1}, {"B", 4, 0, 1, 0, 4, 1}};
    pm.terms = {{1}, {2}, {3}};
    pm.factors = {{3, 2, 3}, {2, 1, 2}};  // B, then A
    pm.NEQ = 9;
    pm.npred = 2;
    // PVALS: A 1, 2, 3 | B 1 .. 4 | a weights list of 12 cells, in the
    // table's order: cell 5, (a, b) = (2, 2), weighs 0, the others 1.
    std::vector<wp> pv{1, 2, 3, 1, 2, 3, 4, 12};
    for (i8 c = 1; c <= 12; ++c) pv.push_back(c == 5 ? 0.0 : 1.0);
    pm.build(pv);
    pm.classify(1, 2, 1, 3);
    pm.classify(2, 1, 4, 4);
    pm.classify(2, 2, 1, 3);
    pm.weights(2, 1, -1, 0);
    pm.weights(2, 2, -2, 0);
    if (weights_list) pm.tb.PRDCTL(8, 2) = 9;
  }
};

TEST(PredictionDesignCases, CellsWithoutAPointKeepTheirNumbers) {
  // Without a weights list cell 5 of statement 2 has no data; with every
  // cell occupied, a weights list giving it 0 skips it the same way.  Its
  // value 3 + 5 gets no row, and the statement still covers 4 .. 15.
  for (const bool weights_list : {false, true}) {
    SCOPED_TRACE(weights_list);
    NumberedCells t(weights_list);
    RECORDS rows;
    for (i8 a = 1; a <= 3; ++a)
      for (i8 b = 1; b <= 4; ++b)
        if (weights_list || !(a == 2 && b == 2)) rows.push_back({2, 2 + a, 5 + b});
    RUN r(t.pm, rows);
    EXPECT_EQ(t.pm.eh.n_messages, 0) << (t.pm.eh.n_messages > 0 ? t.pm.eh.message(1).message : "");
    EXPECT_EQ(t.pm.tb.PRDCTL(16, 2), 0);
    EXPECT_EQ(t.pm.tb.PRDCTL(15, 1), 3);
    EXPECT_EQ(t.pm.tb.PRDCTL(15, 2), 15);
    ASSERT_EQ(r.a.NPVALS, 15);
    EXPECT_EQ(r.a.VPV_SIZE, 6 + 78);
    for (i8 b = 1; b <= 4; ++b)
      for (i8 a = 1; a <= 3; ++a) {
        const i8 v = 3 + (b - 1) * 3 + a;
        if (v == 8) {
          EXPECT_FALSE(r.has_row(v));
          EXPECT_EQ(r.a.IPV(2, v), 0);
          continue;
        }
        std::vector<wp> k(9, 0.0);
        k[1] = 1.0;
        k[static_cast<std::size_t>(2 + a - 1)] = 1.0;
        k[static_cast<std::size_t>(5 + b - 1)] = 1.0;
        expect_near(r.row(v), k, "value " + std::to_string(v));
        EXPECT_EQ(r.a.IPV(2, v), 4);
      }
  }
}

TEST(PredictionDesignCases, MarginalTableOfSixtyThousandCells) {
  // mu, A (240 levels, field 1), B (250 levels, field 2): a present table of
  // S1 = 60,000 cells, nothing classified; NEQ 10,300 gives a store of
  // 11 NEQ + 3000 = 116,300 slots.  With dX = 55,000 cells met the table is
  // a pair list (dX < S1 and dX > 50,000) of 2 dX slots, and the room it
  // needs, dX + 1 + 2 dX + 1, is more than the store; a direct table would
  // have fitted (dX + 1 + S1 + 1 = 115,002).  With 45,000 cells met it is
  // direct (105,002 slots) and the statement is formed.
  for (const i8 met : {55000, 45000}) {
    SCOPED_TRACE(met);
    PredictionModel pm;
    pm.entries = {{"mu", TERM_KIND_TRAIT, 0, 0, 0, 1, 0}, {"A", 240, 0, 0, 0, 240, 1}, {"B", 250, 0, 1, 0, 250, 1}};
    pm.terms = {{1}, {2}, {3}};
    pm.factors = {{3, 2, 3}, {2, 1, 2}};
    pm.NEQ = 10300;
    pm.build();
    pm.weights(1, 1, -1, 0);
    pm.weights(1, 2, -2, 0);
    RECORDS rows;
    rows.reserve(static_cast<std::size_t>(met));
    for (i8 c = 0; c < met; ++c) rows.push_back({2, 3 + c % 240, 243 + c / 240});
    RUN r(pm, rows);
    EXPECT_FALSE(pm.eh.terminate);
    if (met == 55000) {
      EXPECT_EQ(texts_of(pm.eh), std::vector<std::string>{"prediction aborted, insufficient workspace to form present "
                                                          "table, required = 165002, available = 116300"});
      EXPECT_EQ(pm.tb.PRDCTL(16, 1), -4);
      EXPECT_EQ(r.a.NPVALS, 0);
    } else {
      EXPECT_EQ(pm.eh.n_messages, 0) << (pm.eh.n_messages > 0 ? pm.eh.message(1).message : "");
      EXPECT_EQ(pm.tb.PRDCTL(16, 1), 0);
      ASSERT_EQ(r.a.NPVALS, 1);
      // Every cell met once: each weighs 1 / 45,000, so mu gets 1 and each
      // level its share of the cells.
      const std::vector<wp> k = r.row(1);
      EXPECT_NEAR(k[1], 1.0, 1e-12);
      EXPECT_NEAR(k[2], 188.0 / 45000.0, 1e-15);    // A level 1: cells c = 0, 240, ..., 44880
      EXPECT_NEAR(k[2 + 239], 187.0 / 45000.0, 1e-15);  // A level 240: c = 239, ..., 44879
      EXPECT_NEAR(k[242], 240.0 / 45000.0, 1e-15);   // B level 1: c = 0 .. 239
      EXPECT_NEAR(k[242 + 187], 120.0 / 45000.0, 1e-15);  // B level 188: c = 44880 .. 44999
      EXPECT_NEAR(k[242 + 188], 0.0, 1e-15);
    }
  }
}

}  // namespace
}  // namespace miv
