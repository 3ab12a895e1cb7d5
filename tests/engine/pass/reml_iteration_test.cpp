// One pass of the iteration with its heavy steps scripted: the set-up, the
// log-likelihood and the step control, the early ends, the special calls,
// the scale row, the exits, and the safeguards of a pass.
#include "engine/pass/reml_iteration.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "engine/pass/pass_steps.hpp"
#include "engine/working_variables/working_variable_absorption.hpp"
#include "run/communication_type.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {
namespace {

template <class T>
fvector<T> vec(std::vector<T> v) {
  return fvector<T>(std::move(v), 1);
}
template <class T>
fmatrix<T> mat(i8 r, i8 c, T fill = T{}) {
  return fmatrix<T>(std::vector<T>(static_cast<std::size_t>(r * c), fill), r, c);
}

bool has(const ERROR_HANDLER& eh, const std::string& text, i8 etype = 0) {
  for (i8 i = 1; i <= eh.n_messages; ++i) {
    if (eh.message(i).message == text && (etype == 0 || eh.message(i).etype == etype)) return true;
  }
  return false;
}

// y = b0 + b1 x + e over five records, one identity section with residual
// parameter gamma (parameter 1), one fixed term of two equations.
const std::vector<wp> Y = {3.1, 4.9, 7.2, 8.8, 11.3};
const std::vector<wp> X = {1.0, 2.0, 3.0, 4.0, 5.0};

// Residual sum of squares and ln|X'X| of the least-squares fit, in closed form.
void least_squares(wp& rss, wp& logdet_xtx) {
  const wp n = 5.0;
  const wp sx = std::accumulate(X.begin(), X.end(), 0.0);
  const wp sy = std::accumulate(Y.begin(), Y.end(), 0.0);
  wp sxx = 0, sxy = 0, syy = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    sxx += X[i] * X[i];
    sxy += X[i] * Y[i];
    syy += Y[i] * Y[i];
  }
  const wp det = n * sxx - sx * sx;
  const wp b1 = (n * sxy - sx * sy) / det;
  const wp b0 = (sy - b1 * sx) / n;
  rss = syy - b0 * sy - b1 * sxy;
  logdet_xtx = std::log(det);
}

class W7kitr : public ::testing::Test {
 protected:
  void SetUp() override {
    eh_ = ERROR_HANDLER{};
    known_ = AINV_MTXS{};
    lists_ = W7KITR_LISTS{};
    sizes_ = SAVED_SIZES{};
    a_ = W7KITR_ARGS{};
    steps_ = W7KITR_STEPS{};
    lagrangian_.clear();
    sections_ = absorbs_ = values_ = wva_ = updates_ = 0;
    update_step_ = -1;
    update_scale_ = -1;
    update_scores_.clear();
    W7KITR_AIOPT().fill(0);
    aiopt_.assign(80, 0);
    itstat_.assign(20, 0.0);
    a_.fo = &fo_;
    a_.NEQ = 3;
    a_.NEQD = 3;
    a_.N = 5;
    a_.data = vec<wp>(Y);
    a_.position = vec<i8>({1, 2, 3, 4, 5});
    std::vector<wp> dv;
    std::vector<i8> de, first;
    for (std::size_t i = 0; i < 5; ++i) {
      first.push_back(static_cast<i8>(dv.size()) + 1);
      dv.insert(dv.end(), {Y[i], 1.0, X[i]});
      de.insert(de.end(), {1, 2, 3});
    }
    a_.design_values = vec<wp>(dv);
    a_.design_eqns = vec<i8>(de);
    a_.row_first = vec<i8>(first);
    a_.term_status = vec<i8>({0});
    a_.NRSECT = mat<i8>(3, 1);
    a_.NRSECT(1, 1) = 5;
    a_.NRSECT(2, 1) = 2;
    a_.NRSECT(3, 1) = 1;
    a_.known = &known_;
    a_.equation_list = mat<i8>(2, 3);
    a_.NFACT = 1;
    a_.RLEVEL = vec<i8>({2});
    a_.VCODE = vec<i8>({0});
    a_.NSTRUC = 1;
    a_.STRUC = mat<i8>(6, 1);
    a_.STRUC(1, 1) = 5;
    a_.NGAMMA = 2;  // the fixed term's own place, then the residual
    a_.GAMMAS = vec<wp>({0.0, gamma_});
    a_.PREVIOUS = vec<wp>({0.0, gamma_});
    a_.SCODE = vec<i8>({0, 0});
    a_.CONSTRAINT = vec<i8>({1, 1});
    a_.term_names = {"mu"};
    a_.name_index = vec<i8>({1});
    a_.SOLUTIONS = vec<wp>({0.0, 0.0, 0.0});
    a_.RESIDUALS = vec<wp>(std::vector<wp>(5, 0.0));
    a_.df_counts = vec<i8>({2});
    a_.AIOPT = std::span<i8>(aiopt_);
    a_.ITSTAT = std::span<wp>(itstat_);
    a_.lists = &lists_;
    a_.sizes = &sizes_;

    // Every heavy step scripted; the equations of the model in closed form.
    auto none = [](ERROR_HANDLER&, W7KITR_PASS&) {};
    for (auto m : {&W7KITR_STEPS::structures, &W7KITR_STEPS::random_terms, &W7KITR_STEPS::solve,
                   &W7KITR_STEPS::reorder, &W7KITR_STEPS::ddf, &W7KITR_STEPS::g_extra, &W7KITR_STEPS::g_wv,
                   &W7KITR_STEPS::prediction, &W7KITR_STEPS::block_wv, &W7KITR_STEPS::dump,
                   &W7KITR_STEPS::complete_wv, &W7KITR_STEPS::wvc, &W7KITR_STEPS::rie, &W7KITR_STEPS::giua,
                   &W7KITR_STEPS::g_scores, &W7KITR_STEPS::r_scores, &W7KITR_STEPS::rotate}) {
      steps_.*m = none;
    }
    steps_.section = [this](ERROR_HANDLER&, W7KITR_PASS& p) {
      wp yy = 0;
      for (wp v : Y) yy += v * v;
      p.a.XSMD(1) = yy / p.a.GAMMAS(2);
      ++sections_;
    };
    steps_.absorb = [this](ERROR_HANDLER&, W7KITR_PASS& p) {
      wp rss = 0, ld = 0;
      least_squares(rss, ld);
      const wp g = p.a.GAMMAS(2);
      p.a.XSMD(1) = rss / g;
      p.a.LOGL += ld - 2.0 * std::log(g) + 5.0 * std::log(g);  // ln|X'R^-1X| + ln|R|
      ++absorbs_;
      if (!lagrangian_.empty()) {
        p.lagrangian = lagrangian_.front();
        lagrangian_.erase(lagrangian_.begin());
      }
    };
    steps_.value_wv = [this](ERROR_HANDLER&, W7KITR_PASS&) { ++values_; };
    steps_.wva = [this](ERROR_HANDLER&, W7KITR_PASS& p) {
      ++wva_;
      for (i8 i = 1; i <= p.a.n * (p.a.n + 1) / 2; ++i) p.a.AI(i) = ai_value_;
    };
    steps_.update = [this](ERROR_HANDLER&, W7KITR_PASS& p) {
      update_step_ = p.update_step;
      update_scale_ = p.update_scale;
      update_scores_.assign(p.scores.data(), p.scores.data() + p.scores.size());
      ++updates_;
    };
  }

  // A second parameter (0.5) beyond the terms enters the list after the scale.
  void second_parameter() {
    a_.NGAMMA = 3;
    a_.GAMMAS = vec<wp>({0.0, gamma_, 0.5});
    a_.PREVIOUS = vec<wp>({0.0, gamma_, 0.5});
    a_.SCODE = vec<i8>({0, 0, 0});
    a_.CONSTRAINT = vec<i8>({1, 1, 1});
  }

  // The library's own structure evaluation of one identity section of the
  // five records, with a registry of known matrices that holds none.
  void identity_section() {
    structures_.comm = &comm_;
    a_.structures = &structures_;
    a_.STRUC = mat<i8>(16, 1);
    a_.STRUC(1, 1) = 5;
    known_.M.resize(2);
    known_.AINV_IDS.assign(2, AMTXS_NO_ENTRY);
    known_.allocated = true;
  }

  COMMUNICATION comm_;
  W7KITR_STRUCTURES structures_;
  FIT_OPTIONS fo_;
  AINV_MTXS known_;
  W7KITR_LISTS lists_;
  SAVED_SIZES sizes_;
  std::vector<i8> aiopt_;
  std::vector<wp> itstat_;
  W7KITR_ARGS a_;
  W7KITR_STEPS steps_;
  ERROR_HANDLER eh_;
  wp gamma_ = 2.0;
  wp ai_value_ = 4.0;
  std::vector<i8> lagrangian_;
  int sections_ = 0, absorbs_ = 0, values_ = 0, wva_ = 0, updates_ = 0;
  wp update_step_ = -1;
  i8 update_scale_ = -1;
  std::vector<wp> update_scores_;
};

TEST_F(W7kitr, FreeScaleGivesSigma2AndProfiledLogL) {
  W7KITR(eh_, a_, &steps_);
  ASSERT_FALSE(eh_.terminate);
  wp rss = 0, ld = 0;
  least_squares(rss, ld);
  const wp d = 3.0;
  EXPECT_EQ(a_.DF, 3);
  EXPECT_NEAR(a_.SIGMA2, rss / gamma_ / d, 1e-12);
  // The REML log-likelihood of the regression, profiled over the variance.
  EXPECT_NEAR(a_.LOGL, -0.5 * (d * std::log(rss / d) + ld + d), 1e-10);
  EXPECT_EQ(values_, 5);  // the direct path, one call per data value
  EXPECT_EQ(updates_, 1);
  EXPECT_EQ(update_scale_, 2);  // one section, a free scale parameter
  // The residuals of the data values at the (cleared) solutions.
  EXPECT_DOUBLE_EQ(a_.RESIDUALS(3), Y[2]);
}

TEST_F(W7kitr, FixedScaleKeepsItsValue) {
  a_.CONSTRAINT(2) = 4;
  W7KITR(eh_, a_, &steps_);
  ASSERT_FALSE(eh_.terminate);
  wp rss = 0, ld = 0;
  least_squares(rss, ld);
  const wp L = ld + 3.0 * std::log(gamma_);
  EXPECT_DOUBLE_EQ(a_.SIGMA2, gamma_);
  EXPECT_NEAR(a_.LOGL, -0.5 * (L + rss / gamma_), 1e-10);
  EXPECT_EQ(update_scale_, 0);
}

TEST_F(W7kitr, ScaleRowFoldsIntoTheScoresAndAiIsScaled) {
  second_parameter();
  W7KITR(eh_, a_, &steps_);
  ASSERT_FALSE(eh_.terminate);
  ASSERT_EQ(a_.n, 2);
  const wp s2 = a_.SIGMA2;
  const wp f = 0.5 / s2 * ai_value_;  // every AI element after the scaling
  // Score j received AI(1, j) / sigma2 for (1, 1) and AI(1, j) otherwise;
  // the scale's own score is then cleared.
  ASSERT_EQ(update_scores_.size(), 2u);
  EXPECT_DOUBLE_EQ(update_scores_[0], 0.0);
  EXPECT_NEAR(update_scores_[1], f, 1e-12);
  EXPECT_DOUBLE_EQ(a_.AI(1), f / (s2 * s2));
  EXPECT_DOUBLE_EQ(a_.AI(2), f / s2);
  EXPECT_DOUBLE_EQ(a_.AI(3), f);
}

// The library's update takes the Newton step with the AI matrix and the
// scores that the pass leaves after the scale row is folded in; the scale
// parameter is handed to it as the parameter it holds.
TEST_F(W7kitr, UpdateTakesTheNewtonStepOfThePass) {
  second_parameter();
  aiopt_[62 - 1] = 1;  // keep the copies
  W7KITR_UPDATE u;
  u.GAMMA_TYPES = vec<i8>({6, 6, 6});
  u.CONSTRAINT_LINKS = vec<i8>({0, 0, 0});
  u.CONSTRAINT_COEFFICIENTS = vec<wp>({1.0, 1.0, 1.0});
  u.LOWER_BOUNDS = vec<wp>({0.0, 0.0, 0.0});
  a_.update = &u;
  steps_.update = {};
  steps_.wva = [](ERROR_HANDLER&, W7KITR_PASS& p) {
    p.a.AI(1) = 4.0;
    p.a.AI(2) = 1.0;
    p.a.AI(3) = 3.0;
  };
  steps_.r_scores = [](ERROR_HANDLER&, W7KITR_PASS& p) { p.scores(2) = 0.3; };
  W7KITR(eh_, a_, &steps_);
  ASSERT_FALSE(eh_.terminate) << EHT_LAST_MESSAGE_TEXT(eh_);
  ASSERT_EQ(a_.n, 2);
  // The system handed to the update, from the raw AI matrix in closed form.
  const wp s2 = a_.SIGMA2, f = 0.5 / s2;
  const wp w11 = 4.0 * f / (s2 * s2), w21 = f / s2, w22 = 3.0 * f;
  const wp s1 = 0.0, s2core = 0.3 + w21 * s2;  // score 2 received AI(1, 2) before its division
  const wp det = w11 * w22 - w21 * w21;
  const wp d1 = (w22 * s1 - w21 * s2core) / det, d2 = (w11 * s2core - w21 * s1) / det;
  EXPECT_NE(d1, 0.0);
  EXPECT_EQ(a_.GAMMAS(2), gamma_);
  EXPECT_NEAR(a_.GAMMAS(3), 0.5 + d2, 1e-12);
  EXPECT_EQ(a_.PREVIOUS(2), gamma_);
  EXPECT_EQ(a_.PREVIOUS(3), 0.5);
  // The AI matrix returns as the inverse; the kept copy is the matrix itself.
  EXPECT_NEAR(a_.AI(1), w22 / det, 1e-12 * std::abs(w22 / det));
  EXPECT_NEAR(a_.AI(2), -w21 / det, 1e-12 * std::abs(w21 / det));
  EXPECT_NEAR(a_.AI(3), w11 / det, 1e-12 * std::abs(w11 / det));
  ASSERT_EQ(u.KEPT_AI.size(), 3);
  EXPECT_NEAR(u.KEPT_AI(1), w11, 1e-15 * w11);
  EXPECT_EQ(u.ESTIMATED_COUNT, 2.0);
  EXPECT_EQ(a_.UPDATE_RESULT, 0);   // nothing singular
  EXPECT_EQ(aiopt_[25 - 1], 0);     // nothing restrained
  EXPECT_EQ(aiopt_[37 - 1], 1000);  // the full step, which the convergence tests need
  EXPECT_EQ(a_.step, 1.0);

  // Without the update's records the step is not connected.
  SetUp();
  steps_.update = {};
  W7KITR(eh_, a_, &steps_);
  EXPECT_TRUE(eh_.terminate);
  EXPECT_TRUE(has(eh_, "the update of the variance parameters (W7KUPD) is not connected to the iteration in this build"));
}

TEST_F(W7kitr, StepControl) {
  struct Case {
    wp step, change;
    i8 control;
    wp handed;
  };
  for (const Case& c : {Case{1.0, 150.0, 1, 1.0 / 3.0}, Case{1.0, -150.0, 1, 1.0 / 3.0}, Case{1.0, 100.0, 1, 1.0},
                        Case{0.25, 150.0, 1, 0.25}, Case{1.0, 150.0, 0, 1.0}, Case{1.0, 150.0, -1, 1.0}}) {
    SetUp();
    aiopt_[12 - 1] = c.control;
    a_.step = c.step;
    // The pass's own log-likelihood, then the previous one set apart by the change.
    W7KITR(eh_, a_, &steps_);
    const wp logl = a_.LOGL;
    SetUp();
    aiopt_[12 - 1] = c.control;
    a_.step = c.step;
    itstat_[12 - 1] = logl - c.change;
    W7KITR(eh_, a_, &steps_);
    EXPECT_DOUBLE_EQ(update_step_, c.handed) << c.step << " " << c.change << " " << c.control;
    EXPECT_NEAR(itstat_[18 - 1], c.change, 1e-9);
    EXPECT_DOUBLE_EQ(itstat_[12 - 1], logl);
  }
}

TEST_F(W7kitr, BlupModes) {
  // Mode 1: ends after the absorption with the solutions cleared.
  aiopt_[5 - 1] = 1;
  a_.SOLUTIONS = vec<wp>({1.0, 2.0, 3.0});
  steps_.reorder = [](ERROR_HANDLER&, W7KITR_PASS& p) { p.a.SOLUTIONS(2) = 5.0; };
  W7KITR(eh_, a_, &steps_);
  EXPECT_EQ(absorbs_, 1);
  EXPECT_EQ(values_ + wva_ + updates_, 0);
  EXPECT_EQ(a_.SOLUTIONS(2), 0.0);
  // Mode 2: the working variables of the sections, no AI matrix.
  SetUp();
  aiopt_[5 - 1] = 2;
  W7KITR(eh_, a_, &steps_);
  EXPECT_EQ(values_, 5);
  EXPECT_EQ(wva_ + updates_, 0);
  // Mode 3: the scaled AI matrix and unchanged parameters.
  SetUp();
  aiopt_[5 - 1] = 3;
  steps_.update = [](ERROR_HANDLER&, W7KITR_PASS& p) { p.a.GAMMAS(2) = 99.0; };
  W7KITR(eh_, a_, &steps_);
  EXPECT_EQ(values_, 0);
  EXPECT_EQ(wva_, 1);
  EXPECT_NEAR(a_.AI(1), 0.5 / a_.SIGMA2 * ai_value_, 1e-12);
  EXPECT_EQ(a_.GAMMAS(2), gamma_);
  // Mode 4 in pass 1: the iterative solution, kept for the report, the
  // residuals, no log-likelihood.
  SetUp();
  aiopt_[5 - 1] = 4;
  a_.PREVIOUS(2) = 7.0;
  int solves = 0;
  steps_.solve = [&](ERROR_HANDLER&, W7KITR_PASS& p) {
    ++solves;
    p.a.SOLUTIONS(2) = 1.0;
  };
  W7KITR(eh_, a_, &steps_);
  EXPECT_EQ(solves, 1);
  EXPECT_EQ(absorbs_, 0);
  EXPECT_DOUBLE_EQ(a_.RESIDUALS(2), Y[1] - 1.0);
  EXPECT_EQ(a_.PREVIOUS(2), gamma_);
  EXPECT_EQ(a_.SOLUTIONS(2), 1.0);
}

// The iterative solution of pass 1 on the regression of the fixture: the
// section forms the dense equations X'R^-1X, X'R^-1y and y'R^-1y, the
// solver solves them (all dense: directly) and sigma^2 is the residual
// variance on N - rank(X) degrees of freedom.
TEST_F(W7kitr, IterativeSolutionOfTheFirstPass) {
  for (const i8 mode : {4, 10}) {
    SetUp();
    aiopt_[5 - 1] = mode;
    steps_.solve = nullptr;  // the solver of the library
    steps_.section = [](ERROR_HANDLER&, W7KITR_PASS& p) {
      const wp g = p.a.GAMMAS(2);
      wp yy = 0, sy = 0, sxy = 0, sx = 0, sxx = 0;
      for (std::size_t i = 0; i < 5; ++i) {
        yy += Y[i] * Y[i], sy += Y[i], sxy += X[i] * Y[i], sx += X[i], sxx += X[i] * X[i];
      }
      const wp packed[6] = {yy, sy, 5.0, sxy, sx, sxx};
      for (i8 k = 1; k <= 6; ++k) p.a.XSMD(k) = packed[k - 1] / g;
    };
    W7KITR(eh_, a_, &steps_);
    ASSERT_FALSE(eh_.terminate) << mode;
    wp rss = 0, ld = 0;
    least_squares(rss, ld);
    EXPECT_EQ(a_.DF, 3) << mode;
    EXPECT_NEAR(a_.SIGMA2, rss / gamma_ / 3.0, 1e-12) << mode;
    EXPECT_EQ(a_.df_counts(1), 2) << mode;
    // Residuals from the least-squares solutions.
    const wp n = 5.0, sx = 15.0, sy = std::accumulate(Y.begin(), Y.end(), 0.0);
    wp sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < 5; ++i) sxx += X[i] * X[i], sxy += X[i] * Y[i];
    const wp b1 = (n * sxy - sx * sy) / (n * sxx - sx * sx), b0 = (sy - b1 * sx) / n;
    for (i8 i = 1; i <= 5; ++i)
      EXPECT_NEAR(a_.RESIDUALS(i), Y[static_cast<std::size_t>(i - 1)] - b0 - b1 * X[static_cast<std::size_t>(i - 1)],
                  1e-12)
          << mode;
    EXPECT_EQ(absorbs_, 0);
  }
}

TEST_F(W7kitr, MessagesAndSpecialCalls) {
  // No variance: the notice, and the pass goes on.
  steps_.section = [](ERROR_HANDLER&, W7KITR_PASS&) {};
  W7KITR(eh_, a_, &steps_);
  EXPECT_TRUE(has(eh_, "There is no Variance: Job may fail.", ETYPE_NOTICE));
  EXPECT_FALSE(eh_.terminate);
  EXPECT_EQ(updates_, 1);

  // Argument 87 without DOTD receives the absorbed block.
  SetUp();
  fvector<wp> copy;
  a_.XSMD_COPY = &copy;
  W7KITR(eh_, a_, &steps_);
  ASSERT_EQ(copy.size(), 6);
  wp rss = 0, ld = 0;
  least_squares(rss, ld);
  EXPECT_DOUBLE_EQ(copy(1), rss / gamma_);
  EXPECT_EQ(updates_, 1);

  // The Wald tests' pass of the unperturbed state (AIOPT(5) = 0): the same
  // absorbed block, and the pass ends there, without working variables, AI
  // matrix or update.
  SetUp();
  fvector<wp> block;
  a_.XSMD_COPY = &block;
  a_.absorbed_block_only = true;
  W7KITR(eh_, a_, &steps_);
  EXPECT_FALSE(eh_.terminate);
  ASSERT_EQ(block.size(), copy.size());
  for (i8 i = 1; i <= copy.size(); ++i) EXPECT_EQ(block(i), copy(i)) << i;
  EXPECT_EQ(absorbs_, 1);
  EXPECT_EQ(values_ + wva_ + updates_, 0);

  // Denominator degrees of freedom asked for without DOTD.
  SetUp();
  aiopt_[42 - 1] = 1;
  a_.XSMD_COPY = &copy;
  W7KITR(eh_, a_, &steps_);
  EXPECT_TRUE(has(eh_, "was expecting DOTD to be present", ETYPE_INTERNAL));
  EXPECT_TRUE(eh_.terminate);
  EXPECT_EQ(aiopt_[31 - 1], 2);  // the module copy written back on the way out
}

TEST_F(W7kitr, LagrangianRestarts) {
  lagrangian_ = {3, 2, 0};
  W7KITR(eh_, a_, &steps_);
  EXPECT_FALSE(eh_.terminate);
  EXPECT_EQ(absorbs_, 3);
  EXPECT_EQ(updates_, 1);

  SetUp();
  lagrangian_ = {3, 3};
  W7KITR(eh_, a_, &steps_);
  EXPECT_TRUE(has(eh_, "Lagrangian Equation order issue was not fixed", ETYPE_ERROR));
  EXPECT_EQ(absorbs_, 2);
  EXPECT_EQ(updates_, 0);
}

// The absorption that asks for a restart has moved equations behind their
// partners; the restarted pass absorbs in that order, not in the trivial or
// the first pass's one.
TEST_F(W7kitr, RestartKeepsTheOrderTheAbsorptionMade) {
  std::vector<std::vector<i8>> seen;
  const auto scripted = steps_.absorb;
  steps_.absorb = [&](ERROR_HANDLER& eh, W7KITR_PASS& p) {
    seen.push_back({p.a.equation_list(2, 1), p.a.equation_list(2, 2), p.a.equation_list(2, 3)});
    scripted(eh, p);
    if (seen.size() == 1) {
      p.a.equation_list(2, 2) = 3;
      p.a.equation_list(2, 3) = 2;
    }
  };
  lagrangian_ = {1, 0};
  W7KITR(eh_, a_, &steps_);
  EXPECT_FALSE(eh_.terminate);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (std::vector<i8>{1, 2, 3}));
  EXPECT_EQ(seen[1], (std::vector<i8>{1, 3, 2}));
}

TEST_F(W7kitr, TrivialOrderForFewSparseEquations) {
  a_.NEQD = 1;  // two sparse equations
  a_.equation_list = mat<i8>(2, 3, -5);
  steps_.reorder = nullptr;  // the library's own ordering branch: no new order is due
  W7KITR(eh_, a_, &steps_);
  EXPECT_FALSE(eh_.terminate);
  EXPECT_EQ(aiopt_[27 - 1], 3);
  for (i8 e = 1; e <= 3; ++e) EXPECT_EQ(a_.equation_list(2, e), e);
}

TEST_F(W7kitr, PullBackMovesTheParametersAndRestarts) {
  W7KITR(eh_, a_, &steps_);
  const wp logl = a_.LOGL;
  SetUp();
  a_.ITER = 2;
  a_.PREVIOUS(2) = 1.0;  // gamma changed from 1 to 2 by the last update
  itstat_[12 - 1] = logl + 50.0;
  itstat_[11 - 1] = 4.0;
  aiopt_[12 - 1] = 1;
  W7KITR(eh_, a_, &steps_);
  ASSERT_FALSE(eh_.terminate);
  // Two pull-backs (the bound of a call), each moving gamma 90% back.
  const wp g1 = 0.8999999761581421 * 1.0 + 0.10000000149011612 * 2.0;
  const wp g2 = 0.8999999761581421 * 1.0 + 0.10000000149011612 * g1;
  EXPECT_EQ(absorbs_, 3);
  EXPECT_DOUBLE_EQ(itstat_[11 - 1], 6.0);
  EXPECT_DOUBLE_EQ(itstat_[10 - 1], 4.0);
  EXPECT_DOUBLE_EQ(itstat_[17 - 1], logl + 50.0);
  EXPECT_DOUBLE_EQ(update_step_, 1.0 / 16.0);
  EXPECT_EQ(updates_, 1);
  EXPECT_DOUBLE_EQ(a_.GAMMAS(2), g2);
}

TEST_F(W7kitr, TimingReportOnEveryWayOut) {
  TIMING_STORE timers;
  TST_INITIALISE(timers, 40);
  a_.timers = &timers;
  a_.ITER = 7;
  aiopt_[42 - 1] = 1;  // ends with "was expecting DOTD to be present"
  testing::internal::CaptureStdout();
  W7KITR(eh_, a_, &steps_);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(eh_.terminate);
  EXPECT_NE(out.find("ITERATION 7"), std::string::npos) << out;
  EXPECT_NE(out.find("W7KXXAIL"), std::string::npos) << out;
}

// ---------------------------------------------------------------------------
// Safeguards.

TEST_F(W7kitr, WeightsTakeSquareRootsAndLeaveNoEntry) {
  known_.M.resize(3);
  known_.AINV_IDS.assign(3, AMTXS_NO_ENTRY);
  known_.allocated = true;
  known_.MUSED = 1;
  AINV_MTX& w = known_.entry(1);
  w.storage = storage_diagonal;
  w.nrow = 4;
  w.AINV = vec<wp>({4.0, 0.0, -1.0, 9.0});
  a_.N = 4;
  W7KITR_PASS p{.a = a_, .opt = W7KITR_AIOPT(), .NOPT = 80};
  p.opt[8 - 1] = 1;
  W7KITR_WEIGHTS(eh_, p);
  ASSERT_FALSE(eh_.terminate);
  ASSERT_GT(p.weights_id, 1);
  const AINV_MTX& r = known_.entry(AMTXS_BASE_ID(p.weights_id));
  EXPECT_EQ(r.name.value_or(""), "square-root of the weights");
  EXPECT_EQ(r.storage, storage_diagonal);
  EXPECT_EQ(std::vector<wp>(r.AINV.data(), r.AINV.data() + 4), (std::vector<wp>{2.0, 0.0, 0.0, 3.0}));
  EXPECT_EQ(p.opt[18 - 1], 2);
  EXPECT_DOUBLE_EQ(p.weight_total, 13.0);
  EXPECT_NEAR(p.log_root_weights, std::log(2.0) + std::log(3.0), 1e-15);

  // A stored length below N.
  a_.N = 5;
  W7KITR_WEIGHTS(eh_, p);
  EXPECT_TRUE(has(eh_, "there was an issue with the weight storage (5, 4", ETYPE_INTERNAL));

  // Through a whole pass the entry is gone again.
  ERROR_HANDLER eh;
  SetUp();
  known_.M.resize(3);
  known_.AINV_IDS.assign(3, AMTXS_NO_ENTRY);
  known_.allocated = true;
  known_.MUSED = 1;
  known_.entry(1).storage = storage_diagonal;
  known_.entry(1).nrow = 5;
  known_.entry(1).AINV = vec<wp>({1.0, 1.0, 1.0, 1.0, 1.0});
  aiopt_[8 - 1] = 1;
  W7KITR(eh, a_, &steps_);
  EXPECT_FALSE(eh.terminate);
  EXPECT_EQ(known_.MUSED, 1);
}

TEST_F(W7kitr, NoWeightsGiveUnitTotal) {
  W7KITR_PASS p{.a = a_, .opt = W7KITR_AIOPT(), .NOPT = 80};
  W7KITR_WEIGHTS(eh_, p);
  EXPECT_DOUBLE_EQ(p.weight_total, 1.0);
  EXPECT_EQ(p.opt[18 - 1], 0);
}

// The working variables of the AI step take their switches from the pass's
// option vector: AIOPT(3) the combined block, -AIOPT(32) the solution mode
// and AIOPT(61), the absorption's infill mode, the supernodes of the
// inversion (1: none); the dump unit and the threads are the pass's.
TEST(W7kitrBindings, TheWorkingVariablesOfTheAiStepTakeThePassSwitches) {
  W7KITR_FIT_RECORDS rec;
  rec.link();
  rec.args.NEQ = 9;
  rec.args.NEQD = 3;
  rec.args.n = 2;
  for (const i8 infill : {0, 1}) {
    SCOPED_TRACE(infill);
    W7KITR_PASS p{.a = rec.args, .opt = W7KITR_AIOPT(), .NOPT = 80};
    p.opt.fill(0);
    p.opt[3 - 1] = 2;
    p.threads = 4;
    p.opt[61 - 1] = infill;
    p.wv_negative_32 = -5;
    p.dump_unit = 23;
    const W7KWVA_ARGS x = W7KWVA_PASS_ARGS(p);
    EXPECT_EQ(x.no_supernodes, infill);
    EXPECT_EQ(x.K_SWITCH, 2);
    EXPECT_EQ(x.threads, 4);
    EXPECT_EQ(x.solution_mode, -5);
    EXPECT_EQ(x.unit, 23);
    EXPECT_EQ(x.NP, 6);
    EXPECT_EQ(x.nwv, 2);
    EXPECT_EQ(&x.L, &rec.absorption.factor);
  }
}

TEST_F(W7kitr, DdfWorkspaceBelowTenThousand) {
  for (i8 m : {9999, 10000}) {
    ERROR_HANDLER eh;
    W7KITR_AIOPT().fill(0);
    aiopt_.assign(80, 0);
    aiopt_[42 - 1] = 1;
    a_.AIOPT = std::span<i8>(aiopt_);
    a_.NEQ = m;
    W7KITR_PASS p{.a = a_, .opt = W7KITR_AIOPT(), .NOPT = 80};
    p.opt[42 - 1] = 1;
    W7KITR_DDF_WORKSPACE(eh, p);
    if (m == 9999) {
      EXPECT_EQ(p.ddf.size(), 9999 * 10000 / 2);
      EXPECT_EQ(p.opt[42 - 1], 1);
    } else {
      EXPECT_FALSE(p.ddf.allocated());
      EXPECT_TRUE(has(eh, "Failed to allocate workspace for calculation of Denominator ", ETYPE_NOTICE));
      EXPECT_TRUE(has(eh, "Degrees of Freedom by algebraic derivatives. ", ETYPE_CONTINUATION));
      EXPECT_EQ(p.opt[42 - 1], 0);
      EXPECT_EQ(aiopt_[42 - 1], 0);
    }
    EXPECT_FALSE(eh.terminate);
  }
}

TEST_F(W7kitr, ResidualFloor) {
  a_.NSECT = 3;
  a_.NGAMMA = 3;
  a_.NRSECT = mat<i8>(3, 3);
  for (i8 s = 1; s <= 3; ++s) a_.NRSECT(2, s) = s;
  a_.GAMMAS = vec<wp>({10.0, 10.0, 0.5});
  a_.CONSTRAINT = vec<i8>({1, 1, 1});
  W7KITR_RESIDUAL_FLOOR(eh_, a_);
  const wp t = 20.5 / 10.0 / 3.0;
  EXPECT_DOUBLE_EQ(a_.GAMMAS(3), t);
  EXPECT_EQ(a_.CONSTRAINT(3), 7);
  EXPECT_EQ(a_.GAMMAS(1), 10.0);
  EXPECT_EQ(a_.CONSTRAINT(1), 1);
  EXPECT_EQ(eh_.n_messages, 1);
  EXPECT_TRUE(has(eh_, "small Residual variance in section 3 fixed at .683333", ETYPE_WARNING))
      << eh_.message(1).message;
}

TEST_F(W7kitr, DroppingNegligibleVariances) {
  struct Case {
    wp value, previous;
    i8 code, iter;
    bool option, dropped;
  };
  for (const Case& c : {Case{5e-06, 1e-04, 1, 3, true, true}, Case{5e-06, 5e-05, 1, 3, true, false},
                        Case{5e-06, 1e-04, 1, 2, true, false}, Case{5e-06, 1e-04, 1, 3, false, false},
                        Case{5e-04, 1.0, 7, 3, true, true}, Case{0.0, 1.0, 7, 3, true, false}}) {
    ERROR_HANDLER eh;
    FIT_OPTIONS fo;
    fo.drop_small_variance = c.option;
    a_.fo = &fo;
    a_.NEQ = 4;
    a_.NFACT = 2;
    a_.RLEVEL = vec<i8>({1, 2});
    a_.VCODE = vec<i8>({0, 2});
    a_.term_status = vec<i8>({0, 0});
    a_.term_names = {"mu", "Variety"};
    a_.name_index = vec<i8>({1, 2});
    a_.NGAMMA = 2;
    a_.GAMMAS = vec<wp>({1.0, c.value});
    a_.PREVIOUS = vec<wp>({1.0, c.previous});
    a_.CONSTRAINT = vec<i8>({1, c.code});
    a_.ITER = c.iter;
    W7KITR_PASS p{.a = a_, .opt = W7KITR_AIOPT(), .NOPT = 80};
    W7KITR_DROP_TERMS(eh, p);
    EXPECT_EQ(p.dropped, c.dropped) << c.value << " " << c.previous;
    const std::string text =
        "Variety dropped from model at iteration " + std::to_string(c.iter) + " because variance is negligible";
    EXPECT_EQ(has(eh, text, ETYPE_NOTICE), c.dropped);
    EXPECT_EQ(has(eh, "This could just be an issue of the scale of a variate.", ETYPE_CONTINUATION), c.dropped);
    EXPECT_EQ(a_.term_status(2), c.dropped ? 11 : 0);
    EXPECT_EQ(std::vector<i8>(p.eq_status.data(), p.eq_status.data() + 4),
              (std::vector<i8>{0, 0, c.dropped ? 11 : 0, c.dropped ? 11 : 0}));
    if (c.dropped) {
      EXPECT_EQ(a_.GAMMAS(2), 0.0);
    }
  }
}

TEST_F(W7kitr, PassOneDropsATermWhoseOwnPositionIsZero) {
  a_.NFACT = 1;
  a_.VCODE = vec<i8>({1});
  a_.GAMMAS = vec<wp>({0.0});
  W7KITR_PASS p{.a = a_, .opt = W7KITR_AIOPT(), .NOPT = 80};
  W7KITR_DROP_TERMS(eh_, p);
  EXPECT_TRUE(p.dropped);
  EXPECT_EQ(a_.CONSTRAINT(1), 7);
}

TEST_F(W7kitr, PreparedDenseBlock) {
  // k = 2 equations in the first term: 6 values copied, then ITSTAT(8) added.
  a_.NFACT = 2;
  a_.RLEVEL = vec<i8>({2, 1});
  a_.XSMD = vec<wp>(std::vector<wp>(10, 0.0));
  a_.prepared_dense = vec<wp>({1, 2, 3, 4, 5, 6, 7});
  itstat_[8 - 1] = 0.5;
  W7KITR_PASS p{.a = a_, .opt = W7KITR_AIOPT(), .NOPT = 80};
  W7KITR_DENSE_BLOCK(eh_, p);
  ASSERT_FALSE(eh_.terminate);
  EXPECT_EQ(std::vector<wp>(a_.XSMD.data(), a_.XSMD.data() + 7), (std::vector<wp>{1.5, 2, 3, 4, 5, 6, 0}));
  // k = 3 with an empty second term passes the layout test (4 values) but
  // the 10 values to copy do not fit a block of 6.
  ERROR_HANDLER eh;
  a_.RLEVEL = vec<i8>({3, 0});
  a_.XSMD = vec<wp>(std::vector<wp>(6, 0.0));
  a_.prepared_dense = vec<wp>(std::vector<wp>(10, 1.0));
  W7KITR_DENSE_BLOCK(eh, p);
  EXPECT_TRUE(has(eh, "something wrong with the workspace or structure of the model", ETYPE_ERROR));
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(a_.XSMD(6), 0.0);
}

TEST_F(W7kitr, ParameterList) {
  a_.NFACT = 2;
  a_.NGAMMA = 4;
  a_.GAMMAS = vec<wp>({0.0, 0.3, 0.0, -1e-37});
  fmatrix<i8> plist;
  // Parameter 1 is zero and a term's: out; 3 is zero beyond the terms: in.
  EXPECT_EQ(W7KITR_PARAMETER_LIST(a_, 0, plist), 2);
  EXPECT_EQ(plist(1, 1), 0);
  EXPECT_EQ(plist(2, 1), 2);
  EXPECT_EQ(plist(2, 2), 3);
  // The scale parameter always enters.
  EXPECT_EQ(W7KITR_PARAMETER_LIST(a_, 1, plist), 3);
  EXPECT_EQ(plist(1, 1), 1);
}

TEST_F(W7kitr, AdviceOnInitialValues) {
  for (auto [y, d, text] : {std::tuple<wp, i8, const char*>{1.0, 10, "some initial variance parameters may be too large"},
                            {40.0, 10, "some initial variance parameters may be too small"},
                            {10.0, 10, nullptr}}) {
    ERROR_HANDLER eh;
    W7KITR_ADVICE(eh, y, d);
    if (text == nullptr) {
      EXPECT_EQ(eh.n_messages, 0);
    } else {
      EXPECT_TRUE(has(eh, text, ETYPE_NOTICE));
      EXPECT_TRUE(has(eh, "if the job fails, scale up the data or improve the initial values", ETYPE_CONTINUATION));
    }
  }
}

TEST_F(W7kitr, RemovePacked) {
  std::vector<wp> m = {11, 21, 22, 31, 32, 33};
  W7KITR_REMOVE_PACKED(m, 3, 2);
  EXPECT_EQ(std::vector<wp>(m.begin(), m.begin() + 3), (std::vector<wp>{11, 31, 33}));
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

// The pass with the library's own structure evaluation and equation forming:
// the equations that reach the absorption are X'R^-1X with the response
// bordered in, and log|R| is in the log-determinant sum.
TEST_F(W7kitr, FormsTheEquationsOfAnIdentitySection) {
  identity_section();
  steps_.structures = nullptr;
  steps_.section = nullptr;
  steps_.random_terms = nullptr;
  std::vector<wp> formed;
  wp logdet = 0;
  steps_.absorb = [&](ERROR_HANDLER&, W7KITR_PASS& p) {
    formed.assign(p.a.XSMD.data(), p.a.XSMD.data() + p.a.XSMD.size());
    logdet = p.a.LOGL;
  };
  W7KITR(eh_, a_, &steps_);
  ASSERT_FALSE(eh_.terminate) << eh_.message(eh_.n_messages).message;
  wp sy = 0, sx = 0, sxx = 0, sxy = 0, syy = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    sy += Y[i];
    sx += X[i];
    sxx += X[i] * X[i];
    sxy += X[i] * Y[i];
    syy += Y[i] * Y[i];
  }
  const std::vector<wp> expected = {syy, sy, 5.0, sxy, sx, sxx};
  ASSERT_EQ(formed.size(), 6u);
  for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(formed[k], expected[k] / gamma_, 1e-12) << k;
  EXPECT_NEAR(logdet, 5.0 * std::log(gamma_), 1e-12);
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

// The linked-list path: each data value enters row i of the data-value list
// (numbered over all sections) with the value at the scale's position and
// the G rows of its design equations weighted by its design entries; the
// block is completed once, at the end.
TEST_F(W7kitr, LinkedListPathEntersTheValuesAndTheirGRows) {
  identity_section();
  second_parameter();
  aiopt_[63 - 1] = 1;  // the linked-list path
  steps_.structures = nullptr;
  steps_.block_wv = nullptr;  // the library's W7KWVR: an identity adds nothing
  // G rows of equations 2 and 3 at the second parameter's position.
  const wp g2 = 0.25, g3 = -1.5;
  steps_.g_wv = [&](ERROR_HANDLER&, W7KITR_PASS& p) {
    W7KITR_LISTS& L = *p.a.lists;
    L.g_used = p.a.NEQ;
    L.g(2) = {2, 0, g2};
    L.g(3) = {2, 0, g3};
  };
  int completed = 0;
  std::vector<std::vector<std::pair<i8, wp>>> rows;
  steps_.complete_wv = [&](ERROR_HANDLER&, W7KITR_PASS& p) {
    ++completed;
    const auto& nodes = p.a.lists->values;
    for (i8 r = p.block_first + 1; r <= p.block_first + p.block_count; ++r) {
      std::vector<std::pair<i8, wp>> row;
      for (i8 k = r; k != 0; k = nodes(k).link) row.emplace_back(nodes(k).column, nodes(k).value);
      rows.push_back(row);
    }
  };
  // The first list is too small for the values' entries and the room the
  // completion of the block needs: it grows as the values need it and the
  // pass goes on, without a message.
  W7KITR(eh_, a_, &steps_);
  ASSERT_FALSE(eh_.terminate) << eh_.message(eh_.n_messages).message;
  EXPECT_EQ(eh_.n_messages, 0);
  EXPECT_GE(lists_.values_capacity, 15 + a_.n);
  EXPECT_EQ(values_, 0);
  EXPECT_EQ(completed, 1);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(a_.n, 2);
  for (std::size_t i = 0; i < 5; ++i) {
    const std::vector<std::pair<i8, wp>> want = {{1, Y[i]}, {2, g2 + X[i] * g3}};
    EXPECT_EQ(rows[i], want) << i;
  }
  EXPECT_EQ(a_.IFAIL, 0);
}

// After the update the pass rotates the loadings of each XFA structure with
// more than one factor, unless its first loading is held back (code 11).
TEST_F(W7kitr, RotatesXfaLoadingsWithSeveralFactorsNotHeldBack) {
  second_parameter();
  a_.NSTRUC = 5;
  a_.STRUC = mat<i8>(16, 5);
  a_.STRUC(1, 1) = 5;
  // (order, first parameter, factors): the first loading is at first +
  // order - factors.
  const i8 xfa[4][3] = {{5, 10, 2},   // loading 13, beyond the parameters: rotated
                        {4, 20, 1},   // one factor: not rotated
                        {5, 0, 2},    // loading 3, coded 11: held back
                        {7, 12, 3}};  // loading 16: rotated
  for (i8 s = 2; s <= 5; ++s) {
    a_.STRUC(1, s) = xfa[s - 2][0];
    a_.STRUC(3, s) = 15;
    a_.STRUC(4, s) = xfa[s - 2][1];
    a_.STRUC(6, s) = xfa[s - 2][2];
  }
  a_.CONSTRAINT(3) = 11;
  std::vector<i8> rotated;
  steps_.rotate = [&rotated](ERROR_HANDLER&, W7KITR_PASS& p) { rotated.push_back(p.structure); };
  W7KITR(eh_, a_, &steps_);
  ASSERT_FALSE(eh_.terminate);
  EXPECT_EQ(rotated, (std::vector<i8>{2, 5}));
  // Released, the same structure is rotated.
  rotated.clear();
  a_.CONSTRAINT(3) = 1;
  W7KITR(eh_, a_, &steps_);
  ASSERT_FALSE(eh_.terminate);
  EXPECT_EQ(rotated, (std::vector<i8>{2, 4, 5}));
}

}  // namespace
}  // namespace miv
