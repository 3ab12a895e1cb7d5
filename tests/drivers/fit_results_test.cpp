// The results of a fit after a scripted loop of passes, with recording
// doubles of the result stages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fit_driver_support.hpp"
#include "engine/imputation/imputation_sums.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"

namespace miv {
namespace {

using namespace aiwork_test;

// Drives the library from a scripted end of the pass loop into the results stages. A test calls
// reset(), changes the scripted members or the fit, calls run(), then reads the saved scalars, the
// messages, the listing and the names in stages_. The doubles capture `this` and read the members
// when they run, so a member set between reset() and run() takes effect.
class Results : public AiworkFixture {
 protected:
  // Puts each scripted member back to its default, so whatever a test scripts must be set after
  // this call, not before it. The base reset comes first, and the doubles and fit values below are
  // then laid over what it leaves.
  void reset() override {
    AiworkFixture::reset();
    stages_.clear();
    exit_ = AIWORK_LOOP_EXIT::PAST_OUTCOME;
    // The loop as scripted: a converged fit of LogL -120.5 with 50 df, three
    // estimated parameters.
    seam_.passes = [this](ERROR_HANDLER&, AIWORK_STATE& st) {
      AIWORK_FIT& f = st.fit;
      f.ITER = 3;
      f.LOGL = logl_;
      f.DF = 50;
      f.SIGMA2 = 2.5;
      f.FINAL = true;
      st.logl_base = base_;
      SET_STAGE(f.STAGE, stage_);
      st.loop_exit = exit_;
      // The hook comes last, so it can override anything scripted above, such as the loop exit or
      // the fault code, just before the results stages see the state.
      if (before_results_) before_results_(st);
    };
    f_.NPARAM_ESTIMATED = 3.0;
    // Makes a double that notes its name and nothing else: it raises no message and leaves the
    // state alone, so the flow goes on to the next stage. The name is captured by value because
    // the returned step outlives this call.
    const auto record = [this](const char* name) {
      return [this, name](ERROR_HANDLER&, AIWORK_STATE&) { stages_.emplace_back(name); };
    };
    seam_.hat_values = record("AIRHAT");
    seam_.inverse_output = record("AIRCINV");
    seam_.scores = record("PRSCORE");
    seam_.wald = record("W7KAOVCALC");
    seam_.open_predictions = record("OPEN_PVS_FILE");
    seam_.predictions = record("NEW_W7KPRR");
    // Unlike the plain recorders, this double also hands back the count of parameters not
    // converged, which the closing rewrite of the stage text depends on.
    seam_.report = [this](ERROR_HANDLER&, AIWORK_STATE& st) {
      stages_.emplace_back("AIDRPT");
      st.not_converged = not_converged_;
    };
    seam_.residual_check = record("RESCHK");
    seam_.record_file = record("DATA_RECORD_WRITER");
    seam_.history_entry = record("PARAMETER_HISTORY_ENTRY");
    seam_.equation_ranges = record("PRINT_TERM_EQUATION_RANGES");
    f_.RECORD_REQUEST = 1;
    f_.NRSECT(1, 1) = 4;
    f_.FIRST_TRACE = 2;  // one leading fixed term: no Wald tests unless asked
    logl_ = -120.5;
    base_ = 0.0;
    stage_ = "LogL Converged";
    not_converged_ = 0;
    before_results_ = nullptr;
  }
  // An absent scalar gives nullopt, so a test can tell "not saved" from a saved zero. The caller
  // picks real() or integer() to match the field the scalar was stored in.
  std::optional<wp> real(const char* name) const {
    const OUTPUT_SCALAR* s = store_.scalar(OTST_FIND_SCALAR(store_, name));
    return s ? std::optional<wp>(s->rval) : std::nullopt;
  }
  std::optional<i8> integer(const char* name) const {
    const OUTPUT_SCALAR* s = store_.scalar(OTST_FIND_SCALAR(store_, name));
    return s ? std::optional<i8>(s->ival) : std::nullopt;
  }
  // The unit is closed before the file is read through a second stream, so that all written lines
  // are on disk. It stays closed afterwards: call this once the writing is over.
  std::vector<std::string> listing() {
    UNIT_CLOSE(UNIT_LISTING);
    std::vector<std::string> lines;
    std::ifstream in(dir_ / "run1.miv");
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // Sends the listing and the results file to empty files in the test's folder. Both units are
  // closed first, so they are free to be opened on the new names. A failed ASSERT here returns
  // from this helper only; the calling test carries on.
  void open_listings() {
    ct_.OUTPUT_TO_FILE = true;
    UNIT_CLOSE(UNIT_LISTING);
    UNIT_CLOSE(RES_UNIT);
    ASSERT_EQ(UNIT_OPEN(UNIT_LISTING, {.file = (dir_ / "run1.miv").string(), .status = "replace"}), IOSTAT_OK);
    ASSERT_EQ(UNIT_OPEN(RES_UNIT, {.file = (dir_ / "run1.res").string(), .status = "replace"}), IOSTAT_OK);
  }
  bool ran(const std::string& stage) const { return std::find(stages_.begin(), stages_.end(), stage) != stages_.end(); }

  std::vector<std::string> stages_;
  AIWORK_LOOP_EXIT exit_ = AIWORK_LOOP_EXIT::PAST_OUTCOME;
  wp logl_ = -120.5;
  wp base_ = 0.0;
  std::string stage_;
  i8 not_converged_ = 0;
  // Runs at the end of the scripted loop; empty means no extra changes.
  std::function<void(AIWORK_STATE&)> before_results_;
};

// With D = -2 (LogL + base), AIC is D + 2p and BIC is D + p ln(df). For LogL -120.5 and p = 3, D =
// 241, so AIC is 247. In the third case D = 2 (50000 + 200000) = 500000, while SCALAR_LOGLIK still
// holds the LogL without the base. A count of 2.5 enters both criteria as it is but is saved as 3.
// With no parameters, or in an imputation fit, neither criterion is saved.
TEST_F(Results, InformationCriteria) {
  struct CASE {
    wp logl, base, p;
    bool imputation;
    std::optional<wp> aic;
    std::optional<i8> n;
    std::optional<wp> bic;
  };
  // The scripted fit has 50 df, which is the sample size BIC uses.
  const wp ln50 = std::log(50.0);
  const CASE cases[] = {
      {-120.5, 0.0, 3.0, false, 247.0, 3, 3.0 * ln50 + 241.0},
      {-120.5, 0.0, 2.5, false, 246.0, 3, 2.5 * ln50 + 241.0},
      {-50000.0, -200000.0, 3.0, false, 500006.0, 3, 3.0 * ln50 + 500000.0},
      {-120.5, 0.0, 0.0, false, std::nullopt, std::nullopt, std::nullopt},
      {-120.5, 0.0, 3.0, true, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const CASE& c : cases) {
    reset();
    logl_ = c.logl;
    base_ = c.base;
    f_.NPARAM_ESTIMATED = c.p;
    if (c.imputation) {
      // Two submodels, with the first term in one and the other two terms in the second, make this
      // an imputation fit.
      f_.RBG = 2;
      f_.NSUBMODELS = 2;
      f_.TERM_SUBMODELS = vec<i8>({1, 2, 2});
    }
    run();
    EXPECT_FALSE(eh_.terminate) << c.logl;
    EXPECT_EQ(real("SCALAR_LOGLIK"), c.logl);
    EXPECT_EQ(integer("SCALAR_DF"), 50);
    EXPECT_EQ(real("SCALAR_SIGMA2"), 2.5);
    // Comparing optionals also checks absence: nullopt equals only a scalar that was not saved.
    // BIC gets a tolerance below because it goes through a logarithm.
    EXPECT_EQ(real("SCALAR_AIC"), c.aic) << c.p;
    EXPECT_EQ(integer("SCALAR_AIC_NPARAM"), c.n) << c.p;
    if (c.bic) {
      ASSERT_TRUE(real("SCALAR_BIC").has_value());
      EXPECT_NEAR(*real("SCALAR_BIC"), *c.bic, 1e-9);
    } else {
      EXPECT_FALSE(real("SCALAR_BIC").has_value());
    }
  }
  // Ties the formula to a figure worked by hand: 3 x 3.91202 + 241 = 252.736, the 252.74 of the
  // criterion lines.
  EXPECT_NEAR(3.0 * ln50 + 241.0, 252.736, 5e-4);
}

// The second LogL is chosen to land on the boundary: 2 x 499997 + 6 = 1000000.00 fills ten
// characters exactly. The third gives 24691362.00, which needs eleven.
TEST_F(Results, CriterionLines) {
  struct CASE {
    wp logl;
    const char* aic;
    const char* bic;
  };
  // Exactly 1e6 keeps f10.2; beyond it f16.2, which f10.2 could not hold.
  const CASE cases[] = {
      {-120.5, " Akaike Information Criterion 247.00 (assuming 3 parameters).", " Bayesian Information Criterion 252.74"},
      {-499997.0, " Akaike Information Criterion 1000000.00 (assuming 3 parameters).",
       " Bayesian Information Criterion 1000005.74"},
      {-12345678.0, " Akaike Information Criterion 24691362.00 (assuming 3 parameters).",
       " Bayesian Information Criterion 24691367.74"},
  };
  for (const CASE& c : cases) {
    reset();
    open_listings();
    logl_ = c.logl;
    // Only factor 2, Variety, is named in the heading; the 3 after the zero is not reached.
    f_.RESPONSES = vec<i8>({2, 0, 3});  // the list ends at its first entry not positive
    run();
    const auto l = listing();
    EXPECT_NE(std::find(l.begin(), l.end(), "          - - - Results from analysis of Variety  - - -"), l.end());
    EXPECT_NE(std::find(l.begin(), l.end(), c.aic), l.end()) << c.logl;
    EXPECT_NE(std::find(l.begin(), l.end(), c.bic), l.end()) << c.logl;
  }
}

// The prediction listing of a fit: the job's title, the tail of the file
// root from column 60 and the Ecode line, in the file of the pvsform; a
// later fit of the same object appends in the run's open mode.
TEST_F(Results, PredictionListingHeading) {
  // Declared outside the loop because the fit holds a pointer to it: the second round starts with
  // it already true, as a later fit of the same object would.
  bool opened = false;
  // Taken once and used in both rounds, so reset() must give the same root each time.
  const std::string root = f_.FILE_ROOT;
  // The last 20 characters of a longer root, otherwise the root whole: a root of 25 characters
  // loses its first 5.
  const std::string tail = root.size() >= 21 ? root.substr(root.size() - 20) : root;
  const std::vector<std::string> heading = {"Field trial 7", std::string(59, ' ') + tail, "",
                                            " Ecode is E for Estimable, * for Not Estimable", ""};
  // What the file should hold so far: nothing before the first round, five lines before the second
  // and ten at the end.
  std::vector<std::string> expected;
  for (const char* mode : {"REPLACE", "APPEND"}) {
    reset();  // a fresh folder: the earlier listing is put back
    {
      std::ofstream out(root + "_pvs.txt");
      for (const std::string& l : expected) out << l << "\n";
    }
    open_listings();
    f_.TITLE = "Field trial 7";
    f_.PVS_FORM = 1;
    f_.PVS_OPENED = &opened;
    f_.OPEN_MODE = mode;
    // Clearing the double lets the library open the file and write the heading itself.
    seam_.open_predictions = nullptr;
    before_results_ = [](AIWORK_STATE& st) { st.predictions_prepared = true; };
    run();
    EXPECT_FALSE(eh_.terminate) << mode;
    EXPECT_TRUE(opened);
    expected.insert(expected.end(), heading.begin(), heading.end());
    std::vector<std::string> lines;
    std::ifstream in(root + "_pvs.txt");
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    EXPECT_EQ(lines, expected) << mode;
  }
}

TEST_F(Results, StagesInOrderAndTheEnding) {
  run();
  // The exact list also shows what must not run here: no inverse output, Wald tests or predictions
  // without a request.
  EXPECT_EQ(stages_, (std::vector<std::string>{"PARAMETER_HISTORY_ENTRY", "AIRHAT", "AIDRPT", "DATA_RECORD_WRITER"}));
  EXPECT_EQ(f_.RESULT, 0);
  EXPECT_EQ(trim(f_.STAGE), "LogL Converged");

  // A Wald request, predictions and the inverse-coefficient output.
  reset();
  f_.WALD_REQUEST = 1;
  f_.FIRST_TRACE = 3;  // two leading fixed terms: tests not reset
  f_.CINV = -1;
  before_results_ = [](AIWORK_STATE& st) { st.predictions_prepared = true; };
  run();
  EXPECT_EQ(stages_, (std::vector<std::string>{"PARAMETER_HISTORY_ENTRY", "AIRCINV", "AIRHAT", "W7KAOVCALC",
                                               "NEW_W7KPRR", "AIDRPT", "DATA_RECORD_WRITER"}));
  EXPECT_EQ(texts(eh_).size(), 1U);  // only the thread note: no notice for cinv -1

  // A stage that fails stops the flow; the scalars stay.
  reset();
  f_.WALD_REQUEST = 1;
  f_.FIRST_TRACE = 3;
  // This replaces the recording double, so it must note its own name before failing.
  seam_.wald = [this](ERROR_HANDLER& eh, AIWORK_STATE&) {
    stages_.emplace_back("W7KAOVCALC");
    EHT_ADD_MESSAGE(eh, {.message = "failed", .etype = ETYPE_ERROR, .terminate = true});
  };
  run();
  EXPECT_EQ(stages_.back(), "W7KAOVCALC");
  // The scalars are saved ahead of the Wald stage, so its failure does not lose them.
  EXPECT_TRUE(real("SCALAR_LOGLIK").has_value());
  EXPECT_FALSE(ran("AIDRPT"));
}

TEST_F(Results, UnreliableResultsGetNoDiagnosticsNorRecordFile) {
  struct CASE {
    const char* name;
    AIWORK_LOOP_EXIT exit;
    i8 fault, blup;
    bool unreliable;
  };
  // Three separate routes to the same outcome: the unreliable flag alone, a fault exit, and a
  // "blup" solution. In each, the report runs and LogL is saved, but the record file is not
  // written.
  const CASE cases[] = {
      {"abort", AIWORK_LOOP_EXIT::PAST_OUTCOME, 0, 0, true},
      {"fault", AIWORK_LOOP_EXIT::FAULT, 2, 0, false},
      {"blup 1", AIWORK_LOOP_EXIT::THROUGH_OUTCOME, 0, 1, false},
  };
  for (const CASE& c : cases) {
    reset();
    exit_ = c.exit;
    f_.BLUP = c.blup;
    f_.NTRT = 1;
    ct_.OUTPUT_TO_FILE = false;
    before_results_ = [&c](AIWORK_STATE& st) {
      st.fit.IFAULT = c.fault;
      st.unreliable = c.unreliable;
    };
    run();
    EXPECT_TRUE(ran("AIDRPT")) << c.name;
    EXPECT_FALSE(ran("DATA_RECORD_WRITER")) << c.name;
    EXPECT_TRUE(real("SCALAR_LOGLIK").has_value()) << c.name;
  }
  // The fault: non-convergence count 2, RESULT 1 and the fault's text.
  EXPECT_EQ(f_.RESULT, 0);  // blup: no fault
  reset();
  exit_ = AIWORK_LOOP_EXIT::FAULT;
  // The loop scripted "LogL Converged", yet the fault's own text must replace it in STAGE.
  before_results_ = [](AIWORK_STATE& st) { st.fit.IFAULT = 2130; };
  run();
  EXPECT_EQ(f_.RESULT, 1);
  EXPECT_EQ(f_.IFAULT, 2130);
  EXPECT_EQ(trim(f_.STAGE), "No or Negative residual variation");
  EXPECT_TRUE(holds(eh_, "the estimation was ABORTED because a fault occurred"));
}

// Unlike the faults above, which still save scalars and report, this one terminates before the
// first stage and before any scalar is saved.
TEST_F(Results, SpatialInversionFailureEndsTheFit) {
  exit_ = AIWORK_LOOP_EXIT::FAULT;
  before_results_ = [](AIWORK_STATE& st) { st.fit.IFAULT = 1006; };
  run();
  EXPECT_TRUE(eh_.terminate);
  EXPECT_TRUE(holds(eh_, "failed to invert a spatially indexed correlation structure, , the data may have duplicate "
                         "points or the correlations may be too high"));
  EXPECT_TRUE(stages_.empty());
  EXPECT_FALSE(real("SCALAR_LOGLIK").has_value());
}

TEST_F(Results, StageTextRewrites) {
  // Reaches the state through the report double, so the text can only be rewritten after the
  // report stage.
  not_converged_ = 2;
  run();
  EXPECT_EQ(trim(f_.STAGE), "Warning: LogL Converged; Parameters Not Converged");

  reset();
  f_.MAXIT = 1;
  f_.FINAL = true;
  stage_ = " Warning: Only one iteration performed";
  // These passes leave STAGE alone: the expectation inside shows that the one-iteration warning is
  // set before the loop starts. The results then replace it. The leading blank is part of the
  // text, as trim() takes only trailing ones.
  seam_.passes = [this](ERROR_HANDLER&, AIWORK_STATE& st) {
    st.fit.DF = 50;
    st.fit.LOGL = -120.5;
    st.loop_exit = AIWORK_LOOP_EXIT::PAST_OUTCOME;
    EXPECT_EQ(trim(st.fit.STAGE), " Warning: Only one iteration performed");
  };
  run();
  EXPECT_EQ(trim(f_.STAGE), " Parameters unchanged after one iteration.");
}

TEST_F(Results, ClosingNotes) {
  // Each count is different where it can be, so that a note quoting the wrong one fails: 3
  // negative weights from AIOPT(18), 4 US modifications, 2 negative pivots from AIOPT(49), 1
  // singularity. The 12 in AIOPT(33) selects the PXEM wording.
  before_results_ = [](AIWORK_STATE& st) {
    st.fit.AIOPT(18) = 3;
    st.fit.US_MODIFICATIONS = 4;
    st.fit.AIOPT(33) = 12;
    st.fit.AIOPT(49) = 2;
    st.fit.SINGULAR_PARAMETERS = 1;
  };
  f_.DISTRIBUTION = 2;
  run();
  const std::vector<std::string> want = {
      "US structures were modified 4 times to make them positive definite",
      "if the structure has been fixed [flagged by B], it may not have converged to a maximum likelihood solution",
      "used Iterated PXEM update when AI update unacceptable, you could try negative definite US or XFA instead",
      "3 negative weight(s) may have been treated as zero",
      "they should be reset to 1; especially if associated with missing response values that need to be predicted "
      "(model term mv)",
      "it is not safe to use zero weights to remove records from analysis",
      "while convergence of the LogL value indicates that the model has stabilized, its value CANNOT be used to "
      "formally test differences between Generalized Linear (Mixed) Models",
      "the singularity count includes 2 equation(s) with negative pivot(s)",
      "1 singularities in AI matrix",
  };
  // Checks presence only, not the order of the notes or the absence of others.
  for (const std::string& w : want) EXPECT_TRUE(holds(eh_, w)) << w;

  // The stand-alone wording of the EM fallback.
  reset();
  ct_.SA_LIKE = true;
  before_results_ = [](AIWORK_STATE& st) {
    st.fit.US_MODIFICATIONS = 1;
    // The 7 selects the two-step EM update and is also printed after !EMFLAG in this wording.
    st.fit.AIOPT(33) = 7;
  };
  run();
  EXPECT_TRUE(holds(eh_, "used !EMFLAG 7 Two step EM update when AI update unacceptable, you could try !GU "
                         "(negative definite US) or use XFA instead"));
}

TEST_F(Results, ParameterHistoryEntryWritesNoTraceLine) {
  // The ".aiv" records have one writer, the pass loop's imputation sums: the
  // closing entry writes no line, whether the trace files are open (here
  // made at its last pass) or not, and stops nothing.
  for (const bool files : {false, true}) {
    reset();
    seam_.history_entry = AIWORK_STEP{};  // the library's own
    // Calls the entry once more from inside the loop, so it is tried both there and at its usual
    // place among the results.
    before_results_ = [this](AIWORK_STATE& st) { PARAMETER_HISTORY_ENTRY(eh_, st); };
    if (files) open_listings();
    run();
    EXPECT_FALSE(eh_.terminate) << texts(eh_).back();
    // An assertion, because file_size() below throws if the file is missing.
    ASSERT_EQ(fs::exists(dir_ / "run1.aiv"), files);
    if (files) EXPECT_EQ(fs::file_size(dir_ / "run1.aiv"), 0u);
  }
}

TEST_F(Results, InverseCoefficientRequests) {
  // Terms: mu, Variety (fixed), Block; Variety is factor code 2.
  f_.CINV = 2;
  f_.FIRST_TRACE = 3;
  run();
  EXPECT_TRUE(holds(eh_, "the term Variety is not in the sparse model, so unable to output the associated part of "
                         "C-Inverse"));
  EXPECT_TRUE(holds(eh_, "all random terms portion of C-Inverse written to file"));

  // A random term found by its factor code when the first term is in submodel 0.
  reset();
  f_.CINV = 3;
  f_.FIRST_TRACE = 3;
  f_.TERM_SUBMODELS = vec<i8>({0, 0, 0});
  i8 position = 0;
  // Replaces the recorder to catch the position handed to the output stage. Since it starts at 0,
  // the 3 checked below also proves that the stage ran.
  seam_.inverse_output = [&](ERROR_HANDLER&, AIWORK_STATE& st) { position = st.cinv_position; };
  run();
  EXPECT_TRUE(holds(eh_, "Block portion of C-Inverse written to file"));
  EXPECT_EQ(position, 3);
}

TEST_F(Results, WithoutListingTheSameScalarsAndTheRecordFile) {
  // Index 0 holds the run with a listing, index 1 the run without; an absent scalar is kept as
  // nullopt and compared too.
  std::vector<std::optional<wp>> got[2];
  for (const bool listing : {true, false}) {
    reset();
    if (listing) open_listings();
    f_.WALD_REQUEST = 1;
    f_.FIRST_TRACE = 3;
    run();
    for (const char* n : {"SCALAR_LOGLIK", "SCALAR_SIGMA2", "SCALAR_AIC", "SCALAR_BIC"})
      got[listing ? 0 : 1].push_back(real(n));
    EXPECT_TRUE(ran("DATA_RECORD_WRITER"));
    EXPECT_EQ(fs::exists(dir_ / "run1.aov"), listing);
  }
  EXPECT_EQ(got[0], got[1]);
}

// ---------------------------------------------------------------------------

TEST_F(Results, LoopExitSaves) {
  open_listings();
  bool ok = true;
  i8 site = 0;
  // Built by hand to call the saves without a run. The state refers to the fixture's own fit and
  // store, so values set on f_ afterwards are seen through it, and it stays in use across the
  // reset() calls below.
  AIWORK_STATE st{.cx = {ct_, fo_, store_, known_, timers_, progress_}, .fit = f_, .seam = &seam_, .ok = ok,
                  .failure_site = site};
  f_.DETC_REQUEST = 1;
  f_.DETERMINANT = 12.5;
  // The deviance is the criterion with its sign changed: 100 on 40 df, so the heterogeneity factor
  // is 100 / 40 = 2.5.
  f_.CRITERION = -100.0;
  f_.DF = 40;
  f_.NVPARAM = 2;
  f_.AOD = 2;
  ASSERT_TRUE(AIWORK_LOOP_EXIT_SAVES(eh_, st));
  EXPECT_EQ(real("SCALAR_DETC"), 12.5);
  EXPECT_EQ(real("SCALAR_GLMDEV"), 100.0);
  EXPECT_EQ(integer("SCALAR_GLMDF"), 40);
  EXPECT_EQ(real("SCALAR_GLMDDF"), 2.5);
  EXPECT_EQ(listing(), (std::vector<std::string>{
                           " Determinant of C matrix:    12.5000    ",
                           " Deviance from GLM fit              40      100.00",
                           " Variance heterogeneity factor [Deviance/DF]     2.50",
                           "The Derived F is calculated assuming     40 degrees of freedom",
                           "           which will usually be a false assumption under a mixed model.",
                           "           The Analysis of Variance below is of the 'working' variable.",
                       }));

  // A hierarchical fit: df + NHSECT + m/2 - m with m = 7 residuals.
  reset();
  st.hglm.NHSECT = 2;
  f_.CRITERION = -90.0;
  f_.DF = 40;
  f_.RESIDUALS.adopt(std::vector<wp>(7, 0.0), 7, 1, 1, 1);
  ASSERT_TRUE(AIWORK_LOOP_EXIT_SAVES(eh_, st));
  // The halving is integer division, 7 / 2 = 3, so the result is 38.
  EXPECT_EQ(integer("SCALAR_GLMDF"), 40 + 2 + 3 - 7);

  // No deviance: nothing; an incremental deviance analysis: the internal error.
  reset();
  // NHSECT belongs to the local state, which reset() does not touch, so it is cleared by hand.
  st.hglm.NHSECT = 0;
  ASSERT_TRUE(AIWORK_LOOP_EXIT_SAVES(eh_, st));
  EXPECT_FALSE(real("SCALAR_GLMDEV").has_value());
  // A nonzero criterion gives a deviance again; without one the call above returned true with
  // nothing saved, and the AODADD branch would not be reached.
  f_.CRITERION = -1.0;
  f_.AODADD = 1;
  EXPECT_FALSE(AIWORK_LOOP_EXIT_SAVES(eh_, st));
  EXPECT_TRUE(holds(eh_, "NOT IMPLEMENTED - aodadd = 1. Did not expect to be here"));
}

}  // namespace
}  // namespace miv
