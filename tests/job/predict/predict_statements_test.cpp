/*
 * Runs whole predict arrays through NEW_W7KPRS on one small model and checks the tables and
 * messages that come out. Building a RUN does all the work: it makes the model, parses the job and
 * calls the driver, so the tests only look at the finished tables. In PRDCTL they read the link
 * from row 11, the table size from row 12, the offset of the use codes from row 14 and the status
 * from row 16, where -1 marks a dropped statement. A dropped statement lets the next ones go on,
 * while a terminating error leaves the later columns untouched.
 */
#include "job/predict/predict_statements.hpp"

#include <gtest/gtest.h>

#include "../predict_model_fixture.hpp"

namespace miv {
namespace {

using job_test::DOC;
using job_test::messages;
using job_test::PREDICT_MODEL_FIXTURE;
using TEXTS = std::vector<std::string>;
using CODES = std::vector<i8>;

// Stands for "no response transformation". Zero cannot do this, since a power of 0.0 is a real one
// and turns the links of kept statements into 11.
inline constexpr wp NO_POWER = -1e-37;

// Factors named by their level counts (F3000 has 3000 levels), Trait a
// level-count factor without a data field, D a term of section 2 only and E
// a data variable of no term.
struct STATEMENT_MODEL : PREDICT_MODEL_FIXTURE {
  // The values after each name are kind, inter2, field, inter4, flevel and nlev. Fields count from
  // 0 and Trait has -1. The last term, {11, 0, 2}, is entry 11 (D) with submds 2.
  STATEMENT_MODEL()
      : PREDICT_MODEL_FIXTURE({{"A", 0, 0, 0, 0, 1, 6},
                               {"B", 0, 0, 1, 0, 1, 2},
                               {"C", 0, 0, 2, 0, 1, 4},
                               {"Trait", -8, 0, -1, 0, 0, 3},
                               {"P4", 0, 0, 3, 0, 1, 4},
                               {"P6", 0, 0, 4, 0, 1, 6},
                               {"F3000", 0, 0, 5, 0, 1, 3000},
                               {"F5000", 0, 0, 6, 0, 1, 5000},
                               {"F6000", 0, 0, 7, 0, 1, 6000},
                               {"F200000", 0, 0, 8, 0, 1, 200000},
                               {"D", 0, 0, 9, 0, 1, 3},
                               {"E", 0, 0, 10, 0, 1, 2}},
                              {{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}, {11, 0, 2}}) {
    // One column for each of the 11 entries that have a data field; a further factor with a field
    // needs a wider matrix.
    summary = fmatrix<wp>(std::vector<wp>(6 * 11, 0.0), 6, 11);
    for (std::size_t e = 0; e < names.size(); ++e) {
      const i8 field = INTER(3, static_cast<i8>(e + 1));
      // Trait has field -1, which would address column 0.
      if (field < 0) continue;
      const wp n = static_cast<wp>(NLEV(static_cast<i8>(e + 1)));
      // For A with 6 levels the column becomes 1, 3.5, 6, 0, 1, 6.
      const wp rows[6] = {1, (1 + n) / 2, n, 0, 1, n};
      for (i8 r = 1; r <= 6; ++r) summary(r, field + 1) = rows[r - 1];
    }
  }
};

struct RUN {
  STATEMENT_MODEL f;
  PREDICTION_TABLES p;
  ERROR_HANDLER eh;
  explicit RUN(const std::string& job, wp power = NO_POWER) {
    DOC d(job);
    NEW_W7KPRS(eh, d.json, d.top(), f.model(), power, p);
  }
  // One code per statement in job order; the result is empty when NPRED is 0.
  CODES row(i8 r) const {
    CODES v;
    for (i8 s = 1; s <= p.NPRED; ++s) v.push_back(p.PRDCTL(r, s));
    return v;
  }
};

std::string statements(const std::string& one, int n) {
  std::string t = R"({"predict":[)";
  // The comma goes before every copy but the first, so the text stays valid JSON for any n, and n
  // = 0 gives an empty array.
  for (int k = 0; k < n; ++k) t += (k > 0 ? "," : "") + one;
  return t + "]}";
}

TEST(PredictStatements, NoStatements) {
  RUN none(R"({"model":1})");
  EXPECT_EQ(messages(none.eh), TEXTS{});
  EXPECT_EQ(none.p.NPRED, 0);
  EXPECT_EQ(none.p.NPFAC, 0);
  EXPECT_EQ(none.p.LPVALS, 0);
  EXPECT_EQ(none.p.LIVALS, 0);
  EXPECT_EQ(none.p.PRDCTL.columns(), 0);
  EXPECT_EQ(none.p.PRDFAC.columns(), 0);
  EXPECT_EQ(none.p.PVALS.size(), 0);
  EXPECT_EQ(none.p.IVALS.size(), 0);

  RUN empty(R"({"predict":[]})");
  EXPECT_EQ(messages(empty.eh), TEXTS{});
  EXPECT_EQ(empty.p.NPRED, 0);
  // Unlike a job without the key, an empty array still sets up the model terms: 10 columns for the
  // terms with submds 0, leaving out D.
  EXPECT_EQ(empty.p.NPFAC, 10);
  EXPECT_EQ(empty.p.PRDFAC(1, 1), 1);
  EXPECT_EQ(empty.p.PRDFAC(1, 10), 10);
  EXPECT_EQ(empty.p.LPVALS, 0);
  EXPECT_EQ(empty.p.LIVALS, 1);

  RUN object(R"({"predict":{"classify":["A"]}})");
  // Must stop the test here, because message(1) is read next.
  ASSERT_GE(object.eh.n_messages, 1);
  EXPECT_NE(object.eh.message(1).message.find("expected predict node to be an array of objects"), std::string::npos);
  EXPECT_EQ(object.eh.message(1).etype, ETYPE_ERROR);
  EXPECT_EQ(object.p.NPRED, 0);
  EXPECT_EQ(object.p.PRDCTL.columns(), 0);
}

TEST(PredictStatements, TableSizesAndLimits) {
  // Ten tables of 5000 add up to exactly 50000, which is still allowed. Statements 11 and 12 would
  // each pass it, so both are dropped and the message comes twice.
  const std::string total = "Number of predictions is > 50000 so skipping one or more prediction statements";
  const std::string large6000 = "The predict table is of size 6000 which appears excessively large.";
  const std::string large200000 = "The predict table is of size 200000 which appears excessively large.";
  const std::string take_long =
      "If correct, it may take a long time, you could try to predict sections of the table in separate runs";
  // A table of 6000 is only reported and kept; one of 200000 is reported and then dropped as well.
  const std::string ignored = "This predict is being ignored since it requests more than 100000 values";
  struct CASE {
    std::string job;
    // A dropped statement shows 0 here. In the parallel case P4 and P6 count once with the 4
    // levels of P4, so with B the size is 4 * 2 = 8.
    CODES sizes;   // row 12
    CODES status;  // row 16
    TEXTS messages;
  } cases[] = {
      {statements(R"({"classify":["F3000"]})", 2), {3000, 3000}, {0, 0}, {}},
      {statements(R"({"classify":["F5000"]})", 12),
       {5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000, 0, 0},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1},
       {total, total}},
      {statements(R"({"classify":["F6000"]})", 1), {6000}, {0}, {large6000, take_long}},
      {R"({"predict":[{"classify":["F200000"]},{"classify":["A","B"]}]})", {0, 12}, {-1, 0},
       {large200000, take_long, ignored}},
      // After an associate list no limit applies.
      {R"({"predict":[{"classify":["A"],"associate":["B","C"]},{"classify":["F200000"]}]})", {6, 200000}, {0, 0},
       {"this predict associate list applies to all predictions"}},
      // Parallel factors multiply the table once.
      {R"({"predict":[{"classify":["P4","P6","B"],"parallel":["P4","P6"]}]})", {8}, {0},
       {"predict levels for P6 with 6 values differs in length from other terms in parallel statements (4)"}},
      // The outer associate factor may not be present.
      {R"({"predict":[{"classify":["A"],"associate":["C","B"],"present":["B"]},{"classify":["C"]}]})", {0, 4},
       {-1, 0},
       {"this predict associate list applies to all predictions",
        "the associate qualifier outer factor B may not also be specified in present"}},
      // A use list naming no model term drops its statement only.
      {R"({"predict":[{"classify":["A"],"use":["E"]},{"classify":["B"],"ignore":["A"]}]})", {0, 2}, {-1, 0},
       {"in predict use statement, E is not a term in the model"}},
  };
  for (const CASE& c : cases) {
    // The job with twelve statements is long, so the trace shows just its start.
    SCOPED_TRACE(c.job.substr(0, 120));
    RUN r(c.job);
    EXPECT_FALSE(r.eh.terminate);
    EXPECT_EQ(messages(r.eh), c.messages);
    EXPECT_EQ(r.row(12), c.sizes);
    EXPECT_EQ(r.row(16), c.status);
  }
}

TEST(PredictStatements, StatementContents) {
  {  // the response transformation replaces the link of every kept statement
    const std::string job = R"({"predict":[{"classify":["A"],"options":{"link":"logit"}},{"classify":["B"]},)"
                            R"({"classify":["F200000"]}]})";
    RUN plain(job);
    // The 2 is the logit of the first statement; the third statement is dropped for its size and
    // holds 0 with or without a power.
    EXPECT_EQ(plain.row(11), (CODES{2, 0, 0}));
    RUN power(job, 0.0);
    EXPECT_EQ(power.row(11), (CODES{11, 11, 0}));
  }
  {  // a factor without a data field ends the classify order
    RUN r(R"({"predict":[{"classify":["Trait","A"],"ignore":["B"]}]})");
    EXPECT_EQ(messages(r.eh), TEXTS{});
    // The classify columns of the statement follow the NPFAC columns of the model terms.
    const i8 b = r.p.NPFAC;
    // A (entry 1) comes before Trait (entry 4), although the job names Trait first.
    EXPECT_EQ(r.p.PRDFAC(8, b + 1), 1);
    EXPECT_EQ(r.p.PRDFAC(8, b + 2), 4);
    // 3 levels of Trait times 6 of A.
    EXPECT_EQ(r.p.PRDCTL(12, 1), 18);
    // Row 14 is the offset just before the block, so the code of term k is at c + k. Ignoring B,
    // term 2, gives the -1 in second place.
    const i8 c = r.p.PRDCTL(14, 1);
    CODES codes;
    for (i8 k = 1; k <= 11; ++k) codes.push_back(r.p.IVALS(c + k));
    EXPECT_EQ(codes, (CODES{0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // LIVALS is the last position in use, which is the end of this block of 11 codes.
    EXPECT_EQ(r.p.LIVALS, c + 11);
  }
  {  // a failing reader ends the statements
    RUN r(R"({"predict":[{"classify":["A"]},{"classify":["nothing"]},{"classify":["B"]}]})");
    EXPECT_TRUE(r.eh.terminate);
    EXPECT_EQ(r.row(12), (CODES{6, 0, 0}));
    // A reset column would hold -1 in row 1, so 0 shows that statement 3 was not started.
    EXPECT_EQ(r.p.PRDCTL(1, 3), 0);  // never reset
  }
}

}  // namespace
}  // namespace miv
