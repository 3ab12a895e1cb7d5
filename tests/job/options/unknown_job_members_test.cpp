/*
 * Runs the unknown-key report over two parsed job texts, one with accepted keys and one with five
 * wrong ones, and compares the message texts as whole lists, so that a missing, extra or reordered
 * warning fails.
 */
#include "job/options/unknown_job_members.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../job_test_support.hpp"

namespace miv {
namespace {

using job_test::DOC;
using job_test::messages;

TEST(UnknownJobMembers, MisspelledMembersAreNamedInWarnings) {
  DOC known(R"({"model":{"response":"y","fixed":"mu","random":"b","sparse":"c","residual":"units","family":"x",
                         "weights":"w","options":{}},
                "options":{"maxit":3},"dataset":{},"data_file":{"name":"d","skip":1,"rskip":0,"rrec":0,"recode":1,
                "print":1,"save":0,"filter":"b","exclude":0,"select":1,"format":"","type":"","noscratch":true},
                "api_options":{},"title":"t","part_id":"p","comments":[],"dopart":1,"macro_variables":{},
                "predict":[],"tpredict":[],"tabulate":[],"vpredict":[],"grm_file":{},"marker_file":{},
                "pedigree_file":{},"spline":{},"knot_points":{},"mbf":"","fam":"","gindex":"","pval":"",
                "contrast":"","fown":"","initial_values":[],"vcm_values":[],"vcc_constraint":"","wald":{},
                "na_action":{},"part":1,"do":1})");
  ERROR_HANDLER eh;
  REPORT_UNKNOWN_JOB_MEMBERS(eh, known.json, known.top());
  EXPECT_EQ(messages(eh), std::vector<std::string>{});

  DOC misspelled(R"({"optoins":{},"model":{"response":"y","randm":"b","Fixed":"mu","options":{"x":1}},
                     "data_file":{"name":"d","skp":1},"Model":{}})");
  ERROR_HANDLER w;
  REPORT_UNKNOWN_JOB_MEMBERS(w, misspelled.json, misspelled.top());
  // Both top-level keys come first although Model is written last, then the members of model and
  // data_file under dotted names. Fixed and Model fail by case alone, while x inside model.options
  // draws no message.
  EXPECT_EQ(messages(w), (std::vector<std::string>{"optoins is an unknown key", "Model is an unknown key",
                                                   "model.randm is an unknown key", "model.Fixed is an unknown key",
                                                   "data_file.skp is an unknown key"}));
  // Messages count from 1. An unknown key may warn but must not set terminate, or a job with a
  // stray member would stop.
  for (i8 k = 1; k <= w.n_messages; ++k) EXPECT_EQ(w.message(k).etype, ETYPE_WARNING);
  EXPECT_FALSE(w.terminate);
}

}  // namespace
}  // namespace miv
