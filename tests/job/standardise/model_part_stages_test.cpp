/*
 * Runs whole model parts, given as formula text or as JSON, through parsing, argument completion
 * and the adjustment of single calls. The helper expand builds a job around one part, makes the
 * single API call and returns the part, the options, the messages and the whole job as text. All
 * of these are needed because an adjustment may write outside the part: an offset goes to the
 * options and a matrix entry to the top of the job.
 */
#include "job/standardise/model_part_stages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/standardise/model_function_processing.hpp"
#include "../job_test_support.hpp"

namespace miv {
namespace {

using job_test::DOC;
using job_test::messages;
using job_test::model_settings;
using TEXTS = std::vector<std::string>;

// Members without outer braces, to be followed by the model. The labels a and b of variable b
// occur among the columns of G, which vm(b,G) needs.
constexpr const char* DATASETS =
    R"("dataset":{"name":"d","variables":[{"name":"y"},{"name":"x"},{"name":"site","factor_labels":["A","B","C"]},)"
    R"({"name":"b","factor_labels":["a","b"]}]},"dataset":{"name":"G","column_labels":["a","b","c"]})";

struct EXPANDED {
  std::string part;
  std::string options;
  TEXTS messages;
  bool terminate = false;
  std::string job;
};

// One model part (its JSON value) of a small job through the three stages.
EXPANDED expand(const char* name, const std::string& part_json, bool full = true,
                const COMMUNICATION& ct = model_settings()) {
  // The part is pasted in as raw JSON, so a formula has to carry its own double quotes and an
  // array or object is written as it is.
  DOC d("{" + std::string(DATASETS) + R"(,"model":{")" + name + R"(":)" + part_json + "}}");
  JSON_OWNED options = d.json.create_object("options");
  JPTR part = d.json.child_at(d.at("model"), 1);
  ERROR_HANDLER eh;
  API_EXPAND_MODEL_PARTS(eh, ct, d.json, part, options.get(), d.top(), name, false, false, full);
  EXPECT_EQ(eh.stack.size, 0);
  // Expansion can turn a string into an object, so the handle has to be moved on to the new node
  // that stands in the model.
  EXPECT_EQ(part, d.json.child_at(d.at("model"), 1));
  return {d.text(part), d.text(options.get()), messages(eh), eh.terminate, d.text()};
}

// Formula text for the fixed part gains mu unless it holds -1 or the plain term trait, and a part
// given as JSON gains nothing. One response stays a string, while y1 + y2 becomes a list of terms.
// Repeated terms are kept once. With full set to false, vm and offset keep their form; with true,
// vm becomes giv, and grp is replaced by its argument even inside another call or a wrapper.
TEST(ModelParts, Forms) {
  struct CASE {
    const char* name;
    const char* part;
    bool full;
    std::string expected;
  } cases[] = {
      {"fixed", "\"x*site\"", true, R"({"terms":["mu","x","site",{"interaction":["x","site"]}]})"},
      {"fixed", "\"1 + x\"", true, R"({"terms":["mu","x"]})"},
      {"fixed", "\"x - 1\"", true, R"({"terms":["x"]})"},
      {"fixed", "\"trait + x\"", true, R"({"terms":["trait","x"]})"},
      // only a plain term trait stops the intercept
      {"fixed", "\"trait:x\"", true, R"({"terms":["mu",{"interaction":["trait","x"]}]})"},
      {"fixed", R"({"terms":["x"]})", true, R"({"terms":["x"]})"},
      {"fixed", R"(["x","site"])", true, R"(["x","site"])"},
      {"response", "\"y\"", true, "\"y\""},
      {"response", "\"y1 + y2\"", true, R"({"terms":["y1","y2"]})"},
      {"random", "\"\"", true, R"({})"},
      {"random", "\"site + site\"", true, R"({"terms":["site"]})"},
      // with full false: arguments completed, no adjustment
      {"random", "\"vm(b,G) + cor(x) + ar1v(x,0.3)\"", false,
       R"({"terms":[{"name":"vm","arguments":["b","G"]},{"name":"cor","arguments":["x"]},)"
       R"({"name":"ar1v","arguments":[{"term_name":"x","values":0.3}]}]})"},
      {"fixed", "\"offset(z) + x\"", false, R"({"terms":["mu",{"name":"offset","arguments":["z"]},"x"]})"},
      // with full true
      {"random", "\"grp(b) + vm(b, G)\"", true,
       R"J({"terms":["b",{"name":"giv","arguments":["b",1],"user_facing_factor_name":"vm(b,G)","already_processed":true}]})J"},
      {"random", "\"cor(grp(x))\"", true,
       R"J({"terms":[{"name":"coru","arguments":["x"],"user_facing_factor_name":"cor(grp(x))"}]})J"},
      {"random", "\"at(site,B):x\"", true,
       R"J({"terms":[{"interaction":[{"name":"at","arguments":["site",2],"user_facing_factor_name":"at(site,B)","already_processed":true},"x"]}]})J"},
      // a wrapped call is processed through "function"
      {"fixed", R"J(["x",{"function":{"name":"at","arguments":["site","B"]},"drop":true}])J", true,
       R"J(["x",{"function":{"name":"at","arguments":["site",2],"user_facing_factor_name":"at(site,B)","already_processed":true},"drop":true}])J"},
      // mended: grp as the call of a wrapper leaves the wrapper's plain-term form
      {"random", R"J(["x",{"function":{"name":"grp","arguments":["site"]},"drop":true}])J", true, R"(["x",{"term_name":"site","drop":true}])"},
      {"random", "\"ar1v(grp(site),0.3)\"", true, R"({"terms":[{"name":"ar1v","arguments":[{"term_name":"site","values":0.3}]}]})"},
  };
  for (const auto& c : cases) {
    const EXPANDED e = expand(c.name, c.part, c.full);
    EXPECT_EQ(e.part, c.expected) << c.name << " " << c.part;
    // The first message is printed on failure, and the test for an empty list keeps the index
    // valid.
    EXPECT_FALSE(e.terminate) << c.part << " " << (e.messages.empty() ? "" : e.messages[0]);
  }
}

TEST(ModelParts, FullProcessing) {
  // The offset is removed while the list is being walked, and grp(b) behind it must still be
  // handled.
  const EXPANDED offset = expand("fixed", "\"offset(z) + grp(b)\"");
  EXPECT_EQ(offset.part, R"({"terms":["mu","b"]})");
  EXPECT_EQ(offset.options, R"({"offset":"z"})");
  EXPECT_EQ(offset.messages, TEXTS{"in the function call grp(b), the use of the grp function is not required. This "
                                   "term will be treated as if just b was supplied instead"});
  // two terms over three levels: six terms, none processed again
  const EXPANDED dsum = expand("random", "\"dsum(x + y | site)\"");
  EXPECT_EQ(dsum.messages, TEXTS{});
  // Two terms times three levels of site, with x finished before y starts. The processed mark on
  // each sat call keeps its level number from being converted again.
  EXPECT_EQ(dsum.part,
            R"({"terms":[)"
            R"({"interaction":[{"name":"sat","arguments":["site",1],"already_processed":true,"user_facing_factor_name":"site_A!"},"x"]},)"
            R"({"interaction":[{"name":"sat","arguments":["site",2],"already_processed":true,"user_facing_factor_name":"site_B!"},"x"]},)"
            R"({"interaction":[{"name":"sat","arguments":["site",3],"already_processed":true,"user_facing_factor_name":"site_C!"},"x"]},)"
            R"({"interaction":[{"name":"sat","arguments":["site",1],"already_processed":true,"user_facing_factor_name":"site_A!"},"y"]},)"
            R"({"interaction":[{"name":"sat","arguments":["site",2],"already_processed":true,"user_facing_factor_name":"site_B!"},"y"]},)"
            R"({"interaction":[{"name":"sat","arguments":["site",3],"already_processed":true,"user_facing_factor_name":"site_C!"},"y"]}]})");
  const EXPANDED vm = expand("random", "\"vm(b,G)\"");
  // The matrix entry is added to the job and not to the part, so the text of the whole document is
  // searched.
  EXPECT_NE(vm.job.find(R"("grm_file":{"name":"G","type":"ft_data"})"), std::string::npos);
}

// Covers an unknown function, one not allowed in this part, too many arguments, a bad level and an
// empty part. An empty formula is an error for fixed and response, whereas a random part may be
// empty.
TEST(ModelParts, Messages) {
  struct CASE {
    const char* name;
    const char* part;
    TEXTS messages;
  } cases[] = {
      {"random", "\"foo(x)\"", {"in the function call foo(x), foo is not a recognised model function"}},
      {"random", "\"offset(z)\"", {"in the function call offset(z), offset is not valid in the random part of the model"}},
      {"random", "\"ar1v(Row,0.3,1)\"",
       {"in the function call ar1v(Row,0.3,1), 3 arguments were supplied, but at most 2 where expected"}},
      {"fixed", "\"\"", {"the fixed part of the model holds no term"}},
      {"response", "\"\"", {"the response part of the model holds no term"}},
      {"fixed", "\"x + at(site,D)\"", {"in the function call at(site,D), D is not a valid level for variable site"}},
  };
  for (const auto& c : cases) {
    const EXPANDED e = expand(c.name, c.part);
    EXPECT_EQ(e.messages, c.messages) << c.part;
    EXPECT_TRUE(e.terminate) << c.part;
  }
  // Functions that the model-function catalogue does not list are no model
  // functions of a JSON job, whatever the statement syntax makes of them.
  for (const std::string name : {"log", "inv", "sqr", "cos", "sin", "agt", "alt", "ped", "abs"}) {
    const EXPANDED e = expand("fixed", "\"" + name + "(x)\"");
    EXPECT_EQ(e.messages, TEXTS{"in the function call " + name + "(x), " + name + " is not a recognised model function"});
    EXPECT_TRUE(e.terminate) << name;
  }
  // a call object without "name" in a part given as JSON
  const EXPANDED nameless = expand("random", R"({"terms":[{"arguments":["x"]}]})");
  EXPECT_TRUE(nameless.terminate);
  // Just the presence of a message is required, not its wording.
  ASSERT_FALSE(nameless.messages.empty());
}

// The name that stops the intercept is read from the settings and compared with case. Once it is
// Trait, a lower-case trait is an ordinary variable and mu is added before it.
TEST(ModelParts, TraitNameComesFromTheSettings) {
  COMMUNICATION ct = model_settings();
  ct.VARIABLE_NAME_TRAIT = "Trait";
  EXPECT_EQ(expand("fixed", "\"Trait + x\"", true, ct).part, R"({"terms":["Trait","x"]})");
  EXPECT_EQ(expand("fixed", "\"trait + x\"", true, ct).part, R"({"terms":["mu","trait","x"]})");
}

}  // namespace
}  // namespace miv
