/*
 * Checks the rules for variable names and the helpers that move values and level counts between
 * text and JSON. The name rules are tested through one checker that can report into an error
 * handler or stay silent, and through shorter predicates that must agree with it. The later tests
 * parse small documents with DOC, call one helper on a node and compare either the document's text
 * or the returned number. Messages and the terminate flag separate a missing item that is an
 * answer from one that is an error.
 */
#include "job/vocabulary/variable_names.hpp"

#include <gtest/gtest.h>

#include <string>

#include "../job_test_support.hpp"
#include "json/json_errors.hpp"

namespace miv {
namespace {

using job_test::DOC;
using job_test::messages;
using job_test::model_settings;

// The order of the rules matters where a name breaks two of them: "1" followed by 31 letters is 32
// long and starts with a digit, yet just the length is reported. The limit itself, 31, is
// accepted. Reserved words are compared with case, so "MU" passes where "mu" fails, and "mu"
// passes too once check_reserved is off.
TEST(VariableNames, Rules) {
  const COMMUNICATION ct = model_settings();
  struct CASE {
    std::string name;
    bool check_reserved;
    const char* message;  // nullptr: valid
  } cases[] = {
      {"a_b", true, nullptr},
      {"a1", true, nullptr},
      {"a b", true, nullptr},
      {"MU", true, nullptr},
      {"mu", false, nullptr},
      {std::string(31, 'x'), true, nullptr},
      {"1x", true, "1x is invalid, variable names must begin with a character"},
      {"_a", true, "_a is invalid, variable names must begin with a character"},
      {"mu", true, "mu is invalid, variable names may not be one of the following reserved words: trait, mu, mv or units"},
      {"units", true,
       "units is invalid, variable names may not be one of the following reserved words: trait, mu, mv or units"},
      {std::string(32, 'x'), true, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx is invalid, variable names must be <= 31 characters long"},
      {"1" + std::string(31, 'x'), true,
       "1xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx is invalid, variable names must be <= 31 characters long"},
      {"a.b", true, "a.b is invalid, variable names must not contain any of the following symbols: .*:/!#$|()"},
      {"", true, " is invalid, variable names null string is not a valid name"},
  };
  for (const auto& c : cases) {
    ERROR_HANDLER eh;
    const bool valid = CHECK_VARIABLE_NAME_VALIDITY(ct, c.name, &eh, c.check_reserved);
    EXPECT_EQ(valid, c.message == nullptr) << c.name;
    if (c.message == nullptr) {
      EXPECT_EQ(eh.n_messages, 0) << c.name;
      continue;
    }
    ASSERT_EQ(eh.n_messages, 1) << c.name;
    EXPECT_EQ(eh.message(1).message, c.message);
    EXPECT_EQ(eh.message(1).ecode, ehc_invalid_syntax);
    EXPECT_EQ(eh.message(1).routine, "CHECK_VARIABLE_NAME_VALIDITY");
    EXPECT_TRUE(eh.terminate);
    // the silent forms agree and record nothing
    EXPECT_FALSE(CHECK_VARIABLE_NAME_VALIDITY(ct, c.name, nullptr, c.check_reserved));
  }
  // The short form takes no flag and applies the reserved words.
  EXPECT_FALSE(IS_VALID_VARIABLE_NAME(ct, "mu"));
  EXPECT_TRUE(IS_VALID_VARIABLE_NAME(ct, "Mu"));
  // Trailing blanks are ignored in this comparison although case is not.
  EXPECT_TRUE(IS_RESERVED_VARIABLE_NAME(ct, "trait  "));
  EXPECT_FALSE(IS_RESERVED_VARIABLE_NAME(ct, "Trait"));
}

TEST(VariableNames, VectorTextsAndNamedValues) {
  const COMMUNICATION ct = model_settings();
  EXPECT_TRUE(IS_VECTOR_TEXT(ct, "[1,2]"));
  EXPECT_TRUE(IS_VECTOR_TEXT(ct, "[]"));
  // A single bracket cannot serve as both the opening and the closing one. The closing bracket
  // must also be the very last character, so a trailing blank is enough to fail.
  EXPECT_FALSE(IS_VECTOR_TEXT(ct, "["));
  EXPECT_FALSE(IS_VECTOR_TEXT(ct, "[1,2] "));
  DOC d(R"({"a":{"name":"k","value":3},"b":{"name":"k"},"c":{"value":3}})");
  EXPECT_TRUE(JPTR_IS_NAMED_VALUE(d.json, d.at("a")));
  EXPECT_FALSE(JPTR_IS_NAMED_VALUE(d.json, d.at("b")));
  EXPECT_FALSE(JPTR_IS_NAMED_VALUE(d.json, d.at("c")));
  // Asking about the absent members of b and c must not leave an error pending in the JSON core,
  // or later reads would fail because of it.
  EXPECT_FALSE(d.json.failed());
}

TEST(VariableNames, ValueTextsToJson) {
  const COMMUNICATION ct = model_settings();
  // The text decides the JSON type: numbers become numbers, nan in either spelling shown becomes
  // "NoValueSupplied", and NA stays an ordinary string. Unquoting comes before the nan test, so
  // "'NaN'" turns into "NoValueSupplied" when unquote is set. A quoted vector, however, stays a
  // string and is not split. A comma inside double quotes does not separate elements.
  struct CASE {
    const char* text;
    bool unquote;
    const char* json;
  } cases[] = {
      {"3", false, R"({"v":3})"},
      {"3.5", false, R"({"v":3.5})"},
      {"abc", false, R"({"v":"abc"})"},
      {"nan", false, R"({"v":"NoValueSupplied"})"},
      {"NaN", false, R"({"v":"NoValueSupplied"})"},
      {"novaluesupplied", false, R"({"v":"NoValueSupplied"})"},
      {"NA", false, R"({"v":"NA"})"},
      {"'NaN'", true, R"({"v":"NoValueSupplied"})"},
      {"'NaN'", false, R"({"v":"'NaN'"})"},
      {"[1,2.5,x]", false, R"({"v":[1,2.5,"x"]})"},
      {"[[1,2],[3]]", false, R"({"v":[[1,2],[3]]})"},
      {R"(["a,b",c])", false, R"({"v":["\"a,b\"","c"]})"},
      {R"(["a,b",c])", true, R"({"v":["a,b","c"]})"},
      {"'[1,2]'", true, R"({"v":"[1,2]"})"},
  };
  for (const auto& c : cases) {
    DOC d;
    VALUE_STRING_TO_JPTR(ct, d.json, d.top(), c.text, "v", c.unquote);
    EXPECT_EQ(d.text(), c.json) << c.text;
  }
  // With the last argument true, values gather in one array under the name, giving ["x",2].
  // Without a name the member is called TEMP_NAME, and a second call adds another member of that
  // name instead of replacing the first.
  DOC d;
  VALUE_STRING_TO_JPTR(ct, d.json, d.top(), "x", "terms", false, true);
  VALUE_STRING_TO_JPTR(ct, d.json, d.top(), "2", "terms", false, true);
  VALUE_STRING_TO_JPTR(ct, d.json, d.top(), "y");
  VALUE_STRING_TO_JPTR(ct, d.json, d.top(), "z");
  EXPECT_EQ(d.text(), R"({"terms":["x",2],"TEMP_NAME":"y","TEMP_NAME":"z"})");
}

TEST(VariableNames, PrimaryDatasetAndLevels) {
  // When the key occurs twice, the first dataset is the primary one, and the repetition is not
  // reported here.
  DOC d(R"({"dataset":{"name":"first"},"x":1,"dataset":{"name":"second"}})");
  ERROR_HANDLER eh;
  JPTR ds = nullptr;
  GET_PRIMARY_DATA_DESCRIPTION(eh, d.json, d.top(), ds);
  EXPECT_EQ(d.text(ds), R"({"name":"first"})");
  EXPECT_EQ(eh.n_messages, 0);

  DOC none(R"({"model":{}})");
  // Starting from true proves that the call writes the flag. With the flag passed, a missing
  // dataset is an answer and records nothing; without it the same document gives an error. ds
  // still points into the first document, so its reset to null is checked as well.
  bool found = true;
  GET_PRIMARY_DATA_DESCRIPTION(eh, none.json, none.top(), ds, &found);
  EXPECT_FALSE(found);
  EXPECT_EQ(ds, nullptr);
  EXPECT_EQ(eh.n_messages, 0);
  GET_PRIMARY_DATA_DESCRIPTION(eh, none.json, none.top(), ds);
  EXPECT_EQ(messages(eh), (std::vector<std::string>{"missing key dataset"}));
  EXPECT_TRUE(eh.terminate);

  const std::string five = R"("factor_labels":["a","b","c","d","e"])";
  // A usable number_of_levels wins over the labels: 3 beats five labels. Otherwise the number of
  // labels replaces the preset, whether that raises it (2 to 5) or lowers it (9 to 5), and an
  // empty list alone gives 0. With number_of_levels 1 the empty list does not count and the preset
  // 2 stays.
  struct CASE {
    std::string variable;
    i8 preset;
    i8 want;
  } cases[] = {
      {"{\"number_of_levels\":3," + five + "}", 2, 3},
      {"{" + five + "}", 2, 5},
      {"{" + five + "}", 9, 5},
      {R"({"number_of_levels":1,"factor_labels":[]})", 2, 2},
      {R"({"factor_labels":[]})", 2, 0},
      // One label leaves the preset, as "number_of_levels" 1 does: a factor
      // with one label is not a variate.
      {R"({"factor_labels":["a"]})", 2, 2},
      {R"({"factor_labels":["a"]})", 1, 1},
      {R"({"name":"x"})", 2, 2},
  };
  for (const auto& c : cases) {
    DOC v(c.variable);
    ERROR_HANDLER e2;
    i8 count = c.preset;
    UPDATE_NUMBER_OF_LEVELS(e2, v.json, v.top(), count);
    EXPECT_EQ(count, c.want) << c.variable;
    EXPECT_EQ(e2.n_messages, 0) << c.variable;
  }
  // Text where a number is expected is an error that leaves the count as it was. The empty stack
  // shows that the routine also takes its name off again on this path.
  DOC bad(R"({"number_of_levels":"many"})");
  ERROR_HANDLER e3;
  i8 count = 2;
  UPDATE_NUMBER_OF_LEVELS(e3, bad.json, bad.top(), count);
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(e3.terminate);
  EXPECT_EQ(e3.stack.size, 0);
}

}  // namespace
}  // namespace miv
