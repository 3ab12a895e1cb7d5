/*
 * Runs the steps that bring a job's JSON into standard form and compares the whole resulting text,
 * so member order counts as much as values. Three helpers parse a job into a document of its own,
 * call one stage (predict alone, wald followed by na_action, or the full driver) and return the
 * rewritten text, the messages and the terminate flag. Tables of cases then feed these helpers,
 * with valid jobs expected to leave no message and faulty ones expected to set terminate. As every
 * helper call builds a fresh document and error handler, no case depends on the one before it.
 */
#include "job/standardise/standardise_job.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/standardise/predict_expansion.hpp"
#include "job/standardise/wald_expansion.hpp"
#include "../job_test_support.hpp"

namespace miv {
namespace {

using job_test::DOC;
using job_test::messages;
using job_test::model_settings;
using TEXTS = std::vector<std::string>;

// What a stage leaves behind, held by value because the document and the error handler die with
// the helper that made them.
struct RESULT {
  std::string job;
  TEXTS messages;
  bool terminate = false;
};

// The stack size is checked on failing jobs too: a stage that stops on an error must still take
// its own entries off the handler's stack.
RESULT predict(const std::string& job) {
  const COMMUNICATION ct = model_settings();
  DOC d(job);
  ERROR_HANDLER eh;
  API_STANDARDISE_AND_EXPAND_PREDICT(eh, ct, d.json, d.top());
  EXPECT_EQ(eh.stack.size, 0);
  return {d.text(), messages(eh), eh.terminate};
}

// Levels move into the classify term they belong to: A:B with levels {"A":[1,2]} gives A as an
// object with values [1,2] and leaves B a plain name. A bare list of levels goes to the one
// classify term there is. For average, a lone number becomes a text value (2.5 gives ["2.5"])
// while an array keeps its numbers, and "NoValueSupplied" gives a term without values. Levels that
// are empty, or that have no classify beside them, stay where they are.
TEST(Predict, StandardForms) {
  struct CASE {
    std::string job;
    std::string expected;
  } cases[] = {
      {R"({"predict":{"classify":"A:B","levels":{"A":[1,2]},"average":{"C":[3],"D":"NoValueSupplied"},"present":"E"}})",
       R"({"predict":[{"classify":[{"term_name":"A","values":[1,2]},"B"],"average":[{"term_name":"C","values":[3]},)"
       R"({"term_name":"D"}],"present":["E"]}]})"},
      // two statements with a member between them: one array at the first's place
      {R"({"predict":{"classify":"A + B"},"x":1,"predict":{"classify":"A","levels":[1,2]}})",
       R"({"predict":[{"classify":["A","B"]},{"classify":[{"term_name":"A","values":[1,2]}]}],"x":1})"},
      {R"({"predict":[{"present":["E",2]},{"average":"C"}]})",
       R"({"predict":[{"present":["E",2]},{"average":[{"term_name":"C"}]}]})"},
      {R"({"predict":{"average":["C","D"],"ignore":"a + b","use":"a - a + b"}})",
       R"({"predict":[{"average":[{"term_name":"C"},{"term_name":"D"}],"ignore":["a","b"],"use":["b"]}]})"},
      {R"({"predict":{"average":{"C":2,"E":2.5}}})",
       R"({"predict":[{"average":[{"term_name":"C","values":["2"]},{"term_name":"E","values":["2.5"]}]}]})"},
      {R"({"predict":{"classify":"A + B","levels":{},"other":true}})",
       R"({"predict":[{"classify":["A","B"],"levels":{},"other":true}]})"},
      {R"({"predict":{"levels":{"A":1}}})", R"({"predict":[{"levels":{"A":1}}]})"},
      {R"({"x":1})", R"({"x":1})"},
  };
  // The job text is attached to both checks, since it is the only thing that tells which row of
  // the table failed.
  for (const auto& c : cases) {
    const RESULT r = predict(c.job);
    EXPECT_EQ(r.messages, TEXTS{}) << c.job;
    EXPECT_EQ(r.job, c.expected) << c.job;
  }
}

// Covers three kinds of fault: predict members that cannot be gathered into one array, values of
// the wrong type, and levels that fit no classify term. A bare list of levels is refused for "A +
// B", as it does not say which of the two terms it is for.
TEST(Predict, Errors) {
  // Shared by the rows that mix an array with another predict member; repeated members are
  // accepted only when they are single objects, and even two empty arrays are refused.
  const std::string gather =
      "expected either a single predict node containing an array of objects or one or more predict nodes each "
      "containing a single object";
  const std::string average_type =
      "expected either a factor name, an array of factor names or a dictionary, with a factor names as the keys for "
      "average";
  struct CASE {
    std::string job;
    TEXTS messages;
  } cases[] = {
      {R"({"predict":[{"classify":"A"}],"predict":{"classify":"B"}})", {gather}},
      {R"({"predict":{"classify":"A"},"predict":[{"classify":"B"}]})", {gather}},
      {R"({"predict":[],"predict":[]})", {gather}},
      {R"({"predict":{"classify":"A","classify":"B"}})", {"multiple values have been supplied for predict.classify when only one was expected"}},
      {R"({"predict":{"present":3}})", {"was expecting either a string or a vector of strings for present"}},
      {R"({"predict":{"average":["C",2]}})",
       {"expected a factor name to be supplied for elements of average, supplied value: 2"}},
      {R"({"predict":{"average":{"C":"x"}}})", {average_type}},
      {R"({"predict":{"average":true}})", {average_type}},
      {R"({"predict":{"classify":"A*B"}})",
       {"was expecting only a single term, or an interaction for the predict classify"}},
      {R"({"predict":{"classify":"A + B","levels":[1,2]}})", {"invalid type supplied for predict levels"}},
      {R"({"predict":{"classify":"A","levels":"x"}})", {"invalid type supplied for predict levels"}},
      {R"({"predict":{"classify":"A + B","levels":{"B":[1],"C":[2],"D":[3]}}})",
       {"levels were supplied for terms not in the predict classify: C, D"}},
  };
  for (const auto& c : cases) {
    const RESULT r = predict(c.job);
    EXPECT_EQ(r.messages, c.messages) << c.job;
    EXPECT_TRUE(r.terminate) << c.job;
  }
  // the levels named are used and gone; the rest stays reported
  EXPECT_EQ(predict(R"({"predict":{"classify":"A + B","levels":{"B":[1],"C":[2],"D":[3]}}})").job,
            R"({"predict":[{"classify":["A",{"term_name":"B","values":[1]}]}]})");
}

// Runs the two expansions in sequence on one document, so the options made from wald are already
// there when na_action is expanded.
RESULT wald_na(const std::string& job) {
  const COMMUNICATION ct = model_settings();
  DOC d(job);
  ERROR_HANDLER eh;
  bool found = false;
  const JPTR wald = d.json.child_named(d.top(), "wald", found);
  // A missing member is passed as a null node, which the expansion has to accept: the rows holding
  // only na_action come through here without a wald.
  API_EXPAND_WALD(eh, d.json, d.top(), found ? wald : nullptr);
  // An error in wald ends the run, so the messages and text of such a row come from the wald step
  // alone. The na_action node is looked up only now, after the first expansion has changed the
  // tree.
  if (!eh.terminate) {
    const JPTR na = d.json.child_named(d.top(), "na_action", found);
    API_EXPAND_NA_ACTION(eh, ct, d.json, d.top(), found ? na : nullptr);
  }
  EXPECT_EQ(eh.stack.size, 0);
  return {d.text(), messages(eh), eh.terminate};
}

// In these rows den_df none, numeric and algebraic give ddf -1, 1 and 2. The settings already in
// options are replaced, not merged: {"ddf":2,"fcon":true,"a":1} with none and incremental becomes
// {"a":1,"ddf":-1}, where fcon is gone and ddf is appended anew. For na_action, x is written to
// options, while including y adds the term mv to the sparse part of the model, creating that part
// if needed.
TEST(WaldAndNaAction, StandardForms) {
  struct CASE {
    std::string job;
    std::string expected;
  } cases[] = {
      {R"({"wald":{"den_df":"numeric","ss_type":"conditional"}})", R"({"options":{"ddf":1,"fcon":true}})"},
      {R"({"options":{"ddf":2,"fcon":true,"a":1},"wald":{"den_df":"none","ss_type":"incremental"}})",
       R"({"options":{"a":1,"ddf":-1}})"},
      {R"({"wald":{"den_df":"algebraic","f_test":"a|b|c"},"fown":"old"})",
       R"({"options":{"ddf":2},"fown":"!FOWN a;b;c"})"},
      {R"({"wald":{}})", R"({"options":{}})"},
      {R"({"wald":3})", R"({"options":{}})"},
      {R"({"na_action":{"x":"include","y":"fail"}})",
       R"({"options":{"missing_values":"mv_include","y_missing_values":"mv_fail"}})"},
      {R"({"na_action":{"x":"omit"}})", R"({"options":{"missing_values":"mv_remove"}})"},
      {R"({"na_action":{"y":"omit"}})", R"({})"},
      {R"({"model":{"fixed":{"terms":["mu"]}},"na_action":{"y":"include"}})",
       R"({"model":{"fixed":{"terms":["mu"]},"sparse":{"terms":["mv"]}}})"},
      {R"({"model":{"sparse":{"terms":["a"]}},"na_action":{"y":"include"}})",
       R"({"model":{"sparse":{"terms":["a","mv"]}}})"},
  };
  for (const auto& c : cases) {
    const RESULT r = wald_na(c.job);
    EXPECT_EQ(r.messages, TEXTS{}) << c.job;
    EXPECT_EQ(r.job, c.expected) << c.job;
  }
}

// The text is compared after an error as well, which pins how far a step got: a bad den_df leaves
// wald in place beside a new empty options, and a bad na_action.x likewise keeps na_action.
// Including y needs a model to put mv into, hence the missing key in the last row.
TEST(WaldAndNaAction, Errors) {
  struct CASE {
    std::string job;
    std::string expected;
    TEXTS messages;
  } cases[] = {
      {R"({"wald":{"den_df":1}})", R"({"wald":{"den_df":1},"options":{}})", {"invalid value for wald.den_df"}},
      // an invalid ss_type is reported, yet f_test is handled and wald goes
      {R"({"wald":{"ss_type":"x","f_test":"a"}})", R"({"options":{},"fown":"!FOWN a"})",
       {"invalid value for wald.ss_type"}},
      {R"({"na_action":{"x":"drop"}})", R"({"na_action":{"x":"drop"},"options":{}})",
       {"drop is an invalid value for na_action.x"}},
      {R"({"na_action":{"y":"drop"}})", R"({"na_action":{"y":"drop"}})", {"invalid value for na_action.y"}},
      {R"({"na_action":{"y":"include"}})", R"({"na_action":{"y":"include"}})", {"missing key model"}},
  };
  for (const auto& c : cases) {
    const RESULT r = wald_na(c.job);
    EXPECT_EQ(r.messages, c.messages) << c.job;
    EXPECT_EQ(r.job, c.expected) << c.job;
    EXPECT_TRUE(r.terminate) << c.job;
  }
}

// With full false the family stays text and wald, na_action and predict are left as given; the
// default runs everything.
RESULT standardise(const std::string& job, bool full = true) {
  COMMUNICATION ct = model_settings();
  DOC d(job);
  ERROR_HANDLER eh;
  API_STANDARDISE_AND_EXPAND_JSON(eh, ct, d.json, d.top(), full);
  EXPECT_EQ(eh.stack.size, 0);
  return {d.text(), messages(eh), eh.terminate};
}

// Follows the driver across the parts of a job. A model without a fixed part gets one holding mu,
// and mu is put in front of the terms given. In the last row wald and na_action disappear, predict
// becomes an array in its old place, and options comes at the end because it is appended.
TEST(StandardiseJob, Driver) {
  struct CASE {
    std::string job;
    bool full;
    std::string expected;
  } cases[] = {
      {R"({"model":{"random":"a"}})", true, R"({"model":{"random":{"terms":["a"]},"fixed":{"terms":["mu"]}}})"},
      {R"({"model":{"response":["y1","y2 + y3"]}})", true,
       R"({"model":{"response":["y1",{"terms":["y2","y3"]}],"fixed":{"terms":["mu"]}}})"},
      {R"J({"model":{"fixed":"x","family":"binomial(link = logit)"}})J", false,
       R"J({"model":{"fixed":{"terms":["mu","x"]},"family":"binomial(link = logit)"}})J"},
      {R"J({"model":{"fixed":"x","family":"binomial(link = logit)"}})J", true,
       R"J({"model":{"fixed":{"terms":["mu","x"]},"family":{"name":"binomial","link":"logit"}}})J"},
      {R"J({"model":{"fixed":"x","family":["gaussian()","poisson(link = log)"]}})J", true,
       R"J({"model":{"fixed":{"terms":["mu","x"]},"family":[{"name":"gaussian"},{"name":"poisson","link":"log"}]}})J"},
      // an emptied options object goes; one filled by offset is appended
      {R"({"model":{"options":{},"fixed":"x"}})", true, R"({"model":{"fixed":{"terms":["mu","x"]}}})"},
      {R"({"model":{"fixed":"offset(z) + x"}})", true,
       R"({"model":{"fixed":{"terms":["mu","x"]},"options":{"offset":"z"}}})"},
      {R"({"model":{"options":{"a":1},"fixed":"x"}})", false, R"({"model":{"options":{"a":1},"fixed":{"terms":["mu","x"]}}})"},
      // with full false wald, na_action and predict stay
      {R"({"model":{"fixed":"x"},"wald":{"den_df":"none"},"predict":{"classify":"x"}})", false,
       R"({"model":{"fixed":{"terms":["mu","x"]}},"wald":{"den_df":"none"},"predict":{"classify":"x"}})"},
      {R"({"model":{"fixed":"x"},"wald":{"den_df":"none"},"na_action":{"y":"include"},"predict":{"classify":"x"}})",
       true,
       R"({"model":{"fixed":{"terms":["mu","x"]},"sparse":{"terms":["mv"]}},"predict":[{"classify":["x"]}],)"
       R"("options":{"ddf":-1}})"},
  };
  for (const auto& c : cases) {
    const RESULT r = standardise(c.job, c.full);
    EXPECT_EQ(r.messages, TEXTS{}) << c.job;
    EXPECT_EQ(r.job, c.expected) << c.job;
  }
}

TEST(StandardiseJob, ArgumentsGivenAsObjects) {
  // The variable a call wraps, given as the named argument variable_name,
  // stands as when it is given first: the same standard form (and so the
  // same term names), with or without an initial value.
  const std::pair<std::string, std::string> same[] = {
      {R"J({"model":{"random":{"terms":[{"name":"idv","arguments":[{"name":"variable_name","value":"plate"}]}]}}})J",
       R"J({"model":{"random":"idv(plate)"}})J"},
      {R"J({"model":{"random":"idv(variable_name = plate):ar1(sample)"}})J",
       R"J({"model":{"random":"idv(plate):ar1(sample)"}})J"},
      {R"J({"model":{"random":{"terms":[{"name":"ar1","arguments":[{"name":"variable_name","value":"Row"},)J"
       R"J({"name":"init","value":0.3}]}]}}})J",
       R"J({"model":{"random":"ar1(Row, init = 0.3)"}})J"},
  };
  for (const auto& [named, positional] : same) {
    const RESULT a = standardise(named), b = standardise(positional);
    EXPECT_EQ(a.messages, TEXTS{}) << named;
    EXPECT_EQ(a.job, b.job) << named;
    // Equal texts alone would also pass if both forms kept the argument name, so its absence is
    // checked separately.
    EXPECT_EQ(a.job.find("variable_name"), std::string::npos) << a.job;
  }
  // An argument object that is neither a term nor a named argument is
  // refused in the user's terms.
  const RESULT r = standardise(R"J({"model":{"random":{"terms":[{"name":"idv","arguments":[{"value":"plate"}]}]}}})J");
  EXPECT_EQ(r.messages, TEXTS{"in the function call idv, argument 1 is an object that is not a model term; a named "
                              "argument needs both \"name\" and \"value\""});
  EXPECT_TRUE(r.terminate);
}

// Repeated members are refused before anything is rewritten: the first row carries a dataset group
// that must still be there untouched. Member names are case-sensitive, so "Model" counts as no
// model.
TEST(StandardiseJob, DriverErrors) {
  struct CASE {
    std::string job;
    TEXTS messages;
    // True where the job must come out as it went in; where false, the text is not checked, as the
    // fault shows up only once the model is being worked on.
    bool unchanged;
  } cases[] = {
      {R"({"dataset":{"variables":[{"name":"a"}],"group":{"g":[1]}},"model":{"fixed":"x"},"model":{"fixed":"y"}})",
       {"multiple values have been supplied for model when only one was expected"}, true},
      {R"({"model":{"fixed":"x"},"wald":{},"wald":{}})",
       {"multiple values have been supplied for wald when only one was expected"}, true},
      {R"({"na_action":{},"na_action":{},"model":{"fixed":"x"}})",
       {"multiple values have been supplied for na_action when only one was expected"}, true},
      {R"({"Model":{"fixed":"x"}})", {"missing key model"}, true},
      {R"({"model":{"fixed":""}})", {"the fixed part of the model holds no term"}, false},
  };
  for (const auto& c : cases) {
    const RESULT r = standardise(c.job);
    EXPECT_EQ(r.messages, c.messages) << c.job;
    EXPECT_TRUE(r.terminate) << c.job;
    if (c.unchanged) {
      // The expected text is the input parsed and written out again, so that a difference in
      // layout between the literal and the writer cannot fail the check.
      DOC d(c.job);
      EXPECT_EQ(r.job, d.text()) << c.job;
    }
  }
  // A null top node must end in a message instead of being followed; the helper cannot reach this
  // case because it always passes the top of a parsed document.
  ERROR_HANDLER eh;
  COMMUNICATION ct = model_settings();
  JSON_CORE json;
  API_STANDARDISE_AND_EXPAND_JSON(eh, ct, json, nullptr, true);
  EXPECT_EQ(messages(eh), TEXTS{"JPTR is not associated"});
}

}  // namespace
}  // namespace miv
