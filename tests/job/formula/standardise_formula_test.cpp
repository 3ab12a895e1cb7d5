/*
 * Checks the rewriting of a typed formula into one canonical text in which "+" separates the
 * terms, along with two helpers: the reporter of formula errors and the builder of factor
 * combinations. STANDARDISE_FORMULA_STRING is run on whole formulas, and expand_formula is called
 * once on its own to show where the two differ. Failures are judged by the result text together
 * with the handler's messages.
 */
#include "job/formula/standardise_formula.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fileio/text_buffer.hpp"
#include "job/formula/formula_expansion.hpp"
#include "../job_test_support.hpp"

namespace miv {
namespace {

using job_test::messages;
using job_test::model_settings;
using TEXTS = std::vector<std::string>;

// A minus between terms becomes "+-" and is carried into brackets, so "a-(b+c)" gives "a+-b+-c".
// Repeated terms are not merged: "(a+b)*c" is a*c followed by b*c, hence c appears twice.
TEST(StandardiseFormula, CanonicalTexts) {
  const COMMUNICATION ct = model_settings();
  struct CASE {
    const char* formula;
    const char* want;
  } cases[] = {
      {"a + b", "a+b"},
      {"a - b", "a+-b"},
      {"a - 1", "a+-1"},
      {"-1 + a", "-1+a"},
      {"a*b", "a+b+a:b"},
      {"a*b*c", "a+b+c+a:b+a:c+b:c+a:b:c"},
      {"a/b", "a+a:b"},
      {"a : b", "a:b"},
      {"(a+b):c", "a:c+b:c"},
      {"(a+b)*c", "a+c+a:c+b+c+b:c"},
      {"a-(b+c)", "a+-b+-c"},
      {"at(Site):Variety", "at(Site):Variety"},
      {"a*(b+c)", "a+b+a:b+a+c+a:c"},
      {"a*b/c", "a+b/c+a:b/c"},
      {"a:b:(c+d)", "a:b:c+a:b:d"},
      {"f(x,-1)", "f(x,-1)"},
      {"(-a)", "-a"},
      {"a+b)", "a+b)"},
      {"f(x*2) + g(y/2)", "f(x*2)+g(y/2)"},
      {"   ", ""},
      // a number standing as a term of its own after a call or a bracket
      {"x + at(s) - 1", "x+at(s)+-1"},
      {"(a+b) - 1", "a+b+-1"},
      // operators inside a call belong to the call
      {"str(a+b*c,us(2))", "str(a+b*c,us(2))"},
      {"dsum(x/z+y|site)", "dsum(x/z+y|site)"},
  };
  for (const auto& c : cases) {
    ERROR_HANDLER eh;
    // A blank formula must overwrite this with an empty text.
    std::string result = "stale";
    STANDARDISE_FORMULA_STRING(eh, ct, c.formula, result);
    EXPECT_EQ(result, c.want) << c.formula;
    EXPECT_EQ(eh.n_messages, 0) << c.formula << ": " << (eh.n_messages ? eh.message(1).message : "");
    EXPECT_EQ(eh.stack.size, 0);
  }
  // the expansion alone still folds the number into its sign
  ERROR_HANDLER eh;
  EXPECT_EQ(expand_formula(eh, ct, "a+b+-1"), "a+b-1");
}

// What the result holds after a failure depends on the kind: empty for an incomplete term, the
// formula itself for bad nesting, and a marker text for a bracket that can not be expanded.
TEST(StandardiseFormula, Errors) {
  const COMMUNICATION ct = model_settings();
  struct CASE {
    const char* formula;
    const char* result;
    TEXTS messages;
  } cases[] = {
      {"a+", "", {"incomplete term in the model statement", "issue occurred trying to process +", "a+"}},
      {"a + b :", "", {"incomplete term in the model statement", "issue occurred trying to process :", "a + b :"}},
      {"x+a/b/c", "x+a/b/c", {"invalid nested term in the model", "issue occurred trying to process a/b/c"}},
      {"x:(a*b)", "*** Error in formula ***",
       {"Invalid formula term: x:(a*b).", "Error: this bracketed term can not be expanded."}},
  };
  for (const auto& c : cases) {
    ERROR_HANDLER eh;
    std::string result = "stale";
    STANDARDISE_FORMULA_STRING(eh, ct, c.formula, result);
    EXPECT_EQ(result, c.result) << c.formula;
    EXPECT_EQ(messages(eh), c.messages) << c.formula;
    EXPECT_TRUE(eh.terminate);
    // Only the marker text starts with "*", so its first character selects the expected code. For
    // an empty result, index 0 is the terminating null, which selects the syntax code.
    EXPECT_EQ(eh.message(1).ecode, c.result[0] == '*' ? ehc_not_defined : ehc_invalid_syntax);
  }
}

// Messages come out in a fixed order: the message, the second one, what was being processed, then
// the line's text. Trailing blanks of the subject are cut, so "+  " is reported as "+".
TEST(StandardiseFormula, ReportFormulaErrorWithALine) {
  TEXT_LINE line;
  line.TL_SET("y ~ a+", "job.as:12");
  ERROR_HANDLER eh;
  REPORT_FORMULA_ERROR(eh, {.message = "m", .second_message = "m2", .line = &line, .subject = "+  "});
  EXPECT_EQ(messages(eh), (TEXTS{"m", "m2", "issue occurred trying to process + on line job.as:12", "y ~ a+"}));
  EXPECT_EQ(eh.message(1).ecode, ehc_invalid_syntax);
  EXPECT_EQ(eh.message(4).etype, ETYPE_CONTINUATION);

  ERROR_HANDLER e2;
  REPORT_FORMULA_ERROR(e2, {.message = "w", .line = &line, .code = 1003, .etype = ETYPE_WARNING});
  EXPECT_EQ(messages(e2), (TEXTS{"w", "issue occurred trying to process line job.as:12", "y ~ a+"}));
  EXPECT_FALSE(e2.terminate);

  // With neither line nor subject, the "issue occurred" message is left out.
  ERROR_HANDLER e3;
  REPORT_FORMULA_ERROR(e3, {.message = "m", .extra = "the formula"});
  EXPECT_EQ(messages(e3), (TEXTS{"m", "the formula"}));
}

TEST(StandardiseFormula, FactorCombinations) {
  const COMMUNICATION ct = model_settings();
  const std::vector<std::string> f{"a", "b", "c", "d"};
  // The first number is the size of each combination and the last the factor to start from,
  // counted from 1. Size 3 from factor 1 gives the four triples in list order; size 1 from factor
  // 3 gives c and d, joined to the existing x by "+".
  std::string text;
  ADD_FACTOR_COMBINATIONS(ct, f, text, 3, 1, 1, "");
  EXPECT_EQ(text, "a:b:c+a:b:d+a:c:d+b:c:d");
  text = "x";
  ADD_FACTOR_COMBINATIONS(ct, f, text, 1, 1, 3, "");
  EXPECT_EQ(text, "x+c+d");
}

}  // namespace
}  // namespace miv
