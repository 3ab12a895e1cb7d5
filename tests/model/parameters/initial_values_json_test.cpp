/*
 * Checks how a list of initial values given as JSON is applied to the parameters of a model. run()
 * wraps a list in a job document, sets up three named parameters, calls
 * GET_INITIAL_VALUES_FROM_JSON and returns copies of the values, codes and messages. A table of
 * lists covers normal input, duplicates and errors. A missing term and a job without the list are
 * tested separately at the end.
 */
#include "model/parameters/initial_values_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../term_fixture.hpp"

namespace miv {
namespace {

using testterm::Msg;

struct Outcome {
  std::vector<wp> gammas;
  std::vector<i8> codes;
  std::vector<Msg> msgs;
  bool terminated = false;
};

// Parameters a!IDV_V = 0.1 (P), b!IDV_V = 0.2 (P), Residual!SCA_V = 1.0 (P).
Outcome run(const std::string& list) {
  JSON_CORE json;
  JSON_OWNED root = json.parse("{\"initial_values\": " + list + "}");
  // The list is pasted in as raw text, so this tells a typing mistake in a case from a failure of
  // the routine.
  EXPECT_FALSE(json.failed()) << list;
  ERROR_HANDLER eh;
  STRING_ARRAY names;
  // The position of a name is the index of its value and code: "b!IDV_V" is number 2 and so owns
  // g(2) and c(2).
  for (const char* n : {"a!IDV_V", "b!IDV_V", "Residual!SCA_V"}) names.SAT_ADD_STRING(eh, n);
  fvector<wp> g(std::vector<wp>{0.1, 0.2, 1.0});
  fvector<i8> c(std::vector<i8>{1, 1, 1});
  GET_INITIAL_VALUES_FROM_JSON(eh, json, root.get(), g, c, names);
  return {g.vec(), c.vec(), testterm::messages(eh), eh.terminate};
}

TEST(GetInitialValuesFromJson, ValuesCodesAndErrors) {
  struct Case {
    std::string list;
    std::vector<wp> gammas;
    std::vector<i8> codes;
    std::string error;  // "" none
  };
  // An entry with neither value nor constraint is ignored even if its term is unknown. Constraints
  // may be a letter or a full word, but the case matters: "Positive" is accepted and "positive" is
  // not. Repeating the same value or constraint is allowed, while a different one is an error.
  // Values in messages have a mantissa below 1, so 2 is shown as 0.2000E+01.
  const std::vector<Case> cases = {
      {R"([{"term": "b!IDV_V", "value": 0.5, "constraint": "F"}])", {0.1, 0.5, 1.0}, {1, 4, 1}, ""},
      {R"([{"term": "nothing"}, {"term": "a!IDV_V", "value": 3}])", {3.0, 0.2, 1.0}, {1, 1, 1}, ""},
      {R"([{"term": "x", "constraint": "F"}])", {0.1, 0.2, 1.0}, {1, 1, 1},
       "an initial value was supplied for the term x, but it is not in the model"},
      {R"([{"term": "a!IDV_V", "constraint": "Positive"}])", {0.1, 0.2, 1.0}, {1, 1, 1}, ""},
      {R"([{"term": "a!IDV_V", "constraint": "positive"}])", {0.1, 0.2, 1.0}, {1, 1, 1},
       "unexpected constraint code (positive) supplied for term a!IDV_V"},
      {R"([{"term": "a!IDV_V", "value": 2, "constraint": "U"}, {"term": "a!IDV_V", "value": 2, "constraint": "U"}])",
       {2.0, 0.2, 1.0}, {3, 1, 1}, ""},
      {R"([{"term": "a!IDV_V", "value": 2}, {"term": "a!IDV_V", "value": 3}])", {2.0, 0.2, 1.0}, {1, 1, 1},
       "at least two initial values have been supplied for a!IDV_V,   0.2000E+01 and   0.3000E+01"},
      {R"([{"term": "a!IDV_V", "value": -2.5e-7}, {"term": "a!IDV_V", "value": 0.5}])", {-2.5e-7, 0.2, 1.0}, {1, 1, 1},
       "at least two initial values have been supplied for a!IDV_V,  -0.2500E-06 and   0.5000E+00"},
      {R"([{"term": "a!IDV_V", "constraint": "Z"}, {"term": "a!IDV_V", "constraint": "Fixed"}])",
       {0.1, 0.2, 1.0}, {2, 1, 1}, "at least two constraints have been supplied for a!IDV_V, Z and Fixed"},
      {"[]", {0.1, 0.2, 1.0}, {1, 1, 1}, ""},
  };
  for (const Case& c : cases) {
    Outcome r = run(c.list);
    // Values and codes are compared for the failing cases too. What was stored before the error
    // stays: with 2 and then 3 for one term, the gamma remains 2.
    EXPECT_EQ(r.gammas, c.gammas) << c.list;
    EXPECT_EQ(r.codes, c.codes) << c.list;
    if (c.error.empty()) {
      EXPECT_TRUE(r.msgs.empty()) << c.list;
    } else {
      // Exactly one message is expected, so a failing list must not raise further errors after the
      // first.
      EXPECT_EQ(r.msgs, (std::vector<Msg>{{4, c.error}})) << c.list;
      EXPECT_TRUE(r.terminated);
    }
  }
  // A missing term is reported through the JSON error report and ends the run.
  Outcome r = run(R"([{"value": 1}])");
  // Must be an ASSERT, because the next line reads msgs[0]. Only the word "term" is looked for
  // there, which leaves the rest of the JSON report free to change.
  ASSERT_EQ(r.msgs.size(), 1U);
  EXPECT_NE(r.msgs[0].text.find("term"), std::string::npos);
  EXPECT_TRUE(r.terminated);
  // No initial_values at all: nothing.
  JSON_CORE json;
  JSON_OWNED root = json.parse("{}");
  ERROR_HANDLER eh;
  STRING_ARRAY names;
  fvector<wp> g(std::vector<wp>{1.0});
  fvector<i8> codes(std::vector<i8>{1});
  // The names array is empty here, which does no harm because there is no list to look up.
  GET_INITIAL_VALUES_FROM_JSON(eh, json, root.get(), g, codes, names);
  EXPECT_EQ(eh.n_messages, 0);
}

}  // namespace
}  // namespace miv
