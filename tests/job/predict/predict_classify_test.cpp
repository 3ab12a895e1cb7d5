/*
 * Checks how the classify list of a predict statement becomes table entries: the factors in order,
 * the place and number of their levels, and the messages. CLASSIFY_MODEL supplies a model with
 * data summaries and points; RUN allocates the tables, registers the model's factors and reads
 * statements into them. PRDFAC has a block of NPFAC columns per statement after block 0, and its
 * rows 2 and 3 refer to lists in the shared pool PVALS, whose next free place is LPVALS. A RUN
 * keeps its tables between statements, so a later one can reuse levels.
 */
#include "job/predict/predict_classify.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "job/predict/predict_factors.hpp"
#include "../predict_model_fixture.hpp"

namespace miv {
namespace {

using job_test::DOC;
using job_test::ENTRY;
using job_test::messages;
using job_test::PREDICT_MODEL_FIXTURE;
using job_test::TERM;
using VALUES = std::vector<wp>;
using TEXTS = std::vector<std::string>;

// Prediction factors (block-0 columns): 1 A, 2 B, 3 x (with spl(x)), 4 Trait,
// 5 C, 6 mk (three marker fields, random), 7 z, 8 w, 9 G (two fields,
// fixed); E is in no term.
struct CLASSIFY_MODEL : PREDICT_MODEL_FIXTURE {
  // In an entry with a data field the third number is that field, counted from 0. The last list
  // names entries by position from 1, so {6, 1} is spl(x) as a random term and {12} is G.
  CLASSIFY_MODEL()
      : PREDICT_MODEL_FIXTURE({{"A", 0, 0, 0, 0, 1, 10},
                               {"B", 0, 0, 1, 0, 1, 3},
                               {"x", 0, 0, 2, 0, 1, 1},
                               {"Trait", -8, 0, -1, 0, 0, 30},
                               {"C", 0, 0, 3, -1, 1, 4},
                               {"spl(x)", -3, 1, 2, 3, 0, 5},
                               {"mk", 0, 2, 4, 0, 3, 3},
                               {"z", 0, 0, 7, 0, 1, 1},
                               {"w", 0, 6, 8, 2, 1, 1},
                               {"ref(A)", -40, 0, 1, 0, 0, 10},
                               {"E", 0, 0, 9, 0, 1, 2},
                               {"G", 0, 0, 5, 0, 2, 2}},
                              {{1}, {2}, {3}, {4}, {5}, {6, 1}, {7, 1}, {8}, {9}, {12}}) {
    // Rows 1 to 3, 5 (smallest) and 6 (largest) of data fields 0 to 9.
    summary = fmatrix<wp>(std::vector<wp>(60, 0.0), 6, 10);
    // Column c describes data field c - 1, with the mean in row 2: z is field 7, so its default
    // level 2.25 stands in column 8, and G on fields 5 and 6 gets 0.25 and 0.75 from columns 6 and
    // 7.
    const auto column = [&](i8 c, std::vector<wp> rows) {
      for (i8 r = 1; r <= 6; ++r) summary(r, c) = rows[static_cast<std::size_t>(r - 1)];
    };
    column(1, {1, 5.5, 10, 0, 1, 10});
    column(2, {1, 2, 3, 0, 1, 3});
    column(3, {0, 2, 4, 0, 0, 4});
    column(4, {1, 3, 5, 0, 1, 5});
    column(5, {0, 0.5, 1, 0, 0, 1});
    column(6, {0, 0.25, 1, 0, 0, 1});
    column(7, {0, 0.75, 1, 0, 0, 1});
    column(8, {0, 2.25, 5, 0, 0, 5});
    column(9, {11, 12, 13, 0, 11, 13});
    spline_records = fmatrix<i8>(std::vector<i8>{1}, 1, 1);
    // The fourth point, 3.5, lies beyond the INTER(4) = 3 points of spl(x), so a list that ran on
    // to it would show up.
    spline_points = {{0.5, 1.5, 2.5, 3.5}};
    stored_points = {9, 9, 0.0, 0.1, 0.3, 11.5, 12.5};
  }
};

struct RUN {
  CLASSIFY_MODEL f;
  PREDICTION_TABLES p;
  PREDICT_STATEMENT_STATE st;
  ERROR_HANDLER eh;

  // The tables must be allocated and block 0 filled before a statement is read. The default of 12
  // covers the highest statement number used below.
  explicit RUN(i8 npred = 12) {
    p.NPRED = npred;
    PST_ALLOCATE_STATEMENTS(eh, p, npred);
    FIND_BASE_FACTORS(eh, p, f.model());
    p.LPVALS = 1;
    EXPECT_EQ(p.NPFAC, 9);
    EXPECT_EQ(eh.n_messages, 0);
  }
  void classify(i8 s, const std::string& list) {
    DOC d(R"({"classify":)" + list + "}");
    st = {};
    RESET_PREDICT_STATEMENT(p, s, 0);
    PROCESS_PREDICT_CLASSIFY(eh, d.json, d.top(), p, s, f.model(), st);
  }
  VALUES values(i8 from, i8 n) const { return job_test::pvals(p, from, n); }
};

TEST(PredictClassify, DefaultLevels) {
  struct CASE {
    const char* classify;
    i8 column;
    VALUES levels;
  } cases[] = {
      {R"(["Trait"])", 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                           16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30}},
      {R"(["z"])", 7, {2.25}},             // a plain covariate: its mean
      {R"(["w"])", 8, {11.5, 12.5}},       // a covariate with stored points
      {R"(["C"])", 5, {1, 2, 3, 4, 5}},    // INTER(4) = -1
      {R"(["x"])", 3, {0.5, 1.5, 2.5}},    // the spline's first INTER(4) points
      {R"(["G"])", 9, {0.25, 0.75}},       // one field per level: the field means
      {R"(["B"])", 2, {1, 2, 3}},
  };
  for (const CASE& c : cases) {
    RUN r;
    r.classify(1, c.classify);
    EXPECT_EQ(messages(r.eh), TEXTS{}) << c.classify;
    // Factor j of statement s sits in column s * NPFAC + j. For C, factor 5 with five levels, that
    // is column 14, and LPVALS goes from 1 to 6.
    const i8 n = static_cast<i8>(c.levels.size()), col = r.p.NPFAC + c.column;
    EXPECT_EQ(r.p.PRDFAC(2, col), 1) << c.classify;
    EXPECT_EQ(r.p.PRDFAC(3, col), n) << c.classify;
    EXPECT_EQ(r.p.PRDFAC(8, r.p.NPFAC + 1), c.column) << c.classify;
    EXPECT_EQ(r.p.LPVALS, 1 + n) << c.classify;
    EXPECT_EQ(r.values(1, n), c.levels) << c.classify;
    EXPECT_EQ(r.st.classify_count, 1);
  }

  // The same factor in a later statement takes the earlier list over:
  // nothing appended, the factor recorded in the classify order.
  RUN r;
  r.classify(1, R"(["B"])");
  const i8 size = r.p.PVALS.size();
  r.classify(2, R"(["B"])");
  EXPECT_EQ(messages(r.eh), TEXTS{});
  EXPECT_EQ(r.p.PVALS.size(), size);
  EXPECT_EQ(r.p.LPVALS, 4);
  // Block 2 points to the same three places as block 1, so changing PVALS(1) to PVALS(3) later
  // would alter both statements.
  EXPECT_EQ(r.p.PRDFAC(2, 2 * r.p.NPFAC + 2), 1);
  EXPECT_EQ(r.p.PRDFAC(3, 2 * r.p.NPFAC + 2), 3);
  EXPECT_EQ(r.p.PRDFAC(8, 2 * r.p.NPFAC + 1), 2);
  r.classify(3, R"(["A","B"])");
  const i8 b = 3 * r.p.NPFAC;
  EXPECT_EQ(r.p.PRDFAC(2, b + 2), 1);
  EXPECT_EQ(r.p.PRDFAC(8, b + 1), 1);
  EXPECT_EQ(r.p.PRDFAC(8, b + 2), 2);
  EXPECT_EQ(r.p.LPVALS, 4 + 10);  // only A's ten levels appended
  EXPECT_EQ(r.values(4, 10), (VALUES{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(r.st.classify_count, 2);

  // Classified twice where the levels would be taken over: still a repeat.
  r.classify(4, R"(["B","B"])");
  EXPECT_TRUE(r.eh.terminate);
  EXPECT_EQ(messages(r.eh), TEXTS{"B is repeated in the predict classify statement"});
  EXPECT_EQ(r.st.classify_count, 1);

  // A term in row 6 that is not spline-like: rows 1 to 3 of the summary
  // column of its data field (A's field 0: column 1).
  RUN other;
  // B's own summary column would give 1, 2, 3, so the expected 1, 5.5, 10 show that row 6 of block
  // 0 takes precedence over the factor's own field.
  other.p.PRDFAC(6, 2) = 1;
  other.classify(1, R"([{"term_name":"B"}])");
  EXPECT_EQ(other.values(1, 3), (VALUES{1, 5.5, 10}));

  // A spline term without a point record.
  RUN none;
  none.f.spline_records(1, 1) = 0;
  none.classify(1, R"(["x"])");
  EXPECT_TRUE(none.eh.terminate);
  EXPECT_EQ(messages(none.eh), TEXTS{"default levels for predict spl(x) not available"});
  EXPECT_EQ(none.p.LPVALS, 1);
}

TEST(PredictClassify, MarkerMapOfMapDistances) {
  for (const bool scaled : {false, true}) {
    RUN r;
    DOC d(R"({"classify":["mk"]})");
    // classify() would clear st and with it scalemmap, so its steps are written out here. LPVALS =
    // 5 shows that places are counted from the pool's current end.
    RESET_PREDICT_STATEMENT(r.p, 2, 0);
    r.st = {};
    r.st.scalemmap = scaled;
    r.p.LPVALS = 5;
    PROCESS_PREDICT_CLASSIFY(r.eh, d.json, d.top(), r.p, 2, r.f.model(), r.st);
    ASSERT_FALSE(r.eh.terminate);
    EXPECT_EQ(messages(r.eh), TEXTS{});
    // Map positions 0.0, 0.1 and 0.3: weights exp(-2 |x_i - x_k|).
    const std::vector<wp> x{0.0, 0.1, 0.3};
    const i8 col = 2 * r.p.NPFAC + 6;
    // Places 5 to 7 hold zeros, 8 to 10 the scale of each row and 11 to 19 the 3 x 3 weights row
    // by row. Row 2 of the column points past the first six, and the next free place is 20.
    EXPECT_EQ(r.p.PRDFAC(2, col), 5 + 6);
    EXPECT_EQ(r.p.PRDFAC(3, col), 9);
    EXPECT_EQ(r.p.LPVALS, 5 + 6 + 9);
    EXPECT_EQ(r.p.PRDCTL(11, 2), -3);
    EXPECT_EQ(r.st.first_map_position, 0.0);
    for (i8 i = 1; i <= 3; ++i) {
      wp sum = 0.0;
      for (i8 k = 1; k <= 3; ++k) sum += std::exp(-2.0 * std::abs(x[i - 1] - x[k - 1]));
      // When scaled, a row is divided by its sum, so its weights add up to 1: for position 0.0 the
      // divisor is 1 + exp(-0.2) + exp(-0.6), about 2.368.
      const wp M = scaled ? sum : 1.0;
      EXPECT_EQ(r.p.PVALS(5 + i - 1), 0.0);
      EXPECT_NEAR(r.p.PVALS(5 + 3 + i - 1), M, 1e-15);
      for (i8 k = 1; k <= 3; ++k) {
        EXPECT_NEAR(r.p.PVALS(11 + (i - 1) * 3 + k - 1), std::exp(-2.0 * std::abs(x[i - 1] - x[k - 1])) / M, 1e-15)
            << i << " " << k;
      }
    }
    if (!scaled) {
      EXPECT_EQ(r.values(11, 3), (VALUES{1.0, std::exp(-0.2), std::exp(-0.6)}));
    }
  }
}

TEST(PredictClassify, FactorsOrderAndChecks) {
  {  // a factor without a data field moves to the end
    RUN r;
    r.classify(1, R"(["Trait","A"])");
    EXPECT_EQ(r.st.move_last, 1);
    EXPECT_EQ(r.st.classify_count, 2);
    // Row 8 still has the written order, Trait (4) before A (1); the move is noted in move_last,
    // which stays 0 for A and B.
    EXPECT_EQ(r.p.PRDFAC(8, r.p.NPFAC + 1), 4);
    EXPECT_EQ(r.p.PRDFAC(8, r.p.NPFAC + 2), 1);
    RUN q;
    q.classify(1, R"(["A","B"])");
    EXPECT_EQ(q.st.move_last, 0);
  }
  struct CASE {
    i8 s;
    const char* classify;
    TEXTS warnings;
  } cases[] = {
      {3, R"([{"term_name":"A","values":[0,5,12]}])",
       {"predict level value of 0 for A is outside the range of the data [1, 10]",
        "predict level value of 12 for A is outside the range of the data [1, 10]"}},
      {11, R"([{"term_name":"A","values":[2.5]},{"term_name":"z","values":[-1,6]}])",
       {"predict level value of -1 for z is outside the range of the data [0, 5]",
        "predict level value of 6 for z is outside the range of the data [0, 5]"}},
      {12, R"([{"term_name":"A","values":[0,5,12]}])", {}},
      {3, R"([{"term_name":"A","values":[0,-1,11,12,5,6]}])",
       {"4 of the 6 prediction levels for A are outside the range of the data [1, 10]"}},
      {3, R"([{"term_name":"A","values":[-1,11,12]}])",
       {"predict level value of -1 for A is outside the range of the data [1, 10]",
        "predict level value of 11 for A is outside the range of the data [1, 10]",
        "predict level value of 12 for A is outside the range of the data [1, 10]"}},
      {12, R"J([{"term_name":"ref(A)","values":[0,5]}])J", {"predict levels for ref(A) seem out of range"}},
      {12, R"J([{"term_name":"ref(A)","values":[1,10]}])J", {}},
  };
  // Levels outside the data range are named one by one up to three, and four are summed up in one
  // message. Statement 12 gets no such warning, unlike 3 and 11, but still has ref(A) checked: 0
  // draws a warning, while 1 and 10 pass.
  for (const CASE& c : cases) {
    RUN r;
    r.classify(c.s, c.classify);
    EXPECT_FALSE(r.eh.terminate) << c.classify;
    EXPECT_EQ(messages(r.eh), c.warnings) << c.s << " " << c.classify;
    for (i8 i = 1; i <= r.eh.n_messages; ++i) {
      EXPECT_EQ(r.eh.message(i).etype, ETYPE_WARNING);
      EXPECT_EQ(r.eh.message(i).ecode, ehc_invalid_syntax);
    }
    EXPECT_EQ(r.p.PRDFAC(1, c.s * r.p.NPFAC + 1), 1);  // ref(A) carries A's levels
  }

  struct ERROR_CASE {
    const char* statement;
    std::string text;
  } errors[] = {
      {R"({"classify":["A",{"term_name":"A","values":[1]}]})", "A is repeated in the predict classify statement"},
      {R"({"classify":["E"]})", "E does not appear in the model"},
      {R"({"classify":["Q"]})", "invalid term supplied in predict classify statement, Q is unknown"},
      {R"({"options":{}})", "missing key predict.classify"},
  };
  // E is a known entry without a term and Q no entry at all, hence two different texts. The reader
  // is called directly because the last case has no classify member.
  for (const ERROR_CASE& c : errors) {
    RUN r;
    DOC d(c.statement);
    PROCESS_PREDICT_CLASSIFY(r.eh, d.json, d.top(), r.p, 1, r.f.model(), r.st);
    EXPECT_TRUE(r.eh.terminate) << c.statement;
    EXPECT_EQ(messages(r.eh), TEXTS{c.text}) << c.statement;
  }
}

}  // namespace
}  // namespace miv
