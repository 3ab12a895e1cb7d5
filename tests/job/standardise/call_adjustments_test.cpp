/*
 * Puts calls such as at(site,B) through the functions that rewrite one model call, and compares
 * the resulting JSON and messages with expected text. JOB builds a document from dataset text and
 * call strings, completes the arguments, and keeps the error handler and options object that
 * adjustments write to. A test picks a term by position, passes it on with its arguments and
 * message prefix, then reads the same document back. Names and prefixes describe the unadjusted
 * call, so they are taken before the adjustment rewrites it. Positions count from 1 and shift when
 * terms are removed or multiplied.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/formula/formula_terms.hpp"
#include "job/model_functions/function_arguments.hpp"
#include "job/vocabulary/factor_names.hpp"
#include "job/standardise/function_adjustments.hpp"
#include "job/standardise/level_adjustments.hpp"
#include "job/model_functions/model_function_catalogue.hpp"
#include "../job_test_support.hpp"

namespace miv {
namespace {

using job_test::DOC;
using job_test::messages;
using job_test::model_settings;
using TEXTS = std::vector<std::string>;

// A run of JSON members without outer braces, so that JOB can put more members after it. The key
// "dataset" is repeated on purpose: the first holds the variables, the other two the column labels
// of matrices G and H. The order of the variables matters, since id is read back as variables[6].
// The labels of id and idb occur among those of G, and the label of idc among those of H.
constexpr const char* DATASETS =
    R"J("dataset":{"name":"d","variables":[{"name":"y"},{"name":"x"},{"name":"site","factor_labels":["A","B","C"]},)J"
    R"J({"name":"two","factor_labels":["A","B"]},{"name":"plot","field_type":"vt_integer_factor_1_to_n"},)J"
    R"J({"name":"id","factor_labels":["a","b"]},{"name":"idb","factor_labels":["a"]},{"name":"idc","factor_labels":["p"]}]},)J"
    R"J("dataset":{"name":"G","column_labels":["a","b","c"]},"dataset":{"name":"H","column_labels":["p","q"]})J";

// A job with the datasets, any extra members, and one model part whose terms
// are the calls given, each made from its text and with its arguments
// completed as the earlier stages leave them.
struct JOB {
  COMMUNICATION ct = model_settings();
  DOC d;
  // Receives what an adjustment takes out of the model terms, such as the variable named in an
  // offset call.
  JSON_OWNED options;
  // Shared by the constructor and the adjustment under test, so a message left over from building
  // the job would show up in the expected lists.
  ERROR_HANDLER eh;

  // The text in extra is pasted between two members, so it has to begin with its own comma, as in
  // ,"grm_file":{...}. The terms array starts empty and is filled from calls in order, which makes
  // calls[0] term 1.
  explicit JOB(const std::vector<std::string>& calls, const std::string& extra = "")
      : d("{" + std::string(DATASETS) + extra + R"J(,"model":{"random":{"terms":[]}}})J") {
    options = d.json.create_object("options");
    const JPTR terms = d.at("model.random.terms");
    for (const auto& text : calls) {
      // Text without an opening parenthesis is a plain variable name and is stored as a JSON
      // string. The call parser is skipped for it, and such a term has no arguments to complete.
      if (text.find('(') == std::string::npos) {
        d.json.add_string(terms, "", text);
        continue;
      }
      JSON_OWNED node;
      API_FUNCTION_STRING_TO_JPTR(eh, ct, text, d.json, node, "random");
      std::string name;
      d.json.get_string(node.get(), "name", name);
      MODEL_FUN_INFO info;
      GET_MODEL_FUNCTION_INFO(eh, name, info);
      JPTR args = nullptr;
      // The arguments are completed while the node still stands outside the document, using the
      // catalogue entry found by the call's name. This has to come before the move below, which
      // gives the node up to the terms array.
      API_HANDLE_FUNCTION_ARGUMENTS(eh, ct, d.json, name, node.get(), info, "", args);
      d.json.add(terms, std::move(node));
    }
    // Building must raise nothing, so that messages seen later come from the adjustment alone.
    EXPECT_EQ(eh.n_messages, 0);
  }
  JPTR term(i8 i) { return d.json.child_at(d.at("model.random.terms"), i); }
  JPTR args(i8 i) { return d.json.child_named(term(i), "arguments"); }
  std::string facname(JPTR node) {
    std::string n;
    GET_FACNAME_FROM_JPTR(eh, ct, d.json, node, n);
    return n;
  }
  // The last argument selects another spelling of the name than facname gives. For a dsum call on
  // x+y and site, facname writes dsum(x+y|site,...) whereas the prefix writes dsum(x+y,site,...),
  // and the expected messages depend on that comma.
  std::string prefix(i8 i) {
    std::string n;
    GET_FACNAME_FROM_JPTR(eh, ct, d.json, term(i), n, nullptr, true);
    return "in the function call " + n + ", ";
  }
  std::string terms() { return d.text(d.at("model.random.terms")); }
  // Gives the user-facing names in document order, which lets a test check many generated terms
  // without spelling out their JSON.
  std::vector<std::string> term_names() {
    std::vector<std::string> names;
    const JPTR t = d.at("model.random.terms");
    for (i8 i = 1; i <= d.json.count(t); ++i) names.push_back(facname(d.json.child_at(t, i)));
    return names;
  }
};

// Levels become their position among the labels of the variable: B of A, B, C turns into 2, and
// [A,3] into [1,3]. For at the name typed by the user is kept beside the number, but at(plot,1)
// needs none because plot has no labels and 1 stays 1. A call without a level is not marked as
// processed. A level that is not found leaves the arguments as they were, even when an earlier one
// in the list is valid.
TEST(CallAdjustments, At) {
  struct CASE {
    const char* call;
    std::string after;
    TEXTS messages;
  } cases[] = {
      {"at(site,B)",
       R"J([{"name":"at","arguments":["site",2],"user_facing_factor_name":"at(site,B)","already_processed":true}])J", {}},
      // A quoted level is named by its characters, as the same level given
      // as a JSON text is.
      {"at(site,'B')",
       R"J([{"name":"at","arguments":["site",2],"user_facing_factor_name":"at(site,B)","already_processed":true}])J",
       {}},
      {"at(site,\"B\")",
       R"J([{"name":"at","arguments":["site",2],"user_facing_factor_name":"at(site,B)","already_processed":true}])J",
       {}},
      {"sat(site,[A,3])", R"J([{"name":"sat","arguments":["site",[1,3]],"already_processed":true}])J", {}},
      {"at(site,2)", R"J([{"name":"at","arguments":["site",2],"user_facing_factor_name":"at(site,2)","already_processed":true}])J", {}},
      {"at(plot,1)", R"J([{"name":"at","arguments":["plot",1],"already_processed":true}])J", {}},
      {"at(site)", R"J([{"name":"at","arguments":["site"]}])J", {}},
      {"at(site,D)", R"J([{"name":"at","arguments":["site","D"]}])J",
       {"in the function call at(site,D), D is not a valid level for variable site"}},
      {"at(site,[1,D])", R"J([{"name":"at","arguments":["site",[1,"D"]]}])J",
       {"in the function call at(site,[1,D]), D is not a valid level for variable site"}},
  };
  for (const auto& c : cases) {
    JOB j({c.call});
    // Taken first, because the call would be named after its level number once B has been replaced
    // by 2.
    const std::string facname = j.facname(j.term(1));
    L_ADJUST_AT(j.eh, j.ct, j.d.json, j.d.top(), j.term(1), j.args(1), j.prefix(1), facname);
    EXPECT_EQ(j.terms(), c.after) << c.call;
    EXPECT_EQ(messages(j.eh), c.messages) << c.call;
    // The handler's stack has to be empty again on the failing rows too, not just after a
    // successful return.
    EXPECT_EQ(j.eh.stack.size, 0);
  }
}

// One dsum call becomes one term for each pair of model term and level, with the model term
// varying slowest. A flat list of levels applies to both terms and keeps its order, so [C,1] gives
// C before A. A nested list gives one vector to each term: [[1,2],[3]] puts x on A and B, and y on
// C. Mixing numbers and vectors, or giving 2 vectors for 3 terms, is refused. With plot, which has
// no labels, the whole factor is used as sat(plot).
TEST(CallAdjustments, Dsum) {
  struct CASE {
    const char* call;
    TEXTS names;  // the terms' user-facing names afterwards
    TEXTS messages;
  } cases[] = {
      {"dsum(x+y|two)", {"two_A!x", "two_B!x", "two_A!y", "two_B!y"}, {}},
      {"dsum(x+y|site,[[1,2],[3]])", {"site_A!x", "site_B!x", "site_C!y"}, {}},
      {"dsum(x+y|site,[C,1])", {"site_C!x", "site_A!x", "site_C!y", "site_A!y"}, {}},
      {"dsum(x+y|site,B)", {"site_B!x", "site_B!y"}, {}},
      {"dsum(x:z|two)", {"two_A!x:z", "two_B!x:z"}, {}},
      {"dsum(x+y|plot)", {"sat(plot):x", "sat(plot):y"}, {}},
      {"dsum(x+y|site,[[1,2],3])",
       {"dsum(x+y|site,[[1,2],3])"},
       {"in the function call dsum(x+y,site,[[1,2],3]), expected the levels argument to either be a vector or a vector "
        "of vectors"}},
      {"dsum(x+y+z|site,[[1],[2]])",
       {"dsum(x+y+z|site,[[1],[2]])"},
       {"in the function call dsum(x+y+z,site,[[1],[2]]), expected the number of elements in the levels argument to "
        "match the number of terms",
        "number of terms: 3, number of elements in levels: 2"}},
  };
  for (const auto& c : cases) {
    // The plain y in front shows that replacing term 2 leaves its neighbour alone.
    JOB j({"y", c.call});
    const std::string prefix = j.prefix(2);
    JPTR node = j.term(2);
    L_ADJUST_DSUM(j.eh, j.ct, j.d.json, j.d.top(), node, j.args(2), prefix);
    EXPECT_EQ(messages(j.eh), c.messages) << c.call;
    TEXTS names = j.term_names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "y");
    names.erase(names.begin());
    if (c.messages.empty()) {
      // The handle passed in must end up on the first generated term, since the old dsum node has
      // been replaced and a caller goes on from this handle.
      EXPECT_EQ(node, j.term(2)) << c.call;
      EXPECT_EQ(names, c.names) << c.call;
    } else {
      EXPECT_EQ(names.size(), 1U) << c.call;
    }
    EXPECT_EQ(j.eh.stack.size, 0);
  }
  // the form of one generated term
  JOB j({"dsum(x:z|two,2)"});
  // An interaction inside dsum is flattened, not nested: x:z at level 2 of two gives a single
  // interaction of the sat call, x and z.
  JPTR node = j.term(1);
  L_ADJUST_DSUM(j.eh, j.ct, j.d.json, j.d.top(), node, j.args(1), j.prefix(1));
  EXPECT_EQ(j.terms(),
            R"J([{"interaction":[{"name":"sat","arguments":["two",2],"already_processed":true,)J"
            R"J("user_facing_factor_name":"two_B!"},"x","z"]}])J");
}

TEST(CallAdjustments, OffsetAndGrp) {
  JOB j({"offset(z)", "grp(a)", "offset(w)"});
  // Moves z into the options and removes the term, so grp(a) is now term 1 and offset(w) term 2.
  L_ADJUST_OFFSET(j.eh, j.ct, j.d.json, j.term(1), j.args(1), j.options.get(), j.prefix(1));
  EXPECT_EQ(j.d.text(j.options.get()), R"J({"offset":"z"})J");
  const std::string prefix = j.prefix(1);
  JPTR node = j.term(1);
  L_ADJUST_GRP(j.eh, j.ct, j.d.json, node, j.args(1), prefix);
  // The call object has been replaced by the plain string "a", and the handle has to follow it to
  // the new node.
  EXPECT_EQ(node, j.term(1));
  EXPECT_EQ(j.terms(), R"J(["a",{"name":"offset","arguments":["w"]}])J");
  EXPECT_EQ(messages(j.eh), TEXTS{"in the function call grp(a), the use of the grp function is not required. This "
                                  "term will be treated as if just a was supplied instead"});
  EXPECT_EQ(j.eh.message(1).etype, ETYPE_NOTE);
  EXPECT_FALSE(j.eh.terminate);
  // The options already hold an offset here, so the second one ends the run. The note raised for
  // grp is still first in the list, hence the look at the last message.
  L_ADJUST_OFFSET(j.eh, j.ct, j.d.json, j.term(2), j.args(2), j.options.get(), j.prefix(2));
  EXPECT_EQ(messages(j.eh).back(), "multiple offsets have been supplied in the model, was only expecting one");
  EXPECT_TRUE(j.eh.terminate);
  EXPECT_EQ(j.eh.stack.size, 0);
}

struct VM_RESULT {
  std::string calls;
  std::string entries;  // the job's grm_file members
  TEXTS messages;
};

// Adjusts the calls one after another on the same document, so a later call sees the matrix
// entries made by an earlier one. The loop ends at the first message that terminates, and the
// remaining calls keep their form.
VM_RESULT vm(const std::vector<std::string>& calls, const std::string& extra = "") {
  JOB j(calls, extra);
  for (i8 i = 1; i <= static_cast<i8>(calls.size()) && !j.eh.terminate; ++i) {
    const std::string facname = j.facname(j.term(i));
    L_ADJUST_VM(j.eh, j.ct, j.d.json, j.d.top(), j.term(i), j.args(i), j.prefix(i), facname);
  }
  EXPECT_EQ(j.eh.stack.size, 0);
  VM_RESULT r{j.terms(), "", messages(j.eh)};
  // The key grm_file can occur more than once, so the top-level members are walked by position.
  // Their texts are joined without a separator: entries for G and H read as {...}{...}.
  for (i8 i = 1; i <= j.d.json.count(j.d.top()); ++i) {
    const JPTR m = j.d.json.child_at(j.d.top(), i);
    if (j.d.json.name(m) == "grm_file") r.entries += j.d.text(m);
  }
  return r;
}

// The number put into giv is the position of the matrix among the grm_file entries: id and idb
// both use G and get 1, while idc uses H and gets 2. Of the singG values ND sets nsd, PSD sets psd
// and PD adds no member; the match is case-sensitive, so psd is refused. An entry for G that is
// already in the job must have the type ft_data, otherwise it is left untouched and reported.
TEST(CallAdjustments, Vm) {
  struct CASE {
    std::vector<std::string> calls;
    std::string extra;
    std::string calls_after;
    std::string entries;
    TEXTS messages;
  } cases[] = {
      {{"vm(id,G)"}, "",
       R"J([{"name":"giv","arguments":["id",1],"user_facing_factor_name":"vm(id,G)","already_processed":true}])J",
       R"J({"name":"G","type":"ft_data"})J", {}},
      // mended: singG and invert not supplied add nothing and raise nothing
      {{"vm(id,G,ldet=2.5)"}, "",
       R"J([{"name":"giv","arguments":["id",1],"user_facing_factor_name":"vm(id,G,ldet=2.5)","already_processed":true}])J",
       R"J({"name":"G","type":"ft_data","ldet":2.5})J", {}},
      {{"vm(id,G,singG=ND,invert=TRUE)"}, "", "", R"J({"name":"G","type":"ft_data","invert":true,"nsd":true})J", {}},
      {{"vm(id,G,'PSD',FALSE,3)"}, "", "",
       R"J({"name":"G","type":"ft_data","ldet":3.0,"invert":false,"psd":true})J", {}},
      {{"vm(id,G,singG=PD)"}, "", "", R"J({"name":"G","type":"ft_data"})J", {}},
      {{"vm(id,G)", "vm(idb,G)", "vm(idc,H)"}, "",
       R"J([{"name":"giv","arguments":["id",1],"user_facing_factor_name":"vm(id,G)","already_processed":true},)J"
       R"J({"name":"giv","arguments":["idb",1],"user_facing_factor_name":"vm(idb,G)","already_processed":true},)J"
       R"J({"name":"giv","arguments":["idc",2],"user_facing_factor_name":"vm(idc,H)","already_processed":true}])J",
       R"J({"name":"G","type":"ft_data"}{"name":"H","type":"ft_data"})J", {}},
      // A second call on the same matrix gives its options once.
      {{"vm(id,G,singG=ND,ldet=2.5)", "vm(idb,G,singG=ND,ldet=2.5)"}, "", "",
       R"J({"name":"G","type":"ft_data","ldet":2.5,"nsd":true})J", {}},
      {{"vm(id,G,singG=psd)"}, "", "", R"J({"name":"G","type":"ft_data"})J",
       {"invalid value supplied for singG: psd, was expecting one of: PD, ND or PSD"}},
      {{"vm(id,G)"}, R"J(,"grm_file":{"name":"G","type":"ft_ascii"})J", "", R"J({"name":"G","type":"ft_ascii"})J",
       {"unexpected type in grm_file node, with name = G"}},
      {{"vm(id,G)"}, R"J(,"grm_file":{"name":"G"})J", "", R"J({"name":"G"})J",
       {"unexpected type in grm_file node, with name = G"}},
  };
  for (const auto& c : cases) {
    const VM_RESULT r = vm(c.calls, c.extra);
    // An empty calls_after means the row does not check the rewritten calls.
    if (!c.calls_after.empty()) {
      EXPECT_EQ(r.calls, c.calls_after) << c.calls[0];
    }
    EXPECT_EQ(r.entries, c.entries) << c.calls[0];
    EXPECT_EQ(r.messages, c.messages) << c.calls[0];
  }
}

TEST(CallAdjustments, VmRecodesTheFactor) {
  JOB j({"vm(id,G)"});
  L_ADJUST_VM(j.eh, j.ct, j.d.json, j.d.top(), j.term(1), j.args(1), j.prefix(1), "vm(id,G)");
  // Labels a and b of id are replaced by the column labels a, b, c of G, so that a level number of
  // the factor agrees with a column of the matrix. The former labels stay in
  // recode_factor_labels_from.
  EXPECT_EQ(j.d.text(j.d.at("dataset.variables[6]")),
            R"J({"name":"id","recode_factor_labels_from":["a","b"],"factor_labels":["a","b","c"],)J"
            R"J("recode_factor_labels_because":"vm(id,G)"})J");
}

// The dist argument moves into the first argument as "coord". A first argument that is still bare
// is wrapped to make room for it: a variable under "term_name", a nested call under "function". If
// an initial value was given, the wrapper exists already and gains just the new member. Without
// dist the call is unchanged and gets no user-facing name.
TEST(CallAdjustments, DistToCoord) {
  struct CASE {
    const char* call;
    std::string after;
  } cases[] = {
      {"exp(x,0.1,dist=d)",
       R"J([{"name":"exp","arguments":[{"term_name":"x","values":0.1,"coord":"d"}],"user_facing_factor_name":"exp(x)"}])J"},
      {"gauv(x,0.1,d)",
       R"J([{"name":"gauv","arguments":[{"term_name":"x","values":0.1,"coord":"d"}],"user_facing_factor_name":"gauv(x)"}])J"},
      {"exp(x)", R"J([{"name":"exp","arguments":["x"]}])J"},
      // mended: without an initial value the first argument is wrapped
      {"exp(x,dist=d)",
       R"J([{"name":"exp","arguments":[{"term_name":"x","coord":"d"},{"name":"init","value":"NoValueSupplied","supplied":false}],)J"
       R"J("user_facing_factor_name":"exp(x)"}])J"},
      {"lvr(at(s,1),dist=d)",
       R"J([{"name":"lvr","arguments":[{"function":{"name":"at","arguments":["s",1]},"coord":"d"},)J"
       R"J({"name":"init","value":"NoValueSupplied","supplied":false}],"user_facing_factor_name":"lvr(at(s,1))"}])J"},
      {"exp(at(s,1),0.2,dist=d)",
       R"J([{"name":"exp","arguments":[{"function":{"name":"at","arguments":["s",1]},"values":0.2,"coord":"d"}],)J"
       R"J("user_facing_factor_name":"exp(at(s,1))"}])J"},
  };
  for (const auto& c : cases) {
    JOB j({c.call});
    const std::string facname = j.facname(j.term(1));
    L_DIST_2_COORD(j.eh, j.d.json, j.term(1), j.args(1), facname);
    EXPECT_EQ(j.terms(), c.after) << c.call;
    EXPECT_EQ(j.eh.n_messages, 0) << c.call;
  }
}

}  // namespace
}  // namespace miv
