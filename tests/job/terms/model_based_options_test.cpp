/*
 * Checks how a JSON object of options updates the job settings, and how the fown entries of a job
 * are handed on. A MODEL sets up four factor names and two known settings, run() parses the text
 * and applies it, and the tests read back the settings and the error handler. The fown test passes
 * a callback that records each text in the shared vector seen, which has to be cleared before each
 * call.
 */
#include "job/terms/model_based_options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/communication_type.hpp"
#include "run/job_settings.hpp"
#include "core/text/string_utilities.hpp"
#include "../statement_model_fixture.hpp"

namespace miv {
namespace {

struct MODEL {
  ERROR_HANDLER eh;
  JSON_CORE json;
  COMMUNICATION ct;
  fixed_text_vector names{48};
  JOB_SETTINGS s;
  JSON_OWNED root;

  MODEL() {
    CT_INITIALISE(ct, false);
    REALLOCATE_CHARACTER_FIXED_1D_OUT(eh, names, 4);
    const char* n[] = {"mu", "Block", "Variety", "Row"};
    for (i8 i = 1; i <= 4; ++i) names(i) = JUSTIFY_STRING(n[i - 1], 48);
    // Known start values, so that a test can tell a setting left alone from one that was written.
    s.cinv = 7;
    s.section = 8;
  }
  void run(const std::string& options) {
    root = json.parse(options);
    ASSERT_FALSE(json.failed());
    UPDATE_MODEL_BASED_OPTIONS_FROM_JPTR(eh, ct, json, root.get(), 4, names, s);
  }
};

TEST(ModelBasedOptions, FactorsByNameOrNumber) {
  for (const char* tau : {R"("Variety")", "3", R"("3")"}) {
    SCOPED_TRACE(tau);
    MODEL m;
    m.run(std::string(R"({"knots":2,"tau":)") + tau + R"(,"rowfactor":"Row","kcv":2,"Section":"Block"})");
    EXPECT_FALSE(m.eh.terminate);
    // All three spellings mean factor 3, which tau holds negated; rowfactor keeps the plain number
    // 4 of Row.
    EXPECT_EQ(m.s.tau, -3);
    EXPECT_EQ(m.s.rowfactor, 4);
    EXPECT_EQ(m.s.kcv, 2);
    EXPECT_EQ(m.s.section, 8) << "keys differing in case are skipped";
    EXPECT_EQ(m.s.cinv, 7) << "an absent key leaves its setting";
  }
  MODEL m;
  m.run(R"({"cinv":"NoValueSupplied","columnfactor":"Block"})");
  // NoValueSupplied replaces the 7 with -1, unlike an absent key.
  EXPECT_EQ(m.s.cinv, -1);
  EXPECT_EQ(m.s.columnfactor, 2);
}

TEST(ModelBasedOptions, UnknownNameEndsTheWalk) {
  MODEL m;
  m.run(R"({"section":"Plot","kcv":2})");
  EXPECT_TRUE(m.eh.terminate);
  ASSERT_GE(m.eh.n_messages, 1);
  EXPECT_EQ(m.eh.message(1).message, "unable to find a factor called Plot");
  // kcv follows the faulty key, so its 2 is not applied.
  EXPECT_EQ(m.s.kcv, 0);
  EXPECT_EQ(m.s.section, 8);
}

std::vector<std::string> seen;
void recording_getfown(ERROR_HANDLER& /*eh*/, STATEMENT_MODEL& /*m*/, JSON_CORE& json, JPTR fown,
                       FOWN_LIST& /*list*/) {
  std::string text;
  json.get_string(fown, text);
  seen.push_back(text);
}

TEST(Fown, EveryEntryInOrder) {
  job_test::STATEMENT_FIXTURE s({{"A", 2}});
  ERROR_HANDLER& eh = s.eh;
  JSON_CORE json;
  FOWN_LIST list;
  bool mark = true;
  std::string text = "old";
  JSON_OWNED job = json.parse(R"({"fown":"!FOWN A B","model":{},"fown":"!FOWN C"})");
  seen.clear();
  HANDLE_FOWN(eh, s.m, json, job.get(), list, mark, text, recording_getfown);
  EXPECT_EQ(seen, (std::vector<std::string>{"!FOWN A B", "!FOWN C"}));
  EXPECT_TRUE(mark);
  EXPECT_TRUE(text.empty());

  JSON_OWNED none = json.parse(R"({"model":{}})");
  // Filled again so that the clearing must come from this call, although it has no entry to
  // handle.
  text = "old";
  seen.clear();
  HANDLE_FOWN(eh, s.m, json, none.get(), list, mark, text, recording_getfown);
  EXPECT_FALSE(mark);
  EXPECT_TRUE(text.empty());
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace miv
