/*
 * Runs the structure driver with a table of recording routines in place of the numerical ones, so
 * that its preparation, dispatch and follow-up work can be checked alone. A test fills a Fit with
 * structures and parameters and calls the driver; the recorder it reaches saves the context in
 * `seen`, marks the matrix column and then runs the test's `script`, which may set a status or
 * results. The checks compare `seen` with what the driver wrote back into the Fit. Both globals
 * are shared by the tests, so the fixture resets them before each one.
 */
#include "model/structure_evaluation/structure_driver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "model/parameters/variance_structures.hpp"
#include "../structure_fixture.hpp"

namespace miv {
namespace {

using testfit::Fit;

// What a recording routine saw.
struct Seen {
  std::string routine;
  i8 i, n, kind, order, p, first, scale, inverse_scale;
  wp leading;
  std::vector<wp> oscale;
};
std::vector<Seen> seen;
// The recorders are plain functions and cannot carry state of their own, so a test passes its
// behaviour in through this global.
std::function<void(STRUCTURE_CONTEXT&, i8&)> script;

// K is both the index into `names` and the slot in the table below, so the two lists must keep the
// same order or a check would name the wrong routine.
template <int K>
void recorder(STRUCTURE_CONTEXT& c, i8& status) {
  static const char* names[] = {"identity", "ar1", "ar2", "ar3", "ma1", "arma", "correlation", "diagonal",
                                "unstructured", "cholesky", "antedependence", "sar1", "sar2", "metric", "own",
                                "factor", "xfa"};
  Seen s{names[K], c.i, c.n, c.kind, c.order, c.p, c.first, c.scale, c.inverse_scale, c.leading, {}};
  if (c.scale != 0) {
    // The sign of the reference gives the length: negative is one common value, positive one value
    // per level, and 0 means no scale vector.
    const i8 len = c.scale < 0 ? 1 : c.n;
    const auto v = WORKING_MATRIX_VALUES(c.a.work, std::abs(c.scale), len);
    s.oscale.assign(v.begin(), v.end());
  }
  // Saved before the script runs, so `seen` shows what the driver handed over and not what the
  // script changed.
  seen.push_back(s);
  // Each routine marks its matrix column with its structure number.
  c.matrix_column()[2] = 100 + c.i;
  if (script) script(c, status);
}

const STRUCTURE_ROUTINE_TABLE recording{
    recorder<0>, recorder<1>, recorder<2>, recorder<3>, recorder<4>, recorder<5>, recorder<6>, recorder<7>, recorder<8>,
    recorder<9>, recorder<10>, recorder<11>, recorder<12>, recorder<13>, recorder<14>, recorder<15>, recorder<16>};

class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    seen.clear();
    script = nullptr;
  }
  void TearDown() override { script = nullptr; }
  void run(Fit& f, i8 iteration = 1, i8 release = 0) {
    W7KVSF_ARGS a = f.args(iteration, release);
    W7KVSF(f.eh, a, &recording);
  }
};

TEST_F(Driver, PreparesAndDispatchesByKindAndOrder) {
  Fit f;
  f.add(4, 0, KIND_AR);                                  // 1: no parameters -> identity
  f.add(5, 2, KIND_AR, {{STRUC_COMMON_SCALE, 0}});       // 2: common variance -> order 1
  // The common variance is named by its position in gammas, here the second of the structure's two
  // parameters.
  f.struc(STRUC_COMMON_SCALE, 2) = f.struc(STRUC_FIRST, 2) + 1;
  f.add(3, 4, KIND_AR);                                  // 3: n + 1 -> order 1, three variances
  f.add(7, 1, KIND_AR, {{STRUC_FORM, 2}});               // 4: doubled form, n = 3
  // With n = 3 the last three parameters are variances, so 6, 4 and 5 parameters leave 3, 1 and 2
  // correlations, the orders expected below.
  for (i8 p : {6, 4, 5}) f.add(3, p, KIND_COR);          // 5-7: order 3, 1, 2
  f.add(2, 1, KIND_MA);                                  // 8
  f.add(2, 2, KIND_MA);                                  // 9: MA2
  f.add(2, 1, KIND_DIAG);                                // 10
  f.add(2, 1, KIND_SAR);                                 // 11
  run(f);
  ASSERT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
  ASSERT_EQ(seen.size(), 11U);
  const std::vector<std::pair<std::string, i8>> want{{"identity", 0}, {"ar1", 1}, {"ar1", 1},   {"ar1", 1},
                                                     {"correlation", 3}, {"correlation", 1}, {"correlation", 2},
                                                     {"ma1", 1},      {"arma", 2}, {"diagonal", 1}, {"sar1", 1}};
  for (std::size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(seen[k].routine, want[k].first) << k;
    EXPECT_EQ(seen[k].order, want[k].second) << k;
  }
  EXPECT_EQ(seen[0].kind, 0);
  EXPECT_EQ(seen[0].leading, 1.0);
  EXPECT_EQ(seen[1].leading, f.gammas(f.struc(STRUC_FIRST, 2)));
  // Common variance: one-value scale vectors, negative references.
  EXPECT_LT(seen[1].scale, 0);
  EXPECT_EQ(seen[1].oscale, (std::vector<wp>{f.gammas(f.struc(STRUC_COMMON_SCALE, 2))}));
  // Heterogeneous variances: square roots on a diagonal.
  EXPECT_GT(seen[2].scale, 0);
  ASSERT_EQ(seen[2].oscale.size(), 3U);
  for (i8 k = 0; k < 3; ++k)
    EXPECT_DOUBLE_EQ(seen[2].oscale[static_cast<std::size_t>(k)], std::sqrt(f.gammas(f.struc(STRUC_FIRST, 3) + 1 + k)));
  EXPECT_EQ(seen[3].n, 3);
  EXPECT_EQ(f.struc(STRUC_FORM, 4), 2);
  EXPECT_EQ(f.struc(STRUC_NCORR, 3), 1);
  EXPECT_EQ(f.flag, 0);
  EXPECT_EQ(f.bending, 0);
}

TEST_F(Driver, ScaleParametersAreFlooredAndCoded) {
  Fit f;
  f.add(2, 3, KIND_AR);
  const i8 g = f.struc(STRUC_FIRST, 1);
  // Both variances, which follow the correlation, lie below the floor: one negative, one exactly
  // 0. Their codes differ too, yet both must end as CONSTRAINT_P.
  f.gammas(g + 1) = -2.0;
  f.gammas(g + 2) = 0.0;
  f.codes(g + 1) = CONSTRAINT_U;
  f.codes(g + 2) = CONSTRAINT_B;
  run(f);
  ASSERT_FALSE(f.eh.terminate);
  EXPECT_EQ(f.gammas(g + 1), 1e-18);
  EXPECT_EQ(f.gammas(g + 2), 1e-18);
  EXPECT_EQ(f.codes(g + 1), CONSTRAINT_P);
  EXPECT_EQ(f.codes(g + 2), CONSTRAINT_P);
  EXPECT_EQ(f.gammas(g), 0.5);  // the correlation is no scale
}

TEST_F(Driver, FailureErrorsByKind) {
  struct Case {
    i8 kind, p, n;
    std::string text;
    i8 iv;
  };
  // The expected iv is 1000 plus the kind, as 16 gives 1016, except for the size error, which
  // carries 0. Seven parameters are one too many for n = 3, where three correlations and three
  // variances make 6.
  const std::vector<Case> cases{
      {KIND_XXXX, 1, 2, "Correlation structure is not positive definite", 1004},
      {16, 1, 2, "Variance structure is not positive definite", 1016},
      {KIND_AR, 4, 2, "Correlation structure is not positive definite", 1001},  // order 4
      {KIND_SAR, 3, 2, "Variance structure is not positive definite", 1014},  // order 3, n > 1
      {KIND_COR, 7, 3, "size of structure seems wrong, nrow = 3, gammas count = 7", 0},
      {KIND_AR, 1, 0, "Correlation structure is not positive definite", 1001},  // n = 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " " + std::to_string(c.kind));
    Fit f;
    f.add(c.n, c.p, c.kind);
    // Without a common variance and with dimension 5, all four parameters count as correlations,
    // which gives the order 4 this case needs. The comma keeps both assignments under the if.
    if (c.kind == KIND_AR && c.p == 4) f.struc(STRUC_COMMON_SCALE, 1) = 0, f.struc(STRUC_DIMENSION, 1) = 5;
    run(f);
    ASSERT_TRUE(f.eh.terminate);
    const ERROR_MESSAGE& m = f.eh.message(f.eh.n_messages);
    EXPECT_EQ(m.message, c.text);
    EXPECT_EQ(m.etype, ETYPE_ERROR);
    EXPECT_EQ(m.iv, c.iv);
  }
  // A routine's status 160 or an unknown status.
  for (i8 st : {160, 55}) {
    Fit f;
    f.add(2, 1, KIND_DIAG);
    script = [st](STRUCTURE_CONTEXT&, i8& status) { status = st; };
    run(f);
    ASSERT_TRUE(f.eh.terminate);
    const ERROR_MESSAGE& m = f.eh.message(f.eh.n_messages);
    // Status 160 is reported as a numerical failure of the structure, while a status the driver
    // does not know becomes an internal error that quotes it.
    if (st == 160) {
      EXPECT_EQ(m.message, "Variance structure is not positive definite");
      EXPECT_EQ(m.iv, 1008);
    } else {
      EXPECT_EQ(m.message, "unexpected value for idks, idks=55");
      EXPECT_EQ(m.etype, ETYPE_INTERNAL);
    }
  }
}

TEST_F(Driver, StatusHundredDispatchesAgainUnderTheNewKind) {
  Fit f;
  f.add(3, 1, KIND_DIAG);
  f.add(1, 3, KIND_SAR);  // SAR of order 3 with n = 1 becomes an identity
  // The test on KIND_DIAG makes the request once: on the second pass the kind is KIND_US and the
  // status is left alone. Structure 1 is thus seen twice and structure 2 once.
  script = [](STRUCTURE_CONTEXT& c, i8& status) {
    if (c.i == 1 && c.kind == KIND_DIAG) {
      c.struc(STRUC_KIND) = KIND_US;
      status = STRUCTURE_REPREPARE;
    }
  };
  run(f);
  ASSERT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_EQ(seen[0].routine, "diagonal");
  EXPECT_EQ(seen[1].routine, "unstructured");
  EXPECT_EQ(seen[2].routine, "identity");
  EXPECT_EQ(f.struc(STRUC_KIND, 2), KIND_ID);
}

TEST_F(Driver, ConstraintCodesOnAndOffTheReleaseIteration) {
  for (i8 it : {3, 4}) {
    Fit f;
    for (i8 c : {18, 8, 11, 10, 27}) f.param(1.0, c);
    run(f, it, 3);
    ASSERT_FALSE(f.eh.terminate);
    // Iteration 3 is the release iteration: codes 18 and 8 become 1 there, and 8 on iteration 4.
    // The other three do not depend on the iteration, 27 turning into 7 both times.
    const std::vector<i8> want = it == 3 ? std::vector<i8>{1, 1, 11, 10, 7} : std::vector<i8>{8, 8, 11, 10, 7};
    for (i8 k = 1; k <= 5; ++k) EXPECT_EQ(f.codes(k), want[static_cast<std::size_t>(k - 1)]) << it << " " << k;
  }
}

TEST_F(Driver, ScaleTermsAfterTheRoutine) {
  Fit f;
  f.add(4, 2, KIND_AR);  // common variance
  f.struc(STRUC_COMMON_SCALE, 1) = 2;
  f.gammas(2) = 3.0;
  f.add(2, 3, KIND_AR);  // heterogeneous variances at 4 and 5
  f.gammas(4) = 2.0;
  f.gammas(5) = 5.0;
  f.add(4, 2, KIND_AR);  // common variance, but the routine wants no scale terms
  f.struc(STRUC_COMMON_SCALE, 3) = 7;
  script = [](STRUCTURE_CONTEXT& c, i8& status) {
    c.logdet() = 0.25;
    if (c.i == 3) status = STRUCTURE_NO_SCALE;
  };
  run(f);
  ASSERT_FALSE(f.eh.terminate);
  // A common variance v over n levels adds n log v to the log-determinant and n / v to its
  // derivative, here with n = 4 and v = 3. Separate variances add log v and 1 / v each.
  EXPECT_DOUBLE_EQ(f.logdet(1), 0.25 + 4.0 * std::log(3.0));
  EXPECT_DOUBLE_EQ(f.dlogdet(2), 4.0 / 3.0);
  EXPECT_EQ(f.dd(3, 2), 101);  // the matrix column copied
  EXPECT_DOUBLE_EQ(f.logdet(2), 0.25 + std::log(2.0) + std::log(5.0));
  EXPECT_DOUBLE_EQ(f.dlogdet(4), 0.5);
  EXPECT_DOUBLE_EQ(f.dlogdet(5), 0.2);
  EXPECT_EQ(f.dd(3, 5), 102);
  EXPECT_EQ(f.dlogdet(3), 0.0);  // the correlation gets no scale term
  EXPECT_EQ(f.logdet(3), 0.25);
  EXPECT_EQ(f.dlogdet(7), 0.0);
  // An all-zero description column shows that STRUCTURE_NO_SCALE also stops the copy of the matrix
  // column that structure 1 received.
  for (i8 r = 1; r <= 6; ++r) EXPECT_EQ(f.dd(r, 7), 0);
}

TEST_F(Driver, CopyMarkerReusesTheNearestTwin) {
  Fit f;
  f.add(3, 1, KIND_DIAG);
  f.add(3, 1, KIND_DIAG);
  f.add(3, 0, KIND_ID, {{STRUC_MATCH, -1}});
  // Added as an identity without parameters, then relabelled to share kind and parameters with
  // structure 2, so that it owns none itself.
  f.struc(STRUC_KIND, 3) = KIND_DIAG;
  f.struc(STRUC_FIRST, 3) = f.struc(STRUC_FIRST, 2);
  script = [](STRUCTURE_CONTEXT& c, i8&) {
    c.logdet() = static_cast<wp>(c.i);
    c.struc(STRUC_SPARE) = 40 + c.i;
  };
  run(f);
  ASSERT_FALSE(f.eh.terminate);
  EXPECT_EQ(seen.size(), 2U);
  // The marker 102 comes from structure 2; a copy from structure 1, equally a diagonal, would show
  // 101.
  EXPECT_EQ(f.md(9, 3), 102);
  EXPECT_EQ(f.struc(STRUC_SPARE, 3), 42);
  EXPECT_DOUBLE_EQ(f.logdet(3), f.logdet(2));

  Fit g;
  // No structure comes before this one, so the marker has nothing to copy and the driver must
  // fail.
  g.add(3, 1, KIND_DIAG, {{STRUC_MATCH, -1}});
  run(g);
  EXPECT_TRUE(g.eh.terminate);
  EXPECT_EQ(g.eh.message(g.eh.n_messages).iv, 1008);
}

TEST_F(Driver, EachCallStartsWithAnEmptyStore) {
  Fit f;
  f.add(3, 2, KIND_AR);
  f.struc(STRUC_COMMON_SCALE, 1) = 2;
  // Allocates in the work store on each call, so a store carried over from the first run would
  // make MUSED grow in the second.
  script = [](STRUCTURE_CONTEXT& c, i8&) {
    i8 col[6];
    W7KVA0(c.eh, DESCRIPTION_COLUMN(col, 6), c.a.work, 1.0, 1.0);
  };
  run(f);
  const i8 used = f.work.MUSED;
  EXPECT_GT(used, 0);
  run(f);
  EXPECT_EQ(f.work.MUSED, used);
  EXPECT_EQ(f.md.rlbound(), 7);
  EXPECT_EQ(f.md.rubound(), 12);
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

TEST_F(Driver, DelegatingSteps) {
  STRUCTURE_ROUTINE_TABLE t = recording;
  t.metric = W7KVSF_METRIC_STEP;
  t.own = W7KVSF_OWN_STEP;
  t.factor_analytic = W7KVSF_FACTOR_STEP;
  t.xfa = W7KVSF_XFA_STEP;
  // Without a registry entry of their own the metric and user-defined kinds fail.
  for (i8 kind : {KIND_METRIC, KIND_OWN}) {
    Fit f;
    f.add(3, 1, kind);
    W7KVSF_ARGS a = f.args();
    // Called directly because run() passes the plain recording table, and this test needs the one
    // with four delegating steps in it.
    W7KVSF(f.eh, a, &t);
    ASSERT_TRUE(f.eh.terminate);
    EXPECT_EQ(f.eh.message(f.eh.n_messages).message, "Variance structure is not positive definite");
    EXPECT_EQ(f.eh.message(f.eh.n_messages).iv, kind + 1000);
  }
  // Factor-analytic and XFA kinds of order 1 become identities with a variance.
  Fit f;
  f.add(1, 2, KIND_FA, {{STRUC_OPTION, 1}});
  f.add(1, 2, KIND_XFA);
  W7KVSF_ARGS a = f.args();
  W7KVSF(f.eh, a, &t);
  ASSERT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
  // Two entries mean that the failing kinds above reached no recorder, and that both factor kinds
  // were dispatched again as identities.
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[0].routine, "identity");
  EXPECT_EQ(seen[0].p, 1);
  EXPECT_EQ(f.struc(STRUC_NPARAM, 1), 1);
  EXPECT_EQ(seen[1].routine, "identity");
  EXPECT_EQ(f.struc(STRUC_KIND, 2), KIND_ID);
}

}  // namespace
}  // namespace miv
