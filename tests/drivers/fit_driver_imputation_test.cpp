// An imputation fit through the fit driver: two submodels swept per
// iteration, the working responses of each submodel's step, the sums of the
// rounds past the burn-in, the ".aiv" records, and the summary table and
// charts made from them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fit_driver_support.hpp"
#include "core/fileio/units.hpp"
#include "engine/imputation/imputation_summary.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "output/registry/output_table_store_type.hpp"

namespace miv {
namespace {

using namespace aiwork_test;

constexpr wp MISSING = -1e-37;

std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> lines;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The solution of equation e that the stand-in iteration gives at iteration i.
wp solution(i8 e, i8 i) { return static_cast<wp>(e) + 0.1 * static_cast<wp>(i); }
// The perturbation the stand-in draws for equation e of its submodel at
// iteration i (all between 0.1 and 1).
wp increment(i8 e, i8 i) { return 0.1 * static_cast<wp>(e) + 0.01 * static_cast<wp>(i); }
wp sigma2(i8 i) { return 1.0 + 0.5 * static_cast<wp>(i); }
std::vector<wp> gammas(i8 i) { return {0.0, 0.5, 0.2 * static_cast<wp>(i), 0.0, 1e-21, 0.3}; }

class Imputation : public AiworkFixture {
 protected:
  // Equations: 1 the response, 2 mu and 3 Variety (submodel 1), 4 ... 8
  // Block (submodel 2).  Three records: y 10 on equations 2, 3, 4; y 20 on
  // 2 and 5; a missing response on 2 and 6.
  const std::vector<std::vector<std::pair<i8, wp>>> rows{{{2, 1.0}, {3, 1.0}, {4, 1.0}}, {{2, 1.0}, {5, 1.0}},
                                                         {{2, 1.0}, {6, 1.0}}};
  const std::vector<wp> y{10.0, 20.0, MISSING};
  W7KITR_ARGS q;

  struct CALL {
    i8 iter, isub;
    std::vector<wp> rhs;  // the right-hand sides the step saw
    i8 type3;             // the type code of parameter 3
  };
  std::vector<CALL> calls;

  void reset() override {
    AiworkFixture::reset();
    f_.MAXIT = 4;
    f_.RBG = 1;  // burn-in of one iteration; odd: the ".bui" file is opened
    f_.NSUBMODELS = 2;
    f_.TERM_SUBMODELS = vec<i8>({1, 1, 2});
    f_.NEQR = 8;
    f_.AIOPT(51) = 1;
    f_.STEP_SIZE = 1.0;
    f_.FIRST_TRACE = 1;
    std::vector<wp> values;
    std::vector<i8> eqns, first;
    for (const auto& row : rows) {
      first.push_back(static_cast<i8>(values.size()) + 1);
      values.push_back(-5.0);
      eqns.push_back(1);
      for (const auto& [e, x] : row) {
        values.push_back(x);
        eqns.push_back(e);
      }
    }
    eqns.push_back(0);  // the end of the rows
    values.push_back(0.0);
    q = W7KITR_ARGS{};
    q.N = 3;
    q.NEQ = 8;
    q.SOLUTIONS = vec<wp>(std::vector<wp>(16, 0.0));  // the solutions, then the perturbed ones
    q.data = vec<wp>(y);
    q.position = vec<i8>({1, 2, 3});
    q.design_values = vec<wp>(values);
    q.design_eqns = vec<i8>(eqns);
    q.row_first = vec<i8>(first);
    f_.EQUATIONS = &q;
    calls.clear();
    seam_.parameter_files = [](ERROR_HANDLER&, AIWORK_STATE&) {};
    // The iteration of submodel k: its equations' solutions and their
    // perturbations, the parameters and the residual variance of the
    // iteration.
    seam_.iteration = [this](ERROR_HANDLER&, AIWORK_STATE& st) {
      AIWORK_FIT& f = st.fit;
      CALL c{f.ITER, f.ISUB, {}, f.TYPE_CODES(3)};
      for (i8 r = 1; r <= 3; ++r) c.rhs.push_back(q.design_values(q.row_first(r)));
      calls.push_back(c);
      if (f.ITER == 1 && f.ISUB == 1) f.TYPE_CODES(3) = 7;  // reloaded for submodel 2
      const i8 lo = f.ISUB == 1 ? 2 : 4, hi = f.ISUB == 1 ? 3 : 8;
      for (i8 e = lo; e <= hi; ++e) {
        q.SOLUTIONS(e) = f.SOLUTIONS(e) = solution(e, f.ITER);
        q.SOLUTIONS(8 + e) = increment(e, f.ITER);
      }
      const std::vector<wp> g = gammas(f.ITER);
      for (i8 j = 1; j <= 6; ++j) f.GAMMAS(j) = g[static_cast<std::size_t>(j - 1)];
      f.SIGMA2 = sigma2(f.ITER);
      f.LOGL = -100.0 + static_cast<wp>(f.ITER);
      f.DF = 50;
      f.IFAULT = 0;
      f.SUMMARY = vec<wp>({12.5});
    };
    // After the loop: the results of an imputation run, as the driver makes
    // them once the trace files are closed.
    seam_.results = [this](ERROR_HANDLER& eh, AIWORK_STATE& st) {
      rounds = st.imputation_rounds;
      for (i4* unit : {&st.aiv_unit, &st.bui_unit}) {
        if (*unit != -1) UNIT_CLOSE(*unit);
        *unit = -1;
      }
      st.imputation_table = OTST_REGISTER_TABLE(st.cx.store, eh);
      W7KIMPT(eh, st);
      W7KIMPLT(eh, st);
      for (i8 e = 1; e <= 8; ++e) averaged.push_back(st.fit.WORKING_SOLUTIONS(e, 1));
      for (i8 e = 1; e <= 8; ++e) variances.push_back(st.round_variances(e));
      s2 = st.fit.SIGMA2;
    };
  }
  void open_listings() {
    ct_.OUTPUT_TO_FILE = true;
    UNIT_CLOSE(UNIT_LISTING);
    UNIT_CLOSE(RES_UNIT);
    ASSERT_EQ(UNIT_OPEN(UNIT_LISTING, {.file = (dir_ / "run1.miv").string(), .status = "replace"}), IOSTAT_OK);
    ASSERT_EQ(UNIT_OPEN(RES_UNIT, {.file = (dir_ / "run1.res").string(), .status = "replace"}), IOSTAT_OK);
  }

  i8 rounds = 0;
  std::vector<wp> averaged, variances;
  wp s2 = 0.0;
};

TEST_F(Imputation, WorkingResponsesRoundSumsAndTheSummary) {
  open_listings();
  run();
  ASSERT_FALSE(eh_.terminate) << texts(eh_).back();

  // Each submodel's step sees y less the other submodel's current fit, its
  // sampled solutions (solution and perturbation); the record with a
  // missing response keeps its entry.
  ASSERT_EQ(calls.size(), 8u);
  for (const CALL& c : calls) {
    SCOPED_TRACE(std::to_string(c.iter) + "/" + std::to_string(c.isub));
    // Submodel 2's solutions are those of the previous iteration (none at 1).
    const auto b = [&](i8 e) {
      if (c.isub == 1) return e >= 4 && c.iter > 1 ? solution(e, c.iter - 1) + increment(e, c.iter - 1) : 0.0;
      return e <= 3 ? solution(e, c.iter) + increment(e, c.iter) : 0.0;
    };
    EXPECT_DOUBLE_EQ(c.rhs[0], 10.0 - (b(2) + b(3) + b(4)));
    EXPECT_DOUBLE_EQ(c.rhs[1], 20.0 - (b(2) + b(5)));
    EXPECT_EQ(c.rhs[2], -5.0);
    EXPECT_EQ(c.iter, (&c - calls.data()) / 2 + 1);
    EXPECT_EQ(c.isub, (&c - calls.data()) % 2 + 1);
    // Every step loads its submodel's copy of the type codes, made at the
    // first step: the 7 the first step left is not seen again.
    EXPECT_EQ(c.type3, 2);
  }

  // Iterations 2 ... 4 are the rounds.
  EXPECT_EQ(rounds, 3);
  std::vector<wp> sig;
  for (i8 i = 2; i <= 4; ++i) sig.push_back(sigma2(i));
  const auto mean_sd = [](const std::vector<wp>& v) {
    wp m = 0.0;
    for (wp x : v) m += x;
    m /= static_cast<wp>(v.size());
    wp ss = 0.0;
    for (wp x : v) ss += (x - m) * (x - m);
    return std::pair{m, std::sqrt(ss / static_cast<wp>(v.size() - 1))};
  };
  const wp s2_mean = mean_sd(sig).first;
  EXPECT_DOUBLE_EQ(s2, s2_mean);

  // TABLE_VPARSUM: parameters 2, 3 and 6 (1 is the residual's 0, 4 and 5
  // give no component), each the mean and SD of gamma * sigma^2.
  const OUTPUT_TABLE* t = store_.table(OTST_FIND_TABLE(store_, "TABLE_VPARSUM"));
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->nrows, 3);
  const i8 ids[] = {2, 3, 6};
  for (i8 r = 1; r <= 3; ++r) {
    const i8 j = ids[r - 1];
    std::vector<wp> comp;
    for (i8 i = 2; i <= 4; ++i) comp.push_back(gammas(i)[static_cast<std::size_t>(j - 1)] * sigma2(i));
    const auto [m, sd] = mean_sd(comp);
    EXPECT_EQ(t->integer_col(1, r), j);
    EXPECT_NEAR(t->real_col(1, r), m, 1e-12) << j;
    EXPECT_NEAR(t->real_col(2, r), sd, 1e-12) << j;
    EXPECT_NEAR(f_.GAMMAS(j), m / s2_mean, 1e-12) << j;
  }

  // The averaged solutions and their sampling variances over the rounds.
  for (i8 e = 2; e <= 8; ++e) {
    const auto [m, sd] = mean_sd({solution(e, 2), solution(e, 3), solution(e, 4)});
    EXPECT_NEAR(averaged[static_cast<std::size_t>(e - 1)], m, 1e-12) << e;
    EXPECT_NEAR(variances[static_cast<std::size_t>(e - 1)], sd * sd / s2_mean, 1e-12) << e;
  }

  // The ".aiv" file: the count, then one record per iteration (iteration
  // less the burn-in, sigma^2 and the three components), nothing else.
  const auto aiv = lines_of(dir_ / "run1.aiv");
  ASSERT_EQ(aiv.size(), 5u);
  EXPECT_EQ(aiv[0], "     4");
  for (i8 i = 1; i <= 4; ++i) {
    std::istringstream in(aiv[static_cast<std::size_t>(i)]);
    i8 k = 0;
    std::vector<wp> v(4, 0.0);
    in >> k >> v[0] >> v[1] >> v[2] >> v[3];
    EXPECT_EQ(k, i - 1);
    const std::vector<wp> g = gammas(i);
    const std::vector<wp> expected{sigma2(i), g[1] * sigma2(i), g[2] * sigma2(i), g[5] * sigma2(i)};
    for (std::size_t n = 0; n < 4; ++n) EXPECT_NEAR(v[n], expected[n], 1e-5 * std::fabs(expected[n])) << i;
  }
  // The ".bui" file: per iteration, every equation's increment (I4, I6,
  // G14.6; these lie in [0.1, 1), where G14.6 is F10.6 and 4 blanks).
  const auto bui = lines_of(dir_ / "run1.bui");
  std::vector<std::string> expected_bui;
  for (i8 i = 1; i <= 4; ++i)
    for (i8 e = 2; e <= 8; ++e) {
      char line[40];
      std::snprintf(line, sizeof line, "%4d%6d%10.6f    ", static_cast<int>(i), static_cast<int>(e), increment(e, i));
      expected_bui.emplace_back(line);
    }
  EXPECT_EQ(bui, expected_bui);
  ASSERT_FALSE(bui.empty());
  EXPECT_EQ(bui.front(), "   1     2  0.210000    ");

  // The charts: all four components move over the rounds.
  UNIT_CLOSE(RES_UNIT);
  const auto res = lines_of(dir_ / "run1.res");
  const auto has = [&](const std::string& prefix) {
    for (const auto& l : res)
      if (l.starts_with(prefix)) return true;
    return false;
  };
  EXPECT_TRUE(has("Monitoring convergence of parameters under RBGIBBS"));
  EXPECT_TRUE(has("with BURNIN of 1. Each column shows Min, Mean, Max of 5 rounds."));
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(has("Parameter " + std::to_string(i) + " [")) << i;
  EXPECT_FALSE(has("Parameter 5 ["));
  EXPECT_FALSE(has("Failed reading variances back:"));
}

}  // namespace
}  // namespace miv
