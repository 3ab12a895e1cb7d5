/*
 * Checks the helpers that take transformation strings apart and read their arguments.
 * SPLIT_TRANS_STRING cuts a compact string such as V1<=5 into name, operator and value.
 * L_GET_TRANS_VALUE reads the one argument of a function form, and L_GET_TRANS_ARRAY appends a
 * whole list of arguments to a shared constants array. The last two take the words already split,
 * with the function name first, and report failures through an ERROR_HANDLER that is then marked
 * to terminate.
 */
#include "data/transformations/transformation_arguments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace miv {
namespace {

// Sizes the array to zero before adding, so the words occupy it from its start in the order given.
// Its own handler is dropped, so a failure in here would not show in the messages a test counts.
STRING_ARRAY words_of(const std::vector<std::string>& w) {
  ERROR_HANDLER eh;
  STRING_ARRAY a;
  a.SAT_RESIZE(eh, 0);
  for (const auto& s : w) a.SAT_ADD_STRING(eh, s);
  return a;
}

TEST(SplitTransString, NameOperatorAndValue) {
  struct CASE {
    const char* text;
    // When set, a trailing number, with its minus sign, or a star goes to the value: D-5 gives D
    // and -5, and A3.5 gives A and 3.5. When not set, digits stay in the name and the minus and
    // star are operators, so D-5 gives D, - and 5.
    bool sign;
    const char* name;
    const char* op;
    const char* value;
  };
  const CASE cases[] = {
      {"DV", true, "DV", "", ""},
      {"DV12", true, "DV", "", "12"},
      {"DVX", true, "DVX", "", ""},
      {"A3.5", true, "A", "", "3.5"},
      {"A3.5", false, "A3.5", "", ""},
      {"V2<", false, "V2", "<", ""},
      {"D*", true, "D", "", "*"},
      {"D*", false, "D", "*", ""},
      {"D *", true, "D", "", "*"},
      {"d  *", true, "d", "", "*"},
      {"D *", false, "D", " *", ""},
      {"V1 + 3", false, "V1", " ", "+ 3"},  // the blank is an operator character
      {"V1+-3", false, "V1", "+", "-3"},    // an operator never runs on into a sign
      {"V1<=5", false, "V1", "<=", "5"},
      {"V3+ 2", false, "V3", "+ ", "2"},
      {"D-5", true, "D", "", "-5"},
      {"D-5", false, "D", "-", "5"},
      {"D<-5", true, "D", "<", "-5"},
      {"*2.5", false, "", "*", "2.5"},
      {"yield", true, "yield", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.sign ? " with" : " without") + " the sign rule");
    // Filled beforehand so that a part expected to be empty must really be cleared by the call.
    std::string name = "x", op = "x", value = "x";
    SPLIT_TRANS_STRING(c.text, name, op, value, c.sign);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(op, c.op);
    EXPECT_EQ(value, c.value);
  }
}

TEST(GetTransValue, ArgumentDefaultNamesAndErrors) {
  const std::vector<std::string> names = {"y", "x", "yield"};
  struct CASE {
    std::vector<std::string> words;
    // With no default the argument is required, so MOD alone is an error while SIN alone takes 1.
    std::optional<wp> def;
    // Lets a variable name stand for its position: yield is third in the names, so NA yield gives
    // 3.
    bool with_names;
    wp value;
    bool used_default;
    const char* message;  // "" when none
  };
  const CASE cases[] = {
      {{"SIN", "12"}, 1.0, false, 12.0, false, ""},
      {{"SIN"}, 1.0, false, 1.0, true, ""},
      {{"MOD"}, std::nullopt, false, 0.0, false, "no argument supplied for the transformation MOD for variable y"},
      {{"SIN", "1", "2"}, 1.0, false, 0.0, false,
       "was expecting at most one argument for the transformation SIN for variable y"},
      {{"MOD", "1", "2"}, std::nullopt, false, 0.0, false,
       "was expecting one argument for the transformation MOD for variable y"},
      {{"NA", "yield"}, 0.0, true, 3.0, false, ""},
      {{"NA", "-2.5"}, 0.0, true, -2.5, false, ""},
      {{"NA", "z"}, 0.0, true, 0.0, false,
       "unknown string (z) supplied as an argument for the transformation NA for variable y"},
      {{"MAX", "z"}, std::nullopt, false, 0.0, false,
       "invalid value (z) supplied as an argument for the transformation MAX for variable y, was expecting a "
       "numeric value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0] + " with " + std::to_string(c.words.size() - 1) + " arguments");
    ERROR_HANDLER eh;
    // The error rows expect 0, so the call must overwrite this value even when it fails.
    wp value = -7.0;
    // Starts as the opposite of what is expected, so the flag has to be written in both cases.
    bool used = !c.used_default;
    L_GET_TRANS_VALUE(eh, "y", value, words_of(c.words),
                      {.default_value = c.def,
                       .used_default = &used,
                       .count = c.with_names ? std::optional<i8>(3) : std::nullopt,
                       .names = c.with_names ? std::optional<std::span<const std::string>>(names) : std::nullopt});
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(used, c.used_default);
    if (*c.message == '\0') {
      EXPECT_EQ(eh.n_messages, 0);
    } else {
      ASSERT_EQ(eh.n_messages, 1);
      EXPECT_EQ(eh.message(1).message, c.message);
      EXPECT_EQ(eh.message(1).ecode, ehc_invalid_syntax);
      EXPECT_TRUE(eh.terminate);
    }
  }
}

TEST(GetTransValue, NamesBeyondTheCountAreNotSearched) {
  const std::vector<std::string> names = {"y", "x", "yield"};
  ERROR_HANDLER eh;
  wp value = 0.0;
  // The count of 2 ends the search before yield, the third name, so the word is refused as
  // unknown.
  L_GET_TRANS_VALUE(eh, "y", value, words_of({"NA", "yield"}), {.default_value = 0.0, .count = 2, .names = names});
  EXPECT_EQ(value, 0.0);
  EXPECT_TRUE(eh.terminate);
}

TEST(GetTransArray, AppendsGroupsCountFirst) {
  ERROR_HANDLER eh;
  fvector<wp> list;
  // Number of slots of the list in use. The call appends behind it and moves it on: SET takes 1 +
  // 3 slots and REPLACE 1 + 2, which makes 7.
  i8 p = 0;
  L_GET_TRANS_ARRAY(eh, "y", p, list, words_of({"SET", "10", "20", "30"}));
  L_GET_TRANS_ARRAY(eh, "y", p, list, words_of({"REPLACE", "1", "-2.5"}), 2);
  ASSERT_EQ(eh.n_messages, 0);
  ASSERT_EQ(p, 7);
  const std::vector<wp> want = {3, 10, 20, 30, 2, 1, -2.5};
  for (i8 i = 1; i <= p; ++i) EXPECT_EQ(list(i), want[static_cast<std::size_t>(i - 1)]) << i;
}

TEST(GetTransArray, Errors) {
  struct CASE {
    std::vector<std::string> words;
    // The exact number of arguments wanted; without it one or more will do.
    std::optional<i8> expected;
    // A wrong number of arguments is found before anything is written, so p stays 0. In the SUB
    // row the count and the 1 are already stored when b fails, which leaves p at 2.
    i8 p_after;  // from p = 0
    const char* message;
  };
  const CASE cases[] = {
      {{"SET"}, std::nullopt, 0, "no arguments supplied for the transformation SET for variable y"},
      {{"REPLACE", "1"}, 2, 0, "1 arguments supplied for the transformation REPLACE for variable y, was expecting 2"},
      {{"REPLACE", "1", "2", "3"}, 2, 0,
       "3 arguments supplied for the transformation REPLACE for variable y, was expecting 2"},
      // The count is written and the good values before the bad one stay.
      {{"SUB", "1", "b", "3"}, std::nullopt, 2,
       "invalid value (b) supplied as argument 2 for the transformation SUB for variable y, was expecting a "
       "numeric value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ERROR_HANDLER eh;
    fvector<wp> list;
    i8 p = 0;
    L_GET_TRANS_ARRAY(eh, "y", p, list, words_of(c.words), c.expected);
    EXPECT_EQ(p, c.p_after);
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).message, c.message);
    EXPECT_EQ(eh.message(1).ecode, ehc_invalid_syntax);
    EXPECT_TRUE(eh.terminate);
  }
}

}  // namespace
}  // namespace miv
