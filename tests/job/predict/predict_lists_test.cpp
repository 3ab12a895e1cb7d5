/*
 * Checks the readers for the average, present, prwts, associate and parallel members of a predict
 * statement. RUN sets up one model, then passes the members of a statement text to their readers
 * in written order, stopping at the first fatal error. The readers work on shared tables: marks
 * per factor go to PRDFAC, real values to PVALS, associate lists to IVALS, and PRDCTL records
 * where weights and associate lists begin. Order matters, since prwts needs the factors of an
 * earlier present, and average and present refuse a factor the other has taken.
 */
#include "job/predict/predict_lists.hpp"

#include <gtest/gtest.h>

#include "job/predict/predict_associate.hpp"
#include "job/predict/predict_factors.hpp"
#include "../predict_model_fixture.hpp"

namespace miv {
namespace {

using job_test::DOC;
using job_test::messages;
using job_test::PREDICT_MODEL_FIXTURE;
using TEXTS = std::vector<std::string>;
using VALUES = std::vector<wp>;
using IDS = std::vector<i8>;

// Prediction factors (block-0 columns): 1 A (6 levels), 2 B (2), 3 C (4),
// 4 x (a covariate), 5 D (1 level), 6 m1 (3 levels, random; also the base
// of M, three fields in a fixed term), 7 F (3).  ref(A) and ref() are ref
// entries, E a factor in no term.
struct LIST_MODEL : PREDICT_MODEL_FIXTURE {
  // Terms name entries by position, not by factor number: {8, 1} is m1, which is factor 6 because
  // the two ref entries get no column. M at position 11 starts at the same field 5 and shares that
  // column.
  LIST_MODEL()
      : PREDICT_MODEL_FIXTURE({{"A", 0, 0, 0, 0, 1, 6},
                               {"B", 0, 0, 1, 0, 1, 2},
                               {"C", 0, 0, 2, 0, 1, 4},
                               {"x", 0, 0, 3, 0, 1, 1},
                               {"ref(A)", -40, 0, 1, 0, 0, 6},
                               {"ref()", -40, 0, 0, 0, 0, 1},
                               {"D", 0, 0, 4, 0, 1, 1},
                               {"m1", 0, 0, 5, 0, 1, 3},
                               {"E", 0, 0, 9, 0, 1, 2},
                               {"F", 0, 0, 10, 0, 1, 3},
                               {"M", 0, 0, 5, 0, 3, 3}},
                              {{1}, {2}, {3}, {4}, {7}, {11}, {8, 1}, {10}}) {}
};

// A statement's members, each handed to its reader in order.
struct RUN {
  LIST_MODEL f;
  PREDICTION_TABLES p;
  PREDICT_STATEMENT_STATE st;
  ERROR_HANDLER eh;
  i8 first_list_size = 0;

  RUN() {
    PST_ALLOCATE_STATEMENTS(eh, p, 3);
    FIND_BASE_FACTORS(eh, p, f.model());
    // LPVALS is the next free place, but LIVALS the last one taken: an associate list puts its
    // count code at LIVALS + 1, so the first list here starts at place 2.
    p.LPVALS = p.LIVALS = 1;
    EXPECT_EQ(p.NPFAC, 7);
  }
  // Reads the members of the statement object text in statement s.
  void statement(i8 s, const std::string& text, i8 crossass = 0) {
    DOC d(text);
    st = {};
    const i8 n = d.json.count(d.top());
    // Going by position rather than by name lets a repeated key, such as two present members,
    // reach its reader twice.
    for (i8 k = 1; k <= n && !eh.terminate; ++k) {
      const JPTR m = d.json.child_at(d.top(), k);
      const std::string key = d.json.name(m);
      if (key == "average") PROCESS_PREDICT_AVERAGE(eh, d.json, m, p, s, f.model());
      if (key == "present") PROCESS_PREDICT_PRESENT(eh, d.json, m, p, s, f.model(), st);
      if (key == "prwts") PROCESS_PREDICT_PRWTS(eh, d.json, m, p, s);
      if (key == "associate") PROCESS_PREDICT_ASSOCIATE(eh, d.json, m, p, s, f.model(), first_list_size, crossass);
      if (key == "parallel") PROCESS_PREDICT_PARALLEL(eh, d.json, m, p, s, f.model());
    }
  }
  i8 row(i8 r, i8 s, i8 j) const { return p.PRDFAC(r, s * p.NPFAC + j); }
  VALUES values(i8 from, i8 n) const { return job_test::pvals(p, from, n); }
};

TEST(PredictLists, AverageAndPresent) {
  // Row 2 is the first place of a factor's levels, row 4 the first place of its average weights or
  // a negative number in a present list, and row 5 the count of weights. With weights 1, 2, 3 for
  // A and none for B, A gets 1 and 3 in rows 4 and 5, and B gets 4, the next free place, and 0.
  // That nonzero row 4 still marks B as averaged.
  struct CASE {
    const char* statement;
    std::vector<std::pair<i8, std::array<i8, 3>>> rows;  // column j: rows 2, 4, 5 of statement 1
    VALUES pvals;                                          // PVALS(1 ...) up to LPVALS
    TEXTS messages;
    bool terminated;
  } cases[] = {
      {R"({"average":[{"term_name":"A"}]})", {{1, {0, 1, 0}}}, {}, {}, false},
      {R"({"average":[{"term_name":"A","values":[1,2,3]},{"term_name":"B"}]})",
       {{1, {0, 1, 3}}, {2, {0, 4, 0}}}, {1, 2, 3}, {}, false},
      // Part of the standard form: a number given for a factor.
      {R"({"average":[{"term_name":"C","values":["2.5"]}]})", {{3, {0, 1, 1}}}, {2.5}, {}, false},
      // A list with its own "values": every factor its own copy.
      {R"({"average":{"terms":["A","B"],"values":[1,2]}})", {{1, {0, 1, 2}}, {2, {0, 3, 2}}}, {1, 2, 1, 2}, {},
       false},
      {R"J({"average":["ref(A)"]})J", {{1, {0, 1, 0}}}, {}, {}, false},
      {R"J({"average":["ref()"]})J", {}, {}, {"invalid argument to the predict average statement"}, true},
      {R"({"average":["E"]})", {}, {},
       {"E in the predict average statement, is not a classifying factor in the model"}, true},
      {R"({"average":["B","B"]})", {{2, {0, 1, 0}}}, {}, {"B is already in a predict average, present or via lists"},
       true},
      {R"({"average":["A"],"present":["A"]})", {{1, {0, 1, 0}}}, {},
       {"A is already in a predict average or present list"}, true},
      {R"({"present":["A"],"average":["A"]})", {{1, {1, -1, 0}}}, {1, 2, 3, 4, 5, 6},
       {"A is already in a predict average, present or via lists"}, true},
      {R"({"present":["A","B"],"present":["C"]})", {{1, {1, -1, 0}}, {2, {7, -2, 0}}, {3, {9, -101, 0}}},
       {1, 2, 3, 4, 5, 6, 1, 2, 1, 2, 3, 4}, {}, false},
      {R"({"present":[{"term_name":"B","values":[2]},"x"]})", {{2, {1, -1, 0}}, {4, {2, -2, 0}}}, {2, 1},
       {"x is a covariate. zero is treated as not present"}, false},
      // A factor whose level source is a term of three fields counts the
      // levels of its base entry.
      {R"({"present":["m1"]})", {{6, {1, -1, 0}}}, {1, 2, 3}, {}, false},
      {R"({"present":["E"]})", {}, {}, {"E in predict present statement, is not a term in the model"}, true},
  };
  for (const CASE& c : cases) {
    RUN r;
    r.statement(1, c.statement);
    EXPECT_EQ(messages(r.eh), c.messages) << c.statement;
    EXPECT_EQ(r.eh.terminate, c.terminated) << c.statement;
    for (const auto& [j, rows] : c.rows) {
      EXPECT_EQ(r.row(2, 1, j), rows[0]) << c.statement << " " << j;
      EXPECT_EQ(r.row(4, 1, j), rows[1]) << c.statement << " " << j;
      EXPECT_EQ(r.row(5, 1, j), rows[2]) << c.statement << " " << j;
    }
    // Holds for refused statements too: with present A followed by average A, the six levels of A
    // stay in the pool and LPVALS is 7.
    EXPECT_EQ(r.p.LPVALS, 1 + static_cast<i8>(c.pvals.size())) << c.statement;
    EXPECT_EQ(r.values(1, r.p.LPVALS - 1), c.pvals) << c.statement;
  }
}

TEST(PredictLists, PresentNumberingAndSharedLevels) {
  RUN r;
  // A second and a third present member both number from -101.
  r.statement(1, R"({"present":["A","B"],"present":["C"],"present":["F"]})");
  EXPECT_EQ(messages(r.eh), TEXTS{});
  EXPECT_EQ(r.row(4, 1, 1), -1);
  EXPECT_EQ(r.row(4, 1, 2), -2);
  EXPECT_EQ(r.row(4, 1, 3), -101);
  EXPECT_EQ(r.row(4, 1, 7), -101);
  EXPECT_EQ(r.st.present_count, 101);

  // Statement 3 takes statement 1's levels of A and C over.
  const i8 lp = r.p.LPVALS;
  r.statement(3, R"({"present":["A","C"]})");
  EXPECT_EQ(r.p.LPVALS, lp);
  EXPECT_EQ(r.row(2, 3, 1), r.row(2, 1, 1));
  EXPECT_EQ(r.row(3, 3, 1), 6);
  EXPECT_EQ(r.row(2, 3, 3), r.row(2, 1, 3));

  // Levels set already (a classify) stay, with a note when values are given.
  RUN q;
  // Imitates a classify that has already stored one level at place 5. The values 2 and 3 are
  // dropped, so LPVALS stays at 1.
  q.p.PRDFAC(2, q.p.NPFAC + 1) = 5;
  q.p.PRDFAC(3, q.p.NPFAC + 1) = 1;
  q.statement(1, R"({"present":[{"term_name":"A","values":[2,3]}]})");
  EXPECT_EQ(messages(q.eh), TEXTS{"prediction levels for A have already been specified."});
  EXPECT_EQ(q.eh.message(1).etype, ETYPE_NOTE);
  EXPECT_EQ(q.row(2, 1, 1), 5);
  EXPECT_EQ(q.p.LPVALS, 1);

  // The counter at 112.
  RUN full;
  // statement() would clear st, so the count is set by hand and the reader called directly. It
  // stops before a mark is written, leaving row 4 at 0.
  full.st.present_count = 112;
  DOC e(R"({"present":["A"]})");
  PROCESS_PREDICT_PRESENT(full.eh, e.json, e.json.child_at(e.top(), 1), full.p, 1, full.f.model(), full.st);
  EXPECT_EQ(messages(full.eh), TEXTS{"failed parsing the predict present statement"});
  EXPECT_EQ(full.eh.message(1).etype, ETYPE_INTERNAL);
  EXPECT_EQ(full.row(4, 1, 1), 0);
}

TEST(PredictLists, PresentWeights) {
  struct CASE {
    const char* statement;
    VALUES stored;  // from p - 1
    TEXTS messages;
  } cases[] = {
      {R"({"present":["B","F"],"prwts":[0.5,1.5,2.5,3.5]})", {6, 0.5, 1.5, 2.5, 3.5, -4, -4},
       {"expected 6 values supplied with the predict prwts statement, but only 4 were supplied"}},
      {R"({"present":["B","F"],"prwts":[1,2,3,4,5,6,7,8]})", {6, 1, 2, 3, 4, 5, 6},
       {"expected 6 values supplied with the predict prwts statement, but only 8 were supplied"}},
      {R"({"present":["B","F"],"present":["C"],"prwts":[1,2,3,4,5,6]})", {6, 1, 2, 3, 4, 5, 6}, {}},
      {R"({"present":["B","F"],"prwts":7})", {6, 7, -1, -1, -1, -1, -1},
       {"expected 6 values supplied with the predict prwts statement, but only 1 were supplied"}},
  };
  for (const CASE& c : cases) {
    RUN r;
    r.statement(1, c.statement);
    EXPECT_EQ(messages(r.eh), c.messages) << c.statement;
    EXPECT_FALSE(r.eh.terminate);
    // PRDCTL(8, s) gives the place of the first weight, and the place before it holds the expected
    // count, the product of the level counts in the first present member: B and F make 2 * 3 = 6,
    // and C in a second member does not change that. Surplus weights are dropped; missing ones are
    // filled with minus the number supplied, so four weights leave -4 in the last two places.
    const i8 at = r.p.PRDCTL(8, 1);
    EXPECT_EQ(r.values(at - 1, 7), c.stored) << c.statement;
    EXPECT_EQ(r.p.LPVALS, at + 6) << c.statement;
  }
  // Weights need a present list before them: the first text has none, and the second lists D,
  // which has a single level. PRDCTL(8, 1) stays 0, so no weights are on record.
  for (const char* bad : {R"({"prwts":[1,2]})", R"({"present":["D"],"prwts":[1,2]})"}) {
    RUN r;
    r.statement(1, bad);
    EXPECT_TRUE(r.eh.terminate);
    EXPECT_EQ(messages(r.eh).back(), "there is a problem with the predict present statement") << bad;
    EXPECT_EQ(r.p.PRDCTL(8, 1), 0);
  }
}

TEST(PredictLists, AssociateLists) {
  {  // the first associate member of the job in statement 3; later ones ignored
    RUN r;
    r.p.LIVALS = 4;
    r.statement(3, R"({"associate":["B","C"]})");
    EXPECT_EQ(messages(r.eh), TEXTS{"this predict associate list applies to all predictions"});
    EXPECT_EQ(r.eh.message(1).etype, ETYPE_NOTICE);
    // The place goes into the column of statement 1 although the list was given in statement 3,
    // because it serves the whole job. LIVALS moves from 4 to 14: one place for the code at 5 and
    // nine for members.
    EXPECT_EQ(r.p.PRDCTL(9, 1), 5);
    EXPECT_EQ(r.p.PRDCTL(9, 3), 0);
    EXPECT_EQ(r.p.LIVALS, 14);
    EXPECT_EQ(r.p.IVALS(5), 2);
    EXPECT_EQ(r.p.IVALS(6), 2);
    EXPECT_EQ(r.p.IVALS(7), 3);
    const std::vector<i8> before = r.p.IVALS.vec();
    r.statement(3, R"({"associate":["A","F"]})");
    r.statement(2, R"({"associate":["A","F"]})");
    EXPECT_EQ(r.eh.n_messages, 1);
    EXPECT_EQ(r.p.IVALS.vec(), before);
    EXPECT_EQ(r.p.LIVALS, 14);
  }
  {  // two lists in statement 1: 3 + 10 x 2; a third is ignored
    RUN r;
    r.statement(1, R"({"associate":["C","B"],"associate":["B","F","A"]})");
    DOC d(R"({"associate":["B","F","A"]})");
    PROCESS_PREDICT_ASSOCIATE(r.eh, d.json, d.json.child_at(d.top(), 1), r.p, 1, r.f.model(), r.first_list_size, 0);
    DOC e(R"({"associate":["A","C"]})");
    PROCESS_PREDICT_ASSOCIATE(r.eh, e.json, e.json.child_at(e.top(), 1), r.p, 1, r.f.model(), r.first_list_size, 0);
    EXPECT_FALSE(r.eh.terminate);
    const i8 c = r.p.PRDCTL(9, 1);
    EXPECT_EQ(c, 2);
    EXPECT_EQ(r.first_list_size, 2);
    IDS block;
    for (i8 k = c; k <= c + 5; ++k) block.push_back(r.p.IVALS(k));
    // In the code 23 the 2 is the size of the first list and the 3 that of the second. B and C
    // with 2 and 4 levels come first, then B, F and A with 2, 3 and 6.
    EXPECT_EQ(block, (IDS{23, 2, 3, 2, 7, 1}));  // each list by increasing level count
    EXPECT_EQ(r.p.LIVALS, c + 18);
  }
  // A, B and C have 6, 2 and 4 levels, so crossass 0 stores them sorted as 2, 3, 1. With -1 or 2
  // the written order is kept and C is taken as nested in the others, while 3 is refused for these
  // three members. B, C, A already ascends and is stored even with 5. D has a single level and M
  // three fields; both are refused. Repeated names are allowed, up to nine members in all.
  struct CASE {
    const char* members;
    i8 crossass;
    IDS columns;  // stored after the count code
    TEXTS messages;
  } cases[] = {
      {R"(["A","B","C"])", 0, {2, 3, 1}, {}},
      {R"(["A","B","C"])", -1, {1, 2, 3}, {"levels of C are assumed nested within combinations of A and B"}},
      {R"(["A","B","C"])", 2, {1, 2, 3}, {"levels of C are assumed nested within combinations of A and B"}},
      {R"(["A","B"])", -1, {}, {"unable to process cross association, maybe the associate factors are not in order of "
                               "increasing size"}},
      {R"(["A","B","C"])", 3, {}, {"unable to process cross association, maybe the associate factors are not in order "
                                  "of increasing size"}},
      {R"(["B","C","A"])", 5, {2, 3, 1}, {}},
      {R"(["A"])", 0, {}, {"the predict associate statement requires more than one member"}},
      {R"(["A","D"])", 0, {}, {"invalid term D in associate statement"}},
      {R"(["A","M"])", 0, {}, {"invalid term M in associate statement"}},
      {R"(["A","E"])", 0, {}, {"the term E in the predict associate statement, is not in the model"}},
      {R"(["A","B","A","B","A","B","A","B","A"])", 0, {2, 2, 2, 2, 1, 1, 1, 1, 1}, {}},
      {R"(["A","B","A","B","A","B","A","B","A","B"])", 0, {},
       {"the predict associate statement allows at most 9 members"}},
  };
  for (const CASE& c : cases) {
    RUN r;
    const std::vector<i8> before = r.p.IVALS.vec();
    r.statement(1, std::string(R"({"associate":)") + c.members + "}", c.crossass);
    TEXTS want{"this predict associate list applies to all predictions"};
    want.insert(want.end(), c.messages.begin(), c.messages.end());
    EXPECT_EQ(messages(r.eh), want) << c.members << " " << c.crossass;
    const i8 at = r.p.PRDCTL(9, 1);
    // The place is recorded and the notice given even when the list is then refused, so a nonzero
    // PRDCTL(9, 1) does not prove that a list is stored.
    EXPECT_EQ(at, 2);
    if (c.columns.empty()) {
      EXPECT_TRUE(r.eh.terminate);
      EXPECT_EQ(r.p.IVALS.vec(), before);  // nothing stored
      continue;
    }
    EXPECT_FALSE(r.eh.terminate);
    EXPECT_EQ(r.p.IVALS(at), static_cast<i8>(c.columns.size()));
    IDS got;
    for (i8 k = 1; k <= static_cast<i8>(c.columns.size()); ++k) got.push_back(r.p.IVALS(at + k));
    EXPECT_EQ(got, c.columns) << c.members;
  }
  {  // a second list passing the places after the count code
    RUN r;
    r.statement(1, R"({"associate":["A","B","A","B","C"]})");
    const std::vector<i8> before = r.p.IVALS.vec();
    r.statement(1, R"({"associate":["A","B","A","B","C"]})");
    // Both lists share the nine places after the code, and 5 + 5 members would need ten. The first
    // list must survive the refusal unchanged.
    EXPECT_TRUE(r.eh.terminate);
    EXPECT_EQ(messages(r.eh).back(), "the predict associate statement allows at most 9 members");
    EXPECT_EQ(r.p.IVALS.vec(), before);
  }
}

TEST(PredictLists, ParallelLists) {
  // The first member becomes the selector: B, factor 2, goes to PRDCTL(4, 2) and is marked 1, the
  // others -1. An empty list gives -1. A ref is not traced to its target here, unlike in average:
  // ref(A) leaves the selector at 0 and A unmarked, and B is still marked -1 rather than taking
  // its place.
  struct CASE {
    const char* statement;
    i8 selector;
    std::vector<std::pair<i8, i8>> marks;  // column, row 7
  } cases[] = {
      {R"({"parallel":[]})", -1, {}},
      {R"({"parallel":["B","A","C"]})", 2, {{2, 1}, {1, -1}, {3, -1}, {4, 0}}},
      {R"J({"parallel":["ref(A)","B"]})J", 0, {{1, 0}, {2, -1}}},
  };
  for (const CASE& c : cases) {
    RUN r;
    r.statement(2, c.statement);
    EXPECT_EQ(r.eh.n_messages, 0) << c.statement;
    EXPECT_EQ(r.p.PRDCTL(4, 2), c.selector) << c.statement;
    for (const auto& [j, mark] : c.marks) EXPECT_EQ(r.row(7, 2, j), mark) << c.statement << " " << j;
  }
}

}  // namespace
}  // namespace miv
