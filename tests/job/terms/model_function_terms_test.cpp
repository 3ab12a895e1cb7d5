#include "job/terms/model_function_terms.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../factor_tables_fixture.hpp"
#include "run/initial_values_type.hpp"
#include "job/terms/model_formula_terms.hpp"
#include "job/terms/model_term_readers.hpp"
#include "../job_test_support.hpp"
#include "store/user_dataset_store_type.hpp"

namespace miv {
namespace {

using job_test::DOC;
using job_test::FACTOR_FIXTURE;
using job_test::messages;

// Entries 1 ... 8: row 10, site 3, variety 4, a 3, b 2, c 5, x (variate), animal 90.
struct TERMS {
  COMMUNICATION ct = job_test::model_settings();
  FACTOR_FIXTURE fx{{{"row", 10}, {"site", 3}, {"variety", 4}, {"a", 3}, {"b", 2}, {"c", 5}, {"x"}, {"animal", 90}}};
  i8 NTRAIT = 1;
  INITIAL_VALUES iv;
  USER_DATASET_STORE store;
  MODEL_TERM_CONTEXT c{fx.f, NTRAIT, nullptr, &iv, &store};
  ERROR_HANDLER eh;
  DOC doc;

  // Reads the term (JSON text, placed in a "terms" array) as the walk does:
  // repeated while the level counter stays above 0.  Returns the entries.
  std::vector<i8> read(const std::string& term, std::vector<i8>* levels = nullptr) {
    doc = DOC(R"({"random":{"terms":[)" + term + "]}}");
    JPTR node = doc.json.child_at(doc.at("random.terms"), 1);
    std::vector<i8> ks;
    i8 level = 1;
    while (level >= 1) {
      i8 K = -1;
      ADD_TERM_FROM_JPTR(eh, ct, "random", doc.json, node, K, c, &level);
      if (eh.terminate) break;
      ks.push_back(K);
      if (levels != nullptr) levels->push_back(level);
    }
    return ks;
  }
  i8 only(const std::string& term) {
    const std::vector<i8> ks = read(term);
    EXPECT_EQ(ks.size(), 1u) << term;
    return ks.empty() ? 0 : ks[0];
  }
};

TEST(FunctionTerms, StructureEntries) {
  struct CASE {
    std::string term;
    std::string name;
    i8 levels, nlev;
    std::vector<i8> inter;
  };
  const std::vector<CASE> cases = {
      {R"({"name":"ar1v","arguments":["row"]})", "ar1v(row)", 10, 1, {-40, 1, 1, 1001}},
      {R"({"name":"ar1","arguments":[10]})", "ar1(10)", 10, 0, {-40, 1, 0, 1}},
      {R"({"name":"fa","arguments":["site",2]})", "fa(site,2)", 3, 1, {-40, 26, 2, 2}},
      {R"({"name":"fa2","arguments":["site"]})", "fa2(site)", 3, 1, {-40, 26, 2, 2}},
      {R"({"name":"xfa","arguments":["site",2]})", "xfa(site,2)", 5, 1, {-40, 31, 2, 2}},
      {R"({"name":"corgh","arguments":["variety"]})", "corgh(variety)", 4, 1, {-40, 6, 3, 2000}},
      {R"({"name":"ma1","arguments":["row"]})", "ma1(row)", 10, 1, {-40, 2, 1, 1}},
      {R"({"name":"exp","arguments":["x"]})", "exp(x)", 1, 1, {-40, 10, 7, 0}},
      // The band or factor order of chol and ante, given or named as k, not
      // supplied (the default order), or in the name, which wins.
      {R"({"name":"chol","arguments":["variety",2]})", "chol(variety,2)", 4, 1, {-40, 27, 3, 2}},
      {R"({"name":"ante","arguments":["variety",3]})", "ante(variety,3)", 4, 1, {-40, 28, 3, 3}},
      {R"({"name":"chol","arguments":["variety",{"name":"k","value":2}]})", "chol(variety,k=2)", 4, 1,
       {-40, 27, 3, 2}},
      {R"({"name":"cholc","arguments":["variety",2]})", "cholc(variety,2)", 4, 1, {-40, 27, 3, 5002}},
      {R"({"name":"ante","arguments":["variety",{"name":"k","value":"NoValueSupplied","supplied":false}]})",
       "ante(variety)", 4, 1, {-40, 28, 3, 0}},
      {R"({"name":"chol","arguments":["variety"]})", "chol(variety)", 4, 1, {-40, 27, 3, 0}},
      {R"({"name":"ante2","arguments":["variety",3]})", "ante2(variety,3)", 4, 1, {-40, 28, 3, 2}},
      // The parameter count of a user-defined structure, in the same way.
      {R"({"name":"own","arguments":["variety",2]})", "own(variety,2)", 4, 1, {-40, 7, 3, 2}},
      {R"({"name":"own","arguments":["variety"]})", "own(variety)", 4, 1, {-40, 7, 3, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    TERMS t;
    const i8 K = t.only(c.term);
    EXPECT_EQ(messages(t.eh), std::vector<std::string>{});
    ASSERT_EQ(K, 9);
    EXPECT_EQ(t.fx.name(K), c.name);
    EXPECT_EQ(t.fx.t.FLEVEL(K), c.levels);
    EXPECT_EQ(t.fx.t.NLEV(K), c.nlev);
    EXPECT_EQ(t.fx.inter(K), c.inter);
    EXPECT_EQ(t.fx.t.GMCSTR(K), 1);  // also over a base that existed before
  }
  // Pedigree structures need a pedigree factor.
  TERMS p;
  p.fx.t.INTER(1, 8) = -1;
  p.fx.t.INTER(2, 8) = -1;
  const i8 K = p.only(R"({"name":"ped","arguments":["animal"]})");
  EXPECT_EQ(p.eh.n_messages, 0);
  EXPECT_EQ(p.fx.inter(K), (std::vector<i8>{-1, -1, 7, 0}));
  EXPECT_EQ(p.fx.t.FLEVEL(K), 90);
  EXPECT_EQ(p.fx.t.NLEV(K), 1);
}

TEST(FunctionTerms, ModelFunctionEntries) {
  TERMS t;
  // A nested call is built first and is the base of the outer entry.
  const i8 lin = t.only(R"({"name":"lin","arguments":[{"name":"log","arguments":["x"]}]})");
  ASSERT_EQ(lin, 10);
  EXPECT_EQ(t.fx.name(9), "log(x)");
  EXPECT_EQ(t.fx.t.INTER(1, 9), -21);
  EXPECT_EQ(t.fx.name(10), "lin(log(x))");
  EXPECT_EQ(t.fx.t.INTER(1, 10), -21);  // lin of a built entry takes its kind
  EXPECT_EQ(t.fx.t.FLEVEL(10), 1);
  // The same term again: found, nothing appended.
  EXPECT_EQ(t.only(R"({"name":"lin","arguments":[{"name":"log","arguments":["x"]}]})"), 10);
  EXPECT_EQ(t.fx.NFACT, 10);
  // l is lin.
  const i8 l = t.only(R"({"name":"l","arguments":["x"]})");
  EXPECT_EQ(t.fx.inter(l), (std::vector<i8>{1, 0, 6, 0}));
  // at(site, 3): one entry of level 3.
  const i8 at = t.only(R"({"name":"at","arguments":["site",3]})");
  EXPECT_EQ(t.fx.inter(at), (std::vector<i8>{-15, 3, 1, 3}));
  EXPECT_EQ(t.fx.t.FLEVEL(at), 1);
  EXPECT_EQ(t.fx.t.FACONST(at), 3.0);
  // and(a, 0.5): the weight to eight digits; and(a) weight 1.
  const i8 w = t.only(R"({"name":"and","arguments":["a",0.5]})");
  EXPECT_EQ(t.fx.inter(w), (std::vector<i8>{-12, 4, 50000000, 8}));
  EXPECT_EQ(t.fx.t.FACONST(w), 0.5);
  const i8 one = t.only(R"({"name":"and","arguments":["a"]})");
  EXPECT_EQ(t.fx.inter(one), (std::vector<i8>{-12, 4, 1, 0}));
  // out(3) and out(3, 2).
  const i8 o = t.only(R"({"name":"out","arguments":[3]})");
  EXPECT_EQ(t.fx.inter(o), (std::vector<i8>{-28, 1, 0, 3}));
  EXPECT_EQ(t.fx.t.FLEVEL(o), 1);
  const i8 o2 = t.only(R"({"name":"out","arguments":[3,2]})");
  EXPECT_EQ(t.fx.t.INTER(2, o2), 2);
  // zero(4).
  const i8 z = t.only(R"({"name":"zero","arguments":[4]})");
  EXPECT_EQ(t.fx.t.FLEVEL(z), 4);
  EXPECT_EQ(t.fx.t.INTER(1, z), -39);
  // A constraint letter on the term.
  const i8 s = t.only(R"({"name":"sin","arguments":["x"],"ps_constraints":"F"})");
  EXPECT_EQ(t.fx.t.GMCSTR(s), 4);
  EXPECT_EQ(messages(t.eh), std::vector<std::string>{});
}

TEST(FunctionTerms, LevelExpansion) {
  {
    TERMS t;
    std::vector<i8> levels;
    const std::vector<i8> ks = t.read(R"({"name":"at","arguments":["site"]})", &levels);
    EXPECT_EQ(t.eh.n_messages, 0);
    EXPECT_EQ(levels, (std::vector<i8>{2, 3, 0}));
    ASSERT_EQ(ks, (std::vector<i8>{9, 10, 11}));
    for (i8 l = 1; l <= 3; ++l) {
      EXPECT_EQ(t.fx.name(8 + l), "at(site," + std::to_string(l) + ")");
      EXPECT_EQ(t.fx.t.INTER(4, 8 + l), l);
      EXPECT_EQ(t.fx.t.INTER(1, 8 + l), -15);
    }
  }
  {
    TERMS t;
    std::vector<i8> levels;
    const std::vector<i8> ks = t.read(R"({"name":"at","arguments":["site",[2,5]]})", &levels);
    EXPECT_EQ(levels, (std::vector<i8>{2, 0}));
    ASSERT_EQ(ks.size(), 2u);
    EXPECT_EQ(t.fx.t.INTER(4, ks[0]), 2);
    EXPECT_EQ(t.fx.t.INTER(4, ks[1]), 5);
  }
  {
    // A factor of one level is taken to have two, with a notice.
    TERMS t;
    t.fx.t.FLEVEL(2) = 1;
    std::vector<i8> levels;
    t.read(R"({"name":"at","arguments":["site"]})", &levels);
    EXPECT_EQ(levels, (std::vector<i8>{2, 0}));
    EXPECT_EQ(messages(t.eh), std::vector<std::string>{"when processing at(site), site is assumed to have 2 levels. "
                                                       "If more, specify the factor levels when defining the variables"});
  }
  {
    TERMS t;
    const std::vector<i8> ks = t.read(R"({"name":"at","arguments":["site",[2,"x"]]})");
    EXPECT_EQ(ks.size(), 1u);
    EXPECT_EQ(messages(t.eh),
              std::vector<std::string>{"when processing at(site,[2,x]), was expecting on integer value, but x was supplied"});
    EXPECT_TRUE(t.eh.terminate);
  }
}

// Nested calls: each inner term is added once, whatever the levels of the
// terms around it.  An at() on a base of one level says its notice each time
// it is read, so the notices count the readings.
TEST(FunctionTerms, NestedCallsAddEachInnerTermOnce) {
  for (const int depth : {2, 3, 6, 12}) {
    SCOPED_TRACE(depth);
    TERMS t;
    t.fx.t.FLEVEL(2) = 1;
    std::string term = R"("site")";
    for (int d = 0; d < depth; ++d) term = R"({"name":"at","arguments":[)" + term + "]}";
    const std::vector<i8> ks = t.read(term);
    ASSERT_FALSE(t.eh.terminate) << messages(t.eh).front();
    // One notice from each term (its base has one level), the innermost's once.
    const std::vector<std::string> said = messages(t.eh);
    EXPECT_EQ(said.size(), static_cast<std::size_t>(depth)) << ::testing::PrintToString(said);
    EXPECT_EQ(std::count_if(said.begin(), said.end(),
                            [](const std::string& m) { return m.find(" site is assumed to have 2 levels") != std::string::npos; }),
              1);
    // Levels 1 and 2 of the inner term, then of each term around it.
    EXPECT_EQ(t.fx.NFACT, 8 + 2 * depth);
    EXPECT_EQ(ks.size(), 2u);
  }
}

TEST(FunctionTerms, Refusals) {
  struct CASE {
    std::string term;
    std::vector<std::string> messages;
  };
  const std::vector<CASE> cases = {
      {R"({"name":"fam","arguments":["x"]})", {"when processing fam(x), invalid function call in model (fam(x))"}},
      {R"({"name":"ar1x","arguments":["row"]})", {"when processing ar1x(row), invalid function call in model (ar1x(row))"}},
      {R"({"name":"b","arguments":["x"]})", {"when processing b(x), unknown term (b(x)) in the model"}},
      {R"({"name":"at","arguments":["site",1,2]})",
       {"when processing at(site,1,2), invalid function call in model (at(site,1,2))",
        "3 arguments were supplied, we were expecting at most 2"}},
      {R"({"name":"and","arguments":["a",0]})",
       {"when processing and(a,0), invalid function call in model (and(a,0))",
        "the weight must be a number whose size lies between 1e-11 and 1e9"}},
      {R"({"name":"and","arguments":["a",1e10]})",
       {"when processing and(a,0.1E11), invalid function call in model (and(a,0.1E11))",
        "the weight must be a number whose size lies between 1e-11 and 1e9"}},
      {R"({"name":"ped","arguments":["animal"]})",
       {"when processing ped(animal), invalid function call in model (ped(animal))",
        "ped may only be used on a pedigree factor"}},
      {R"({"name":"lin","arguments":[]})", {"when processing lin(), invalid function call in model (lin()), no arguments supplied"}},
      {R"({"name":"chol","arguments":["site",0]})",
       {"when processing chol(site,0), invalid function call in model (chol(site,0))",
        "0 was supplied as the order, we were expecting a whole number from 1 to 999"}},
      {R"({"name":"ante","arguments":["site",-1]})",
       {"when processing ante(site,-1), invalid function call in model (ante(site,-1))",
        "-1 was supplied as the order, we were expecting a whole number from 1 to 999"}},
      {R"({"name":"ante","arguments":["site","x"]})",
       {"when processing ante(site,x), invalid function call in model (ante(site,x))",
        "x was supplied as the order, we were expecting a whole number from 1 to 999"}},
      {R"({"name":"own","arguments":["site",0]})",
       {"when processing own(site,0), invalid function call in model (own(site,0))",
        "0 was supplied as the order, we were expecting a whole number from 1 to 999"}},
      // A thousand would spill into the variant digit of the entry's code.
      {R"({"name":"chol","arguments":["site",{"name":"k","value":1000}]})",
       {"when processing chol(site,k=1000), invalid function call in model (chol(site,k=1000))",
        "1000 was supplied as the order, we were expecting a whole number from 1 to 999"}},
      {R"({"name":"giv1","arguments":["animal"]})",
       {"when processing giv1(animal), unable to find any information on the structure, check that the associated "
        "matrices have been supplied"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    TERMS t;
    t.read(c.term);
    EXPECT_EQ(messages(t.eh), c.messages);
    EXPECT_TRUE(t.eh.terminate);
    // The prefix ends with the call.
    EXPECT_EQ(t.eh.message_prefix.value_or(""), "");
  }
}

TEST(InteractionTerms, PairsFromTheRight) {
  TERMS t;
  const i8 K = t.only(R"({"interaction":["a","b","c"]})");
  EXPECT_EQ(t.eh.n_messages, 0);
  ASSERT_EQ(t.fx.NFACT, 10);
  EXPECT_EQ(t.fx.name(9), "b:c");
  EXPECT_EQ(t.fx.inter(9), (std::vector<i8>{5, 6, 2, 5}));
  EXPECT_EQ(t.fx.t.FLEVEL(9), 10);
  EXPECT_EQ(t.fx.t.NLEV(9), 0);
  EXPECT_EQ(K, 10);
  EXPECT_EQ(t.fx.name(10), "a:b:c");
  EXPECT_EQ(t.fx.inter(10), (std::vector<i8>{4, 9, 3, 10}));
  EXPECT_EQ(t.fx.t.FLEVEL(10), 30);
  // Again: the first entry, nothing new.
  std::vector<i8> levels;
  EXPECT_EQ(t.read(R"({"interaction":["a","b","c"]})", &levels), std::vector<i8>{10});
  EXPECT_EQ(levels, std::vector<i8>{0});
  EXPECT_EQ(t.fx.NFACT, 10);
  // A component of one level: 1 in its INTER column, the plain product as levels.
  t.fx.t.FLEVEL(7) = 0;
  const i8 x = t.only(R"({"interaction":["x","b"]})");
  EXPECT_EQ(t.fx.inter(x), (std::vector<i8>{7, 5, 1, 2}));
  EXPECT_EQ(t.fx.t.FLEVEL(x), 0);
  // One component: that component.
  EXPECT_EQ(t.only(R"({"interaction":["variety"]})"), 3);
}

TEST(InteractionTerms, ExpandingComponents) {
  {
    TERMS t;
    std::vector<i8> levels;
    const std::vector<i8> ks = t.read(R"({"interaction":[{"name":"at","arguments":["site"]},"variety"]})", &levels);
    EXPECT_EQ(t.eh.n_messages, 0);
    EXPECT_EQ(levels, (std::vector<i8>{2, 3, 0}));
    ASSERT_EQ(ks.size(), 3u);
    for (std::size_t l = 0; l < 3; ++l) {
      EXPECT_EQ(t.fx.name(ks[l]), "at(site," + std::to_string(l + 1) + "):variety");
      EXPECT_EQ(t.fx.t.INTER(2, ks[l]), 3);
    }
  }
  TERMS t;
  t.read(R"({"interaction":[{"name":"at","arguments":["site"]},{"name":"at","arguments":["a"]}]})");
  EXPECT_EQ(messages(t.eh), (std::vector<std::string>{
                                "can only have one function in an interaction that expands to multiple terms",
                                "the interaction at(site):at(a) has expanding functions:", "at(site,1)", "at(a,1)"}));
  EXPECT_TRUE(t.eh.terminate);
}

TEST(InitialValuesOfTerms, SavedRenamedAndDropped) {
  TERMS t;
  const std::vector<wp> obs = {0.25, 0.75};
  t.store.UDST_ADD(t.eh, R"({"name":"iv","number_of_observations":2,"variables":[{"name":"start"}]})", obs.data(), 2,
                   1);
  ASSERT_EQ(t.eh.n_messages, 0);
  const std::vector<i8> ks =
      t.read(R"({"interaction":[{"name":"at","arguments":[{"name":"f","value":"site","values":"start",)"
             R"("ps_constraints":"P","sing":true}]},"variety"]})");
  EXPECT_EQ(messages(t.eh), std::vector<std::string>{});
  // One entry per level, each filed under that level's interaction and the
  // matching piece of its name.
  ASSERT_EQ(ks.size(), 3u);
  ASSERT_EQ(t.iv.COUNT, 3);
  for (std::size_t l = 0; l < 3; ++l) {
    const IVALUE_DATA& e = t.iv.ENTRIES[l];
    EXPECT_EQ(e.TERM_NAME, t.fx.name(ks[l]));
    EXPECT_EQ(e.PARTIAL_TERM_NAME, t.fx.name(t.fx.t.INTER(1, ks[l])));
    EXPECT_NE(e.PARTIAL_TERM_NAME, e.TERM_NAME);
    EXPECT_EQ(e.VALUES, obs);
    EXPECT_EQ(e.PS_CONSTRAINTS, "P");
    EXPECT_TRUE(e.SING);
  }

  // A first argument that is a plain name, or that holds nothing, adds no entry.
  TERMS u;
  u.read(R"({"name":"ar1","arguments":["row"]})");
  u.read(R"({"name":"ar1","arguments":[{"name":"f","value":"site","use":""}]})");
  EXPECT_EQ(u.eh.n_messages, 0);
  EXPECT_EQ(u.iv.COUNT, 0);

  // No root term under a dropped ancestor.
  DOC doc(R"({"terms":[{"drop":true,"function":{"name":"ar1","arguments":["row"]}},{"name":"ar1","arguments":["row"]}]})");
  ERROR_HANDLER eh;
  JPTR root = nullptr;
  GET_ROOT_TERM_NODE(eh, doc.json, doc.at("terms[1].function"), root);
  EXPECT_EQ(root, nullptr);
  GET_ROOT_TERM_NODE(eh, doc.json, doc.at("terms[2].arguments[1]"), root);
  EXPECT_EQ(root, doc.at("terms[2]"));
  EXPECT_EQ(eh.n_messages, 0);
}

}  // namespace
}  // namespace miv
