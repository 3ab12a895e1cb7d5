/*
 * Feeds short call texts through the formula stage and the argument handling, then compares the
 * rewritten JSON argument list, the messages and the user-facing name with expected text. handle()
 * does this for the two table-driven call tests: it parses, looks the function up in the catalogue
 * and then handles the arguments, in that order, since the handler takes both the node and the
 * catalogue entry. Family descriptions go through a separate handler and have their own test. The
 * last test calls the default writer directly with hand-made argument entries.
 */
#include "job/model_functions/function_arguments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/formula/formula_terms.hpp"
#include "job/vocabulary/factor_names.hpp"
#include "job/model_functions/model_function_catalogue.hpp"
#include "../job_test_support.hpp"

namespace miv {
namespace {

using job_test::DOC;
using job_test::messages;
using job_test::model_settings;
using TEXTS = std::vector<std::string>;

constexpr const char* LEAD = "in the function call f, ";

// A call made from its text by the formula stage, then its arguments handled.
struct HANDLED {
  std::string before;  // the argument list as made
  std::string after;   // as handled
  TEXTS messages;
  std::string facname;  // the call's user-facing name afterwards
};

// The handler rewrites the node in place, so the argument list is turned to text before the call
// as well as after it. The text must parse without a message, so a message in the result comes
// from the lookup or the handling. An unknown function name is let through with an empty entry,
// which foo in the Messages test relies on.
HANDLED handle(const char* text) {
  const COMMUNICATION ct = model_settings();
  DOC d;
  ERROR_HANDLER eh;
  JSON_OWNED node;
  API_FUNCTION_STRING_TO_JPTR(eh, ct, text, d.json, node, "random");
  EXPECT_EQ(eh.n_messages, 0) << text;
  HANDLED h;
  h.before = d.text(d.json.child_named(node.get(), "arguments"));
  std::string name;
  d.json.get_string(node.get(), "name", name);
  MODEL_FUN_INFO info;
  GET_MODEL_FUNCTION_INFO(eh, name, info);
  JPTR args = nullptr;
  API_HANDLE_FUNCTION_ARGUMENTS(eh, ct, d.json, name, node.get(), info, LEAD, args);
  // The call stack has to be balanced on failing paths as well as successful ones, so this check
  // stands outside the terminate test.
  EXPECT_EQ(eh.stack.size, 0);
  h.after = d.text(d.json.child_named(node.get(), "arguments"));
  // After a success args must be the list now hanging from the node, even where handling has
  // replaced its contents, as for sph(Row,Col). After a failure args is not looked at and facname
  // stays empty.
  if (!eh.terminate) {
    EXPECT_EQ(args, d.json.child_named(node.get(), "arguments")) << text;
  }
  h.messages = messages(eh);
  if (!eh.terminate) GET_FACNAME_FROM_JPTR(eh, ct, d.json, node.get(), h.facname);
  return h;
}

// Named and omitted arguments are settled into catalogue order. In pow(x,offset=2) the omitted p
// gets a NoValueSupplied entry marked supplied:false, so offset stays third, while an NA written
// in the call carries no such mark. Paired x and y fold into one fac call, in x, y order even for
// sph(y=Col,x=Row). A start value then wraps the first argument, under term_name for a plain name
// and function for a call, so iexp(Row,Col,init=0.1) ends as one entry holding the fac call and
// 0.1.
TEST(FunctionArguments, StandardForms) {
  struct CASE {
    const char* call;
    const char* arguments;
  } cases[] = {
      {"uni(A,n=2)", R"(["A",{"name":"k","value":0},{"name":"n","value":2}])"},
      {"at(Site,lvls=NA)", R"(["Site",{"name":"lvls","value":"NoValueSupplied"}])"},
      {"at(Site,NA)", R"(["Site","NoValueSupplied"])"},
      {"at(Site,na)", R"(["Site","na"])"},
      {"pow(x,offset=2)", R"(["x",{"name":"p","value":"NoValueSupplied","supplied":false},{"name":"offset","value":2}])"},
      {"pow(x,offset=2,p=3)", R"(["x",{"name":"p","value":3},{"name":"offset","value":2}])"},
      {"pow(x,2)", R"(["x",2])"},
      {"sph(Row,Col)", R"([{"name":"fac","arguments":["Row","Col"]}])"},
      {"sph(x=Row,y=Col)",
       R"([{"name":"fac","arguments":[{"name":"x","value":"Row"},{"name":"y","value":"Col"}]}])"},
      {"sph(y=Col,x=Row)",
       R"([{"name":"fac","arguments":[{"name":"x","value":"Row"},{"name":"y","value":"Col"}]}])"},
      {"sph(fac(Row,Col))", R"([{"name":"fac","arguments":["Row","Col"]}])"},
      {"ar1v(Row,init=0.3)", R"([{"term_name":"Row","values":0.3}])"},
      {"ar1v(Row,0.3)", R"([{"term_name":"Row","values":0.3}])"},
      {"ar1v(Row,init=NA)", R"(["Row",{"name":"init","value":"NoValueSupplied"}])"},
      {"ar1v(at(s,1),init=[0.3,0.5])", R"([{"function":{"name":"at","arguments":["s",1]},"values":[0.3,0.5]}])"},
      {"iexp(Row,Col,init=0.1)", R"([{"function":{"name":"fac","arguments":["Row","Col"]},"values":0.1}])"},
      // a positional value that leaves the factor name takes its named form
      {"dev(x,0.5)", R"([{"term_name":"x","values":0.5}])"},
      {"exp(x,0.1,d)", R"([{"term_name":"x","values":0.1},{"name":"dist","value":"d","drop_from_facname":true}])"},
      {"exp(x,0.1,dist=d)",
       R"([{"term_name":"x","values":0.1},{"name":"dist","value":"d","drop_from_facname":true}])"},
      {"exp(x,dist=d)",
       R"(["x",{"name":"init","value":"NoValueSupplied","supplied":false},)"
       R"({"name":"dist","value":"d","drop_from_facname":true}])"},
      {"f()", "[]"},
  };
  for (const auto& c : cases) {
    const HANDLED h = handle(c.call);
    EXPECT_EQ(h.after, c.arguments) << c.call;
    // The start value and dist must stay out of the user-facing name, so exp(x,0.1,dist=d) is
    // still called exp(x). The first three letters of the call text are the function name for both
    // dev and exp.
    if (std::string_view(c.call).substr(0, 3) == "dev" || std::string_view(c.call).substr(0, 4) == "exp(") {
      EXPECT_EQ(h.facname, std::string(c.call).substr(0, 3) + "(x)") << c.call;
    }
    EXPECT_TRUE(h.messages.empty()) << c.call << ": " << (h.messages.empty() ? "" : h.messages[0]);
  }
}

// The expected texts are whole, ordered lists, so an extra or missing message fails the case.
// ar1v(Row,q=1,r=2,3) shows that faults gather within one call: two unknown names and a misplaced
// positional value give three messages.
TEST(FunctionArguments, Messages) {
  const std::string L = LEAD;
  struct CASE {
    const char* call;
    TEXTS messages;
    bool unchanged;
  } cases[] = {
      {"corb(a,b=1,c)", {L + "all positional arguments must preceed all named arguments"}, true},
      {"ar1v(Row,0.3,1)", {L + "3 arguments were supplied, but at most 2 where expected"}, true},
      {"ar1v(Row,q=1,r=2,3)",
       {L + "q is not a valid argument name", L + "r is not a valid argument name",
        L + "all positional arguments must preceed all named arguments"},
       true},
      {"ar1v(Row,variable_name=Col)", {L + "variable_name was supplied as both a positional and named argument"}, true},
      {"spl(x,k=1,k=2)", {L + "a duplicate value for k was supplied"}, true},
      {"sph(x=Row)", {L + "argument y is required"}, true},
      {"vm(animal)", {L + "argument source is required"}, true},
      {"zero(k=1.5)", {L + "expected an integer scalar for argument \"k\""}, true},
      {"foo(a)", {L + "1 arguments were supplied, but at most 0 where expected"}, false},
  };
  for (const auto& c : cases) {
    const HANDLED h = handle(c.call);
    EXPECT_EQ(h.messages, c.messages) << c.call;
    // A rejected call has to keep its argument list as the formula stage made it, with no
    // half-done rewriting. For foo, which has no catalogue entry, the lists are not compared.
    if (c.unchanged) {
      EXPECT_EQ(h.after, h.before) << c.call;
    }
  }
}

// Named family arguments become members of the family node itself, not entries in an arguments
// list. NA in capitals turns into NoValueSupplied, while na stays plain text. A positional
// argument stays in the list and is reported as an internal error.
TEST(FunctionArguments, Families) {
  const COMMUNICATION ct = model_settings();
  struct CASE {
    const char* text;
    const char* node;
    TEXTS messages;
  } cases[] = {
      {"binomial(link = logit)", R"({"name":"binomial","link":"logit"})", {}},
      {"binomial(link=logit,dispersion=NA,x=na)",
       R"({"name":"binomial","link":"logit","dispersion":"NoValueSupplied","x":"na"})",
       {}},
      {"gaussian()", R"({"name":"gaussian"})", {}},
      {"binomial(logit)", R"({"name":"binomial","arguments":["logit"]})",
       {"was expecting only named arguments in a family description",
        "issue occurred trying to process path: value"}},
  };
  for (const auto& c : cases) {
    DOC d;
    ERROR_HANDLER eh;
    JSON_OWNED node;
    API_FUNCTION_STRING_TO_JPTR(eh, ct, c.text, d.json, node, "family", "family");
    // Fatal, because the following lines use the node.
    ASSERT_TRUE(node) << c.text;
    API_HANDLE_FAMILY_ARGUMENTS(eh, d.json, node.get());
    EXPECT_EQ(d.text(node.get()), c.node) << c.text;
    EXPECT_EQ(messages(eh), c.messages) << c.text;
    if (!c.messages.empty()) {
      EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
    }
  }
}

TEST(FunctionArguments, UniDefaultsAndMarks) {
  DOC d(R"({"t":{}, "u":{}})");
  ERROR_HANDLER eh;
  MODEL_ARG_INFO a;
  // An argument with a default is written as a plain value, here PD, whereas n below has none and
  // gets NoValueSupplied with supplied:false.
  a.MAT_SET(eh, "k", {.type = 3, .svalue = "PD"});
  L_ADD_ARGUMENT_DEFAULT(eh, d.json, d.at("t"), a, "uni", d.top());
  a.MAT_SET(eh, "n", {.type = 1});
  L_ADD_ARGUMENT_DEFAULT(eh, d.json, d.at("u"), a, "uni", d.top());
  EXPECT_EQ(d.text(), R"({"t":{"value":"PD"},"u":{"value":"NoValueSupplied","supplied":false}})");
  a.MAT_SET(eh, "q", {.type = 5, .svalue = "x"});
  // Set by hand so that the writer gets as far as choosing by type, where 5 has no match.
  a.HAS_DEFAULT = true;
  L_ADD_ARGUMENT_DEFAULT(eh, d.json, d.at("t"), a, "uni", d.top());
  EXPECT_EQ(messages(eh).at(0), "unknown type for argument q in function uni");
  EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
}

}  // namespace
}  // namespace miv
