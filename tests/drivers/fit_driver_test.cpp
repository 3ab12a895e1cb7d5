// The set-up and the common exit of a fit, driven with scripted passes.
#include "drivers/fit_driver.hpp"

#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "engine/fit/parameter_history.hpp"
#include "fit_driver_support.hpp"

namespace miv {
namespace {

using namespace aiwork_test;

// The monitor hook is a plain function pointer and can hold no reference to the fixture, so its
// messages go to a global. Aiwork::reset clears it so that no test or case sees the messages of
// the one before.
std::vector<std::string> g_monitor;
// Keeps the text in order of arrival and hands back code 0; the last argument is not used.
void monitor(std::int32_t* code, const char* text, std::int32_t) {
  g_monitor.emplace_back(text);
  *code = 0;
}

// Replaces the passes and the results of the driver by scripted ones that count their calls. The
// scripted pass also copies the driver's state into members, because that state belongs to the run
// and the tests look at it only after run() has returned.
class Aiwork : public AiworkFixture {
 protected:
  void reset() override {
    // The base reset must come first: it assigns a new AIWORK_SEAM, which would wipe hooks
    // installed before it.
    AiworkFixture::reset();
    passes_ = results_ = 0;
    // The value -1 is none of those the tests expect, so a check on these members also shows that
    // a pass ran.
    last_trace_ = fixed_terms_ = countdown_ = -1;
    g_monitor.clear();
    seam_.passes = [this](ERROR_HANDLER&, AIWORK_STATE& st) {
      ++passes_;
      last_trace_ = st.last_trace;
      fixed_terms_ = st.fixed_terms;
      countdown_ = st.countdown;
      submodels_ = st.submodels;
      aiv_ = st.aiv_unit;
      bui_ = st.bui_unit;
      // Taken at the time of the pass, so a test can tell messages sent before the pass from later
      // ones.
      monitor_at_pass_ = g_monitor.size();
      // The scripted pass does no iteration and names its own way out; the driver still goes on to
      // the results hook after it.
      st.loop_exit = AIWORK_LOOP_EXIT::PAST_OUTCOME;
    };
    seam_.results = [this](ERROR_HANDLER&, AIWORK_STATE&) { ++results_; };
  }

  int passes_ = 0;
  int results_ = 0;
  i8 last_trace_ = -1;
  i8 fixed_terms_ = -1;
  i8 countdown_ = -1;
  std::array<SUBMODEL_ENTRY, AIWORK_SUBMODEL_ENTRIES> submodels_{};
  i4 aiv_ = 0;
  i4 bui_ = 0;
  std::size_t monitor_at_pass_ = 0;
};

// With MAXIT 0 the fit does no work but still leaves through the common exit: RESULT is 2, STAGE
// is 120 blanks and the timer has its one call, while neither hook ran.
TEST_F(Aiwork, NoIterationsMeansNotProcessedThroughTheCommonExit) {
  ct_.MONFN = monitor;
  f_.MAXIT = 0;
  run();
  EXPECT_EQ(f_.RESULT, 2);
  EXPECT_EQ(f_.STAGE, std::string(120, ' '));
  EXPECT_EQ(texts(eh_), std::vector<std::string>{"model not processed because maximum number of iterations was set to 0"});
  EXPECT_EQ(eh_.message(1).etype, ETYPE_WARNING);
  EXPECT_FALSE(eh_.terminate);
  EXPECT_EQ(passes_, 0);
  EXPECT_EQ(results_, 0);
  EXPECT_TRUE(g_monitor.empty());  // no "einfo"
  // Timer numbers count from 1 while the vector counts from 0, hence t - 1 below.
  const i8 t = TST_FIND_TIMER(timers_, "AIWORK", "AIWORK");
  ASSERT_GT(t, 0);
  EXPECT_EQ(timers_.timers[static_cast<std::size_t>(t - 1)].calls, 1);
}

TEST_F(Aiwork, TheFullDebugSwitchComesFromTheAllOutputFlag) {
  // The preprocessing hands the debug word on already reduced (9999 became
  // 1023), so the switch of AIOPT(1) is the flag it sets beside it; it acts
  // in the first iteration of the first equation set only.
  struct CASE {
    bool all_output;
    i8 necode, expected;
  };
  // Only the flag together with NECODE 1 sets the switch. The first row has the same debug word
  // 1023 without the flag and gives 0, and NECODE 0 and 2 both give 0.
  for (const CASE& c : {CASE{false, 1, 0}, CASE{true, 1, 1}, CASE{true, 0, 0}, CASE{true, 2, 0}}) {
    SCOPED_TRACE(testing::Message() << c.all_output << " " << c.necode);
    reset();
    // The switch is set before the early exit for MAXIT 0, so no pass is needed to see it.
    f_.MAXIT = 0;
    f_.DEBUG = 1023;
    f_.ALL_OUTPUT = c.all_output;
    f_.NECODE = c.necode;
    run();
    EXPECT_EQ(f_.AIOPT(1), c.expected);
    EXPECT_EQ(f_.RESULT, 2);
  }
}

TEST_F(Aiwork, AFitSetUpRunsThePassesAfterTheEinfoMessage) {
  ct_.MONFN = monitor;
  // A left-over result, to show that the driver sets RESULT itself and does not merely leave a 0
  // alone.
  f_.RESULT = 7;
  run();
  EXPECT_EQ(passes_, 1);
  EXPECT_EQ(results_, 1);
  EXPECT_EQ(f_.RESULT, 0);
  EXPECT_EQ(trim(f_.STAGE), " Warning: LogL not converged");
  // Exactly one message had been sent when the pass began, so "einfo" comes before any iteration.
  ASSERT_EQ(monitor_at_pass_, 1U);
  EXPECT_NE(g_monitor[0].find("\"einfo\""), std::string::npos);
  // The scripted pass leaves the fit untouched, so these are the values the set-up gives before
  // the first iteration.
  EXPECT_EQ(f_.SIGMA2, 1.0);
  EXPECT_EQ(f_.LOGL, -1e62);
  EXPECT_EQ(f_.LOGLP, -1e62);
  EXPECT_EQ(f_.GAMMAS_WORK.vec(), f_.GAMMAS.vec());
  EXPECT_EQ(f_.AIOPT(6), 1);
  EXPECT_EQ(f_.GLMM, 1);
  EXPECT_EQ(countdown_, 4);
  EXPECT_EQ(last_trace_, 2);   // c = 1 and NRSECT(2, 1) < NGAMMA: f - 1
  // Levels add up from equation 1: mu ends at 2 and Variety at 3, which is still within NEQF = 3,
  // so both count as fixed terms.
  EXPECT_EQ(fixed_terms_, 2);
  // The output matrix holds minus zero everywhere.
  ASSERT_EQ(f_.WORKING_SOLUTIONS.rows(), 7);
  ASSERT_EQ(f_.WORKING_SOLUTIONS.columns(), 2);
  // Minus zero compares equal to 0.0, so the sign bit has to be tested as well.
  for (wp x : f_.WORKING_SOLUTIONS.vec()) EXPECT_TRUE(x == 0.0 && std::signbit(x));
}

TEST_F(Aiwork, OneIterationRunsAndTheIterationCounts) {
  struct CASE {
    bool final;
    i8 maxit, aiopt38;
    i8 maxit_after, aiopt38_after;
    const char* stage;
  };
  // A final run cuts MAXIT from 30 to 1. In the other rows MAXIT stays 10: an AIOPT(38) equal to
  // it comes down to 7, while 9, one below it, is kept.
  const CASE cases[] = {
      {true, 30, 0, 1, 0, " Warning: Only one iteration performed"},
      {false, 10, 10, 10, 7, " Warning: LogL not converged"},
      {false, 10, 9, 10, 9, " Warning: LogL not converged"},
  };
  for (const CASE& c : cases) {
    reset();
    f_.FINAL = c.final;
    f_.MAXIT = c.maxit;
    f_.AIOPT(38) = c.aiopt38;
    run();
    EXPECT_EQ(f_.MAXIT, c.maxit_after);
    EXPECT_EQ(f_.AIOPT(38), c.aiopt38_after);
    EXPECT_EQ(trim(f_.STAGE), c.stage);
    if (c.final) {
      EXPECT_EQ(f_.STEP_SIZE, 1.0);
      EXPECT_EQ(f_.AIOPT(39), 0);
    }
  }
}

TEST_F(Aiwork, ThreadNotesAndTheCountOfEveryFit) {
  const i8 m = AIWORK_MACHINE_THREADS();
  // With a single thread the notes for one thread and for all threads could not be told apart.
  if (m < 2) GTEST_SKIP() << "needs at least 2 processor threads";
  const std::string all = "this job uses all of the " + std::to_string(m) + " processor threads";
  struct CASE {
    i8 asked;
    std::string note;
    i8 set;
  };
  // The order matters: the row asking for 0 must follow the row capped at 1, since it shows that
  // the cap does not last into the next fit.
  const CASE cases[] = {
      {1, "this job uses 1 of the " + std::to_string(m) + " processor threads", 1},
      {0, all, m},  // after a fit capped at 1, the next uses them all again
      {m, all, m},
      {-3, all, m},
  };
  for (const CASE& c : cases) {
    reset();
    f_.AIOPT(AIOPT_NTHREADS) = c.asked;
    run();
    EXPECT_TRUE(holds(eh_, c.note)) << c.asked;
    // A request of 0 or -3 is replaced by the real count m; a request of 1 stays as it is.
    EXPECT_EQ(f_.AIOPT(AIOPT_NTHREADS), c.set == m ? m : c.asked);
    EXPECT_EQ(omp_get_max_threads(), c.set) << c.asked;
    // The machine's count must not follow the OpenMP limit just set, or a capped fit would lower
    // what "all" means for the next one.
    EXPECT_EQ(AIWORK_MACHINE_THREADS(), m);
  }
}

TEST_F(Aiwork, TestModeNotice) {
  f_.TESTMODE = true;
  run();
  const auto t = texts(eh_);
  const auto at = std::find(t.begin(), t.end(),
                            "!TESTMODE has been selected, results from the following qualifiers have not been "
                            "thoroughly validated:");
  // Both positions are asserted before *(at + 1) is read, as a missing notice would otherwise read
  // past the end.
  ASSERT_NE(at, t.end());
  ASSERT_NE(at + 1, t.end());
  EXPECT_EQ(*(at + 1), "!KADJ, !IMPUTE, !SINGG, !FAMILY, !EM, !PXEM, !DOMINANCE");
  // The distance from begin() counts from 0 and messages from 1, so the notice is at distance + 1
  // and its continuation at distance + 2.
  EXPECT_EQ(eh_.message(at - t.begin() + 2).etype, ETYPE_CONTINUATION);
}

TEST_F(Aiwork, DenominatorDegreesOfFreedom) {
  const std::string numerical =
      "algebraic Denominator DF calculation is not available, numerical derivatives will be used";
  struct CASE {
    const char* name;
    i8 ddf, neqr, ntrt, kadj;
    bool testmode;
    i8 ddf_after, kadj_after, aiopt3;
    bool numerical_notice;
  };
  // With DDF 0 the driver chooses by size: 999 equations give 6, 1000 give 1 and 10000 give 0. A
  // request for 6 falls back to 1 at 10001 equations without a notice; the notice belongs to the
  // rows with two traits.
  const CASE cases[] = {
      {"auto small", 0, 999, 1, 0, false, 6, 0, 0, false},
      {"auto medium", 0, 1000, 1, 0, false, 1, 0, 0, false},
      {"auto large", 0, 10000, 1, 0, false, 0, 0, 0, false},
      {"algebraic large", 6, 10001, 1, 0, false, 1, 0, 0, false},
      {"two traits", 6, 999, 2, 0, false, 1, 0, 0, true},
      // The adjustment needs the algebraic derivatives: with two traits
      // there are none, so it is left out; with numerical df asked for
      // where the model allows algebraic ones, those are taken.
      {"two traits kadj", 6, 999, 2, 1, true, 1, 0, 0, true},
      {"kadj with numerical df asked", 1, 999, 1, 1, true, 6, 1, 0, false},
      {"kadj with numerical df of a large model", 1, 10001, 1, 1, true, 1, 0, 0, false},
      {"kadj kept algebraic", 6, 999, 1, 2, true, 6, 1, 0, false},
      {"kadj outside test mode", 6, 999, 2, 1, false, 1, 0, 0, true},
  };
  for (const CASE& c : cases) {
    reset();
    f_.DDF = c.ddf;
    f_.NEQR = c.neqr;
    f_.NTRT = c.ntrt;
    f_.KADJ = c.kadj;
    f_.TESTMODE = c.testmode;
    run();
    // Two fixed terms are a condition for any method, so this confirms that the differences
    // between rows come from the columns of the table.
    EXPECT_EQ(fixed_terms_, 2) << c.name;
    EXPECT_EQ(f_.DDF, c.ddf_after) << c.name;
    // KADJ ends as 0 or 1: the row that asks for 2 gets 1, and the rows that end without the
    // algebraic method get 0.
    EXPECT_EQ(f_.KADJ, c.kadj_after) << c.name;
    EXPECT_EQ(f_.AIOPT(3), c.aiopt3) << c.name;
    EXPECT_EQ(holds(eh_, numerical), c.numerical_notice) << c.name;
  }
}

TEST_F(Aiwork, DenominatorDegreesOfFreedomNeedTwoFixedTermsAndNoZeroPsi) {
  // One leading fixed term: no method.
  f_.DDF = 6;
  // With two levels Variety ends at equation 4, past NEQF = 3, so only mu is left as a leading
  // fixed term.
  f_.RLEVEL = vec<i8>({1, 2, 5});
  run();
  EXPECT_EQ(fixed_terms_, 1);
  EXPECT_EQ(f_.DDF, 0);

  // An XFA structure of order 3 with one factor (6 parameters): the first
  // 3 - 1 from position 3 are examined, and parameter 4 is exactly 0.
  reset();
  f_.DDF = 6;
  f_.NSTRUC = 1;
  f_.STRUC.adopt({3, 6, 15, 3}, 4, 1, 1, 1);
  // The two parameters examined are 3 and 4, so the zero sits on the last one looked at.
  f_.GAMMAS(4) = 0.0;
  run();
  EXPECT_EQ(f_.DDF, 0);
  EXPECT_TRUE(holds(eh_, "DenDF calculations are not performed for XFA models with zero PSIs"));

  // A negative structure kind rules the algebraic method out.
  reset();
  f_.DDF = 6;
  f_.NSTRUC = 1;
  // The kind is the third number, 15 in the XFA case above and -3 here. Only the algebraic method
  // is lost: DDF goes from 6 to 1, not to 0.
  f_.STRUC.adopt({2, 4, -3, 3}, 4, 1, 1, 1);
  run();
  EXPECT_EQ(f_.DDF, 1);
}

TEST_F(Aiwork, GlmmMargin) {
  // The last term, random.
  f_.MARGIN = 3;
  run();
  // Block has 5 levels, and leaving them out of the 7 equations of NEQR gives 2; the two parts add
  // up to 7 again in AIOPT(59) and AIOPT(60).
  EXPECT_EQ(f_.NEQW, 2);
  EXPECT_EQ(f_.AIOPT(59), 2);
  EXPECT_EQ(f_.AIOPT(60), 5);
  EXPECT_EQ(f_.MARGIN, 0);
  EXPECT_TRUE(holds(eh_, "GLMM Working variable calculated ignoring Block"));

  // A random term before the last: MARGIN becomes its position.
  reset();
  f_.NFACT = 3;
  f_.TYFACT = vec<i8>({0, 1, 1});
  f_.MARGIN = 2;
  run();
  // Nothing is cut off when the term is not the last one, so all 7 equations stay. AIOPT(60) is
  // the one level of Variety.
  EXPECT_EQ(f_.NEQW, 7);
  EXPECT_EQ(f_.MARGIN, 2);
  EXPECT_EQ(f_.AIOPT(59), 2);
  EXPECT_EQ(f_.AIOPT(60), 1);

  // A fixed term.
  reset();
  // The trailing blanks must not show up in the message, which has the name followed by a single
  // space.
  f_.FACTOR_NAMES[1] = "Variety   ";
  f_.MARGIN = 2;
  run();
  EXPECT_EQ(f_.MARGIN, 0);
  EXPECT_EQ(f_.NEQW, 7);
  EXPECT_TRUE(holds(eh_, "GLMM !MARGIN qualifier factor MUST be RANDOM but Variety is not fitted as random so "
                         "qualifier is ignored"));

  // Marginal.
  reset();
  f_.MARGIN = -1;
  run();
  // NEQW stops at the 3 equations of NEQF, and AIOPT(60) holds the other 4 of the 7.
  EXPECT_EQ(f_.NEQW, 3);
  EXPECT_EQ(f_.AIOPT(59), 3);
  EXPECT_EQ(f_.AIOPT(60), 4);
}

TEST_F(Aiwork, PredictionsWithoutMemoryAreDropped) {
  f_.NPRED = 2;
  f_.AOD = 1;
  // The hook asks for termination, as a failed allocation does. The driver has to take that back
  // for this error code, drop the predictions and still run its pass.
  seam_.prediction_design = [](ERROR_HANDLER& eh, AIWORK_STATE&) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .terminate = true, .iv = 123456789});
  };
  run();
  EXPECT_TRUE(holds(eh_, "analysis of Deviance is omitted because predict is active"));
  EXPECT_TRUE(holds(eh_, "Unable to allocate sufficient memory to perform the requested prediction"));
  // The analysis of deviance gave way to the predictions and does not come back when these are
  // dropped in turn.
  EXPECT_EQ(f_.AOD, 0);
  EXPECT_EQ(f_.NPRED, 0);
  EXPECT_EQ(passes_, 1);

  // A design that works keeps its counts; one that fails otherwise ends the fit.
  reset();
  f_.NPRED = 1;
  // The first and the third number reach AIOPT(21) and AIOPT(24); 78 is 12 * 13 / 2.
  seam_.prediction_design = [](ERROR_HANDLER&, AIWORK_STATE& st) { st.prediction = {3, 12, 78}; };
  run();
  EXPECT_EQ(f_.NPRED, 1);
  EXPECT_EQ(f_.AIOPT(21), 3);
  EXPECT_EQ(f_.AIOPT(24), 78);

  reset();
  f_.NPRED = 1;
  seam_.prediction_design = nullptr;  // the real design, without the statements' model and records
  run();
  EXPECT_TRUE(eh_.terminate);
  EXPECT_TRUE(holds(eh_, "the predict statements of the fit are not described"));
  EXPECT_EQ(passes_, 0);
}

TEST_F(Aiwork, AnalysisOfDevianceWalk) {
  f_.AOD = 5;
  f_.DISTRIBUTION = 2;
  f_.NEQF = 3;
  // The 7s mark entries that the walk does not write: the third one survives because the walk
  // stops at Variety.
  f_.TERM_SUBMODELS = vec<i8>({7, 7, 7});
  run();
  // C = 2 after mu, 3 after Variety: Variety is the first term at NEQF.
  EXPECT_EQ(f_.TERM_SUBMODELS.vec(), (std::vector<i8>{1, 0, 7}));
  // The request of 5 has been reduced to 1, and AODADD is set beside it.
  EXPECT_EQ(f_.AOD, 1);
  EXPECT_EQ(f_.AODADD, 1);

  reset();
  f_.AOD = 5;  // a normal response without further models
  run();
  EXPECT_EQ(f_.AOD, 0);
  EXPECT_EQ(f_.AODADD, 0);
}

TEST_F(Aiwork, SubmodelPassesNeedTwoSubmodels) {
  f_.RBG = 1;
  // One submodel is refused during the set-up, so the fit ends before any pass.
  f_.NSUBMODELS = 1;
  run();
  EXPECT_TRUE(eh_.terminate);
  EXPECT_TRUE(holds(eh_, "the model must have at least 2 submodels to use RBGIBBS"));
  EXPECT_EQ(passes_, 0);
}

TEST_F(Aiwork, TraceFilesAndTheSubmodelTable) {
  const std::string res = (dir_ / "run1.res").string();
  struct CASE {
    i8 rbg;
    bool bui;
    bool heading;
  };
  // An RBG other than 0 gives the heading in the results file, and of these only the odd 3 opens
  // the ".bui" file. The ".aiv" file is there in all three rows.
  for (const CASE c : {CASE{0, false, false}, CASE{2, false, true}, CASE{3, true, true}}) {
    reset();
    ct_.OUTPUT_TO_FILE = true;
    // The test opens the results unit itself. "replace" empties the file, so the first line read
    // below comes from this row.
    ASSERT_EQ(UNIT_OPEN(RES_UNIT, {.file = res, .status = "replace"}), IOSTAT_OK);
    f_.RBG = c.rbg;
    f_.NSUBMODELS = 2;
    f_.TERM_SUBMODELS = vec<i8>({1, 2, 2});
    run();
    ASSERT_FALSE(eh_.terminate) << c.rbg;
    EXPECT_TRUE(fs::exists(dir_ / "run1.aiv"));
    EXPECT_EQ(fs::exists(dir_ / "run1.bui"), c.bui) << c.rbg;
    EXPECT_GE(aiv_, UNIT_FIRST_FREE);
    // Checks both directions: without a ".bui" file the unit number has to lie below the first
    // free one.
    EXPECT_EQ(bui_ >= UNIT_FIRST_FREE, c.bui);
    // Closed before it is read back, so that buffered lines are in the file.
    UNIT_CLOSE(RES_UNIT);
    std::ifstream in(res);
    std::string line;
    // For RBG 0 the file is empty and getline fails, which is the expected false.
    EXPECT_EQ(static_cast<bool>(std::getline(in, line)), c.heading) << c.rbg;
    if (c.heading) {
      EXPECT_EQ(line, " Itn    SM      LogL       Sigma^2  ");
      // mu ends at 2, Variety (submodel 2) runs 2 .. 3, Block 3 .. 8.
      EXPECT_EQ(submodels_[1].w[1], 1);
      EXPECT_EQ(submodels_[1].w[2], 2);
      // Each range begins at the equation where the one before ended. Submodel 2 joins Variety and
      // Block and so runs from 2 to 8.
      EXPECT_EQ(submodels_[2].w[1], 2);
      EXPECT_EQ(submodels_[2].w[2], 8);
      EXPECT_EQ(f_.ISUB, 0);
      // The submodel passes add up their solutions in this matrix: it starts at plus zero, not the
      // minus zero of an ordinary fit, and has 3 columns instead of 2.
      for (wp x : f_.WORKING_SOLUTIONS.vec()) EXPECT_TRUE(x == 0.0 && !std::signbit(x));
      EXPECT_EQ(f_.WORKING_SOLUTIONS.columns(), 3);
    }
    fs::remove(dir_ / "run1.aiv");
    fs::remove(dir_ / "run1.bui");
  }
}

TEST_F(Aiwork, TraceFileThatCannotBeOpenedEndsTheFitBeforeAnyPass) {
  ct_.OUTPUT_TO_FILE = true;
  // The fixture creates dir_ but no folder "missing" in it, so opening the file must fail.
  f_.FILE_ROOT = (dir_ / "missing" / "run1").string();
  run();
  EXPECT_TRUE(eh_.terminate);
  EXPECT_TRUE(holds(eh_, "unable to open file " + (dir_ / "missing" / "run1.aiv").string()));
  EXPECT_EQ(passes_, 0);
  EXPECT_EQ(results_, 0);
}

TEST_F(Aiwork, WithoutFileOutputNoTraceFileIsOpened) {
  // The same path that cannot be opened: the fit gets through only because it never tries. The
  // unit stays at -1, which stands for no file.
  f_.FILE_ROOT = (dir_ / "missing" / "run1").string();
  run();
  EXPECT_FALSE(eh_.terminate);
  EXPECT_EQ(aiv_, -1);
  EXPECT_EQ(passes_, 1);
}

TEST_F(Aiwork, LastTraceParameter) {
  struct CASE {
    const char* name;
    i8 first, nspat, nrsect2, nfact;
    wp gamma_before_last;
    std::vector<i8> submodels;
    i8 last, first_after;
  };
  // NGAMMA is 6 throughout.
  const CASE cases[] = {
      {"first beyond", 7, 1, 1, 3, 1.0, {1, 1, 1}, 6, 7},
      {"several sections", 3, 2, 9, 3, 1.0, {1, 1, 1}, 2, 3},
      {"equal", 3, 1, 6, 3, 1.0, {1, 2, 1}, 2, 3},
      {"equal none", 3, 1, 6, 3, 1.0, {1, 1, 1}, 0, 3},
      {"more, NFACT + 1", 3, 1, 8, 5, 1.0, {1, 1, 1, 1, 1}, 5, 3},
      {"more, zero before last", 3, 1, 8, 5, 0.0, {1, 1, 1, 1, 1}, 4, 3},
      {"more, first raised", 4, 1, 8, 3, 1.0, {1, 1, 1}, 6, 5},
  };
  for (const CASE& c : cases) {
    reset();
    f_.FIRST_TRACE = c.first;
    f_.NSPAT = c.nspat;
    f_.NRSECT(2, 1) = c.nrsect2;
    f_.NFACT = c.nfact;
    f_.TERM_SUBMODELS = vec<i8>(c.submodels);
    // The vectors of the fixture have three terms; these are made anew so that their length agrees
    // with NFACT in the rows with five.
    f_.TYFACT = vec<i8>(std::vector<i8>(static_cast<std::size_t>(c.nfact), 0));
    f_.RLEVEL = vec<i8>(std::vector<i8>(static_cast<std::size_t>(c.nfact), 1));
    f_.FACTOR_CODES = vec<i8>(std::vector<i8>(static_cast<std::size_t>(c.nfact), 1));
    // Parameter 5 is the one before the last of the six.
    f_.GAMMAS(5) = c.gamma_before_last;
    run();
    EXPECT_EQ(last_trace_, c.last) << c.name;
    EXPECT_EQ(f_.FIRST_TRACE, c.first_after) << c.name;
  }
}

// ---------------------------------------------------------------------------

TEST(WeightMatrixRefresh, EntriesMadeUpOfWeights) {
  ERROR_HANDLER eh;
  AINV_MTXS known;
  AMTXS_RESERVE_SPACE(known, eh, 5);
  ASSERT_FALSE(eh.terminate);
  // The entries are filled by hand below, so the count in use is set by hand too.
  known.MUSED = 5;
  // Each weight equals its own position, so the expected values read directly as the positions
  // taken.
  const fvector<wp> w = vec<wp>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  // 1: vector, offset 0; 2: diagonal of order 5, offset 2; 3: holds only 3
  // values, offset 4; 4: not made up of weights; 5: offset beyond the weights.
  auto& e1 = known.entry(1);
  e1.storage = storage_vector;
  e1.from_weights = true;
  auto& e2 = known.entry(2);
  e2.storage = storage_diagonal;
  e2.nrow = 5;
  e2.from_weights = true;
  e2.wts_offset = 2;
  auto& e3 = known.entry(3);
  e3.storage = storage_vector;
  e3.from_weights = true;
  e3.wts_offset = 4;
  // The three values already held limit the copy: offset 4 leaves six weights, but only 5, 6 and 7
  // are taken.
  e3.AINV = vec<wp>({0, 0, 0});
  auto& e4 = known.entry(4);
  e4.storage = storage_vector;
  e4.AINV = vec<wp>({-1, -1});
  auto& e5 = known.entry(5);
  e5.storage = storage_vector;
  e5.from_weights = true;
  e5.wts_offset = 12;
  // An empty index vector takes the weights in order from the offset: entry 2 skips two and takes
  // its five, 3 to 7.
  WEIGHT_MATRIX_REFRESH(eh, known, w, {});
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(known.entry(1).AINV.vec(), (std::vector<wp>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(known.entry(2).AINV.vec(), (std::vector<wp>{3, 4, 5, 6, 7}));
  EXPECT_EQ(known.entry(3).AINV.vec(), (std::vector<wp>{5, 6, 7}));
  EXPECT_EQ(known.entry(4).AINV.vec(), (std::vector<wp>{-1, -1}));
  // Offset 12 lies past the ten weights, so nothing is copied and no error is raised.
  EXPECT_EQ(known.entry(5).AINV.size(), 0);

  // With an index vector the offset only limits the count.
  const fvector<i8> p = vec<i8>({10, 1, 7, 7, 2, 3, 4, 5});
  WEIGHT_MATRIX_REFRESH(eh, known, w, p);
  ASSERT_FALSE(eh.terminate);
  // Eight indices fill the first eight places; the last two still read 9 and 10, as after the
  // first call.
  EXPECT_EQ(known.entry(1).AINV.vec(), (std::vector<wp>{10, 1, 7, 7, 2, 3, 4, 5, 9, 10}));
  // The offset 2 does not shift the start: the copy begins at the first index, 10.
  EXPECT_EQ(known.entry(2).AINV.vec(), (std::vector<wp>{10, 1, 7, 7, 2}));
  EXPECT_EQ(known.entry(3).AINV.vec(), (std::vector<wp>{10, 1, 7}));
}

// ---------------------------------------------------------------------------

TEST(SavedSizesAndHglm, Resets) {
  SAVED_SIZES ss{5, 9};
  SST_RESET(ss);
  EXPECT_EQ(ss.SMTX_LX, 0);
  EXPECT_EQ(ss.SMTX_A, 0);

  ERROR_HANDLER eh;
  HGLM_INFO hi;
  hi.HLINK = 3;
  hi.NHSECT = 2;
  HIT_RESET(hi, eh);
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(hi.HLINK, 0);
  EXPECT_EQ(hi.NHSECT, 0);
  // HG had not been filled by the test, and the reset gives it ten zeros.
  EXPECT_EQ(hi.HG.vec(), std::vector<i8>(10, 0));

  // Twelve values are cut to ten and the rest keep their contents: the reset fixes the length of
  // HG but does not clear what it holds, unlike HLINK and NHSECT.
  hi.HG = vec<i8>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  HIT_RESET(hi, eh);
  EXPECT_EQ(hi.HG.vec(), (std::vector<i8>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

}  // namespace
}  // namespace miv
