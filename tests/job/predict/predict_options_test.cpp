/*
 * Feeds small JSON statements to the options reader and checks the codes it leaves in the
 * statement's PRDCTL column, the values it puts in the statement state, and the messages. The
 * helper run() allocates the tables, resets the column and then calls the reader, in that order,
 * so an expected value is either a default of the reset or a change made by a key. Keys are read
 * in the order they are written, and several cases depend on that. The second test also tells
 * apart the keys that end the run, those that only stop the reading and those that are skipped.
 */
#include "job/predict/predict_options.hpp"

#include <gtest/gtest.h>

#include "../job_test_support.hpp"

namespace miv {
namespace {

using job_test::DOC;
using job_test::messages;

struct RESULT {
  PREDICTION_TABLES p;
  PREDICT_STATEMENT_STATE st;
  ERROR_HANDLER eh;
};

// Statement 2 of three, started with the link code 3.
void run(const std::string& options, RESULT& r) {
  // The text is pasted in as the value of "options", so it must be a complete JSON value.
  DOC d(R"({"classify":["A"],"options":)" + options + "}");
  PST_ALLOCATE_STATEMENTS(r.eh, r.p, 3);
  // Only column 2 is reset; columns 1 and 3 keep the zeros of the allocation, which the table test
  // checks.
  RESET_PREDICT_STATEMENT(r.p, 2, 3);
  PROCESS_PREDICT_OPTIONS(r.eh, d.json, d.top(), r.p, 2, r.st);
}

TEST(PredictOptions, RowsOfTheStatementColumn) {
  struct CASE {
    const char* options;
    i8 row;
    // Row 6 depends on key order: vpv then sed gives 2, sed then vpv gives 3. The cases agree with
    // vpv adding 1 and tdiff adding 8 to what is there, while sed and twostageweights start over
    // at 2 and 4.
    i8 value;
  } cases[] = {
      {R"({"vpv":true,"sed":true})", 6, 2},
      {R"({"sed":true,"vpv":true})", 6, 3},
      {R"({"tdiff":true,"twostageweights":true})", 6, 4},
      {R"({"twostageweights":true,"tdiff":true})", 6, 12},
      {R"({"vpv":true,"sed":true,"tdiff":true})", 6, 10},
      {R"({"vpv":false,"sed":false})", 6, 0},
      {R"({"est":false,"nonest":true})", 2, -1},
      {R"({"aliased":true})", 2, -2},
      {R"({"print":true})", 2, -2},
      {R"({"dec":"NoValueSupplied"})", 1, 7},
      {R"({"dec":3})", 1, 3},
      {R"({"vpv":true})", 1, -1},
      {R"({"turningpoints":"NoValueSupplied"})", 3, 1},
      {R"({"turningpoints":4})", 3, 4},
      {R"({"fitmargin":true})", 5, 1},
      {R"({"link":"logit"})", 11, 2},
      {R"({"link":"inverse"})", 11, 7},
      {R"({"vpv":true})", 11, 3},
      {R"({"exrandom":true})", 13, -1},
      {R"({"exrandom":true,"inrandom":true})", 13, 1},
      {R"({"exrandom":false})", 13, 1},
      {R"({"debug":true})", 15, 1},
      {R"({"plot":true})", 6, 0},
  };
  for (const CASE& c : cases) {
    RESULT r;
    run(c.options, r);
    EXPECT_EQ(r.p.PRDCTL(c.row, 2), c.value) << c.options;
    EXPECT_FALSE(r.eh.terminate) << c.options;
    // A reader that wrote to the wrong statement would show up here.
    for (i8 s : {1, 3})
      for (i8 row = 1; row <= PRDCTL_ROWS; ++row) EXPECT_EQ(r.p.PRDCTL(row, s), 0) << c.options;
  }
}

TEST(PredictOptions, StatementValuesAndReports) {
  {  // a second true one among est, nonest, aliased, print
    RESULT r;
    run(R"({"est":true,"nonest":true})", r);
    // The first true key keeps its value; nonest alone would have stored -1.
    EXPECT_EQ(r.p.PRDCTL(2, 2), 1);
    EXPECT_EQ(messages(r.eh), std::vector<std::string>{"value supplied for options.nonest has been ignored, probably "
                                                       "due to duplicate or conflicting values being supplied"});
    EXPECT_EQ(r.eh.message(1).etype, ETYPE_WARNING);
    EXPECT_FALSE(r.eh.terminate);
  }
  {  // crossass and scalemmap
    RESULT r;
    run(R"({"crossass":"NoValueSupplied","scalemmap":true})", r);
    EXPECT_EQ(r.st.crossass, -1);
    EXPECT_TRUE(r.st.scalemmap);
    RESULT q;
    // Starts as true, so the false checked below must come from the reader and not from a default.
    q.st.scalemmap = true;
    run(R"({"crossass":12,"scalemmap":false})", q);
    EXPECT_EQ(q.st.crossass, 12);
    EXPECT_FALSE(q.st.scalemmap);
    RESULT none;
    run(R"({"vpv":true})", none);
    EXPECT_EQ(none.st.crossass, 0);
  }
  {  // an unknown link name ends the reading
    RESULT r;
    run(R"({"link":"foo","debug":true})", r);
    EXPECT_TRUE(r.eh.terminate);
    EXPECT_EQ(messages(r.eh), std::vector<std::string>{"foo is an invalid value for options.link"});
    EXPECT_EQ(r.eh.message(1).etype, ETYPE_ERROR);
    // The link code given to the reset survives the bad name, and debug, which comes later, is
    // never reached.
    EXPECT_EQ(r.p.PRDCTL(11, 2), 3);
    EXPECT_EQ(r.p.PRDCTL(15, 2), 0);
  }
  {  // plot: a notice, reading goes on
    RESULT r;
    run(R"({"plot":true,"debug":true})", r);
    EXPECT_EQ(messages(r.eh),
              std::vector<std::string>{"the options.plot key is not implemented and will be ignored"});
    EXPECT_EQ(r.eh.message(1).etype, ETYPE_NOTICE);
    EXPECT_EQ(r.p.PRDCTL(15, 2), 1);
  }
  {  // an unknown key stops the walk; the statement goes on
    RESULT r;
    run(R"({"vpv":true,"contrast":true,"debug":true})", r);
    EXPECT_FALSE(r.eh.terminate);
    EXPECT_EQ(messages(r.eh), std::vector<std::string>{"options.contrast is an unknown key"});
    EXPECT_EQ(r.eh.message(1).etype, ETYPE_WARNING);
    // Keys before the unknown one keep their effect.
    EXPECT_EQ(r.p.PRDCTL(6, 2), 1);
    EXPECT_EQ(r.p.PRDCTL(15, 2), 0);
  }
  {  // no options
    DOC d(R"({"classify":["A"]})");
    RESULT r;
    PST_ALLOCATE_STATEMENTS(r.eh, r.p, 1);
    RESET_PREDICT_STATEMENT(r.p, 1, 1);
    PROCESS_PREDICT_OPTIONS(r.eh, d.json, d.top(), r.p, 1, r.st);
    EXPECT_EQ(r.eh.n_messages, 0);
    EXPECT_EQ(r.p.PRDCTL(11, 1), 0);  // link code 1 starts as 0
    EXPECT_EQ(r.p.PRDCTL(1, 1), -1);
    EXPECT_EQ(r.p.PRDCTL(13, 1), 1);
  }
}

}  // namespace
}  // namespace miv
