/*
 * Runs JSON option objects through UPDATE_OPTIONS_FROM_JPTR and checks what ends up in the core
 * data and the error handler. RUN resets the core data, parses the job and makes the walk in its
 * constructor, so a test sees the finished state. The walk takes the keys in their written order,
 * and closing rules then replace certain unset or unusable values, unless a bad value has stopped
 * the walk. Results are spread over named settings and the numbered AIOPT and AIROPT slots, so the
 * checks read both.
 */
#include "job/options/job_options.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "run/core_data_type.hpp"

namespace miv {
namespace {

// One processing call's options: the core data reset as the driver resets it,
// then the walk over the options object of the job text.
struct RUN {
  ERROR_HANDLER eh;
  // Declared before root and so destroyed after it: the parsed tree goes before the parser that
  // made it.
  JSON_CORE json;
  CORE_DATA cd;
  JSON_OWNED root;

  explicit RUN(const std::string& job) {
    CDT_INITIALISE(cd, eh);
    root = json.parse(job);
    EXPECT_FALSE(json.failed()) << json.error_message();
    bool found = false;
    JPTR options = json.child_named(root.get(), "options", found);
    // A job without options still makes the call, with a null node, because the closing rules have
    // to run.
    UPDATE_OPTIONS_FROM_JPTR(eh, json, found ? options : nullptr, cd);
  }
  JOB_SETTINGS& s() { return cd.settings; }
  std::vector<std::string> messages() const {
    std::vector<std::string> t;
    for (i8 i = 1; i <= eh.n_messages; ++i) t.push_back(eh.message(i).message);
    return t;
  }
};

// Messages other than Notes.
i8 COUNT_WARNINGS_AND_ABOVE(const RUN& r) {
  i8 n = 0;
  // Relies on the message types rising with severity, so that ETYPE_NOTE lies below ETYPE_WARNING.
  for (i8 i = 1; i <= r.eh.n_messages; ++i) n += r.eh.message(i).etype >= ETYPE_WARNING ? 1 : 0;
  return n;
}

// The options go in as raw text, so a case can repeat a key or fix the order of its keys.
std::string job(const std::string& options) { return R"({"options":{)" + options + "}}"; }

// A key given as NoValueSupplied takes the option's own default, which can differ from leaving the
// key out: knots becomes 20 that way but 50 when absent. The closing rules turn knots 2 into 50
// and leave 3 alone. missing_values ignores a blank text, so an earlier mv_remove survives it,
// while unknown text counts as mv_include.
TEST(JobOptions, StoredValuesAndClosingRules) {
  struct CASE {
    const char* options;
    std::function<void(RUN&)> check;
  };
  // Order matters where keys share a slot. cmat stores 1 in AIOPT(63) whatever was there, and a
  // true wvr after it makes that 3, so wvr then cmat ends at 1 and the reverse at 3.
  const CASE cases[] = {
      {R"("knots":2)", [](RUN& r) { EXPECT_EQ(r.s().knots, 50); }},
      {R"("knots":3)", [](RUN& r) { EXPECT_EQ(r.s().knots, 3); }},
      {R"("knots":"NoValueSupplied")", [](RUN& r) { EXPECT_EQ(r.s().knots, 20); }},
      {R"("ppoints":0)", [](RUN& r) { EXPECT_EQ(r.s().ppoints, 21); }},
      {R"("aipenalty":0)", [](RUN& r) { EXPECT_EQ(r.s().aipenalty, -1); }},
      {R"("aipenalty":"NoValueSupplied")", [](RUN& r) { EXPECT_EQ(r.s().aipenalty, 20); }},
      {R"("bend":9)", [](RUN& r) { EXPECT_EQ(r.cd.AIOPT(26), 1); }},
      {R"("bend":4)", [](RUN& r) { EXPECT_EQ(r.cd.AIOPT(26), 4); }},
      {R"("adjust":-2.7)",
       [](RUN& r) {
         // The whole-number slot drops the fraction towards zero, from -2.7 to -2, while the real
         // slot keeps it.
         EXPECT_EQ(r.cd.AIOPT(9), -2);
         EXPECT_EQ(r.s().AIROPT(9), -2.7);
       }},
      {R"("df":-3)",
       [](RUN& r) {
         EXPECT_EQ(r.s().AIROPT(9), -3.0);
         EXPECT_EQ(r.cd.AIOPT(9), -3);
       }},
      {R"("txtform":2,"pvsform":3)",
       [](RUN& r) {
         // txtform supplies the forms that have no value of their own; pvsform was given as 3 and
         // keeps it.
         EXPECT_EQ(r.s().pvsform, 3);
         EXPECT_EQ(r.s().tabform, 2);
         EXPECT_EQ(r.s().slnform, 2);
         EXPECT_EQ(r.s().yhtform, 2);
       }},
      {R"("maximum_number_of_threads":"NoValueSupplied")", [](RUN& r) { EXPECT_EQ(r.cd.AIOPT(57), 16); }},
      {R"("maxiterations":30)", [](RUN& r) { EXPECT_EQ(r.cd.MAXIT(), 30); }},
      {R"("maxiterations":"NoValueSupplied")", [](RUN& r) { EXPECT_EQ(r.cd.MAXIT(), 1); }},
      {R"("asmv":4)", [](RUN& r) { EXPECT_EQ(r.s().asuv, 4); }},
      {R"("asuv":2,"asmv":5)", [](RUN& r) { EXPECT_EQ(r.s().asuv, 5); }},
      {R"("ddf":"NoValueSupplied")", [](RUN& r) { EXPECT_EQ(r.s().kenward, 6); }},
      {R"("kenward":"NoValueSupplied")", [](RUN& r) { EXPECT_EQ(r.s().kenward, 3); }},
      {R"("emflag":"NoValueSupplied")", [](RUN& r) { EXPECT_EQ(r.cd.AIOPT(33), 1); }},
      {R"("pxem":"NoValueSupplied")", [](RUN& r) { EXPECT_EQ(r.cd.AIOPT(33), 2); }},
      {R"("nodisplay":true)", [](RUN& r) { EXPECT_TRUE(r.s().nographs); }},
      {R"("fcon":true)", [](RUN& r) { EXPECT_EQ(r.s().typeiii, 1); }},
      {R"("typeiii":3,"fcon":false)", [](RUN& r) { EXPECT_EQ(r.s().typeiii, 0); }},
      {R"("scale":"NoValueSupplied","step_size":"NoValueSupplied","arlimit":"NoValueSupplied")",
       [](RUN& r) {
         // Naming the key is what brings in this default: step_size becomes 0.1 here but stays 0.0
         // in a job without options.
         EXPECT_EQ(r.s().scale, 1.0);
         EXPECT_EQ(r.s().step_size, 0.1);
         EXPECT_EQ(r.s().AIROPT(7), 0.75);
       }},
      {R"("yss":2.5,"aiv":"NoValueSupplied")",
       [](RUN& r) {
         EXPECT_EQ(r.s().AIROPT(8), 2.5);
         EXPECT_EQ(r.s().AIROPT(19), 1.0);
       }},
      {R"("hold":[3,1,4,1,5])", [](RUN& r) { EXPECT_EQ(r.s().hold, (std::vector<i8>{3, 1, 4, 1, 5})); }},
      {R"("wvr":true,"cmat":true)", [](RUN& r) { EXPECT_EQ(r.cd.AIOPT(63), 1); }},
      {R"("cmat":true,"wvr":true)", [](RUN& r) { EXPECT_EQ(r.cd.AIOPT(63), 3); }},
      {R"("cmat":true,"wvr":false)", [](RUN& r) { EXPECT_EQ(r.cd.AIOPT(63), 1); }},
      {R"("outlier":true,"camat":true)",
       [](RUN& r) {
         EXPECT_EQ(r.cd.AIOPT(51), 1);
         EXPECT_EQ(r.cd.AIOPT(66), 1);
         EXPECT_EQ(r.cd.AIOPT(67), 1);  // the equation order and the absorbed matrix with it
       }},
      {R"("testmode":true)", [](RUN& r) { EXPECT_EQ(r.cd.AIOPT(32), 15); }},
      {R"("design":true)", [](RUN& r) { EXPECT_FALSE(r.s().REORDER_TERMS); }},
      {R"("design":false)", [](RUN& r) { EXPECT_TRUE(r.s().REORDER_TERMS); }},
      {R"("drop_small_variance":false,"w7kxxail_tol_42":true)",
       [](RUN& r) {
         EXPECT_FALSE(r.cd.fit_options.drop_small_variance);
         EXPECT_TRUE(r.cd.fit_options.w7kxxail_tol_42);
       }},
      {R"("debug":"NoValueSupplied")", [](RUN& r) { EXPECT_EQ(r.eh.debug_level, 1023); }},
      {R"("missing_values":"mv_remove")", [](RUN& r) { EXPECT_EQ(r.s().missing_values, -1); }},
      {R"("missing_values":"mv_fail")", [](RUN& r) { EXPECT_EQ(r.s().missing_values, 0); }},
      {R"("missing_values":"mv_include")", [](RUN& r) { EXPECT_EQ(r.s().missing_values, 1); }},
      {R"("missing_values":"anything")", [](RUN& r) { EXPECT_EQ(r.s().missing_values, 1); }},
      {R"("missing_values":"mv_remove","missing_values":"")", [](RUN& r) { EXPECT_EQ(r.s().missing_values, -1); }},
      {R"("missing_values":"mv_remove","missing_values":"  ")", [](RUN& r) { EXPECT_EQ(r.s().missing_values, -1); }},
      {R"("y_missing_values":"mv_fail")", [](RUN& r) { EXPECT_TRUE(r.s().y_missing_values); }},
      {R"("y_missing_values":"mv_fail","y_missing_values":"mv_remove")",
       [](RUN& r) { EXPECT_FALSE(r.s().y_missing_values); }},
      {R"("tolerance":[])", [](RUN& r) { EXPECT_EQ(r.cd.AIOPT(40), 2); }},
      {R"("tolerance":7)", [](RUN& r) { EXPECT_EQ(r.cd.AIOPT(40), 7); }},
      {R"("tolerance":[5,6])",
       [](RUN& r) {
         // Two entries go to neighbouring slots. A list of three stops the walk, as the test of
         // rejected values shows.
         EXPECT_EQ(r.cd.AIOPT(40), 5);
         EXPECT_EQ(r.cd.AIOPT(41), 6);
       }},
      {R"("process_stage":"preprocess")", [](RUN& r) { EXPECT_EQ(r.s().STAGE_STOP, 1); }},
      {R"("process_stage":"all")", [](RUN& r) { EXPECT_EQ(r.s().STAGE_STOP, 99); }},
      {R"("knots  ":3)", [](RUN& r) { EXPECT_EQ(r.s().knots, 3); }},
  };
  for (const CASE& c : cases) {
    // The checks are lambdas without texts of their own, so the trace is what names the failing
    // case.
    SCOPED_TRACE(c.options);
    RUN r(job(c.options));
    EXPECT_FALSE(r.eh.terminate);
    EXPECT_EQ(COUNT_WARNINGS_AND_ABOVE(r), 0);
    c.check(r);
  }
}

// A whole number, even one written as text, is read as a mode, and other text as a file name. Mode
// 2 sets the TSV flag and 3 the MSV flag, 0 alone starts no continuation, and -1 turns off the
// flag that an earlier msv set but still continues.
TEST(JobOptions, Continuation) {
  struct CASE {
    const char* options;
    const char* file;
    bool run, tsv, msv;
  };
  const CASE cases[] = {
      {R"("continue":"run1")", "run1", true, false, false},
      {R"("continue":3)", "*DEFAULT*", true, false, true},
      {R"("continue":"2")", "*DEFAULT*", true, true, false},
      {R"("continue":0)", "*DEFAULT*", false, false, false},
      {R"("tsv":"NoValueSupplied")", "*DEFAULT*", true, true, false},
      {R"("msv":"NoValueSupplied")", "*DEFAULT*", true, false, true},
      {R"("final":"NoValueSupplied")", "*DEFAULT*", true, false, false},
      // Each continuation key first resets the file; a mode of 0 keeps the
      // flags that an earlier key set.
      {R"("continue":"run1","final":0)", "*DEFAULT*", true, false, false},
      {R"("msv":1,"continue":"-1")", "*DEFAULT*", true, false, false},
      // "NoValueSupplied" reads as the reset file name, which is no integer.
      {R"("continue":"NoValueSupplied")", "*DEFAULT*", true, false, false},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.options);
    RUN r(job(c.options));
    EXPECT_FALSE(r.eh.terminate);
    EXPECT_EQ(r.s().CONTINUE_FILE, c.file);
    EXPECT_EQ(r.s().CONTINUE_RUN, c.run);
    EXPECT_EQ(r.s().CONTINUE_TSV, c.tsv);
    EXPECT_EQ(r.s().CONTINUE_MSV, c.msv);
  }
}

// knots 0 and ppoints 7 are markers placed around the bad key. The closing rules would turn knots
// 0 into 50, so a 0 left over shows that they did not run, and ppoints still at 0 shows that the
// walk did not reach the last key. Preprocess with a capital letter is refused because the choices
// are matched by case.
TEST(JobOptions, RejectedValueStopsTheWalkAndSkipsTheClosingRules) {
  struct CASE {
    const char* options;
    const char* message;  // the Error's text, when the test names it
  };
  const CASE cases[] = {
      {R"("knots":0,"tolerance":[1,2,3],"ppoints":7)", nullptr},
      {R"("knots":0,"process_stage":"Preprocess","ppoints":7)",
       "invalid value supplied for option process_stage, was expecting one of: preprocess or all"},
      {R"("knots":0,"yvar":"NoValueSupplied","ppoints":7)", nullptr},
      {R"("knots":0,"maxiterations":"many","ppoints":7)", nullptr},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.options);
    RUN r(job(c.options));
    EXPECT_TRUE(r.eh.terminate);
    EXPECT_EQ(r.s().knots, 0) << "closing rules skipped";
    EXPECT_EQ(r.s().ppoints, 0) << "walk stopped";
    if (c.message != nullptr) {
      // Comparing the whole list also shows that the rejected value gives a single message.
      EXPECT_EQ(r.messages(), std::vector<std::string>{c.message});
      EXPECT_EQ(r.eh.message(1).ecode, ehc_invalid_syntax);
    }
  }
}

TEST(JobOptions, UnknownKeyWarnsAndTheWalkGoesOn) {
  // knots comes after the unknown foo, so its value of 3 shows that the walk went on. outfolder,
  // kcv and xml raise no warning.
  RUN r(job(R"("foo":1,"outfolder":"out","knots":3,"kcv":"A","xml":1)"));
  EXPECT_FALSE(r.eh.terminate);
  EXPECT_EQ(r.s().knots, 3);
  // Fatal, since the following lines read message 1.
  ASSERT_EQ(COUNT_WARNINGS_AND_ABOVE(r), 1);
  EXPECT_EQ(r.eh.message(1).etype, ETYPE_WARNING);
  EXPECT_EQ(r.eh.message(1).ecode, ehc_not_implemented);
  EXPECT_NE(r.eh.message(1).message.find("foo"), std::string::npos) << r.eh.message(1).message;
  // The count above leaves Notes out, so this loop makes sure that outfolder is not named in one
  // of those either.
  for (i8 i = 1; i <= r.eh.n_messages; ++i) {
    EXPECT_EQ(r.eh.message(i).message.find("outfolder"), std::string::npos) << r.eh.message(i).message;
  }
}

TEST(JobOptions, WithoutOptionsOnlyTheClosingRulesRun) {
  // The closing rules give knots 50, ppoints 21 and aipenalty -1. The iteration limit stays at
  // MAXIT_NOT_SET and step_size at 0.0, so it can still be seen that neither was given.
  RUN r(R"({"model":{}})");
  EXPECT_FALSE(r.eh.terminate);
  EXPECT_EQ(r.eh.n_messages, 0);
  EXPECT_EQ(r.s().aipenalty, -1);
  EXPECT_EQ(r.s().knots, 50);
  EXPECT_EQ(r.s().ppoints, 21);
  EXPECT_EQ(r.cd.MAXIT(), MAXIT_NOT_SET);
  EXPECT_EQ(r.s().CONTINUE_FILE, "*DEFAULT*");
  EXPECT_EQ(r.s().dense, 0);
  EXPECT_EQ(r.s().step_size, 0.0);
  EXPECT_TRUE(r.s().REORDER_TERMS);
  EXPECT_EQ(r.cd.AIOPT(57), 16);
}

TEST(JobOptions, ImputeNotesTheRandomSeeds) {
  ERROR_HANDLER eh;
  JSON_CORE json;
  CORE_DATA cd;
  CDT_INITIALISE(cd, eh);
  // The seeds are set after CDT_INITIALISE, which resets the core data. Their different lengths
  // show that the note prints them without padding, the three with first index 1 and then the one
  // with first index 2.
  cd.random_streams.seed(1, 1) = 11;
  cd.random_streams.seed(1, 2) = 222;
  cd.random_streams.seed(1, 3) = 3333;
  cd.random_streams.seed(2, 1) = -4;
  JSON_OWNED root = json.parse(R"({"impute":3})");
  // The parsed object is itself the options object here, with no job around it.
  UPDATE_OPTIONS_FROM_JPTR(eh, json, root.get(), cd);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "random number seed 11, 222, 3333, -4");
  EXPECT_EQ(eh.message(1).etype, ETYPE_NOTE);
  EXPECT_EQ(cd.settings.impute, 3);

  // A fresh handler starts the message count at zero. cd still holds impute 3 from the first call,
  // so the silence has to come from the new value 0.
  ERROR_HANDLER quiet;
  JSON_OWNED none = json.parse(R"({"impute":0})");
  UPDATE_OPTIONS_FROM_JPTR(quiet, json, none.get(), cd);
  EXPECT_EQ(quiet.n_messages, 0);
}

}  // namespace
}  // namespace miv
