// The loop of passes of a fit, driven by a scripted iteration: what a pass
// reads back, the end-of-pass tests and every way out of the loop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "fit_driver_support.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "engine/pass/check_for_user_abort.hpp"
#include "drivers/fit_outcome_messages.hpp"
#include "relmat/genomic/genomic_relationship.hpp"
#include "store/ainv_mtxs_type.hpp"
#include "store/marker_data_type.hpp"

namespace miv {
namespace {

using namespace aiwork_test;

// What the scripted iteration returns in one pass.
struct PASS {
  wp logl = -100.0;  // absolute log-likelihood
  i8 fault = 0;
  i8 e23 = 0, e25 = 0, e37 = 1000;
  i8 us = 0;         // AIOPT(10)
  i8 ai = 0;         // AIOPT(36)
  i8 pivots = 0;     // AIOPT(49)
  wp lowered = 0.0;  // element 11 of the work vector
  i8 design = 0;     // design singularity count
  i8 df = 50;
};

// A call of the iteration as the pass made it.
struct CALL {
  i8 iter, countdown, aiopt5, isub;
};

std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> lines;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Passes : public AiworkFixture {
 protected:
  void reset() override {
    AiworkFixture::reset();
    script_.assign(1, PASS{});
    calls_.clear();
    logged_.clear();
    flags_.clear();
    e23_seen_.clear();
    results_ = 0;
    f_.MAXIT = 10;
    f_.STEP_SIZE = 1.0;
    // One leading fixed term (no denominator degrees of freedom) and no
    // request that needs a final iteration after convergence.
    f_.FIRST_TRACE = 2;
    f_.AIOPT(51) = 1;
    seam_.iteration = [this](ERROR_HANDLER&, AIWORK_STATE& st) {
      AIWORK_FIT& f = st.fit;
      e23_seen_.push_back(f.AIOPT(23));
      const PASS& p = script_[std::min(calls_.size(), script_.size() - 1)];
      calls_.push_back({f.ITER, st.countdown, f.AIOPT(5), f.ISUB});
      f.LOGL = p.logl;
      f.IFAULT = p.fault;
      f.AIOPT(23) = p.e23;
      f.AIOPT(25) = p.e25;
      f.AIOPT(37) = p.e37;
      f.AIOPT(10) = p.us;
      f.AIOPT(36) = p.ai;
      f.AIOPT(49) = p.pivots;
      f.ITERATION_WORK[10] = p.lowered;
      f.DESIGN_SINGULARITIES = p.design;
      f.DF = p.df;
      f.SUMMARY = vec<wp>({12.5});
    };
    seam_.parameter_files = [](ERROR_HANDLER&, AIWORK_STATE&) {};
    seam_.iteration_log = [this](ERROR_HANDLER&, AIWORK_STATE& st) {
      logged_.push_back(st.fit.LOGL);
      flags_.push_back(st.FLG);
    };
    seam_.results = [this](ERROR_HANDLER&, AIWORK_STATE& st) {
      ++results_;
      exit_ = st.loop_exit;
    };
  }
  // The listing files of a run that writes them.
  void open_listings() {
    ct_.OUTPUT_TO_FILE = true;
    ASSERT_EQ(UNIT_OPEN(UNIT_LISTING, {.file = (dir_ / "run1.miv").string(), .status = "replace"}), IOSTAT_OK);
    ASSERT_EQ(UNIT_OPEN(RES_UNIT, {.file = (dir_ / "run1.res").string(), .status = "replace"}), IOSTAT_OK);
  }
  std::vector<std::string> listing() {
    UNIT_CLOSE(UNIT_LISTING);
    return lines_of(dir_ / "run1.miv");
  }
  // The loop's exit, or nothing when the results were not reached.
  std::optional<AIWORK_LOOP_EXIT> exit() const {
    return results_ > 0 ? std::optional<AIWORK_LOOP_EXIT>(exit_) : std::nullopt;
  }

  std::vector<PASS> script_;
  std::vector<CALL> calls_;
  std::vector<wp> logged_;
  std::vector<i8> flags_;
  std::vector<i8> e23_seen_;
  int results_ = 0;
  AIWORK_LOOP_EXIT exit_ = AIWORK_LOOP_EXIT::COMMON_EXIT;
};

std::vector<PASS> rising(int n) {
  std::vector<PASS> s;
  for (int i = 0; i < n; ++i) s.push_back({.logl = -200.0 + 10.0 * i});
  return s;
}

TEST_F(Passes, ConvergenceTestsAndTheWaysToTheLastPass) {
  struct CASE {
    const char* name;
    std::vector<PASS> script;
    i8 extra, npred, nvparam;
    i8 iter, maxit;
    const char* stage;
  };
  const std::vector<CASE> cases = {
      // The first pass never converges: test A at the second.
      {"constant", {{}}, 0, 0, 6, 2, 10, "LogL Converged"},
      {"one parameter", {{}}, 0, 0, 1, 1, 10, "LogL Converged"},
      // Element 37 at 1500 passes test B only, at 1501 no test.
      {"e37 1500", {{.e37 = 1500}}, 0, 0, 6, 2, 10, "LogL Converged"},
      {"e37 1501", {{.e37 = 1501}}, 0, 0, 6, 10, 10, " Warning: LogL not converged"},
      // A change in the constrained count delays test B by a pass.
      {"constrained", {{.e25 = 0}, {.e25 = 1}, {.e25 = 1}}, 0, 0, 6, 3, 10, "LogL Converged"},
      // Extra iterations after convergence at 2: 3 and 4, the last final.
      {"extra 2", {{}}, 2, 0, 6, 4, 10, "LogL Converged"},
      // Predictions need a final iteration after convergence.
      {"predict", {{}}, 0, 1, 6, 3, 3, "LogL Converged"},
      {"never", rising(12), 0, 0, 6, 10, 10, " Warning: LogL not converged"},
  };
  for (const CASE& c : cases) {
    reset();
    script_ = c.script;
    f_.EXTRA = c.extra;
    f_.NPRED = c.npred;
    f_.NVPARAM = c.nvparam;
    seam_.prediction_design = [](ERROR_HANDLER&, AIWORK_STATE& st) { st.prediction = {1, 4, 10}; };
    run();
    EXPECT_FALSE(eh_.terminate) << c.name;
    EXPECT_EQ(f_.ITER, c.iter) << c.name;
    EXPECT_EQ(f_.MAXIT, c.maxit) << c.name;
    EXPECT_EQ(trim(f_.STAGE), c.stage) << c.name;
    EXPECT_EQ(exit(), AIWORK_LOOP_EXIT::PAST_OUTCOME) << c.name;
    EXPECT_EQ(calls_.size(), static_cast<std::size_t>(c.iter)) << c.name;
    if (c.npred > 0) {
      EXPECT_EQ(f_.PV.size(), 4) << c.name;
      EXPECT_EQ(f_.VPV.size(), 10) << c.name;
      EXPECT_EQ(f_.AIOPT(52), 1) << c.name;
    }
  }
}

TEST_F(Passes, SmallStepsNeverHalveElement23) {
  // The bound is the single-precision 0.9: a step of 0.9f is not above it.
  for (const wp step : {1.0, static_cast<wp>(0.9F)}) {
    reset();
    f_.STEP_SIZE = step;
    f_.MAXIT = 3;
    script_ = {{.e23 = 20}};
    run();
    ASSERT_EQ(e23_seen_.size(), 3U);
    // After pass 2 (|dLogL| = 0): halved with a full step only.
    EXPECT_EQ(e23_seen_[2], step == 1.0 ? 10 : 20) << step;
    EXPECT_EQ(f_.STEP_SIZE, step);
  }
}

// The parameter history resets a parameter that zigzags (by more than 10 %
// here, its swing shrinking) at the wrap of its ring, pass 6 with the LogL
// of pass 5 a peak, and shrinks the step size to 0.4 so that the update
// after the reset is damped.  The step size came back to 1 at the end of the
// same pass, before any update saw it; now the update of pass 7 takes it
// and the one of pass 8 the full step again.
TEST_F(Passes, AnOscillationResetDampsTheNextUpdate) {
  f_.MAXIT = 8;
  std::vector<wp> handed;
  const std::vector<wp> values{0.5, 1.0, 0.6, 0.95, 0.65, 0.9, 0.7, 0.75, 0.75};
  seam_.iteration = [&](ERROR_HANDLER&, AIWORK_STATE& st) {
    AIWORK_FIT& f = st.fit;
    handed.push_back(f.STEP_SIZE);
    f.LOGL = std::vector<wp>{-200, -150, -120, -110, -100, -105, -95, -90}[static_cast<std::size_t>(f.ITER - 1)];
    f.AIOPT(23) = 0;
    f.AIOPT(37) = static_cast<i8>(1000.0 * std::min(f.STEP_SIZE, 1.0 / f.STEP_SIZE));
    f.SUMMARY = vec<wp>({12.5});
    for (i8 j = 1; j <= f.NGAMMA; ++j) f.GAMMAS_WORK(j) = f.GAMMAS(j);
    f.GAMMAS(3) = values[static_cast<std::size_t>(f.ITER)];
  };
  seam_.history = AIWORK_STEP{};  // the library's own
  run();
  EXPECT_FALSE(eh_.terminate);
  EXPECT_TRUE(holds(eh_, "oscillating parameter reset at iteration 6")) << testing::PrintToString(texts(eh_));
  EXPECT_EQ(handed, (std::vector<wp>{1, 1, 1, 1, 1, 1, 0.4, 1}));
}

// A parameter whose change the update reverses pass after pass without
// shrinking it, at full steps, swings away from its optimum: from the
// second such reversal in a row the updates take half steps, while its
// change keeps reversing, and the full step returns once it does not.  A
// swing that shrinks (the iteration contracting, if in turns on either
// side) or reversals at the level of rounding keep the full step.  The
// changes of parameter 3 (from 5) pass by pass; the step each pass's update
// was handed.
TEST_F(Passes, UpdatesAreHalvedWhileAParameterSwings) {
  struct CASE {
    const char* name;
    std::vector<wp> changes;
    std::vector<wp> handed;
  };
  const std::vector<CASE> cases = {
      {"growing swing", {0.01, -0.02, 0.03, -0.04, 0.01, 0.005, 0.002, -0.003},
       {1, 1, 1, 0.5, 0.5, 0.5, 1, 1}},
      {"a swing of equal size is no approach", {0.02, -0.02, 0.02, -0.01, -0.01, 0.01, 0.01, 0.01},
       {1, 1, 1, 0.5, 0.5, 1, 1, 1}},
      {"contracting swing", {0.04, -0.03, 0.0225, -0.016875, 0.01265625, -0.0094921875, 0.0071191406, -0.0053393555},
       {1, 1, 1, 1, 1, 1, 1, 1}},
      {"rounding", {1e-9, -2e-9, 3e-9, -4e-9, 5e-9, -6e-9, 7e-9, -8e-9}, {1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    f_.MAXIT = static_cast<i8>(c.changes.size());
    f_.GAMMAS(3) = 5.0;
    std::vector<wp> handed;
    seam_.iteration = [&](ERROR_HANDLER&, AIWORK_STATE& st) {
      AIWORK_FIT& f = st.fit;
      handed.push_back(f.STEP_SIZE);
      f.LOGL = -200.0 + 10.0 * static_cast<wp>(f.ITER);
      f.AIOPT(23) = 0;
      f.AIOPT(37) = static_cast<i8>(1000.0 * std::min(f.STEP_SIZE, 1.0 / f.STEP_SIZE));
      f.SUMMARY = vec<wp>({12.5});
      for (i8 j = 1; j <= f.NGAMMA; ++j) f.GAMMAS_WORK(j) = f.GAMMAS(j);
      f.GAMMAS(3) += c.changes[static_cast<std::size_t>(f.ITER - 1)];
    };
    seam_.history = AIWORK_STEP{};  // the library's own
    run();
    EXPECT_FALSE(eh_.terminate);
    EXPECT_EQ(handed, c.handed);
  }
}

// The stop is a warning: the fit did not converge.  A quadrature fit, whose
// LogL belongs to pseudo-records rebuilt every pass, is never stopped by it.
TEST_F(Passes, RepeatedlyLoweredLogLStopsTheFit) {
  struct CASE {
    int pass;
    wp lowered;
    bool stops;
    bool quadrature = false;
  };
  const QUADRATURE_ARRAYS points;
  for (const CASE c : {CASE{1, 3.0, false}, CASE{1, 4.0, true}, CASE{8, 10.0, false}, CASE{8, 11.0, true},
                       CASE{1, 4.0, false, true}, CASE{8, 11.0, false, true}}) {
    reset();
    if (c.quadrature) {
      f_.QUADRATURE = &points;
      f_.NQUAD = 10;
    }
    script_ = rising(12);
    script_[static_cast<std::size_t>(c.pass - 1)].lowered = c.lowered;
    run();
    EXPECT_EQ(f_.ITER, c.stops ? c.pass : 10) << c.pass << " " << c.lowered;
    bool warned = false;
    for (i8 i = 1; i <= eh_.n_messages; ++i)
      if (eh_.message(i).message == "AI updates repeatedly lowered the LogL") warned = eh_.message(i).etype == ETYPE_WARNING;
    EXPECT_EQ(holds(eh_, "AI updates repeatedly lowered the LogL"), c.stops);
    EXPECT_EQ(warned, c.stops);
    if (c.stops) {
      EXPECT_EQ(trim(f_.STAGE), "Warning: Convergence failure");
    }
    EXPECT_EQ(exit(), AIWORK_LOOP_EXIT::PAST_OUTCOME);
  }
}

TEST_F(Passes, SingularitiesOfTheAverageInformationMatrix) {
  const std::string notice =
      "2 singularities appeared in Average Information matrix, this could be a problem of scale or a problem with "
      "the model";
  // Not accepted: the fit stops after the pass.
  script_ = {{.ai = 2}};
  run();
  EXPECT_EQ(f_.ITER, 1);
  EXPECT_TRUE(holds(eh_, notice));
  EXPECT_TRUE(holds(eh_, "it is preferable to revise the model to remove the singularity, you can specify the "
                         "aisingularities option to force the job to continue"));
  EXPECT_EQ(trim(f_.STAGE), "Warning: iteration aborted because of singularities in AI matrix");
  EXPECT_EQ(exit(), AIWORK_LOOP_EXIT::THROUGH_OUTCOME);

  // Two accepted: no notice; the note joins "LogL Converged" in the extra pass.
  reset();
  f_.AISING = 2;
  f_.EXTRA = 1;
  script_ = {{.ai = 2}};
  run();
  EXPECT_FALSE(holds(eh_, notice));
  EXPECT_EQ(f_.ITER, 3);
  EXPECT_EQ(trim(f_.STAGE), "LogL Converged; Singularity in Average Information Matrix");

  // A new count is reported once and then accepted.
  reset();
  f_.AISING = 1;
  script_ = {{.ai = 2}};
  run();
  const auto held = texts(eh_);
  EXPECT_EQ(std::count(held.begin(), held.end(), notice), 1);
  EXPECT_EQ(f_.AISING, 2);
  EXPECT_EQ(trim(f_.STAGE), "LogL Converged");
}

TEST_F(Passes, DesignSingularities) {
  f_.MAXIT = 3;
  script_ = {{.logl = -300, .design = 1}, {.logl = -200, .design = 1}, {.logl = -100, .design = 2}};
  run();
  EXPECT_TRUE(holds(eh_, "1 singularities detected in design matrix"));
  EXPECT_FALSE(holds(eh_, "1 more singularities detected in design"));  // same DF in pass 3

  reset();
  f_.MAXIT = 3;
  f_.AIOPT(40) = 3;
  f_.AIOPT(41) = 4;
  script_ = {{.logl = -300, .design = 1}, {.logl = -200, .design = 1}, {.logl = -100, .design = 2, .df = 49}};
  run();
  EXPECT_TRUE(holds(eh_, "1singularties detected (tolerance: 3 4)"));
  EXPECT_TRUE(holds(eh_, "1 more singularities detected in design"));
  EXPECT_TRUE(holds(eh_, "reset tolerance to 4 5 if the new DF are correct, otherwise try 2 3"));
}

TEST_F(Passes, GlmmInnerPasses) {
  f_.LINK = 2;
  f_.GLMM = 2;
  f_.MAXIT = 2;
  f_.SIGMA2 = 3.0;
  std::vector<wp> hat;
  seam_.glm_step = [](ERROR_HANDLER&, AIWORK_STATE&) {};
  seam_.hat_values = [&](ERROR_HANDLER&, AIWORK_STATE& st) { hat.push_back(st.hat_scale); };
  script_ = rising(8);
  run();
  std::vector<std::array<i8, 3>> got;
  for (const CALL& c : calls_) got.push_back({c.iter, c.countdown, c.aiopt5});
  const std::vector<std::array<i8, 3>> want = {{1, 5, 2}, {1, 4, 2}, {1, 3, 1}, {1, 2, 1},
                                               {1, 1, 0}, {2, 3, 1}, {2, 2, 1}, {2, 1, 0}};
  EXPECT_EQ(got, want);
  // The hat values from iteration 2 on, in its first inner pass only.
  EXPECT_EQ(hat, std::vector<wp>{1.0});
}

TEST_F(Passes, GlmAbortLeavesPastTheOutcomeMessages) {
  f_.LINK = 2;
  seam_.glm_step = [](ERROR_HANDLER&, AIWORK_STATE& st) { st.glm_abort = true; };
  run();
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(exit(), AIWORK_LOOP_EXIT::PAST_OUTCOME);
}

TEST_F(Passes, NotesOfAPass) {
  ct_.SA_LIKE = true;
  f_.MAXIT = 3;
  script_ = {{.logl = -250000.0, .us = 2, .pivots = 3}, {.logl = -250050.0, .us = 10}, {.logl = -250100.0}};
  run();
  EXPECT_EQ(logged_, (std::vector<wp>{-50000.0, -50050.0, -50100.0}));
  const auto held = texts(eh_);
  EXPECT_EQ(std::count(held.begin(), held.end(), "LogL values are reported relative to a base of -200000.00"), 1);
  EXPECT_TRUE(holds(eh_, "3 negative pivot(s) in MME treated as singular"));
  EXPECT_TRUE(holds(eh_, "US matrix updates modified 2 time(s) to keep them positive definite"));
  EXPECT_EQ(f_.US_MODIFICATIONS, 12);
  EXPECT_EQ(flags_, (std::vector<i8>{'2', 32 + 10 + 16, ' '}));

  reset();
  script_ = {{.us = 1}};
  f_.MAXIT = 1;
  run();
  EXPECT_TRUE(holds(eh_, "US matrix updates modified 1 time(s) at iteration 1 to keep them positive definite"));
}

// A genomic model: the Block term (5 levels, equations 4 ... 8) is the
// marker term of G-structure 2, whose known matrix is P = diag(2, 3, 4, 5, 6), with
// 3 markers.  After every pass the marker effects follow the solutions that
// the pass left, d_i sum_j (x_ij - c_i) (P g)_j, and the first pass asks for
// 6 further iterations.
TEST_F(Passes, MarkerEffectsFollowTheSolutionsOfEveryPass) {
  MARKER_DATA md;
  MDT_RESET(md);
  MDT_SET_STORAGE_MODE(md, 2);
  md.ids = 5;
  md.markers = 3;
  md.method = 0;
  md.codes = fmatrix<i8>(std::vector<i8>(5, 0), 1, 5);
  const i8 codes[3][5] = {{0, 1, 2, 1, 0}, {2, 2, 1, 0, 1}, {1, 0, 0, 2, 2}};
  for (i8 i = 1; i <= 3; ++i)
    for (i8 j = 1; j <= 5; ++j) MDT_PUT_CODE(md, i, j, codes[i - 1][j - 1]);
  md.centres = vec<wp>({1.0, 0.75, 1.25});
  md.weights = vec<wp>({0.5, 1.0, 2.0});
  md.het = vec<wp>({0.5, 0.5, 0.5});
  md.effects = vec<wp>({0.0, 0.0, 0.0});
  std::vector<wp> P;
  for (i8 r = 1; r <= 5; ++r)
    for (i8 k = 1; k <= r; ++k) P.push_back(k == r ? 1.0 + static_cast<wp>(r) : 0.0);
  fvector<wp> values = vec<wp>(P);
  // G-structure 2 of the model: component 3 of the id list.
  const i8 set = 2;
  const i8 id = AMTXS_REGISTER_TO_AINV(known_, eh_, set + 1);
  AINV_MTX_TYPE_CREATE(known_.entry(id), eh_, storage_dense, {.nrow = 5, .values = &values});
  fmatrix<i8> inter(std::vector<i8>{-1, 0, 0, 0, -1, 0, 0, 0, -2, 0, 0, set}, 4, 3);
  fvector<i8> nlev = vec<i8>({1, 1, 5});
  f_.NEQR = 8;
  f_.NSTRUC = 2;
  f_.STRUC = fmatrix<i8>(std::vector<i8>{1, 1, 1, 1, 5, 1, -(set + 1), 3}, 4, 2);
  f_.GRM_ENTRY = id;
  f_.MARKER_SET = set;
  f_.MARKER_REGRESSORS = 3;
  f_.MARKERS = &md;
  f_.REPORT.INTER = &inter;
  f_.REPORT.NLEV = &nlev;
  f_.MAXIT = 3;
  seam_.genomic_matrix = [](ERROR_HANDLER&, AIWORK_STATE&) {};
  std::vector<wp> last;
  const AIWORK_STEP scripted = seam_.iteration;
  seam_.iteration = [&](ERROR_HANDLER& eh, AIWORK_STATE& st) {
    scripted(eh, st);
    for (i8 e = 1; e <= st.fit.SOLUTIONS.size(); ++e)
      st.fit.SOLUTIONS(e) = 0.1 * static_cast<wp>(st.fit.ITER) * static_cast<wp>(e) - 0.35;
    last.assign(st.fit.SOLUTIONS.data(), st.fit.SOLUTIONS.data() + st.fit.SOLUTIONS.size());
  };
  script_ = rising(3);
  run();
  ASSERT_FALSE(eh_.terminate) << texts(eh_).back();
  EXPECT_EQ(f_.EXTRA, 6);
  ASSERT_EQ(last.size(), 8U);
  for (i8 i = 1; i <= 3; ++i) {
    wp a = 0.0;
    for (i8 j = 1; j <= 5; ++j)
      a += (static_cast<wp>(codes[i - 1][j - 1]) - md.centres(i)) * (1.0 + static_cast<wp>(j)) *
           last[static_cast<std::size_t>(3 + j - 1)];
    EXPECT_NEAR(md.effects(i), md.weights(i) * a, 1e-13) << i;
  }
  EXPECT_EQ(f_.GRM_ENTRY, id);
  EXPECT_EQ(f_.MARKER_SET, set);
  EXPECT_EQ(md.term_index, 2);

  // A model whose terms do not name the marker set: the first pass switches
  // the markers off, for the later passes and the report.
  md.method = 3;
  const auto weights = std::vector<wp>(md.weights.data(), md.weights.data() + 3);
  inter(4, 3) = set + 1;
  f_.ITER = 0;
  f_.GRM_ENTRY = id;
  f_.MARKER_SET = set;
  script_ = rising(3);
  calls_.clear();
  run();
  ASSERT_FALSE(eh_.terminate) << texts(eh_).back();
  EXPECT_EQ(f_.GRM_ENTRY, 0);
  EXPECT_EQ(f_.MARKER_SET, 0);
  EXPECT_EQ(md.method, -1);
  EXPECT_EQ(std::vector<wp>(md.weights.data(), md.weights.data() + 3), weights);
}

// Fast Bayes (method 3) with the real formation of the matrix: from the
// second pass on each pass forms the matrix again from the weights the last
// one left (a "Form SSP" line on the .res file each time), and the weights
// after the fit are those of the effects of the last pass:
// (e^2 / v + (k - t) / s2pq) / (k + 1), v = GAMMAS(3) sigma^2.
TEST_F(Passes, FastBayesFormsTheMatrixAgainFromTheNewWeights) {
  const i8 n = 5, m = 8;
  // Marker i of individual j at (i - 1) n + j: a matrix of full rank.
  const std::string CODES = "0120120021100210201211002012211020110220";
  MARKER_DATA md;
  MDT_RESET(md);
  MDT_SET_STORAGE_MODE(md, 2);
  md.ids = n;
  md.markers = m;
  md.method = 3;
  md.chidf = 4.0;
  md.mdfoffset = 1;
  md.sum_het = 3.5;
  md.codes = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(n), 0), 1, n);
  for (i8 i = 1; i <= m; ++i)
    for (i8 j = 1; j <= n; ++j) MDT_PUT_CODE(md, i, j, CODES[static_cast<std::size_t>((i - 1) * n + j - 1)] - '0');
  md.centres = vec<wp>(std::vector<wp>(static_cast<std::size_t>(m), 1.0));
  md.weights = vec<wp>(std::vector<wp>(static_cast<std::size_t>(m), 0.25));
  md.het = vec<wp>(std::vector<wp>(static_cast<std::size_t>(m), 0.5));
  md.effects = vec<wp>(std::vector<wp>(static_cast<std::size_t>(m), 0.0));
  const i8 set = 2;
  const i8 id = AMTXS_REGISTER_TO_AINV(known_, eh_, set + 1);
  GBLUPGIV(eh_, known_.entry(id), md, false);
  ASSERT_FALSE(eh_.terminate) << texts(eh_).back();
  fmatrix<i8> inter(std::vector<i8>{-1, 0, 0, 0, -1, 0, 0, 0, -2, 0, 0, set}, 4, 3);
  fvector<i8> nlev = vec<i8>({1, 1, n});
  f_.NEQR = 3 + n;
  f_.NSTRUC = 2;
  f_.STRUC = fmatrix<i8>(std::vector<i8>{1, 1, 1, 1, n, 1, -(set + 1), 3}, 4, 2);
  f_.CONSTRAINT_CODES = vec<i8>({1, 1, 4, 1, 1, 1});
  f_.GRM_ENTRY = id;
  f_.MARKER_SET = set;
  f_.MARKER_REGRESSORS = m;
  f_.MARKERS = &md;
  f_.REPORT.INTER = &inter;
  f_.REPORT.NLEV = &nlev;
  f_.MAXIT = 4;
  open_listings();
  // What the last pass's marker step starts from: the matrix, the
  // solutions, the weights and s2pq.
  std::vector<wp> giv, sol, d;
  wp s2pq = 0.0;
  const AIWORK_STEP scripted = seam_.iteration;
  seam_.iteration = [&](ERROR_HANDLER& eh, AIWORK_STATE& st) {
    scripted(eh, st);
    st.fit.SIGMA2 = 1.5;
    for (i8 e = 1; e <= st.fit.SOLUTIONS.size(); ++e)
      st.fit.SOLUTIONS(e) = 0.2 * static_cast<wp>(st.fit.ITER) - 0.1 * static_cast<wp>(e);
    const AINV_MTX& entry = st.cx.known.entry(id);
    giv.assign(entry.AINV.data(), entry.AINV.data() + entry.AINV.size());
    sol.assign(st.fit.SOLUTIONS.data(), st.fit.SOLUTIONS.data() + st.fit.SOLUTIONS.size());
    d.assign(md.weights.data(), md.weights.data() + m);
    s2pq = md.sum_het;
  };
  script_ = rising(4);
  run();
  ASSERT_FALSE(eh_.terminate) << texts(eh_).back();
  UNIT_CLOSE(RES_UNIT);
  const std::vector<std::string> res = lines_of(dir_ / "run1.res");
  const auto forms =
      std::count_if(res.begin(), res.end(), [](const std::string& l) { return l.find("Form SSP") != std::string::npos; });
  ASSERT_GE(calls_.size(), 2U);
  EXPECT_EQ(forms, static_cast<long>(calls_.size()) - 1);
  ASSERT_EQ(static_cast<i8>(giv.size()), n * (n + 1) / 2);
  auto P = [&](i8 r, i8 c) {
    if (c > r) std::swap(r, c);
    return giv[static_cast<std::size_t>(r * (r - 1) / 2 + c - 1)];
  };
  const wp v = 0.5 * 1.5, k = 4.0;
  for (i8 i = 1; i <= m; ++i) {
    wp a = 0.0;
    for (i8 j = 1; j <= n; ++j) {
      wp y = 0.0;
      for (i8 c = 1; c <= n; ++c) y += P(j, c) * sol[static_cast<std::size_t>(3 + c - 1)];
      a += (static_cast<wp>(MDT_GET_CODE(md, i, j)) - 1.0) * y;
    }
    const wp e = d[static_cast<std::size_t>(i - 1)] * a;
    EXPECT_NEAR(md.effects(i), e, 1e-12 * (1.0 + std::abs(e))) << i;
    const wp w = (e * e / v + (k - 1.0) / s2pq) / (k + 1.0);
    EXPECT_NEAR(md.weights(i), w, 1e-12 * w) << i;
  }
}

TEST_F(Passes, FaultsEndTheLoop) {
  script_ = {{.fault = 2130}};
  run();
  EXPECT_TRUE(holds(eh_, "residual Sum of squares is 12.5000"));
  EXPECT_EQ(exit(), AIWORK_LOOP_EXIT::FAULT);

  reset();
  script_ = {{.fault = 1006}};
  run();
  EXPECT_FALSE(eh_.terminate);
  EXPECT_EQ(exit(), AIWORK_LOOP_EXIT::FAULT);
  EXPECT_TRUE(logged_.empty());

  reset();
  script_ = {{.logl = std::numeric_limits<wp>::quiet_NaN()}};
  run();
  EXPECT_EQ(f_.NONCONVERGENCE, 3);
  EXPECT_TRUE(holds(eh_, "convergence has failed, this may be because you have specified  an inappropriate model "
                         "for your data structure"));
  EXPECT_TRUE(holds(eh_, "or because the data does not fit the model well, if you cannot resolve the problem, "
                         "please report it to support@mivern.org  for investigation"));
  EXPECT_EQ(trim(f_.STAGE), "Job aborted");
  EXPECT_EQ(exit(), AIWORK_LOOP_EXIT::PAST_OUTCOME);

  reset();
  f_.BLUP = 1;
  run();
  EXPECT_EQ(f_.ITER, 1);
  EXPECT_EQ(trim(f_.STAGE), "BLUP run done");
  EXPECT_EQ(exit(), AIWORK_LOOP_EXIT::THROUGH_OUTCOME);
}

TEST_F(Passes, GrowingKnownMatrixStoreStopsTheFit) {
  auto iterate = seam_.iteration;
  seam_.iteration = [&](ERROR_HANDLER& eh, AIWORK_STATE& st) {
    iterate(eh, st);
    AMTXS_NEW_ID(st.cx.known, eh);
  };
  script_ = rising(5);
  run();
  EXPECT_TRUE(eh_.terminate);
  EXPECT_TRUE(holds(eh_, "looks like the size of AMTXS is growing per iteration - it shouldnt: iteration =2, "
                         "old_mused = 0, mused = 1"));
  EXPECT_EQ(calls_.size(), 1U);
  EXPECT_FALSE(exit().has_value());
}

TEST_F(Passes, IterationCompleteNotesAfterTheFirstTwoPasses) {
  progress_.enabled = true;
  script_ = rising(5);
  f_.MAXIT = 4;
  ::testing::internal::CaptureStdout();
  run();
  UNIT_FLUSH(UNIT_STDOUT);
  const std::string out = ::testing::internal::GetCapturedStdout();
  int n = 0;
  for (std::size_t at = out.find("Iteration complete"); at != std::string::npos;
       at = out.find("Iteration complete", at + 1))
    ++n;
  EXPECT_EQ(n, 2);
}

TEST_F(Passes, HeldMessagesArePrintedBeforeTheGlmStepOfLaterPasses) {
  open_listings();
  f_.LINK = 2;
  f_.MAXIT = 2;
  script_ = rising(5);
  // Per GLM step: its iteration, the set-up's note held, the note of pass 1 held.
  std::vector<std::array<bool, 3>> seen;
  seam_.glm_step = [&](ERROR_HANDLER& eh, AIWORK_STATE& st) {
    bool note = false;
    for (i8 i = 1; i <= eh.n_messages; ++i)
      note = note || eh.message(i).message.find("processor threads") != std::string::npos;
    seen.push_back({st.fit.ITER == 2, note, holds(eh, "recorded after pass 1")});
  };
  seam_.iteration_log = [](ERROR_HANDLER& eh, AIWORK_STATE& st) {
    if (st.fit.ITER == 1) EHT_ADD_MESSAGE(eh, {.message = "recorded after pass 1", .etype = ETYPE_NOTICE});
  };
  seam_.hat_values = [](ERROR_HANDLER&, AIWORK_STATE&) {};
  run();
  ASSERT_FALSE(seen.empty());
  EXPECT_FALSE(seen.front()[0]);
  EXPECT_TRUE(seen.back()[0]);
  for (const auto& s : seen) {
    EXPECT_EQ(s[1], !s[0]);  // held through iteration 1, printed before iteration 2
    EXPECT_FALSE(s[2]);      // printed before the GLM step of iteration 2
  }
  bool printed = false;
  for (const std::string& l : listing()) printed = printed || l.find("recorded after pass 1") != std::string::npos;
  EXPECT_TRUE(printed);
}

TEST_F(Passes, FinalParameterListing) {
  open_listings();
  f_.FIRST_TRACE = 1;
  f_.NRSECT(2, 1) = 9;  // more than NGAMMA, NGAMMA not NFACT + 1: all six shown
  f_.NGAMMA = 6;
  f_.GAMMAS = vec<wp>({1.0, 1.0, 0.5, 0.5, 0.5, 0.5});
  f_.MAXIT = 1;
  run();
  const auto l = listing();
  std::vector<std::string> tail;
  for (std::size_t i = 0; i < l.size(); ++i)
    if (l[i].rfind(" Final parameter values", 0) == 0) tail.assign(l.begin() + static_cast<long>(i), l.end());
  ASSERT_GE(tail.size(), 2U);
  EXPECT_EQ(trim(tail[0]), " Final parameter values" + std::string(25, ' ') + "  1.000      1.000     0.5000");
  EXPECT_EQ(trim(tail[1]), "   0.5000     0.5000     0.5000");
}

// The ".res" file of a two-pass fit: the iteration log, the title of the
// storage-order history and the time-order history after each pass.  The
// third parameter moves 0.5 -> 0.6 -> 0.63 (changes of 20 and 5 per cent).
TEST_F(Passes, IterationLogAndParameterHistoryOnTheResFile) {
  for (const bool files : {false, true}) {
    reset();
    // All six parameters shown: seven values take a second line.
    f_.FIRST_TRACE = 1;
    f_.NRSECT(2, 1) = 9;
    f_.MAXIT = 2;
    script_ = {{.logl = -120.5}, {.logl = -110.25}};
    auto iterate = seam_.iteration;
    seam_.iteration = [&](ERROR_HANDLER& eh, AIWORK_STATE& st) {
      iterate(eh, st);
      AIWORK_FIT& f = st.fit;
      f.SIGMA2 = 2.5 * static_cast<wp>(f.ITER);
      // As the iteration does: the working copy keeps the values of the
      // pass, GAMMAS receives the update.
      for (i8 j = 1; j <= f.NGAMMA; ++j) f.GAMMAS_WORK(j) = f.GAMMAS(j);
      f.GAMMAS(3) = f.ITER == 1 ? 0.6 : 0.63;
    };
    seam_.iteration_log = AIWORK_STEP{};  // the library's own
    seam_.history = AIWORK_STEP{};
    if (files) open_listings();
    run();
    EXPECT_FALSE(eh_.terminate) << texts(eh_).back();
    if (!files) {
      EXPECT_FALSE(fs::exists(dir_ / "run1.res"));
      continue;
    }
    UNIT_CLOSE(RES_UNIT);
    // Log lines in G12.5.  History: pass numbers I5 then 1X,I11; LogL F10.3
    // then 1X,F11.3; one line per parameter that differs from its reference
    // slot (cleared to 0): I4, A2, 1X,F11.6 per slot and for the proposed
    // value, then the change per cent F7.1 against the value of the pass.
    const std::string p1 = "   1 V    0.000000    1.000000", p2 = "   2 V    0.000000    1.000000";
    const std::string p4 = "   4 G    0.000000    0.500000", p5 = "   5 G    0.000000    0.500000";
    const std::string p6 = "   6 G    0.000000    0.500000";
    EXPECT_EQ(lines_of(dir_ / "run1.res"),
              (std::vector<std::string>{
                  " Itn      LogL       Sigma^2",
                  "   1 -120.50      2.5000      1.0000      1.0000     0.50000     0.50000    ",
                  "     0.50000     0.50000    ",
                  "",
                  " Convergence sequence of variance parameters",
                  "",
                  " Iteration    0           1",
                  " LogL     0.000    -120.500",
                  " Change %     0          20",
                  " Adjusted     0           0",
                  " StepSz     0.000       1.000",
                  p1 + "    1.000000    0.0",
                  p2 + "    1.000000    0.0",
                  "   3 G    0.000000    0.500000    0.600000   20.0",
                  p4 + "    0.500000    0.0",
                  p5 + "    0.500000    0.0",
                  p6 + "    0.500000    0.0",
                  "   2 -110.25      5.0000      1.0000      1.0000     0.60000     0.50000    ",
                  "     0.50000     0.50000    ",
                  "",
                  " Iteration    0           1           2",
                  " LogL     0.000    -120.500    -110.250",
                  " Change %     0          20           5",
                  " Adjusted     0           0           0",
                  " StepSz     0.000       1.000       1.000",
                  p1 + "    1.000000    1.000000    0.0",
                  p2 + "    1.000000    1.000000    0.0",
                  "   3 G    0.000000    0.500000    0.600000    0.630000    5.0",
                  p4 + "    0.500000    0.500000    0.0",
                  p5 + "    0.500000    0.500000    0.0",
                  p6 + "    0.500000    0.500000    0.0",
              }));
  }
}

TEST_F(Passes, SubmodelPasses) {
  open_listings();
  // Submodels 1 and 3 hold terms, 2 is empty; all six parameters shown.
  f_.RBG = 2;
  f_.NSUBMODELS = 3;
  f_.TERM_SUBMODELS = vec<i8>({1, 1, 3});
  f_.FIRST_TRACE = 1;
  f_.NRSECT(2, 1) = 9;
  f_.MAXIT = 1;
  f_.SIGMA2 = 2.5;
  int residual_steps = 0, summaries = 0, sums = 0;
  seam_.submodel_residuals = [&](ERROR_HANDLER&, AIWORK_STATE&) { ++residual_steps; };
  seam_.submodel_summary = [&](ERROR_HANDLER&, AIWORK_STATE&) { ++summaries; };
  seam_.accumulate = [&](ERROR_HANDLER&, AIWORK_STATE&) { ++sums; };
  auto iterate = seam_.iteration;
  seam_.iteration = [&](ERROR_HANDLER& eh, AIWORK_STATE& st) {
    iterate(eh, st);
    st.fit.LOGL = -120.5;
    st.fit.SIGMA2 = 2.5;
  };
  run();
  ASSERT_EQ(calls_.size(), 2U);
  // The empty submodel costs one countdown step: 4 -> 3 (submodel 1), 2
  // (submodel 2 skipped), 1 (submodel 3).
  EXPECT_EQ(calls_[0].countdown, 3);
  EXPECT_EQ(calls_[0].isub, 1);
  EXPECT_EQ(calls_[1].countdown, 1);
  EXPECT_EQ(calls_[1].isub, 3);
  EXPECT_EQ(residual_steps, 2);
  EXPECT_EQ(summaries, 2);
  EXPECT_EQ(sums, 1);
  EXPECT_EQ(f_.ISUB, 0);
  EXPECT_EQ(trim(f_.STAGE), "RBG run finished");
  ASSERT_TRUE(f_.SUBMODEL_TYPES.allocated());
  EXPECT_EQ(f_.SUBMODEL_TYPES.columns(), 3);

  bool line = false;
  for (const std::string& l : listing())
    line = line || l == "  1 1 T2: LogL= -120.500     S2=  2.5000         50 df ";
  EXPECT_TRUE(line);
  UNIT_CLOSE(RES_UNIT);
  const auto res = lines_of(dir_ / "run1.res");
  ASSERT_GE(res.size(), 3U);
  EXPECT_EQ(res[0], " Itn    SM      LogL       Sigma^2  ");
  EXPECT_EQ(trim(res[1]), "   1  1 -120.50      2.5000      1.0000      1.0000     0.50000     0.50000");
  EXPECT_EQ(trim(res[2]), "         0.50000     0.50000");
}

TEST_F(Passes, SubmodelSweepEndsAtAnEmptyLastEntry) {
  f_.RBG = 2;
  f_.NSUBMODELS = 3;
  f_.TERM_SUBMODELS = vec<i8>({1, 2, 2});  // submodel 3 empty
  f_.MAXIT = 2;
  int sums = 0;
  seam_.submodel_residuals = [](ERROR_HANDLER&, AIWORK_STATE&) {};
  seam_.submodel_summary = [](ERROR_HANDLER&, AIWORK_STATE&) {};
  seam_.accumulate = [&](ERROR_HANDLER&, AIWORK_STATE&) { ++sums; };
  script_ = rising(6);
  run();
  std::vector<i8> isub;
  for (const CALL& c : calls_) isub.push_back(c.isub);
  EXPECT_EQ(isub, (std::vector<i8>{1, 2, 1, 2}));
  EXPECT_EQ(sums, 2);
  EXPECT_EQ(f_.ISUB, 0);
}

// ---------------------------------------------------------------------------
// The user's requests, in a working directory of the test's own.

class UserRequests : public Passes {
 protected:
  void SetUp() override {
    Passes::SetUp();
    home_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(home_);
    Passes::TearDown();
  }
  fs::path home_;
};

TEST_F(UserRequests, AbortFileEndsTheFitTerminated) {
  script_ = rising(12);
  seam_.iteration_log = [](ERROR_HANDLER&, AIWORK_STATE& st) {
    if (st.fit.ITER == 3) std::ofstream(ABORT_SIGNAL_FILE) << "";
  };
  run();
  EXPECT_TRUE(eh_.terminate);
  EXPECT_EQ(eh_.terminate_code, ehc_user_abort);
  EXPECT_EQ(f_.ITER, 3);
  EXPECT_FALSE(fs::exists(ABORT_SIGNAL_FILE));
  EXPECT_FALSE(exit().has_value());
}

TEST_F(UserRequests, FinishRequestGivesOneFinalIteration) {
  script_ = rising(12);
  f_.MAXIT = 30;
  seam_.iteration_log = [](ERROR_HANDLER&, AIWORK_STATE& st) {
    if (st.fit.ITER == 4) std::ofstream(FINISH_SIGNAL_FILE) << "";
  };
  run();
  EXPECT_FALSE(eh_.terminate);
  EXPECT_EQ(f_.ITER, 5);
  EXPECT_EQ(f_.MAXIT, 5);
  EXPECT_EQ(trim(f_.STAGE), "JOB INTERUPTED by USER");
  EXPECT_FALSE(fs::exists(FINISH_SIGNAL_FILE));
  EXPECT_EQ(exit(), AIWORK_LOOP_EXIT::PAST_OUTCOME);
}

TEST_F(UserRequests, ANamedPipeDoesNotBlockTheFit) {
  ASSERT_EQ(::mkfifo(FINISH_SIGNAL_FILE, 0600), 0);
  script_ = rising(3);
  f_.MAXIT = 3;
  run();
  EXPECT_EQ(f_.ITER, 3);
  EXPECT_EQ(trim(f_.STAGE), " Warning: LogL not converged");
  fs::remove(FINISH_SIGNAL_FILE);
}

// A fit whose log-likelihood settles 5 below an interim one is not
// converged: it runs to its limit and says so, with the local-maximum warning.
TEST_F(Passes, LocalMaximumWarning) {
  script_ = {{.logl = -100.0}, {.logl = -90.0}, {.logl = -95.0}, {.logl = -95.0}};
  run();
  EXPECT_EQ(f_.ITER, f_.MAXIT);
  EXPECT_TRUE(holds(eh_, "it appears we may have finished at a local maximum LogL, rather than at the true maximum "
                         "since an interim LogL was 5.00 better, adjust the step size or use the slow option"));
  EXPECT_EQ(trim(f_.STAGE), " Warning: LogL not converged; Possibly a local maxima");
}

// The convergence tests pass only at a log-likelihood no more than 0.001
// below the best one of the fit; a smaller fall is rounding of the last steps.
TEST_F(Passes, ConvergedOnlyAtTheBestLogLikelihood) {
  struct Case {
    wp last;
    bool converged;
  };
  for (const Case c : {Case{-90.0005, true}, Case{-90.002, false}, Case{-90.5, false}}) {
    SCOPED_TRACE(c.last);
    reset();
    script_ = {{.logl = -100.0}, {.logl = -90.0}, {.logl = c.last}, {.logl = c.last}};
    run();
    EXPECT_EQ(trim(f_.STAGE) == "LogL Converged", c.converged) << f_.STAGE;
    EXPECT_EQ(f_.ITER < f_.MAXIT, c.converged);
    EXPECT_EQ(trim(f_.STAGE).find("Converged") == std::string::npos, !c.converged) << f_.STAGE;
  }
}

// ---------------------------------------------------------------------------

TEST(FitOutcomeMessages, FirstCaseThatApplies) {
  struct CASE {
    i8 fault, blup, nonconvergence;
    bool no_results;
    std::vector<std::string> messages;
    bool unreliable, terminate;
    const char* stage;
  };
  const std::string aborted = "the estimation was ABORTED because a fault occurred";
  const std::vector<CASE> cases = {
      {0, 0, 2, false, {}, false, false, "as before"},
      {0, 0, 0, true, {aborted + ", no further output possible"}, false, true, "as before"},
      {5, 1, 3, false,
       {aborted, "the standard errors of variance components, solutions, derived quantities and other results are "
                 "probably partly wrong, but are output to help you locate possible causes"},
       true, false, "as before"},
      {-2, 1, 3, false,
       {"variance parameters were not estimated because the !BLUP qualifier was specified",
        "the Standard Errors of variance components (and solutions?) and derived quantities are wrong",
        "use !MAXIT 1 instead of !BLUP to get correct standard errors"},
       true, false, "as before"},
      {0, 2, 0, false,
       {"variance parameters were not estimated because the !BLUP qualifier was specified",
        "the Standard Errors of variance components (and solutions?) and derived quantities are wrong",
        "use !MAXIT 1 instead of !BLUP to get correct standard errors"},
       false, false, "as before"},
      {0, 0, 3, false,
       {"iteration was aborted because model is not converging",
        "consider changing the starting values, the model or use !CONTINUE to push on regardless"},
       false, false, "Warning: Convergence failed"},
  };
  for (const CASE& c : cases) {
    ERROR_HANDLER eh;
    std::string stage = "as before";
    bool unreliable = false;
    FIT_OUTCOME_MESSAGES(eh, c.fault, c.blup, c.nonconvergence, stage, unreliable, c.no_results);
    EXPECT_EQ(texts(eh), c.messages) << c.fault << c.blup << c.nonconvergence;
    EXPECT_EQ(unreliable, c.unreliable);
    EXPECT_EQ(eh.terminate, c.terminate);
    EXPECT_EQ(trim(stage), c.stage);
    if (c.terminate) {
      EXPECT_EQ(eh.message(1).iv, c.fault);
    }
    if (c.stage == std::string("Warning: Convergence failed")) {
      EXPECT_EQ(stage.size(), 120U);
      EXPECT_EQ(eh.message(1).etype, ETYPE_WARNING);
    }
  }
}

class CyclePeakNote : public ::testing::Test {
 protected:
  void SetUp() override {
    CT_INITIALISE(ct_, false);
    ct_.OUTPUT_TO_FILE = true;
    path_ = ::testing::TempDir() + "cycle_peak_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".miv";
    UNIT_CLOSE(UNIT_LISTING);
    ASSERT_EQ(UNIT_OPEN(UNIT_LISTING, {.file = path_, .status = "replace"}), IOSTAT_OK);
  }
  void TearDown() override {
    UNIT_CLOSE(UNIT_LISTING);
    fs::remove(path_);
  }
  // The scan over the log-likelihoods of cycles 1 ... n, labelled c1, c2, ...
  std::vector<std::string> scan(const std::vector<wp>& logl) {
    const i8 n = static_cast<i8>(logl.size());
    for (i8 k = 1; k <= n; ++k)
      CYCLE_PEAK_NOTE(ct_, "LogL Converged", logl[static_cast<std::size_t>(k - 1)], k, n,
                      "c" + std::to_string(k) + "  ", state_);
    UNIT_CLOSE(UNIT_LISTING);
    return lines_of(path_);
  }
  COMMUNICATION ct_;
  CYCLE_PEAK_STATE state_{.peak = 1e30, .reference = 1e30};
  std::string path_;
};

TEST_F(CyclePeakNote, PeakAfterTheProfileFalls) {
  // Valley -20, peak -15 (5 above), back down to -19.
  EXPECT_EQ(scan({-10.0, -20.0, -15.0, -19.0, -25.0}),
            std::vector<std::string>{" Local CYCLE LogL Peak at CYCLE:    3 c3 LogL:   -15.00 Deviance:   10.00"});
  EXPECT_EQ(state_.peak, -25.0);
}

TEST_F(CyclePeakNote, PeakOnTheLastCycleAndSmallRises) {
  EXPECT_EQ(scan({-10.0, -20.0, -15.0}),
            std::vector<std::string>{" Local CYCLE LogL Peak at CYCLE:    3 c3 LogL:   -15.00 Deviance:   10.00"});
}

TEST_F(CyclePeakNote, RiseOfOnePointThreeFiveGivesNoLine) {
  EXPECT_TRUE(scan({-10.0, -20.0, -18.65, -19.5, -22.0}).empty());
}

TEST_F(CyclePeakNote, WithoutListingNothingIsWrittenNorReset) {
  ct_.OUTPUT_TO_FILE = false;
  EXPECT_TRUE(scan({-10.0, -20.0, -15.0, -19.0}).empty());
  EXPECT_EQ(state_.peak, -15.0);
  EXPECT_EQ(state_.peak_cycle, 3);
  EXPECT_EQ(state_.peak_label, "c3  ");
}

}  // namespace
}  // namespace miv
