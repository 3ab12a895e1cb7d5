/*
 * Checks how the terms of a model formula in JSON become entries of the factor table and parallel
 * lists of term numbers, link groups, starting values and sub-model codes. WALK owns the table,
 * the context and the lists; read() parses a text and walks one part of it, and the small
 * accessors cut each list to the NFACTP terms listed. Later tests call the constraint code reader,
 * the factor lookup and the storing of the response directly, each with its own error handler so
 * that one fault does not carry over to the next case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../factor_tables_fixture.hpp"
#include "job/terms/factor_lookup.hpp"
#include "job/terms/initial_values_from_json.hpp"
#include "job/terms/model_formula_terms.hpp"
#include "job/terms/model_term_readers.hpp"
#include "../job_test_support.hpp"
#include "output/registry/output_table_store_type.hpp"

namespace miv {
namespace {

using job_test::DOC;
using job_test::FACTOR_FIXTURE;
using job_test::messages;

// Fields: a, b, c, ped (3 levels each).
struct WALK {
  COMMUNICATION ct = job_test::model_settings();
  // Members are initialised in the order of declaration, so fx and NTRAIT have to stand before c,
  // whose initialiser uses them.
  FACTOR_FIXTURE fx{{{"a", 3}, {"b", 3}, {"c", 3}, {"ped", 3}}};
  i8 NTRAIT = 0;
  MODEL_TERM_CONTEXT c{fx.f, NTRAIT};
  i8 NFACTP = 0;
  fvector<i8> NEWORD, groups, submodels;
  fvector<wp> GAMMAS;
  ERROR_HANDLER eh;

  // Reads the part named `part` of the JSON object text.
  void read(const std::string& text, const std::string& part, bool with_gammas = true) {
    DOC doc(text);
    // Without starting values a null pointer goes in, which also changes what is listed: repeated
    // and dropped terms then stay in the list. GAMMAS is not filled in that case, so gammas() must
    // not be called after such a read.
    MODEL_TERM_LISTS lists{NFACTP, NEWORD, groups, with_gammas ? &GAMMAS : nullptr, &submodels};
    PARSE_MODEL_FORMULA_FROM_JPTR(eh, ct, doc.json, doc.at(part), c, lists);
  }
  // Takes the first NFACTP elements only, so that anything beyond the count plays no part in a
  // comparison. The vector must hold at least that many.
  std::vector<i8> terms() const { return std::vector<i8>(NEWORD.vec().begin(), NEWORD.vec().begin() + NFACTP); }
  std::vector<i8> links() const { return std::vector<i8>(groups.vec().begin(), groups.vec().begin() + NFACTP); }
  std::vector<i8> codes() const {
    return std::vector<i8>(submodels.vec().begin(), submodels.vec().begin() + NFACTP);
  }
  std::vector<wp> gammas() const { return std::vector<wp>(GAMMAS.vec().begin(), GAMMAS.vec().begin() + NFACTP); }
};

TEST(ModelFormulaTerms, LinkGroupsAndStartingValues) {
  WALK w;
  w.read(R"({"random":{"terms":[{"linked":["a",{"linked":["b"]},{"term_name":"c","values":[0.5]}]},
             {"linked":["ped"]},{"term_name":"b","values":0.3},"units",{"term_name":"mv","drop":true}]}})",
         "random");
  EXPECT_EQ(messages(w.eh), std::vector<std::string>{});
  // b is listed once, from its first appearance; the dropped mv is made but not listed.
  EXPECT_EQ(w.terms(), (std::vector<i8>{1, 2, 3, 4, 5}));
  // The outer block is group 1, the block nested in it opens group 2 for b, and c falls back to 1.
  // The separate block with ped gets 3, and units, outside any block, gets 0.
  EXPECT_EQ(w.links(), (std::vector<i8>{1, 2, 1, 3, 0}));
  // The long number is 0.1 in single precision widened to double, so comparing with a plain 0.1
  // would fail. The 0.3 on the second b is not used, as b was already listed with the default.
  EXPECT_EQ(w.gammas(), (std::vector<wp>{0.10000000149011612, 0.10000000149011612, 0.5, 0.10000000149011612,
                                         0.10000000149011612}));
  // Four fields, then units as entry 5 and the dropped mv as entry 6.
  ASSERT_EQ(w.fx.NFACT, 6);
  EXPECT_EQ(w.fx.name(6), "mv_estimates");

  // Fixed and sparse terms start at 0; without starting values every term is listed.
  WALK v;
  v.read(R"({"fixed":{"terms":["a","a",{"term_name":"b","drop":true}]}})", "fixed", false);
  EXPECT_EQ(v.terms(), (std::vector<i8>{1, 1, 2}));
  WALK s;
  s.read(R"({"sparse":{"terms":["a",{"term_name":"b","values":0.4}]}})", "sparse");
  // The 0.4 given for b has no effect in the sparse part.
  EXPECT_EQ(s.gammas(), (std::vector<wp>{0.0, 0.0}));
}

TEST(ModelFormulaTerms, StartingValuesOfTermsMadePerLevel) {
  // at(a) makes one term per level of a (3): "values" gives the first two,
  // the third takes the default.
  WALK w;
  w.read(R"({"random":{"terms":[{"name":"at","arguments":["a"],"values":[0.5,0.2]}]}})", "random");
  EXPECT_EQ(messages(w.eh), std::vector<std::string>{});
  ASSERT_EQ(w.NFACTP, 3);
  EXPECT_EQ(w.gammas(), (std::vector<wp>{0.5, 0.2, 0.10000000149011612}));
  EXPECT_EQ(w.links(), (std::vector<i8>{0, 0, 0}));
  // An empty terms array appends nothing.
  WALK e;
  e.read(R"({"fixed":{"terms":[]}})", "fixed");
  EXPECT_EQ(e.eh.n_messages, 0);
  EXPECT_EQ(e.NFACTP, 0);
  // Still just the four fields of the fixture.
  EXPECT_EQ(e.fx.NFACT, 4);
}

TEST(ModelFormulaTerms, SubmodelCodesFollowTheListedTerms) {
  // Each listed term takes its element's code (0 without one): inside a
  // linked block, on every level of a term made per level; a repeat or a
  // dropped term lists nothing.
  WALK w;
  w.read(R"({"random":{"terms":[{"linked":[{"term_name":"a","submodel":2},"b"]},
             {"term_name":"a","submodel":5},{"name":"at","arguments":["c"],"submodel":3},
             {"term_name":"ped","submodel":4,"drop":true}]}})",
         "random");
  EXPECT_EQ(messages(w.eh), std::vector<std::string>{});
  ASSERT_EQ(w.NFACTP, 5);
  // a keeps the 2 of its first appearance, not the later 5; b has no code of its own and gets 0
  // although its block neighbour has one; the three levels of at(c) each take 3. The dropped ped
  // adds nothing, which makes five.
  EXPECT_EQ(w.codes(), (std::vector<i8>{2, 0, 3, 3, 3}));
  // A code outside 0 ... 10 is the job's error.
  WALK bad;
  bad.read(R"({"fixed":{"terms":[{"term_name":"a","submodel":11}]}})", "fixed");
  EXPECT_TRUE(bad.eh.terminate);
  EXPECT_NE(messages(bad.eh).at(0).find("11 is not a valid sub-model code, codes run from 0 to 10"),
            std::string::npos);
}

TEST(ModelFormulaTerms, ReservedNames) {
  WALK w;
  w.read(R"({"fixed":{"terms":["mu","trait","mv","units","mu","a"]}})", "fixed", false);
  EXPECT_EQ(messages(w.eh), std::vector<std::string>{});
  // New entries are numbered from 5, after the four fields, in order of first use. The second mu
  // finds entry 5 again and is listed again, since no starting values are asked for.
  EXPECT_EQ(w.terms(), (std::vector<i8>{5, 6, 7, 8, 5, 1}));
  EXPECT_EQ(w.NTRAIT, 1);  // the intercept makes one trait of none
  struct ENTRY {
    std::string name;
    i8 levels, gmcstr;
    std::vector<i8> inter;
  };
  // In the order of entries 5 to 8. mu and trait have equal codes and differ only in name and
  // constraint, 1 against 0; mv is stored under a longer name.
  const std::vector<ENTRY> want = {{"mu", 1, 1, {-8, 0, -1, 0}},
                                   {"trait", 1, 0, {-8, 0, -1, 0}},
                                   {"mv_estimates", 0, 1, {-4, 0, 0, 0}},
                                   {"units", -9, 1, {-9, 0, 0, 0}}};
  for (i8 i = 0; i < 4; ++i) {
    const i8 k = 5 + i;
    const ENTRY& e = want[static_cast<std::size_t>(i)];
    EXPECT_EQ(w.fx.name(k), e.name);
    EXPECT_EQ(w.fx.t.FLEVEL(k), e.levels) << e.name;
    EXPECT_EQ(w.fx.t.NLEV(k), 0) << e.name;
    EXPECT_EQ(w.fx.t.GMCSTR(k), e.gmcstr) << e.name;
    EXPECT_EQ(w.fx.inter(k), e.inter) << e.name;
  }
}

TEST(ModelFormulaTerms, FaultsStopTheWalk) {
  struct CASE {
    std::string part;
    std::vector<std::string> messages;
    // What was listed before the fault. With a, q, b only a (1) is there, as b is not reached; a
    // term with a bad constraint code is not listed itself.
    std::vector<i8> terms;
  };
  const std::vector<CASE> cases = {
      {R"({"fixed":{"terms":["a","q","b"]}})", {"unknown term (q) in the model"}, {1}},
      {R"({"fixed":{"terms":["a","2x"]}})", {"unknown term (2x) in the model", "2x is not a valid variable name"}, {1}},
      {R"({"fixed":{"terms":["a",{"name":"lin","arguments":["q"]}]}})",
       {"when processing lin(q), unknown term (q) in the model"},
       {1}},
      {R"({"fixed":{"terms":[{"term_name":"a","ps_constraints":"x"}]}})",
       {"x is not a valid value for a constraint code"},
       {}},
      {R"({"fixed":{"term":["a"]}})", {"missing key fixed.terms"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    WALK w;
    w.read(c.part, "fixed");
    std::vector<std::string> got = messages(w.eh);
    // Drops messages beyond the expected ones, so that only the leading ones are compared. The
    // minimum keeps a list that is too short from being padded with empty strings.
    got.resize(std::min(got.size(), c.messages.size()));
    EXPECT_EQ(got, c.messages);
    EXPECT_TRUE(w.eh.terminate);
    EXPECT_EQ(w.terms(), c.terms);
  }
}

TEST(ModelFormulaTerms, ConstraintCodes) {
  struct CASE {
    std::string node;
    i8 code;
  };
  for (const CASE& c : {CASE{R"("a")", 1}, CASE{R"({"term_name":"a"})", 1}, CASE{R"({"ps_constraints":"F"})", 4},
                        CASE{R"({"ps_constraints":"H"})", 8}, CASE{R"({"ps_constraints":"PP"})", 1}}) {
    ERROR_HANDLER eh;
    DOC doc(c.node);
    // A value no case expects, so that a call that leaves the code unwritten is noticed.
    i8 code = -5;
    GET_GMCSTR(eh, doc.json, doc.top(), code);
    EXPECT_EQ(eh.n_messages, 0) << c.node;
    EXPECT_EQ(code, c.code) << c.node;
  }
  // Letters are case sensitive, and an empty string is a fault, unlike an absent key, which gives
  // 1.
  for (const std::string bad : {"p", ""}) {
    ERROR_HANDLER eh;
    DOC doc(R"({"ps_constraints":")" + bad + R"("})");
    i8 code = -5;
    GET_GMCSTR(eh, doc.json, doc.top(), code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).message, bad + " is not a valid value for a constraint code");
  }
  // A plain term found by name takes its code; the trait factor keeps its own.
  WALK w;
  w.read(R"({"fixed":{"terms":[{"term_name":"a","ps_constraints":"Z"},"trait",{"term_name":"trait","ps_constraints":"F"}]}})",
         "fixed");
  EXPECT_EQ(w.eh.n_messages, 0);
  EXPECT_EQ(w.fx.t.GMCSTR(1), 2);
  // The F, worth 4 on other terms, is ignored here and trait stays at 0.
  EXPECT_EQ(w.fx.t.GMCSTR(5), 0);
}

TEST(FactorLookup, NumbersAndNames) {
  const COMMUNICATION ct = job_test::model_settings();
  FACTOR_FIXTURE fx({{"yield"}, {"lin(x)"}, {"site", 3}});
  DOC doc(R"({"a":"yield","b":"3","c":" lin( x ) ","d":"NoValueSupplied","e":3,"f":"q","h":99,"i":0})");
  struct CASE {
    std::string key;
    i8 id;
    bool numeric;
  };
  // The text "3" counts as a number just like the bare 3, and the blanks in " lin( x ) " do not
  // hinder the match with lin(x). NoValueSupplied takes the default text, so d gives -1 even
  // though no factor has that number. The absent g gives 0 without a message.
  for (const CASE& c : {CASE{"a", 1, false}, CASE{"b", 3, true}, CASE{"c", 2, false}, CASE{"d", -1, true},
                        CASE{"e", 3, true}, CASE{"g", 0, false}}) {
    ERROR_HANDLER eh;
    i8 id = -99;
    // Starts as the opposite of the expected answer, so the call has to set it.
    bool numeric = !c.numeric;
    GET_FACTOR_ID_FROM_JPTR(eh, ct, doc.json, doc.top(), fx.NFACT, fx.t.FACTOR, id,
                            {.key = c.key, .numeric = &numeric, .default_text = "-1"});
    EXPECT_EQ(eh.n_messages, 0) << c.key;
    EXPECT_EQ(id, c.id) << c.key;
    if (c.key != "g") {
      EXPECT_EQ(numeric, c.numeric) << c.key;
    }
  }
  {
    ERROR_HANDLER eh;
    i8 id = -99;
    bool found = true;
    for (const std::string key : {"f", "h"}) {
      // With found supplied, an unknown name or a number past the three factors is reported
      // through the flag and id 0, without a message.
      GET_FACTOR_ID_FROM_JPTR(eh, ct, doc.json, doc.top(), fx.NFACT, fx.t.FACTOR, id, {.key = key, .found = &found});
      EXPECT_EQ(eh.n_messages, 0);
      EXPECT_EQ(id, 0);
      EXPECT_FALSE(found);
    }
  }
  struct FAULT {
    std::string key;
    bool required;
    std::string message;
  };
  // Without found the same keys q and 99 end the job with a message, and so does 0, because
  // factors count from 1. An absent key is a fault only when required.
  for (const FAULT& c : {FAULT{"f", false, "unable to find a factor called q"},
                         FAULT{"h", false, "unable to find a factor called 99"},
                         FAULT{"i", false, "unable to find a factor called 0"},
                         FAULT{"g", true, "unable to read value"}}) {
    ERROR_HANDLER eh;
    i8 id = -99;
    GET_FACTOR_ID_FROM_JPTR(eh, ct, doc.json, doc.top(), fx.NFACT, fx.t.FACTOR, id,
                            {.key = c.key, .required = c.required});
    ASSERT_GE(eh.n_messages, 1) << c.key;
    EXPECT_EQ(eh.message(1).message, c.message);
    EXPECT_TRUE(eh.terminate);
    EXPECT_EQ(id, 0);
  }
}

TEST(FactorLookup, ResponseKeptAsJson) {
  DOC doc(R"({"response":["y",{"name":"log","arguments":["z"]}]})");
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER eh;
  STORE_BASIC_MODEL_INFO(eh, store, doc.json, doc.at("response"));
  EXPECT_EQ(eh.n_messages, 0);
  const OUTPUT_SCALAR* s = store.scalar(OTST_FIND_SCALAR(store, "INFO_RESPONSE"));
  // Stops the test here if the scalar was not stored, since the next step dereferences the
  // pointer.
  ASSERT_NE(s, nullptr);
  DOC back(s->sval.value_or(""));
  // The array was passed in alone, yet it is stored as an object under its key response, with the
  // nested call kept whole.
  EXPECT_EQ(back.text(), R"({"response":["y",{"name":"log","arguments":["z"]}]})");
}

}  // namespace
}  // namespace miv
