/*
 * Pins down how model formulas and function calls written as text become JSON nodes. Whole
 * formulas go in through expand_part, which swaps a text node for its terms, or straight through
 * API_FORMULA_STRING_TO_JPTR, which adds terms to a target node. Single calls go through
 * API_FUNCTION_STRING_TO_JPTR, whose arguments may be names, numbers, arrays, interactions or
 * further calls. Results are compared as compact JSON text, so the order of keys and terms matters
 * as much as their values. Refused input is checked for its messages and also for what is left in
 * the node.
 */
#include "job/formula/formula_terms.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../job_test_support.hpp"

namespace miv {
namespace {

using job_test::DOC;
using job_test::messages;
using job_test::model_settings;
using TEXTS = std::vector<std::string>;

// A model part given as text, expanded in place; returns the part's JSON.
std::string expand_part(const char* part, const char* text, ERROR_HANDLER& eh, bool as_object = true,
                        bool* expanded = nullptr) {
  // The text is pasted into a JSON literal without escaping, so a quoted name in a case must bring
  // its own backslashes. The node is looked up again by path at the end, because the expansion may
  // have put another node in place of the text.
  const COMMUNICATION ct = model_settings();
  DOC d(std::string("{\"") + part + "\":\"" + text + "\"}");
  JPTR node = d.at(part);
  API_EXPAND_FORMULA_STRING(eh, ct, d.json, node, part, as_object, expanded);
  // Refused formulas pass through here as well, so error paths too must leave the handler's stack
  // empty.
  EXPECT_EQ(eh.stack.size, 0);
  return d.text(d.at(part));
}

// A plain term stays a bare string and becomes an object only when it has to carry more. In "x -
// 1" the number stands for the mean, so it turns into term_name "mu" with drop set, while a
// dropped interaction or call carries drop beside its own key. An empty formula gives an empty
// object and still counts as expanded.
TEST(FormulaTerms, ModelParts) {
  struct CASE {
    const char* part;
    const char* text;
    const char* json;
  } cases[] = {
      {"fixed", "x*site", R"({"terms":["x","site",{"interaction":["x","site"]}]})"},
      {"fixed", "1 + x", R"({"terms":["mu","x"]})"},
      {"fixed", "x - 1", R"({"terms":["x",{"term_name":"mu","drop":true}]})"},
      {"random", "a - b:c", R"({"terms":["a",{"interaction":["b","c"],"drop":true}]})"},
      {"random", "a:b:c", R"({"terms":[{"interaction":["a","b","c"]}]})"},
      {"random", "at(a:b)", R"({"terms":[{"name":"at","arguments":[{"interaction":["a","b"]}]}]})"},
      {"random", "x - at(s,2)", R"({"terms":["x",{"function":{"name":"at","arguments":["s",2]},"drop":true}]})"},
      {"random", R"(\"a+b\" + c)", R"({"terms":["\"a+b\"","c"]})"},
      {"random", "units + mu", R"({"terms":["units","mu"]})"},
      {"random", "", "{}"},
  };
  for (const auto& c : cases) {
    ERROR_HANDLER eh;
    // Starts as the opposite of the expected value, so the check fails if the call never sets the
    // flag.
    bool expanded = false;
    EXPECT_EQ(expand_part(c.part, c.text, eh, true, &expanded), c.json) << c.text;
    EXPECT_TRUE(expanded);
    EXPECT_EQ(eh.n_messages, 0) << c.text << ": " << (eh.n_messages ? eh.message(1).message : "");
  }
  // With as_object false the terms form a bare array, without the object that holds them under
  // "terms".
  ERROR_HANDLER eh;
  EXPECT_EQ(expand_part("classify", "A:B + C", eh, false), R"([{"interaction":["A","B"]},"C"])");
}

TEST(FormulaTerms, RefusedTerms) {
  struct CASE {
    const char* part;
    const char* text;
    const char* json;  // the node afterwards
    TEXTS messages;
  } cases[] = {
      // the number stops the formula; the terms before it were written, but
      // the failed text stays as it was
      {"random", "x + 2 + y", R"("x + 2 + y")",
       {"unexpected numeric value in model definition", "issue occurred trying to process 2", "x + 2 + y"}},
      {"random", "-3", R"("-3")",
       {"unexpected numeric value in model definition", "issue occurred trying to process -3", "-3"}},
      {"fixed", "x + 2", R"("x + 2")",
       {"unexpected numeric value in model definition", "issue occurred trying to process 2", "x + 2"}},
      // every term is visited, so all bad names are reported together
      {"random", "1a + b + 2c", R"("1a + b + 2c")",
       {"1a is invalid, variable names must begin with a character",
        "2c is invalid, variable names must begin with a character"}},
      {"fixed", "a+", R"("a+")", {"incomplete term in the model statement", "issue occurred trying to process +", "a+"}},
  };
  for (const auto& c : cases) {
    ERROR_HANDLER eh;
    bool expanded = true;
    EXPECT_EQ(expand_part(c.part, c.text, eh, true, &expanded), c.json) << c.text;
    EXPECT_FALSE(expanded);
    EXPECT_EQ(messages(eh), c.messages) << c.text;
    EXPECT_TRUE(eh.terminate);
  }
  // what was written before the number
  const COMMUNICATION ct = model_settings();
  // The same formula as the first refused case, but written directly into an empty document.
  // Nothing is rolled back here: x remains, and y after the number is never reached. A caller that
  // needs the old content after a failure has to keep it itself, as the expansion of a text node
  // does.
  DOC d;
  ERROR_HANDLER eh;
  API_FORMULA_STRING_TO_JPTR(eh, ct, d.json, d.top(), "x + 2 + y", "random");
  EXPECT_EQ(d.text(), R"({"random":{"terms":["x"]}})");
}

// Terms are appended to what the target already holds, whether that is an object with "terms" or a
// plain array. A missing part is created, and the flag passed for "other" gives it an inner list
// under the same name. When the target is itself an array, as in the fourth call, e and f go
// straight into it and "anything" appears nowhere. A null target yields a message instead of a
// write.
TEST(FormulaTerms, Placement) {
  const COMMUNICATION ct = model_settings();
  ERROR_HANDLER eh;
  DOC d(R"({"random":{"terms":["old"]},"pv":["p"]})");
  API_FORMULA_STRING_TO_JPTR(eh, ct, d.json, d.top(), "a", "random");
  API_FORMULA_STRING_TO_JPTR(eh, ct, d.json, d.top(), "b", "pv");
  API_FORMULA_STRING_TO_JPTR(eh, ct, d.json, d.top(), "c", "other", true);
  API_FORMULA_STRING_TO_JPTR(eh, ct, d.json, d.at("pv"), "e + f", "anything");
  EXPECT_EQ(d.text(), R"({"random":{"terms":["old","a"]},"pv":["p","b","e","f"],"other":{"other":["c"]}})");
  API_FORMULA_STRING_TO_JPTR(eh, ct, d.json, nullptr, "a", "random");
  EXPECT_EQ(messages(eh), TEXTS{"expected JPTR to be associated"});
}

// The part name changes the result: for "random" the text before the bar of a dsum becomes a
// nested list of terms, while for "other" x, y and site are equal arguments. Only lower-case str
// is turned into "linked"; STR stays an ordinary function. An argument is split into name and
// value where SPLIT_ARGUMENT_NAME_VALUE finds a name, so "mu=3" remains one text and "=x" is just
// x.
TEST(FormulaTerms, FunctionCalls) {
  struct CASE {
    const char* text;
    const char* name;
    const char* json;
  } cases[] = {
      {"f()", "random", R"({"name":"f","arguments":[]})"},
      {"str(a,b)", "random", R"({"linked":["a","b"]})"},
      {"str(a:b, c)", "random", R"({"linked":[{"interaction":["a","b"]},"c"]})"},
      {"dsum(x+y|site)", "random", R"({"name":"dsum","arguments":[{"terms":["x","y"]},"site"]})"},
      {"dsum(x+y|site)", "other", R"({"name":"dsum","arguments":["x","y","site"]})"},
      {"at(Site,lvls=g(x))", "random",
       R"({"name":"at","arguments":["Site",{"name":"lvls","value":{"name":"g","arguments":["x"]}}]})"},
      {"at(Site, lvls = [1,2])", "random", R"({"name":"at","arguments":["Site",{"name":"lvls","value":[1,2]}]})"},
      {"f(mu=3)", "random", R"({"name":"f","arguments":["mu=3"]})"},
      {"f(=x)", "random", R"({"name":"f","arguments":["x"]})"},
      {"STR(a)", "random", R"({"name":"STR","arguments":["a"]})"},
      {"f([1,2])", "random", R"({"name":"f","arguments":[[1,2]]})"},
      {"f(-x, a:b)", "random",
       R"({"name":"f","arguments":[{"term_name":"x","drop":true},{"interaction":["a","b"]}]})"},
      {"f(\"a b\")", "random", R"({"name":"f","arguments":["\"a b\""]})"},
  };
  const COMMUNICATION ct = model_settings();
  for (const auto& c : cases) {
    DOC d;
    ERROR_HANDLER eh;
    // The result is held here and never linked into the document, whose JSON core only serves to
    // build, name and print it.
    JSON_OWNED node;
    API_FUNCTION_STRING_TO_JPTR(eh, ct, c.text, d.json, node, c.name);
    ASSERT_TRUE(node) << c.text;
    EXPECT_EQ(d.text(node.get()), c.json) << c.text;
    EXPECT_EQ(d.json.name(node.get()), "function");
    EXPECT_EQ(eh.n_messages, 0) << c.text << ": " << (eh.n_messages ? eh.message(1).message : "");
  }
}

// Text without a complete call gives no node, but a bad argument still leaves one with the
// arguments that could be read. For "lvls=" the name is kept without a value and reading goes on
// to 2, whereas the refused "1 2" is left out altogether.
TEST(FormulaTerms, FunctionCallErrors) {
  const COMMUNICATION ct = model_settings();
  struct CASE {
    const char* text;
    const char* json;  // nullptr: no node
    TEXTS messages;
  } cases[] = {
      {"x", nullptr, {"x is not a function, there are no opening and / or closing parenthesis"}},
      {"(x)", nullptr, {"(x) is not a function, there are no opening and / or closing parenthesis"}},
      {"at(Site,lvls=,2)", R"({"name":"at","arguments":["Site",{"name":"lvls"},2]})",
       {"invalid argument to at", "issue occurred trying to process lvls=", "Site,lvls=,2"}},
      // a value of two pieces is refused, not cut to its first piece
      {"at(site,1 2)", R"({"name":"at","arguments":["site"]})",
       {"invalid argument to at", "issue occurred trying to process 1 2", "site,1 2"}},
  };
  for (const auto& c : cases) {
    DOC d;
    ERROR_HANDLER eh;
    JSON_OWNED node;
    API_FUNCTION_STRING_TO_JPTR(eh, ct, c.text, d.json, node, "family", "family");
    if (c.json == nullptr) {
      EXPECT_FALSE(node) << c.text;
    } else {
      ASSERT_TRUE(node) << c.text;
      EXPECT_EQ(d.text(node.get()), c.json) << c.text;
    }
    EXPECT_EQ(messages(eh), c.messages) << c.text;
    EXPECT_EQ(eh.message(1).ecode, ehc_invalid_syntax);
  }
  // Blank text gives neither node nor message, so a missing node alone does not prove an error.
  // The handler is therefore still empty when the next call reuses it.
  DOC d;
  ERROR_HANDLER eh;
  JSON_OWNED node;
  API_FUNCTION_STRING_TO_JPTR(eh, ct, "   ", d.json, node, "random");
  EXPECT_FALSE(node);
  EXPECT_EQ(eh.n_messages, 0);
  // only the last "|" of a dsum call separates its formula
  API_FUNCTION_STRING_TO_JPTR(eh, ct, "dsum(x|y|site)", d.json, node, "random");
  ASSERT_TRUE(node);
  EXPECT_EQ(d.text(node.get()), R"({"name":"dsum","arguments":[{"terms":["x|y"]},"site"]})");
  EXPECT_EQ(messages(eh),
            TEXTS{"x|y is invalid, variable names must not contain any of the following symbols: .*:/!#$|()"});
}

// The value goes in as the whole argument and comes out as the part after the first "=", so "a==b"
// gives a and "=b". Where the left side is no usable name, as in "3 = k", the text stays whole,
// blanks included.
TEST(FormulaTerms, ArgumentNames) {
  const COMMUNICATION ct = model_settings();
  struct CASE {
    const char* text;
    const char* name;
    const char* value;
  } cases[] = {
      {"k = 3", "k", "3"},
      {"k=", "k", ""},
      {"=x", "", "x"},
      {"3 = k", "", "3 = k"},
      {"mu=3", "", "mu=3"},
      {"a==b", "a", "=b"},
      {"x", "", "x"},
  };
  for (const auto& c : cases) {
    // The stale name shows that the call must clear it when no name is found.
    std::string name = "stale", value = c.text;
    SPLIT_ARGUMENT_NAME_VALUE(ct, name, value);
    EXPECT_EQ(name, c.name) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

}  // namespace
}  // namespace miv
