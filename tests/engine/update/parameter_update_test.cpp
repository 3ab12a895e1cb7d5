/*
 * Checks the parameter update against values worked out by hand and against LAPACK. The first two
 * tests call the step rule and the half quadratic form directly on small inputs. The W7KUPD tests
 * go through Call, which owns the arguments of one update: a test fills it, overrides a few
 * members, runs it, and reads the results back from the same members. Expected steps and inverses
 * come from lapack_inverse, which solves the same packed system independently. Matrices are packed
 * lower triangles stored by rows, and parameter positions count from 1.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <lapack.h>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "numeric/packed/half_quadratic_form.hpp"
#include "engine/update/parameter_step_rules.hpp"
#include "engine/update/parameter_update.hpp"
#include "model/parameters/variance_structures.hpp"

namespace miv {
namespace {

// One row of the step rule table: the inputs, then the value, code and start expected afterwards.
// The label what is printed when a row fails.
struct RuleCase {
  const char* what;
  wp g, delta, se, previous;
  i8 kind, code, link;
  wp lower;
  wp want;
  i8 code_after;
  wp start_after;  // NaN: unchanged
};

// The full step g + delta is replaced where it leaves the permitted range. A variance of 2.0 with
// step 100 ends at about 31.62, a factor of 15.81, and with step -1.9 at about 0.1897, a factor of
// 0.0949. With link -4 the same step of 100 is taken whole, giving 102.
TEST(ParameterStepRule, TableOfExactValues) {
  const wp nan = std::nan("");
  const RuleCase cases[] = {
      {"correlation clamped up", 0.5, 0.4, 1, 0.4, 3, 1, 0, 0, 0.7000000029802322, 1, nan},
      {"correlation near 1, previous beyond", 0.9, 0.2, 1, 0.995, 3, 1, 0, 0, 0.9666666666666667, 1, nan},
      {"correlation clamped down", 0.3, -0.5, 1, 0.3, 3, 1, 0, 0, 0.180000002682209, 1, nan},
      {"correlation through zero", -0.2, 0.2, 1, -0.2, 3, 1, 0, 0, -0.020000000298023225, 1, nan},
      {"variance growth limit", 2.0, 100, 1, 2.0, 1, 1, 0, 0, 31.62277603149414, 1, nan},
      {"variance shrink limit", 2.0, -1.9, 1, 2.0, 1, 1, 0, 0, 0.18973666303124073, 1, nan},
      {"variance pinned at the boundary", 1e-5, -1, 1, 1e-5, 1, 1, 0, 0, 9.486833151562038e-07, 7,
       9.486833151562038e-07},
      {"bounded below", 1.2, -0.5, 1, 1.2, 8, 1, 0, 1.0, 1.0666666666666667, 1, nan},
      {"unit interval", 0.95, 0.1, 1, 0.95, 5, 1, 0, 0, 0.9949099775761366, 1, nan},
      {"negative variance", -0.5, -0.8, 1, -0.5, 1, 1, 0, 0, -0.9, 1, nan},
      {"zero value", 0.0, 0.3, 1, 0.0, 1, 1, 0, 0, 0.1, 1, nan},
      {"VCM member", 2.0, 100, 1, 2.0, 1, 1, -4, 0, 102.0, 1, nan},
  };
  for (const RuleCase& c : cases) {
    // The step structure refers to these locals, so the rule's results are read from them
    // afterwards. Fresh copies keep the table constant and the rows independent.
    wp gamma = c.g, delta = c.delta, start = c.g, x = 1.0, y = 0.0;
    i8 code = c.code;
    PARAMETER_STEP s{.gamma = gamma, .delta = delta, .se = c.se, .start = start, .previous = c.previous,
                     .kind = c.kind, .code = code, .link = c.link, .step_factor = x, .saved_step_factor = 0.5,
                     .lower_bound = c.lower, .largest_damped = y};
    PARAMETER_STEP_RULE(s);
    // The tolerance is relative and a few units in the last place wide. Expected digits such as
    // 0.7000000029802322, which is 0.5 + 0.2f, contain a single precision constant widened to
    // double and must not be rounded to 0.7.
    EXPECT_NEAR(gamma, c.want, std::abs(c.want) * 4e-16) << c.what;
    EXPECT_EQ(code, c.code_after) << c.what;
    // NaN marks a start that must keep its entry value; it needs isnan because NaN compares
    // unequal even to itself.
    if (!std::isnan(c.start_after)) {
      EXPECT_EQ(start, c.start_after) << c.what;
    } else {
      EXPECT_EQ(start, c.g) << c.what;
    }
  }
  // A correlation step is clamped in S as well; a sign change restores the
  // saved step factor.
  wp gamma = 0.3, delta = -0.5, start = 0.3, x = 1.0, y = 0.0;
  i8 code = 1;
  PARAMETER_STEP s{.gamma = gamma, .delta = delta, .se = 1, .start = start, .previous = 0.3, .kind = 3,
                   .code = code, .link = 0, .step_factor = x, .saved_step_factor = 0.5, .lower_bound = 0,
                   .largest_damped = y};
  PARAMETER_STEP_RULE(s);
  // The step reported back is the move really made, about 0.18 - 0.3 = -0.12, not the requested
  // -0.5.
  EXPECT_EQ(delta, -0.11999999731779099);
  // The full step would reach -0.15 and change the sign. The result is halfway, (0.05 - 0.15) / 2
  // = -0.05, and x falls from 1.0 to the saved 0.5.
  wp g2 = 0.05, d2 = -0.2, b2 = 0.05;
  PARAMETER_STEP s2{.gamma = g2, .delta = d2, .se = 1, .start = b2, .previous = 0.05, .kind = 3, .code = code,
                    .link = 0, .step_factor = x, .saved_step_factor = 0.5, .lower_bound = 0, .largest_damped = y};
  PARAMETER_STEP_RULE(s2);
  EXPECT_EQ(g2, -0.05);
  EXPECT_EQ(x, 0.5);
  // A damped parameter records its relative step.
  wp g3 = 2.0, d3 = 3.0, b3 = 2.0;
  // x is still 0.5 from the step before, yet the value becomes 2 + 3 = 5, so the rule itself does
  // not scale this step by x. The recorded relative step is 3 / 2 = 1.5.
  PARAMETER_STEP s3{.gamma = g3, .delta = d3, .se = 1, .start = b3, .previous = 2, .kind = 6, .code = code,
                    .link = 0, .step_factor = x, .saved_step_factor = 0.5, .lower_bound = 0, .largest_damped = y};
  PARAMETER_STEP_RULE(s3);
  EXPECT_EQ(g3, 5.0);
  EXPECT_EQ(y, 1.5);
}

TEST(HalfQuadraticForm, RangeOfThePackedMatrix) {
  const std::vector<wp> id3{1, 0, 1, 0, 0, 1}, v{1, 2, 3};
  // Starts at a value no case expects, so a result that is never written shows up.
  wp r = -1;
  // Positions 2 to 3 of the identity give (4 + 9) / 2 = 6.5.
  HALF_QUADRATIC_FORM(r, v, id3, 2, 3);
  EXPECT_EQ(r, 6.5);
  // A range whose end lies before its start is empty and must overwrite the earlier 6.5 with zero.
  HALF_QUADRATIC_FORM(r, v, id3, 3, 2);
  EXPECT_EQ(r, 0.0);
  const std::vector<wp> a{2, 1, 3};  // [[2, 1], [1, 3]]
  HALF_QUADRATIC_FORM(r, v, a, 1, 2);
  // The stored off-diagonal element stands for two equal ones and counts twice: (2 + 4 + 12) / 2 =
  // 9.
  EXPECT_EQ(r, 0.5 * (2 * 1 + 2 * 1 * 2 * 1 + 3 * 4));
}

// The arrays of one update call.
struct Call {
  ERROR_HANDLER eh;
  i8 ngamma, npar;
  // kept_ai and quad start empty; the update sizes and fills them when it has something to store
  // there.
  fvector<wp> gammas, ai, kept_ai, scores, quad, previous, coef, lower;
  fmatrix<i8> map, struc;
  fmatrix<wp> kept_step;
  fvector<i8> types, codes, links;
  i8 em_count = 0, em_control = 0, largest = 0, restrained = 0, singular = 0;
  std::array<i8, 4> control{0, 0, 0, 0};
  wp estimated = 0, step_factor = 1.0, multiplier = 1.0, saved = 1.0, logl_change = 0.0;
  i8 iteration = 1, keep = 0, relax = 0;

  // The number of values comes from g and the number of equations from u, so an empty u gives an
  // update without parameters. Previous values start equal to the current ones; tests of
  // oscillation must replace them. The default kind 6 takes the plain Newton step in these tests,
  // whereas kind 1 brings in the limits on variances.
  Call(std::vector<wp> g, std::vector<wp> ai_packed, std::vector<wp> u, i8 kind = 6)
      : ngamma(static_cast<i8>(g.size())), npar(static_cast<i8>(u.size())) {
    gammas = fvector<wp>(g);
    previous = fvector<wp>(g);
    ai = fvector<wp>(ai_packed);
    scores = fvector<wp>(u);
    coef = fvector<wp>(std::vector<wp>(g.size(), 1.0));
    lower = fvector<wp>(std::vector<wp>(g.size(), 0.0));
    std::vector<i8> m;
    // Both map entries of parameter k are k, so values and equations share one numbering.
    for (i8 k = 1; k <= ngamma; ++k) m.push_back(k), m.push_back(k);
    map = fmatrix<i8>(m, 2, ngamma);
    struc = fmatrix<i8>(std::vector<i8>(16, 0), 16, 1);
    types = fvector<i8>(std::vector<i8>(g.size(), kind));
    codes = fvector<i8>(std::vector<i8>(g.size(), 1));
    links = fvector<i8>(std::vector<i8>(g.size(), 0));
  }
  // The argument structure is built anew from the members at each run, so changes made after
  // construction take effect and scalars such as step_factor and saved carry the results back.
  // Pass nstruc = 1 only after filling the column of struc.
  void run(i8 nstruc = 0) {
    W7KUPD_ARGS a{.GAMMAS = gammas, .NGAMMA = ngamma, .PARAMETER_MAP = map, .NPAR = npar, .AI_MATRIX = ai,
                  .KEPT_AI = kept_ai, .SCORES = scores, .KEPT_STEP = kept_step, .NSTRUC = nstruc, .STRUC = struc,
                  .EM_UPDATE_COUNT = em_count, .EM_CONTROL = em_control, .STEP_CONTROL = control, .LOGL_CHANGE = logl_change,
                  .STRUCTURE_QUADRATIC = quad, .ESTIMATED_COUNT = estimated, .PREVIOUS_GAMMAS = previous,
                  .GAMMA_TYPES = types, .CONSTRAINT_CODES = codes, .CONSTRAINT_LINKS = links,
                  .CONSTRAINT_COEFFICIENTS = coef, .LOWER_BOUNDS = lower, .RELAX_COUNT = relax,
                  .STEP_FACTOR = step_factor, .KEEP_COPIES = keep, .LARGEST_CHANGE = largest, .HELD_PARAMETER = 0,
                  .RESTRAINED_COUNT = restrained, .ITERATION = iteration, .DIAGONAL_MULTIPLIER = multiplier,
                  .SAVED_STEP_FACTOR = saved, .SINGULAR_COUNT = singular};
    W7KUPD(eh, a);
  }
};

// Returns the packed inverse and sets solution to the inverse times rhs. The matrix must be
// positive definite, since the inverse is formed from its Cholesky factor.
std::vector<wp> lapack_inverse(std::vector<wp> packed, i8 n, std::vector<wp>& solution, const std::vector<wp>& rhs) {
  std::vector<wp> full(static_cast<std::size_t>(n * n));
  // Element (i, j) with j <= i sits at i(i - 1)/2 + j - 1, so (3, 2) is entry 4; it is copied to
  // both halves of the full matrix.
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= i; ++j)
      full[static_cast<std::size_t>((j - 1) * n + i - 1)] = full[static_cast<std::size_t>((i - 1) * n + j - 1)] =
          packed[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)];
  lapack_int ln = static_cast<lapack_int>(n), info = 0;
  LAPACK_dpotrf("L", &ln, full.data(), &ln, &info);
  LAPACK_dpotri("L", &ln, full.data(), &ln, &info);
  std::vector<wp> inv;
  // dpotri with "L" writes just the lower triangle, so the upper half still holds old elements and
  // must not be read.
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= i; ++j) inv.push_back(full[static_cast<std::size_t>((j - 1) * n + i - 1)]);
  solution.assign(static_cast<std::size_t>(n), 0.0);
  // The larger index is used as the row, so that elements above the diagonal are found in the
  // stored half.
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= n; ++j)
      solution[static_cast<std::size_t>(i - 1)] +=
          inv[static_cast<std::size_t>(std::max(i, j) * (std::max(i, j) - 1) / 2 + std::min(i, j) - 1)] *
          rhs[static_cast<std::size_t>(j - 1)];
  return inv;
}

// For the pair, the inverse is [[3, -1], [-1, 4]] / 11, so the steps are 1.75 / 11 and -1.5 / 11
// and the values end near 1.1591 and 1.8636.
TEST(W7KUPD, NewtonStepAndInverseAgainstLapack) {
  struct Fixture {
    std::vector<wp> g, ai, u;
  };
  // Diagonals of 11 to 15 against off-diagonals of at most 0.7 in size make this matrix diagonally
  // dominant, hence positive definite.
  std::vector<wp> ai5;
  for (i8 i = 1; i <= 5; ++i)
    for (i8 j = 1; j <= i; ++j) ai5.push_back(i == j ? 10.0 + static_cast<wp>(i) : 0.7 * std::sin(static_cast<wp>(3 * i + j)));
  for (const Fixture& fx : {Fixture{{1.0, 2.0}, {4.0, 1.0, 3.0}, {0.5, -0.25}},
                            Fixture{{1, 2, 3, 4, 5}, ai5, {0.3, -0.2, 0.5, 0.1, -0.4}}}) {
    Call c(fx.g, fx.ai, fx.u);
    c.keep = 1;
    c.run();
    ASSERT_FALSE(c.eh.terminate) << EHT_LAST_MESSAGE_TEXT(c.eh);
    std::vector<wp> delta;
    const std::vector<wp> inv = lapack_inverse(fx.ai, c.npar, delta, fx.u);
    for (i8 i = 1; i <= c.npar; ++i) {
      const wp want = fx.g[static_cast<std::size_t>(i - 1)] + delta[static_cast<std::size_t>(i - 1)];
      EXPECT_NEAR(c.gammas(i), want, 1e-12 * std::abs(want)) << i;
      EXPECT_EQ(c.previous(i), fx.g[static_cast<std::size_t>(i - 1)]);
    }
    // The update leaves the inverse in place of the matrix. The tolerance is scaled by the first
    // diagonal element because off-diagonal ones can be close to zero.
    for (std::size_t k = 0; k < inv.size(); ++k) EXPECT_NEAR(c.ai(static_cast<i8>(k + 1)), inv[k], 1e-12 * std::abs(inv[0])) << k;
    EXPECT_EQ(c.kept_ai.size(), static_cast<i8>(fx.ai.size()));
    // The copy holds the matrix as it was on entry, before inversion overwrote it.
    EXPECT_EQ(c.kept_ai(1), fx.ai[0]);
    EXPECT_EQ(c.estimated, static_cast<wp>(c.npar));
    EXPECT_EQ(c.step_factor, 1.0);
  }
}

TEST(W7KUPD, SingularAndNotPositiveDefinitePairs) {
  {
    // W(2,1)^2 = W(1,1) W(2,2) exactly: the later one is singular.
    Call c({1.0, 2.0}, {4.0, 2.0, 1.0}, {0.1, 0.1});
    c.run();
    EXPECT_EQ(c.codes(1), 1);
    EXPECT_EQ(c.codes(2), CONSTRAINT_S);
    EXPECT_EQ(c.singular, 1);
    EXPECT_EQ(c.control[STEP_NSINGULAR], 1);
    // With the singular parameter left out, the first steps alone by 0.1 / 4 = 0.025, and the
    // second keeps its value and gets a zero row in the inverse.
    EXPECT_NEAR(c.gammas(1), 1.0 + 0.1 / 4.0, 1e-15);
    EXPECT_EQ(c.gammas(2), 2.0);
    EXPECT_EQ(c.ai(2), 0.0);
    EXPECT_EQ(c.ai(3), 0.0);
  }
  {
    // Slightly larger: both diagonals raised by m, the message once
    // (variances: no further damping of their diagonals).
    Call c({1.0, 2.0}, {1.0, 1.001, 1.0}, {0.1, 0.1}, 1);
    c.control[STEP_DAMPING_PERCENT] = 4;
    c.iteration = 3;
    c.logl_change = -0.2;  // damping 11, m = 1.11
    c.run();
    ASSERT_FALSE(c.eh.terminate);
    EXPECT_EQ(c.control[STEP_DAMPING_PERCENT], 11);
    EXPECT_NEAR(c.multiplier, 1.11, 1e-15);
    // Counts matches instead of stopping at the first, since raising two diagonals must still give
    // one message.
    i8 found = 0;
    for (i8 k = 1; k <= c.eh.n_messages; ++k)
      if (text_eq(c.eh.message(k).message, "AI matrix negative definite, diagonal has been increased at iteration 3")) {
        ++found;
        EXPECT_EQ(c.eh.message(k).etype, ETYPE_ERROR);
      }
    EXPECT_EQ(found, 1);
    // The inverse of the raised matrix.
    std::vector<wp> delta;
    // Raised by 1.11, the determinant is 1.2321 - 1.002001, about 0.23, so the matrix can now be
    // inverted.
    const std::vector<wp> inv = lapack_inverse({1.11, 1.001, 1.11}, 2, delta, {0.1, 0.1});
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(c.ai(static_cast<i8>(k + 1)), inv[k], 1e-9);
  }
}

// A damping percentage p above 1 gives the multiplier 1 + p/100, as 49 gives 1.49. At 1 the
// multiplier instead moves down gradually, 1.01 to (1.01 + 1.001) / 2 = 1.0055. A percentage of -1
// stays put and resets the multiplier to 1.
TEST(W7KUPD, DampingTable) {
  struct Case {
    wp logl_change;
    i8 iteration, before, after;
    wp multiplier_before, multiplier, step_factor;
  };
  const Case cases[] = {
      {-0.2, 3, 4, 11, 1.0, 1.11, 1.0},
      {-7.0, 3, 44, 49, 1.0, 1.49, 0.4},
      {1.0, 3, 1, 1, 1.01, (1.01 + 1.001) / 2, 1.0},
      {1.0, 3, 1, 1, 1.001, (1.001 + 1.0001) / 2, 1.0},
      {10.0, 3, 9, 7, 1.0, 1.07, 1.0},
      {-2.0, 3, 5, 8, 1.0, 1.08, 0.6},
      {-7.0, 3, -1, -1, 1.3, 1.0, 1.0},
  };
  for (const Case& k : cases) {
    // A zero score gives a zero step, so the parameter itself does not disturb the control values
    // under test.
    Call c({1.0}, {2.0}, {0.0});
    c.iteration = k.iteration;
    c.logl_change = k.logl_change;
    c.control[STEP_DAMPING_PERCENT] = k.before;
    c.multiplier = k.multiplier_before;
    c.saved = 0.0;  // no relaxation shortcut in the exit test
    c.run();
    EXPECT_EQ(c.control[STEP_DAMPING_PERCENT], k.after) << k.logl_change;
    EXPECT_NEAR(c.multiplier, k.multiplier, 1e-15) << k.logl_change;
  }
  // x = min(0.6 x, 0.4) on a large fall.
  Call c({1.0}, {2.0}, {0.0});
  c.iteration = 3, c.logl_change = -7.0, c.control[STEP_DAMPING_PERCENT] = 44;
  c.relax = 4;  // 0.4 relaxed by 0.1/4 (single precision)
  c.run();
  // min(0.6, 0.4) = 0.4 is then relaxed to about 0.425.
  EXPECT_EQ(c.step_factor, 0.4 + static_cast<wp>(0.1f / 4.0f));
  // Relaxation of a factor of 0.5 and of 2.
  for (const wp x : {0.5, 2.0}) {
    Call r({1.0}, {2.0}, {0.0});
    r.step_factor = x, r.relax = 4;
    r.run();
    // Factors above 1 are relaxed through their reciprocal: 2 becomes 0.5, then 0.525, and ends as
    // 1 / 0.525, about 1.905.
    EXPECT_EQ(r.step_factor, x < 1 ? 0.525000000372529 : 1.0 / 0.525000000372529);
  }
}

TEST(W7KUPD, LinkedParameterFollowsItsMaster) {
  // Parameter 3 = 2 x parameter 1 (earlier position).
  Call c({1.0, 2.0, 2.0}, {4.0, 1.0, 5.0, 0.5, 0.2, 3.0}, {0.4, 0.2, 0.6});
  // The link holds the position of the master and the coefficient its multiple.
  c.links(3) = 1;
  c.coef(3) = 2.0;
  c.run();
  ASSERT_FALSE(c.eh.terminate);
  EXPECT_EQ(c.codes(3), CONSTRAINT_C);
  EXPECT_EQ(c.gammas(3), 2.0 * c.gammas(1));
  // Folded system: theta_3 = 2 theta_1.
  const wp w11 = 4.0 + 2 * 2 * 0.5 + 4 * 3.0, w21 = 1.0 + 2 * 0.2, w22 = 5.0;
  std::vector<wp> delta;
  const std::vector<wp> inv = lapack_inverse({w11, w21, w22}, 2, delta, {0.4 + 2 * 0.6, 0.2});
  EXPECT_NEAR(c.gammas(1), 1.0 + delta[0], 1e-13);
  EXPECT_NEAR(c.gammas(2), 2.0 + delta[1], 1e-13);
  EXPECT_NEAR(c.ai(1), inv[0], 1e-13);
  // The dependent row is rebuilt from the master's: times 2 off the diagonal, times 4 on it.
  EXPECT_NEAR(c.ai(4), 2.0 * c.ai(1), 1e-15);  // (3, 1)
  EXPECT_NEAR(c.ai(5), 2.0 * c.ai(2), 1e-15);  // (3, 2)
  EXPECT_NEAR(c.ai(6), 4.0 * c.ai(1), 1e-15);  // (3, 3)
}

TEST(W7KUPD, OscillationHalvesTheStep) {
  // Even iteration, x = 1: both variances step past their previous values.
  Call c({1.0, 1.0}, {1.0, 0.0, 1.0}, {0.8, 0.8}, 1);
  c.previous = fvector<wp>(std::vector<wp>{1.5, 1.5});
  c.iteration = 2;
  c.control[STEP_DAMPING_PERCENT] = -1;
  c.run();
  ASSERT_FALSE(c.eh.terminate);
  // The first pass would give 1.8, beyond the previous 1.5, for both parameters; the repeated pass
  // gives 1 + 0.8 / 2 = 1.4.
  EXPECT_NEAR(c.gammas(1), 1.4, 1e-15);  // the pass again with the step halved
  EXPECT_NEAR(c.gammas(2), 1.4, 1e-15);
  EXPECT_EQ(c.saved, 0.5);
  EXPECT_EQ(c.step_factor, std::sqrt(0.5));
  // One oscillating parameter keeps the midpoint.
  Call d({1.0, 1.0}, {1.0, 0.0, 1.0}, {0.8, 0.2}, 1);
  d.previous = fvector<wp>(std::vector<wp>{1.5, 1.5});
  d.iteration = 2;
  d.control[STEP_DAMPING_PERCENT] = -1;
  d.run();
  // The midpoint (1 + 1.8) / 2 is also 1.4, so this value alone cannot tell the two treatments
  // apart; saved does, being 1.0 here and 0.5 above.
  EXPECT_NEAR(d.gammas(1), 1.4, 1e-15);
  EXPECT_NEAR(d.gammas(2), 1.2, 1e-15);
  EXPECT_EQ(d.saved, 1.0);
}

TEST(W7KUPD, NoParameters) {
  Call c({1.0, 0.0, 3.0}, {}, {});
  // Zeros differ from the first entry value, so finding 1.0 there later proves the copy is made
  // even with no equations.
  c.previous = fvector<wp>(std::vector<wp>{0.0, 0.0, 0.0});
  c.codes = fvector<i8>(std::vector<i8>{CONSTRAINT_Z, CONSTRAINT_PINNED, CONSTRAINT_F});
  c.step_factor = 0.25;
  c.run();
  ASSERT_FALSE(c.eh.terminate);
  EXPECT_EQ(c.previous(1), 1.0);  // the entry values
  EXPECT_EQ(c.previous(2), 0.0);
  // The nonzero value coded Z becomes P, the zero value coded PINNED becomes Z, and F is kept.
  EXPECT_EQ(c.codes(1), CONSTRAINT_P);
  EXPECT_EQ(c.codes(2), CONSTRAINT_Z);
  EXPECT_EQ(c.codes(3), CONSTRAINT_F);
  EXPECT_EQ(c.largest, 100);
  EXPECT_EQ(c.step_factor, 0.5);  // sqrt of 0.25
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

// An unstructured structure: iteration 1 keeps half the quadratic form of
// its scores with the inverse.  With a P-coded first parameter the structure
// EM step tests the matrix, which the small step leaves positive definite:
// the step stands, as it does for a U-coded one.
TEST(W7KUPD, UnstructuredStructures) {
  const std::vector<wp> ai{4.0, 1.0, 3.0, 0.5, 0.2, 2.0}, u{0.01, -0.02, 0.03};
  std::vector<std::vector<wp>> stepped;
  for (const i8 first_code : {CONSTRAINT_U, CONSTRAINT_P}) {
    Call c({2.0, 0.5, 1.5}, ai, u, 1);
    c.codes = fvector<i8>(std::vector<i8>{first_code, CONSTRAINT_U, CONSTRAINT_U});
    c.types(2) = 4;
    c.struc = fmatrix<i8>(std::vector<i8>(16, 0), 16, 1);
    c.struc(1, 1) = 2, c.struc(2, 1) = 3, c.struc(3, 1) = KIND_US, c.struc(4, 1) = 1, c.struc(15, 1) = 1;
    c.run(1);
    ASSERT_FALSE(c.eh.terminate) << EHT_LAST_MESSAGE_TEXT(c.eh);
    // No EM update may be counted for either first code.
    EXPECT_EQ(c.em_count, 0);
    stepped.push_back(c.gammas.vec());
    std::vector<wp> delta;
    const std::vector<wp> inv = lapack_inverse(ai, 3, delta, u);
    wp q = 0.0;
    // The expected quantity is u'(inverse)u / 2, formed here as the scores times the Newton step.
    for (std::size_t k = 0; k < 3; ++k) q += u[k] * delta[k];
    EXPECT_NEAR(c.quad(1), 0.5 * q, 1e-15);
  }
  // Exact equality is intended: testing the matrix for the P code must not alter the step in any
  // digit.
  EXPECT_EQ(stepped[0], stepped[1]);
}

}  // namespace
}  // namespace miv
