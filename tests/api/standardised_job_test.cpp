// The job that processing hands to the preprocessing driver: standardised in
// full from what the host put in through the exported functions.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "api/object_processing.hpp"
#include "json/json_core.hpp"
#include "mivern_api.h"

namespace miv {
namespace {

// Runs jobs through the exported calls with the driver stage replaced by a recorder, so a test can
// compare the job the driver would receive. Each test gets its own handle; data and job are added
// first, then process() fills driven.
class StandardisedJob : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder keeps a pointer to this fixture, so it must not outlive it. Compact printing
    // leaves out layout blanks, which lets the expected pieces match as plain substrings.
    SET_MIV_PROCESS_STAGES({.driver = [this](ERROR_HANDLER&, COMMUNICATION&, JSON_CORE&, JPTR job, auto&&...) {
      JSON_CORE compact(JSON_CORE_SETTINGS{.compact = true});
      driven = compact.print_to_string(job);
    }});
    // A start value other than 0 makes a call that never sets the status fail the check.
    std::int32_t st = -77;
    cmiv_initialise(&st, &handle, "MIV", 3);
    ASSERT_EQ(st, 0);
  }
  void TearDown() override {
    cmiv_cleanup(&handle);
    // Takes the recorder out again; otherwise later processing would call into a destroyed
    // fixture.
    SET_MIV_PROCESS_STAGES({});
  }
  void add_data(std::string_view description, const double* data, std::int32_t rows, std::int32_t columns) {
    std::int32_t st = -77;
    cmiv_input_real_2d(&st, &handle, description.data(), static_cast<std::int32_t>(description.size()), data, rows,
                       columns);
    ASSERT_EQ(st, 0);
  }
  void add_job(std::string_view text) {
    std::int32_t st = -77;
    cmiv_input_info(&st, &handle, text.data(), static_cast<std::int32_t>(text.size()));
    ASSERT_EQ(st, 0);
  }
  // Hands back the status unchecked, leaving the test to decide which outcome it expects.
  std::int32_t process() {
    std::int32_t st = -77;
    cmiv_process(&st, &handle, "", 0);
    return st;
  }
  void* handle = nullptr;
  std::string driven;
};

TEST_F(StandardisedJob, ReachesTheDriverInFullForm) {
  // Values run column by column: y is 1 to 4, site is 1, 1, 2, 2 and id is 1, 2, 1, 2, which fits
  // two labels per factor.
  const double data[20] = {1, 2, 3, 4, 1, 1, 2, 2, 1, 2, 1, 2, 0, 1, 2, 1, 2, 1, 0, 1};
  add_data(R"({"name": "trial", "number_of_observations": 4,
               "variables": [{"name": "y"}, {"name": "site", "factor_labels": ["A", "B"]},
                             {"name": "id", "factor_labels": ["a", "b"]}, {"name": "m1"}, {"name": "m2"}],
               "group": {"M": ["m1", 5]}})",
           data, 4, 5);
  // The matrix has a third label, c, that the data lack, which forces id to be recoded from two
  // labels to three.
  const double g[9] = {1, 0.5, 0, 0.5, 1, 0, 0, 0, 1};
  add_data(R"({"name": "G", "number_of_observations": 3, "column_labels": ["a", "b", "c"],
               "variables": [{"name": "a"}, {"name": "b"}, {"name": "c"}]})",
           g, 3, 3);
  // The member predict appears twice on purpose: both must survive, in order, as elements of one
  // array. B is the second label of site, so at(site, B) is expected with level 2.
  add_job(R"J({"model": {"response": "y", "fixed": "site*M - 1", "random": "at(site, B):id + vm(id, G)",
                         "family": "binomial(link = logit)"},
               "wald": {"den_df": "numeric", "ss_type": "conditional", "f_test": "site|M"},
               "na_action": {"x": "include", "y": "fail"},
               "predict": {"classify": "site"},
               "predict": {"classify": "site:id", "levels": {"id": [1]}}})J");
  EXPECT_EQ(process(), 0);
  // Stops here if the driver was never reached, as every search below would then fail for the same
  // reason.
  ASSERT_FALSE(driven.empty());
  for (std::string_view piece : {
           // the group expanded, the factor recoded to the matrix's labels
           R"({"name":"M","user_column_number":[4,5],"group":2})",
           R"({"name":"id","recode_factor_labels_from":["a","b"],"user_column_number":3,"factor_labels":["a","b","c"],)"
           R"J("recode_factor_labels_because":"vm(id,G)"})J",
           // model parts, levels as numbers, giv with its grm_file, the family
           R"("response":"y","fixed":{"terms":["site","M",{"interaction":["site","M"]}]})",
           R"J({"interaction":[{"name":"at","arguments":["site",2],"user_facing_factor_name":"at(site,B)",)J"
           R"("already_processed":true},"id"]})",
           R"J({"name":"giv","arguments":["id",1],"user_facing_factor_name":"vm(id,G)","already_processed":true})J",
           R"("family":{"name":"binomial","link":"logit"})",
           R"("grm_file":{"name":"G","type":"ft_data"})",
           // wald and na_action in the options and fown; the predict array
           R"("ddf":1,"fcon":true,"missing_values":"mv_include","y_missing_values":"mv_fail")",
           R"("fown":"!FOWN site;M")",
           R"("predict":[{"classify":["site"]},{"classify":["site",{"term_name":"id","values":[1]}]}])",
       }) {
    // A piece fixes the order of members within itself, but not where it stands in the job.
    EXPECT_NE(driven.find(piece), std::string::npos) << piece << "\nin " << driven;
  }
  // These forms must be replaced, not merely added to: the name m2 gives way to column 5 of M, and
  // the group object to a count of 2.
  for (std::string_view gone : {R"("wald")", R"("na_action")", R"("m2")", R"("group":{)"})
    EXPECT_EQ(driven.find(gone), std::string::npos) << gone;
}

}  // namespace
}  // namespace miv
