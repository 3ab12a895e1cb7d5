/*
 * Checks how the use, except, onlyuse and ignore lists of a statement become one code per model
 * term, kept in a block of IVALS. RUN holds the tables for three statements, and its statement()
 * can be called several times, so the blocks follow one another as LIVALS grows. PRDCTL row 14
 * leads from a statement to its block, and codes() reads the block back that way. The tests cover
 * single and combined lists, the numbering after a dropped statement, and the errors that end the
 * run.
 */
#include "job/predict/predict_use_lists.hpp"

#include <gtest/gtest.h>

#include "json/json_errors.hpp"
#include "../predict_model_fixture.hpp"

namespace miv {
namespace {

using job_test::DOC;
using job_test::messages;
using job_test::PREDICT_MODEL_FIXTURE;
using TEXTS = std::vector<std::string>;
using CODES = std::vector<i8>;

// Model terms 1 A, 2 B, 3 C, 4 x (section 0) and 5 D (section 2 only); E is
// a factor of no term.
struct USE_MODEL : PREDICT_MODEL_FIXTURE {
  USE_MODEL()
      : PREDICT_MODEL_FIXTURE({{"A", 0, 0, 0, 0, 1, 6},
                               {"B", 0, 0, 1, 0, 1, 2},
                               {"C", 0, 0, 2, 0, 1, 4},
                               {"x", 0, 0, 3, 0, 1, 1},
                               {"D", 0, 0, 4, 0, 1, 3},
                               {"E", 0, 0, 5, 0, 1, 2}},
                              {{1}, {2}, {3}, {4}, {5, 0, 2}}) {}
};

// Statements read in turn: each member of the four kinds goes to its reader
// and a dropped statement is marked, as the driver does.
struct RUN {
  USE_MODEL f;
  PREDICTION_TABLES p;
  ERROR_HANDLER eh;

  RUN() {
    // Allows statement numbers 1 to 3.
    PST_ALLOCATE_STATEMENTS(eh, p, 3);
    // The value that the driver leaves for an empty predict array, so the first block gets offset
    // 1.
    p.LIVALS = 1;
  }
  void statement(i8 s, const std::string& text) {
    DOC d(text);
    // Must come before the members are read, since it sets the column back to its defaults.
    RESET_PREDICT_STATEMENT(p, s, 0);
    const i8 n = d.json.count(d.top());
    // Members are taken in written order, and a terminating error ends the loop.
    for (i8 k = 1; k <= n && !eh.terminate; ++k) {
      const JPTR m = d.json.child_at(d.top(), k);
      const std::string key = d.json.name(m);
      if (key != "use" && key != "except" && key != "onlyuse" && key != "ignore") continue;
      bool drop = false;
      PROCESS_PREDICT_IUEO(eh, d.json, d.top(), m, key, p, s, f.model(), drop);
      if (drop) {
        // Clears rows 1 to 15 of the column and puts -1 in row 16. The block already reserved in
        // IVALS is not given back.
        DROP_PREDICT_STATEMENT(p, s);
        return;
      }
    }
  }
  CODES codes(i8 s) const {
    CODES v;
    // Only meaningful for a kept statement, because a dropped one has offset 0 and no block of its
    // own.
    const i8 c = p.PRDCTL(14, s);
    for (i8 k = 1; k <= 5; ++k) v.push_back(p.IVALS(c + k));
    return v;
  }
};

TEST(PredictUseLists, CodesOfOneStatement) {
  const std::string dropped_b = "in predict ignore statement, E is not a term in the model";
  const std::string onlyuse_ignored = "value supplied for predict.onlyuse has been ignored, probably due to "
                                      "duplicate or conflicting values being supplied";
  struct CASE {
    const char* statement;
    // A named term gets 1 from use and onlyuse and -1 from except and ignore. The terms not named
    // get 0 after use or ignore, 1 after except and -1 after onlyuse. So except on A and x gives
    // -1, 1, 1, -1, 1.
    CODES codes;  // empty: the statement is dropped
    // The first block has offset 1 and five codes, so a second list in the same statement gets
    // offset 6. An onlyuse that loses to except takes no block, whichever comes first, and the
    // offset stays 1.
    i8 block;     // PRDCTL(14, 1)
    TEXTS messages;
  } cases[] = {
      {R"({"use":["B"]})", {0, 1, 0, 0, 0}, 1, {}},
      {R"({"except":{"terms":["A","x"]}})", {-1, 1, 1, -1, 1}, 1, {}},
      {R"({"onlyuse":["B","C"]})", {-1, 1, 1, -1, -1}, 1, {}},
      {R"({"onlyuse":["B"],"except":["C"]})", {1, 1, -1, 1, 1}, 1, {onlyuse_ignored}},
      {R"({"except":["C"],"onlyuse":["B"]})", {1, 1, -1, 1, 1}, 1, {onlyuse_ignored}},
      // Only the last member counts: its block follows the first one.
      {R"({"use":["A","B"],"ignore":["C"]})", {0, 0, -1, 0, 0}, 6, {}},
      {R"({"ignore":["A","E"]})", {}, 0, {dropped_b}},
      {R"({"use":["D"]})", {}, 0,
       {"in predict use statement, D is not a term in the model, although it is part of one"}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.statement);
    RUN r;
    r.statement(1, c.statement);
    EXPECT_FALSE(r.eh.terminate);
    EXPECT_EQ(messages(r.eh), c.messages);
    if (c.codes.empty()) {
      EXPECT_EQ(r.p.PRDCTL(16, 1), -1);
      // No default of the reset may survive in a dropped column.
      for (i8 row = 1; row <= 15; ++row) EXPECT_EQ(r.p.PRDCTL(row, 1), 0) << row;
      for (const auto& m : c.messages) EXPECT_EQ(r.eh.message(1).ecode, ehc_invalid_syntax) << m;
    } else {
      EXPECT_EQ(r.p.PRDCTL(16, 1), 0);
      EXPECT_EQ(r.p.PRDCTL(14, 1), c.block);
      EXPECT_EQ(r.codes(1), c.codes);
    }
  }
}

TEST(PredictUseLists, LaterStatementsKeepTheirNumbers) {
  RUN r;
  r.statement(1, R"({"use":["A"]})");
  r.statement(2, R"({"use":["A","E","B"]})");
  r.statement(3, R"({"except":["B"]})");
  EXPECT_EQ(messages(r.eh), TEXTS{"in predict use statement, E is not a term in the model"});
  EXPECT_EQ(r.eh.message(1).etype, ETYPE_WARNING);
  EXPECT_EQ(r.codes(1), (CODES{1, 0, 0, 0, 0}));
  EXPECT_EQ(r.p.PRDCTL(16, 2), -1);
  EXPECT_EQ(r.p.PRDCTL(1, 2), 0);
  // Statement 2 reserved its block before the name failed; statement 3 follows it.
  EXPECT_EQ(r.p.PRDCTL(14, 3), 11);
  // Three blocks of five codes after the starting value 1: offsets 1, 6 and 11, with the end at
  // 16.
  EXPECT_EQ(r.p.LIVALS, 16);
  EXPECT_EQ(r.codes(3), (CODES{1, -1, 1, 1, 1}));
  EXPECT_EQ(r.p.PRDCTL(16, 3), 0);
}

TEST(PredictUseLists, UnknownKeyAndUnknownName) {
  RUN r;
  DOC d(R"({"keep":["A"]})");
  // Starts as true to show that the reader sets it to false itself.
  bool drop = true;
  PROCESS_PREDICT_IUEO(r.eh, d.json, d.top(), d.at("keep"), "keep", r.p, 1, r.f.model(), drop);
  EXPECT_FALSE(drop);
  EXPECT_TRUE(r.eh.terminate);
  EXPECT_EQ(messages(r.eh), TEXTS{"unknown value for what, what = keep"});
  // The key is refused before any block is reserved, so the offset and LIVALS keep their starting
  // values.
  EXPECT_EQ(r.p.PRDCTL(14, 1), 0);
  EXPECT_EQ(r.p.LIVALS, 1);

  RUN q;
  q.statement(1, R"({"use":["A","nothing"]})");
  // A name missing from the factor table ends the run, whereas E, a known factor outside the
  // model, only drops its statement.
  EXPECT_TRUE(q.eh.terminate);
  EXPECT_EQ(messages(q.eh), TEXTS{"invalid term supplied, nothing is unknown"});
}

}  // namespace
}  // namespace miv
