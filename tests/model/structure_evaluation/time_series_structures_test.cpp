/*
 * Checks helpers for time-series structures against dense references, and the AR1 structure
 * against closed forms. The route tests put a routine of their own in the diagonal slot of the
 * routine table, so that a Fit with KIND_DIAG runs it. That routine shares file-level variables
 * with the tests: inputs have to be set before evaluate(), and results are those of the last run.
 * The AR1 tests mostly go through ar1(), which evaluates one Fit and copies the results out.
 */
#include "model/structure_evaluation/time_series_structures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "../../support/dense_reference.hpp"
#include "core/base/alloc_point.hpp"
#include "model/structure_evaluation/structure_routines.hpp"
#include "../structure_fixture.hpp"

namespace miv {
namespace {

using testfit::Fit;

TEST(TimeSeriesMechanics, BandCopyAndToeplitzTraceAndSandwich) {
  // 4 x 4 packed (a11, a21, a22, a31, a32, a33, a41, a42, a43, a44).
  const std::vector<wp> p{11, 21, 22, 31, 32, 33, 41, 42, 43, 44};
  // Packed order runs by rows, band order by lags: 4 diagonal values, then 3, 2 and 1 for lags 1
  // to 3. The eleventh place must keep its -1.
  std::vector<wp> b(11, -1.0);
  W7KVBD(p, b, 4);
  EXPECT_EQ(b, (std::vector<wp>{11, 22, 33, 44, 21, 32, 43, 31, 42, 41, -1.0}));

  std::mt19937_64 rng(3);
  std::uniform_real_distribution<wp> u(-1, 1);
  const i8 n = 5;
  std::vector<wp> q(15);
  for (auto& x : q) x = u(rng);
  const wp a = 0.7, c = -0.4;
  const std::vector<wp> g{a, c, 0, 0, 0};
  wp t = 0.0;
  std::vector<wp> w(15);
  ERROR_HANDLER eh;
  W7KVTS(eh, g, q, t, w, n);
  ASSERT_FALSE(eh.terminate);
  const testref::Dense qd = testref::unpack(q, n);
  wp diag = 0.0, sub = 0.0;
  for (i8 i = 1; i <= n; ++i) diag += qd(i, i);
  for (i8 i = 1; i < n; ++i) sub += qd(i + 1, i);
  // The trace of Q times T: each lag-1 element of Q counts above and below the diagonal, hence 2 *
  // c; longer lags meet zeros in g.
  EXPECT_NEAR(t, a * diag + 2 * c * sub, 1e-12);
  testref::Dense td(n);
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= n; ++j) td(i, j) = g[static_cast<std::size_t>(std::abs(i - j))];
  const testref::Dense want = testref::multiply(testref::multiply(qd, td), qd);
  EXPECT_LT(testref::max_abs_diff(testref::unpack(w, n), want), 1e-12);
}

// A structure routine that runs the numerical route on a given generator.
std::vector<wp> route_generator;
bool route_bands = false;
std::vector<wp> route_ri, route_dri, route_dlogdet;
// The signature carries just the context and a status, so the generator and layout come in, and
// the results go out, through the variables above.
void route_routine(STRUCTURE_CONTEXT& ctx, i8&) {
  const i8 n = ctx.n;
  // Diagonal plus lags 1 to 3 make n + (n-1) + (n-2) + (n-3) values, for n = 6 that is 18 against
  // 21 packed; valid from n = 3 on.
  const i8 len = route_bands ? 4 * n - 6 : n * (n + 1) / 2;
  route_ri.assign(static_cast<std::size_t>(len), 0.0);
  route_dri.assign(static_cast<std::size_t>(len), 0.0);
  route_dlogdet.assign(1, 0.0);
  std::vector<wp> dg(static_cast<std::size_t>(n), 0.0);
  dg[1] = 1.0;  // derivative with respect to the lag-1 value
  const std::span<const wp> dr[] = {dg};
  const std::span<wp> dri[] = {route_dri};
  TIME_SERIES_NUMERICAL_ROUTE(ctx, route_generator, dr, "AR3", route_bands, route_ri, dri, route_dlogdet);
}

TEST(TimeSeriesMechanics, NumericalRouteAgainstLapack) {
  STRUCTURE_ROUTINE_TABLE t = DEFAULT_STRUCTURE_ROUTINES();
  t.diagonal = route_routine;
  const i8 n = 6;
  route_generator = {1.0, 0.5, 0.2, 0.1, 0.05, 0.0};
  testref::Dense r(n), dr(n);
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= n; ++j) {
      r(i, j) = route_generator[static_cast<std::size_t>(std::abs(i - j))];
      dr(i, j) = std::abs(i - j) == 1 ? 1.0 : 0.0;
    }
  const testref::Dense inv = testref::inverse(r);
  const testref::Dense sandwich = testref::multiply(testref::multiply(inv, dr), inv);
  for (bool bands : {false, true}) {
    route_bands = bands;
    Fit f;
    f.add(n, 1, KIND_DIAG);
    f.evaluate(&t);
    ASSERT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
    EXPECT_NEAR(f.logdet(1), testref::log_abs_det(r), 1e-12);
    EXPECT_NEAR(route_dlogdet[0], testref::trace_product(inv, dr), 1e-12);
    for (i8 i = 1; i <= n; ++i)
      for (i8 j = 1; j <= i; ++j) {
        // Lags 4 and 5 have no place in the band layout, so only the packed run checks them.
        if (bands && i - j > 3) continue;
        const i8 pos = bands ? band_position(i - j, i, n) : i * (i - 1) / 2 + j;
        EXPECT_NEAR(route_ri[static_cast<std::size_t>(pos - 1)], inv(i, j), 1e-12) << i << " " << j;
        EXPECT_NEAR(route_dri[static_cast<std::size_t>(pos - 1)], sandwich(i, j), 1e-12) << i << " " << j;
      }
  }

  // Tridiagonal generator (1, 0.516): the leading minor of order 12 is the
  // first that is not positive definite.
  route_generator.assign(15, 0.0);
  route_generator[0] = 1.0;
  // The smallest eigenvalue of a leading block of order m is 1 - 2 * 0.516 * cos(pi / (m + 1)):
  // about 0.0032 for m = 11 and -0.0020 for m = 12.
  route_generator[1] = 0.516;
  route_bands = true;
  Fit f;
  f.add(15, 1, KIND_DIAG);
  f.evaluate(&t);
  ASSERT_TRUE(f.eh.terminate);
  EXPECT_EQ(f.eh.message(f.eh.n_messages).message, "failed to invert the AR3 structure (leading minor order=12)");
  EXPECT_EQ(f.eh.message(f.eh.n_messages).etype, ETYPE_ERROR);
}

// AR1 structures evaluated through the driver.
struct Ar1 {
  std::vector<wp> r, dr, band, dband;
  wp logdet, dlogdet;
  i8 code, type;
  wp gamma;
  std::vector<std::string> messages;
};

Ar1 ar1(i8 n, wp rho, bool corr, std::vector<i8> codes = {}, wp bound = 0.0, i8 scale_code = 0) {
  Fit f;
  f.correlation_bound = bound;
  f.add(n, scale_code ? 2 : 1, KIND_AR, {{STRUC_OPTION, corr ? 1 : 0}});
  f.gammas(1) = rho;
  if (scale_code) {
    f.struc(STRUC_COMMON_SCALE, 1) = 2;
    f.gammas(2) = 1.0;
    f.codes(2) = scale_code;
  }
  if (!codes.empty()) {
    const i8 id = AMTXS_NEW_ID(f.known, f.eh);
    std::vector<i8> table;
    for (i8 c : codes) table.insert(table.end(), {c, 9});
    f.known.entry(id).LAINV = fvector<i8>(table);
    f.struc(STRUC_SUBSECTION, 1) = -id;
  }
  f.evaluate();
  // EXPECT and not ASSERT, as a fatal assertion can only return from a void function.
  EXPECT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
  Ar1 a;
  // Rows 7 to 9 of md describe R and rows 10 to 12 its inverse; dd holds the derivatives likewise
  // in rows 1 to 3 and 4 to 6. The lengths n and 2n - 1 rely on the forms checked below.
  a.r = f.values(f.md(9, 1), n);
  a.dr = f.values(f.dd(3, 1), n);
  a.band = f.values(f.md(12, 1), 2 * n - 1);
  a.dband = f.values(f.dd(6, 1), 2 * n - 1);
  a.logdet = f.logdet(1);  // a scale of 1 adds nothing
  a.dlogdet = f.dlogdet(1);
  a.code = f.codes(1);
  a.type = f.types(1);
  a.gamma = f.gammas(1);
  for (i8 m = 1; m <= f.eh.n_messages; ++m) a.messages.push_back(f.eh.message(m).message);
  EXPECT_EQ(f.md(7, 1), FORM_TOEPLITZ);
  EXPECT_EQ(f.md(10, 1), FORM_BAND1);
  EXPECT_EQ(f.dd(1, 1), FORM_TOEPLITZ);
  EXPECT_EQ(f.dd(4, 1), FORM_BAND1);
  return a;
}

void expect_values(const std::vector<wp>& got, const std::vector<wp>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-14) << k;
}

TEST(Ar1Structure, ClosedFormCases) {
  Ar1 a = ar1(2, 0.5, true);
  expect_values(a.r, {1, 0.5});
  expect_values(a.band, {4.0 / 3, 4.0 / 3, -2.0 / 3});
  EXPECT_NEAR(a.logdet, std::log(0.75), 1e-14);
  EXPECT_EQ(a.type, PTYPE_CORRELATION);

  // The covariance form divides R by 1 - rho^2, so the inverse loses that factor: 1 at the ends, 1
  // + 0.25 inside, -0.5 beside. dband is minus the derivative of these: 0, -2 * 0.5 = -1 and +1.
  a = ar1(4, 0.5, false);
  EXPECT_NEAR(a.r[0], 4.0 / 3, 1e-14);
  expect_values(a.band, {1, 1.25, 1.25, 1, -0.5, -0.5, -0.5});
  expect_values(a.dband, {0, -1, -1, 0, 1, 1, 1});
  EXPECT_NEAR(a.logdet, -std::log(0.75), 1e-14);
  EXPECT_NEAR(a.dlogdet, 2 * 0.5 / 0.75, 1e-14);

  // Values below 1e-20 are stored as 0.
  a = ar1(10, 0.001, true);
  // Lag 6 is 1e-18 and stays; lag 7 would be 1e-21 and becomes 0.
  EXPECT_EQ(a.r[6], 0.001 * 0.001 * 0.001 * 0.001 * 0.001 * 0.001);
  EXPECT_NE(a.r[6], 0.0);
  for (std::size_t k = 7; k < 10; ++k) EXPECT_EQ(a.r[k], 0.0) << k;
}

TEST(Ar1Structure, CorrelationBound) {
  struct Case {
    wp rho, bound, gamma;
    i8 code;
  };
  // Reaching the bound already gives code B, as 0.9 against 0.9 shows, and the sign of rho is
  // kept. Bounds of 0 and 1.5 both end in the same limit, 0.98 in single precision widened to
  // double.
  const Case cases[] = {{0.95, 0.9, 0.9, CONSTRAINT_B},   {-0.95, 0.9, -0.9, CONSTRAINT_B},
                        {0.9, 0.9, 0.9, CONSTRAINT_B},    {0.89, 0.9, 0.89, CONSTRAINT_P},
                        {0.99, 0.0, 0.9800000190734863, CONSTRAINT_B}, {0.99, 1.5, 0.9800000190734863, CONSTRAINT_B}};
  for (const auto& c : cases) {
    const Ar1 a = ar1(3, c.rho, true, {}, c.bound);
    EXPECT_EQ(a.gamma, c.gamma) << c.rho << " " << c.bound;
    EXPECT_EQ(a.code, c.code) << c.rho << " " << c.bound;
    EXPECT_NEAR(a.r[1], c.gamma, 1e-15);
  }
  // The code read back belongs to the correlation, which takes B from the scale although 0.5 is
  // within its own bound.
  EXPECT_EQ(ar1(3, 0.5, true, {}, 0.0, CONSTRAINT_B).code, CONSTRAINT_B);  // the scale at its boundary
  EXPECT_EQ(ar1(3, 0.5, true, {}, 0.0, CONSTRAINT_P).code, CONSTRAINT_P);
}

TEST(Ar1Structure, Subsections) {
  const wp rho = 0.4, c = 1.0 / (1 - rho * rho);
  Ar1 a = ar1(5, rho, true, {1, 1, 2, 2, 2});
  // Blocks of 2 and 3 levels: only level 4 has neighbours on both sides and gets 1 + rho^2, and
  // the lag-1 value between levels 2 and 3 is 0. The determinant has 1 + 2 = 3 factors.
  expect_values(a.band, {c, c, c, (1 + rho * rho) * c, c, -rho * c, 0, -rho * c, -rho * c});
  EXPECT_NEAR(a.logdet, 3 * std::log(1 - rho * rho), 1e-14);
  EXPECT_TRUE(a.messages.empty());
  a = ar1(5, rho, false, {1, 1, 2, 2, 2});
  EXPECT_NEAR(a.logdet, -2 * std::log(1 - rho * rho), 1e-14);
  EXPECT_NEAR(a.r[2], c, 1e-14);  // a restart holds the first level's values

  // Equal codes that are not adjacent do not join, so this makes six blocks of one level. The
  // evaluation leaves a message but still completes.
  a = ar1(6, rho, true, {1, 2, 1, 2, 1, 2});
  EXPECT_EQ(a.messages, (std::vector<std::string>{"possible subsection error: Check order of data"}));
  // A level of its own stores its exact inverse.
  expect_values(a.band, {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0});
}

TEST(Ar1Structure, OneLevelBecomesAnIdentityInTheSameCall) {
  STRUCTURE_ROUTINE_TABLE t = DEFAULT_STRUCTURE_ROUTINES();
  static i8 identity_calls = 0;
  identity_calls = 0;
  t.identity = [](STRUCTURE_CONTEXT&, i8&) { ++identity_calls; };
  Fit f;
  f.add(1, 1, KIND_AR);
  f.evaluate(&t);
  ASSERT_FALSE(f.eh.terminate);
  // With one level the call changes the kind to KIND_ID, takes the parameter out of the
  // structure's rows and goes on to the identity routine, without a second evaluate().
  EXPECT_EQ(identity_calls, 1);
  EXPECT_EQ(f.struc(STRUC_KIND, 1), KIND_ID);
  EXPECT_EQ(f.struc(STRUC_NPARAM, 1), 0);
  EXPECT_EQ(f.struc(STRUC_FIRST, 1), 0);
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

TEST(TimeSeriesMechanics, RewriteSendsTheStructureBackAsAr1) {
  STRUCTURE_ROUTINE_TABLE t = DEFAULT_STRUCTURE_ROUTINES();
  // After the rewrite the driver has to dispatch again by the new kind within the same evaluate().
  t.diagonal = [](STRUCTURE_CONTEXT& ctx, i8& status) { TIME_SERIES_REWRITE_AS_AR1(ctx, status); };
  testfit::Fit f;
  f.add(3, 2, KIND_DIAG);
  f.evaluate(&t);
  ASSERT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
  EXPECT_EQ(f.struc(STRUC_KIND, 1), KIND_AR);
  EXPECT_EQ(f.struc(STRUC_NPARAM, 1), 1);
  EXPECT_EQ(f.md(10, 1), FORM_BAND1);  // evaluated by the AR1 routine
}

TEST(TimeSeriesMechanics, WorkArraysThatCannotBeHad) {
  ERROR_HANDLER eh;
  std::vector<wp> g{1, 0.5, 0.25}, q(6, 1.0), w(6, 0.0);
  wp t = 0.0;
  W7KVTS(eh, g, q, t, w, 3);  // sets the handler up
  inject_allocation_failure(1);
  W7KVTS(eh, g, q, t, w, 3);
  // Switched off before the assertions, since a failed ASSERT returns at once and would leave the
  // injection on for later tests.
  inject_allocation_failure(0);
  ASSERT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(eh.n_messages).ecode, ehc_alloc_fail);
  EXPECT_EQ(eh.message(eh.n_messages).iv, 9);
}

}  // namespace
}  // namespace miv
