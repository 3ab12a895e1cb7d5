/*
 * Checks how JSON term nodes become factor names, and the helpers that classify nodes, read call
 * arguments and drop duplicate terms. A DOC parses the text, and its pointers are handed to the
 * routine under test together with an ERROR_HANDLER that collects messages. Naming and argument
 * reading return their results through output parameters, which must be overwritten even when
 * nothing is found. Dropping duplicates edits the document itself, so that test compares the
 * remaining JSON text.
 */
#include "job/vocabulary/factor_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/standardise/duplicate_terms.hpp"
#include "job/vocabulary/term_node_tests.hpp"
#include "../job_test_support.hpp"

namespace miv {
namespace {

using job_test::DOC;
using job_test::messages;
using job_test::model_settings;
using TEXTS = std::vector<std::string>;

TEST(FactorNames, Rules) {
  const COMMUNICATION ct = model_settings();
  // The number 2.0 is named 2 while the text "3.0" keeps its form. Arguments marked
  // drop_from_facname come back with include_dropped, but just for the outermost call: the nested
  // g still loses its x and gives f(g()). The dsum form needs both arguments: Site and 3 give
  // Site_3!, while Site alone falls back to sat(Site).
  struct CASE {
    const char* node;
    bool include_dropped;
    const char* name;
  } cases[] = {
      {R"({"term_name":"Site"})", false, "Site"},
      {R"({"term_name":2.0})", false, "2"},
      {R"({"term_name":"3.0"})", false, "3.0"},
      {R"({"interaction":["Site","Variety"]})", false, "Site:Variety"},
      {R"({"name":"at","arguments":["Site",3,{"term_name":9,"drop_from_facname":true}]})", false, "at(Site,3)"},
      {R"({"name":"at","arguments":["Site",3,{"term_name":9,"drop_from_facname":true}]})", true, "at(Site,3,9)"},
      {R"({"name":"vm","arguments":["animal",{"name":"k","value":3}]})", false, "vm(animal,k=3)"},
      {R"({"name":"vm","arguments":["animal",{"name":"k","value":3,"supplied":false}]})", false, "vm(animal)"},
      {R"({"name":"f","arguments":[{"name":"g","arguments":[{"term_name":"x","drop_from_facname":true}]}]})", true,
       "f(g())"},
      {R"({"name":"sat","arguments":["Site",3],"user_facing_factor_name":"dsum"})", false, "Site_3!"},
      {R"({"name":"sat","arguments":["Site"],"user_facing_factor_name":"dsum"})", false, "sat(Site)"},
      {R"({"name":"sat","arguments":["Site",3],"user_facing_factor_name":""})", false, "sat(Site,3)"},
      {R"({"interaction":[{"name":"sat","arguments":["Site",3],"user_facing_factor_name":"dsum"},"units"]})", false,
       "Site_3!units"},
      {R"({"linked":["a","b"]})", false, "str(a,b)"},
      {R"({"linked":[]})", false, "str()"},
      {R"({"interaction":["a","b"],"user_facing_factor_name":"my term"})", false, "my term"},
      {R"({"term_name":{"name":"f","arguments":[]},"user_facing_factor_name":"ignored"})", false, "f()"},
      {R"({"term_name":"x","drop":true})", false, "x"},
      {R"({"function":{"name":"at","arguments":["s"]},"drop":true})", false, "at(s)"},
      {R"({"terms":["a",{"interaction":["b","c"]}]})", false, "a+b:c"},
      {R"({"term_name":[1,2,[3,4]]})", false, "[1,2,[3,4]]"},
      {R"({"interaction":[]})", false, "<ERROR>"},
      {R"({"terms":[]})", false, "<ERROR>"},
      {R"({"name":"h","arguments":[{"term_name":1,"drop_from_facname":true}]})", false, "h()"},
  };
  for (const auto& c : cases) {
    DOC d(c.node);
    ERROR_HANDLER eh;
    // The old content shows that the name is replaced, not appended to.
    std::string name = "stale";
    GET_FACNAME_FROM_JPTR(eh, ct, d.json, d.top(), name, nullptr, c.include_dropped);
    EXPECT_EQ(name, c.name) << c.node;
    EXPECT_EQ(eh.n_messages, 0) << c.node;
    // The handler's stack must be empty again after every case, including those that end in
    // <ERROR>.
    EXPECT_EQ(eh.stack.size, 0);
  }
}

TEST(FactorNames, NamingNodeAndFaults) {
  const COMMUNICATION ct = model_settings();
  DOC d(R"({"a":{"function":{"name":"at","arguments":[]}},"b":{"term_name":"x"},"c":{"k":1},)"
        R"("e":{"name":"k","value":1},"f":{"arguments":[]}})");
  ERROR_HANDLER eh;
  std::string name;
  JPTR naming = nullptr;
  // The naming node is the part that supplies the name: the inner call for a "function" wrapper,
  // and the value itself for a "term_name".
  GET_FACNAME_FROM_JPTR(eh, ct, d.json, d.at("a"), name, &naming);
  EXPECT_EQ(naming, d.at("a.function"));
  GET_FACNAME_FROM_JPTR(eh, ct, d.json, d.at("b"), name, &naming);
  EXPECT_EQ(naming, d.at("b.term_name"));
  // A named argument has no naming node, so the pointer left by the previous call must be reset to
  // null.
  GET_FACNAME_FROM_JPTR(eh, ct, d.json, d.at("e"), name, &naming);
  EXPECT_EQ(naming, nullptr);
  EXPECT_EQ(eh.n_messages, 0);

  // This object has none of the keys that lead to a term, so the search would come back to the
  // same node. It is stopped with an internal error instead of recursing forever.
  GET_FACNAME_FROM_JPTR(eh, ct, d.json, d.at("c"), name, &naming);
  EXPECT_EQ(name, "<ERROR>");
  EXPECT_EQ(naming, nullptr);
  EXPECT_EQ(messages(eh),
            TEXTS{"calling GET_FACNAME_FROM_JPTR again when p_term == jptr would cause an infinite loop"});
  EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);

  // a call object without "name": the library's error surfaces as a message
  ERROR_HANDLER e2;
  GET_FACNAME_FROM_JPTR(e2, ct, d.json, d.at("f"), name);
  EXPECT_TRUE(e2.terminate);
  EXPECT_EQ(e2.message(1).message, "the following error was thrown by the JSON library");
  // The library's error state is cleared once it has been turned into a message, so the same
  // document stays usable for later calls.
  EXPECT_FALSE(d.json.failed());

  // A left part ending in "!" already carries its separator, so no colon is added.
  EXPECT_EQ(JOIN_INTERACTION_NAME(ct, "Site_3!", "units"), "Site_3!units");
  EXPECT_EQ(JOIN_INTERACTION_NAME(ct, "a", "b"), "a:b");
}

TEST(TermNodeTests, FormsAndConversions) {
  DOC d(R"({"f":{"name":"fac","arguments":[]},"w":{"function":{}},"v":{"term_name":"fac"},)"
        R"("t":{"terms":[]},"i":{"interaction":[]}})");
  EXPECT_TRUE(JPTR_IS_FUNCTION(d.json, d.at("f")));
  EXPECT_TRUE(JPTR_IS_FUNCTION(d.json, d.at("f"), "fac"));
  EXPECT_FALSE(JPTR_IS_FUNCTION(d.json, d.at("f"), "at"));
  EXPECT_TRUE(JPTR_IS_FUNCTION(d.json, d.at("w")));
  // An empty wrapper counts as a function but has no name to match, so asking for a particular one
  // gives false, without a library error.
  EXPECT_FALSE(JPTR_IS_FUNCTION(d.json, d.at("w"), "fac"));
  EXPECT_FALSE(JPTR_IS_FUNCTION(d.json, d.at("v"), "fac"));
  EXPECT_TRUE(JPTR_HAS_TERMS(d.json, d.at("t")) && !JPTR_HAS_TERMS(d.json, d.at("i")));
  EXPECT_TRUE(JPTR_IS_INTERACTION(d.json, d.at("i")) && !JPTR_IS_INTERACTION(d.json, d.at("t")));
  EXPECT_FALSE(d.json.failed());

  // A call moves a name by one step: sfa becomes fa and fa becomes xfa, with reverse going back. A
  // name already at its end, such as cor in reverse, is unchanged, and trailing blanks are
  // trimmed.
  struct CONV {
    const char* in;
    bool reverse;
    const char* out;
  } conv[] = {{"cor", false, "coru"}, {"corv", false, "coruv"}, {"corh", false, "coruh"}, {"sfa", false, "fa"},
              {"fa", false, "xfa"},   {"us  ", false, "us"},    {"xfa", true, "fa"},      {"fa", true, "sfa"},
              {"coru", true, "cor"},  {"cor", true, "cor"}};
  for (const auto& c : conv) EXPECT_EQ(CONVERT_VARIANCE_FUNCTION_NAME(c.in, c.reverse), c.out) << c.in;

  COMMUNICATION ct = model_settings();
  EXPECT_EQ(JOIN_NAME_AND_LEVEL(ct, "site ", " 3 "), "site_3");
  // The optional last argument decides for one call: 2 appends the level, 1 leaves it off. Without
  // it the settings in ct decide, as the lines below show after they are initialised again.
  EXPECT_EQ(JOIN_NAME_AND_LEVEL(ct, "site", "3", 2), "site_3");
  EXPECT_EQ(JOIN_NAME_AND_LEVEL(ct, "site", "3", 1), "site");
  CT_INITIALISE(ct, true);
  EXPECT_EQ(JOIN_NAME_AND_LEVEL(ct, "site", "3"), "site");
}

TEST(TermNodeTests, ArgumentReading) {
  const COMMUNICATION ct = model_settings();
  DOC d(R"({"a":["Site","2.0",2.0,{"name":"k","value":"4"},"4",{"name":"k"}]})");
  const JPTR args = d.at("a");
  // Positions count from 1 and the array has six arguments, so these three lie outside it. The
  // outputs are reset to null, zero or empty text, and no message is given.
  for (i8 pos : {0, -1, 7}) {
    ERROR_HANDLER eh;
    JPTR v = args;
    i8 iv = 5;
    wp rv = 5.0;
    std::string t = "stale";
    GET_FUNCTION_ARGUMENT_FROM_JPTR(eh, ct, d.json, args, pos, {.value = &v, .ivalue = &iv, .rvalue = &rv, .text = &t});
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(iv, 0);
    EXPECT_EQ(rv, 0.0);
    EXPECT_EQ(t, "");
    EXPECT_EQ(eh.n_messages, 0);
  }
  // a named and a positional argument read alike
  ERROR_HANDLER eh;
  JPTR v4 = nullptr, v5 = nullptr;
  std::string t4, t5;
  i8 i4v = 0, i5v = 0;
  wp r4 = 0.0;
  GET_FUNCTION_ARGUMENT_FROM_JPTR(eh, ct, d.json, args, 4, {.value = &v4, .ivalue = &i4v, .rvalue = &r4, .text = &t4});
  GET_FUNCTION_ARGUMENT_FROM_JPTR(eh, ct, d.json, args, 5, {.value = &v5, .ivalue = &i5v, .text = &t5});
  // For a named argument the returned pointer goes to its "value" member, for a positional one to
  // the array element, so callers need not tell them apart.
  EXPECT_EQ(v4, d.at("a[4].value"));
  EXPECT_EQ(v5, d.at("a[5]"));
  EXPECT_EQ(t4, "4");
  EXPECT_EQ(t5, "4");
  EXPECT_EQ(i4v, 4);
  EXPECT_EQ(i5v, 4);
  EXPECT_EQ(r4, 4.0);
  // the JSON number 2.0 is named 2 and is an integer
  i8 iv = 0;
  GET_FUNCTION_ARGUMENT_FROM_JPTR(eh, ct, d.json, args, 3, {.function_name = "at", .ivalue = &iv});
  EXPECT_EQ(iv, 2);
  EXPECT_EQ(eh.n_messages, 0);

  // the text "2.0" is not an integer
  GET_FUNCTION_ARGUMENT_FROM_JPTR(eh, ct, d.json, args, 2, {.function_name = "at", .ivalue = &iv});
  EXPECT_EQ(messages(eh), TEXTS{"invalid 2nd argument supplied to at, was expecting an integer value"});
  EXPECT_EQ(eh.message(1).ecode, ehc_invalid_syntax);
  ERROR_HANDLER quiet;
  wp rv = 0.0;
  std::string t;
  // The 9 makes the reset visible: the failed integer read leaves 0, although the real read of the
  // same text succeeds with 2.0.
  iv = 9;
  GET_FUNCTION_ARGUMENT_FROM_JPTR(quiet, ct, d.json, args, 2,
                                  {.ivalue = &iv, .rvalue = &rv, .text = &t, .report_integer_errors = false});
  EXPECT_EQ(quiet.n_messages, 0);
  EXPECT_EQ(iv, 0);
  EXPECT_EQ(rv, 2.0);
  EXPECT_EQ(t, "2.0");
  // Without a function name the message leaves out the "to at" part seen above.
  GET_FUNCTION_ARGUMENT_FROM_JPTR(quiet, ct, d.json, args, 1, {.rvalue = &rv});
  EXPECT_EQ(messages(quiet), TEXTS{"invalid 1st argument supplied, was expecting a numeric value"});

  // an object with "name" alone is no named argument: it is the value
  ERROR_HANDLER e3;
  JPTR v = nullptr;
  GET_FUNCTION_ARGUMENT_FROM_JPTR(e3, ct, d.json, args, 6, {.value = &v});
  EXPECT_EQ(v, d.at("a[6]"));
  EXPECT_EQ(e3.n_messages, 0);
}

TEST(DuplicateTerms, Cases) {
  const COMMUNICATION ct = model_settings();
  // The first occurrence stays and repeats are listed from the end: in x, a:b, y, a:b, y the last
  // y is reported before a:b. A term marked "drop" cancels its match without a message. In the
  // random case the mark itself stays in the list, but with remove_cancelled it goes too, even for
  // z, which matches nothing.
  struct CASE {
    const char* terms;
    const char* name;
    bool remove_cancelled;
    const char* left;
    TEXTS messages;
  } cases[] = {
      {R"(["x","x","x"])", "random", false, R"(["x"])",
       {"duplicate terms were dropped from the random part of the model", "terms dropped: x, x"}},
      {R"(["x",{"interaction":["a","b"]},"y",{"interaction":["a","b"]},"y"])", "response", false,
       R"(["x",{"interaction":["a","b"]},"y"])",
       {"duplicate terms were dropped from the response part of the model", "terms dropped: y, a:b"}},
      {R"(["mu","x",{"term_name":"mu","drop":true}])", "fixed", false, R"(["x"])", {}},
      // Nothing left is the user's error, not an internal one.
      {R"(["mu",{"term_name":"mu","drop":true}])", "fixed", false, "[]",
       {"no term is left in the fixed part of the model once the dropped terms are taken out"}},
      {R"(["x","y",{"term_name":"x","drop":true}])", "random", false, R"(["y",{"term_name":"x","drop":true}])", {}},
      {R"(["x","y",{"term_name":"x","drop":true},{"term_name":"z","drop":true}])", "classify", true, R"(["y"])",
       {}},
      {R"(["a","b","a"])", "classify", true, R"(["a","b"])",
       {"duplicate terms were dropped from the predict classify statement", "terms dropped: a"}},
  };
  for (const auto& c : cases) {
    DOC d(std::string("{\"terms\":") + c.terms + "}");
    ERROR_HANDLER eh;
    API_DROP_DUPLICATE_TERMS(eh, ct, d.json, d.top(), c.name, c.remove_cancelled);
    EXPECT_EQ(d.text(d.at("terms")), c.left) << c.terms;
    EXPECT_EQ(messages(eh), c.messages) << c.terms;
    if (!c.messages.empty()) {
      // A single message is the error for a part left empty, which also sets terminate. Dropped
      // duplicates give two messages, a heading and the list, and are just warnings.
      EXPECT_EQ(eh.message(1).etype, c.messages.size() == 1 ? ETYPE_ERROR : ETYPE_WARNING);
      EXPECT_EQ(eh.terminate, c.messages.size() == 1);
    }
  }
  // an array of terms given directly; a node without terms is left alone
  DOC d(R"({"list":["p","p"],"other":{"x":1}})");
  ERROR_HANDLER eh;
  API_DROP_DUPLICATE_TERMS(eh, ct, d.json, d.at("list"), "average", true);
  API_DROP_DUPLICATE_TERMS(eh, ct, d.json, d.at("other"), "average", true);
  EXPECT_EQ(d.text(), R"({"list":["p"],"other":{"x":1}})");
}

}  // namespace
}  // namespace miv
