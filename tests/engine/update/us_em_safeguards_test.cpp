// The safeguards of unstructured (US) matrices inside the variance-parameter
// update: the position-wise, structure and score-based EM steps on small
// fixtures, with the expected values formed densely here, and a whole
// update whose AI step would leave the positive definite cone.
#include "engine/update/us_em_safeguards.hpp"

#include <gtest/gtest.h>
#include <lapack.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "engine/update/parameter_step_rules.hpp"
#include "engine/update/parameter_update.hpp"
#include "model/parameters/variance_structures.hpp"

namespace miv {
namespace {

using Dense3 = std::array<std::array<wp, 3>, 3>;

// A packed lower triangle by rows of order 3 as a full matrix.
Dense3 full(const std::vector<wp>& p, std::size_t at = 0) {
  Dense3 m{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) m[i][j] = m[j][i] = p[at + static_cast<std::size_t>(i * (i + 1) / 2 + j)];
  return m;
}

Dense3 mul(const Dense3& a, const Dense3& b) {
  Dense3 c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
  return c;
}

// Positive definite by LAPACK's Cholesky factorisation.
bool positive_definite(const std::vector<wp>& packed, i8 n, std::size_t at = 0) {
  std::vector<wp> a(static_cast<std::size_t>(n * n), 0.0);
  for (i8 i = 0; i < n; ++i)
    for (i8 j = 0; j <= i; ++j)
      a[static_cast<std::size_t>(i * n + j)] = a[static_cast<std::size_t>(j * n + i)] =
          packed[at + static_cast<std::size_t>(i * (i + 1) / 2 + j)];
  lapack_int nn = static_cast<lapack_int>(n), info = 0;
  LAPACK_dpotrf("L", &nn, a.data(), &nn, &info);
  return info == 0;
}

bool has_message(const ERROR_HANDLER& eh, const std::string& text) {
  for (i8 k = 1; k <= eh.n_messages; ++k)
    if (eh.message(k).message == text) return true;
  return false;
}

constexpr i8 kUs = 6;  // parameters of a US(3)

// An update's state around US structures: parameters 1..6 a US(3) (column 1
// of STRUC) crossed with an identity of order 4 (column 2, term 20001);
// parameter 7 a residual variance.  AI positions follow the parameters.
struct EmCall {
  ERROR_HANDLER eh;
  i8 ngamma = 7, npar = 7;
  fvector<wp> gammas, ai, kept_ai, scores, quad, previous, coef, lower;
  fmatrix<i8> map, struc;
  fmatrix<wp> kept_step;
  fvector<i8> types, codes, links;
  i8 em_count = 0, em_control = 0, largest = 0, restrained = 0, singular = 0, nstruc = 2;
  std::array<i8, 4> control{0, 0, 0, 0};
  wp estimated = 0, step_factor = 1.0, multiplier = 1.0, saved = 1.0;
  i8 iteration = 3;
  std::vector<i8> terms{20001};
  std::vector<wp> V, B, E;
  i8 em_end = -1;

  // US values (packed), the residual variance 1.5.
  explicit EmCall(const std::vector<wp>& us) {
    std::vector<wp> g = us;
    g.push_back(1.5);
    gammas = fvector<wp>(g);
    previous = fvector<wp>(std::vector<wp>{2.0, 0.3, 1.0, 0.2, 0.1, 1.5, 1.4});
    std::vector<wp> v;  // a positive definite AI matrix, packed
    for (i8 i = 1; i <= npar; ++i)
      for (i8 j = 1; j <= i; ++j)
        v.push_back(i == j ? 3.0 + 0.5 * static_cast<wp>(i) : 0.1 * static_cast<wp>(i + j) / 7.0);
    ai = fvector<wp>(v);
    V = v;
    V.resize(V.size() + static_cast<std::size_t>(npar), 0.0);
    scores = fvector<wp>(std::vector<wp>{0.4, -0.2, 0.3, 0.1, -0.15, 0.25, 0.05});
    coef = fvector<wp>(std::vector<wp>(7, 1.0));
    lower = fvector<wp>(std::vector<wp>(7, 0.0));
    std::vector<i8> m;
    for (i8 k = 1; k <= ngamma; ++k) m.push_back(k), m.push_back(k);
    map = fmatrix<i8>(m, 2, ngamma);
    struc = fmatrix<i8>(std::vector<i8>(16 * 3, 0), 16, 3);
    set_structure(1, 3, kUs, KIND_US, 1);
    set_structure(2, 4, 0, KIND_ID, 0);
    types = fvector<i8>(std::vector<i8>(7, STEP_KIND_SIGN_FREE));
    codes = fvector<i8>(std::vector<i8>(7, CONSTRAINT_P));
    links = fvector<i8>(std::vector<i8>(7, 0));
    B = g;
    E = g;
  }
  void set_structure(i8 s, i8 dim, i8 np, i8 kind, i8 first) {
    struc(1, s) = dim, struc(2, s) = np, struc(3, s) = kind, struc(4, s) = first, struc(15, s) = 1;
  }
  W7KUPD_ARGS args() {
    return W7KUPD_ARGS{.GAMMAS = gammas, .NGAMMA = ngamma, .PARAMETER_MAP = map, .NPAR = npar, .AI_MATRIX = ai,
                       .KEPT_AI = kept_ai, .SCORES = scores, .KEPT_STEP = kept_step, .NSTRUC = nstruc,
                       .STRUC = struc, .EM_UPDATE_COUNT = em_count, .EM_CONTROL = em_control,
                       .STEP_CONTROL = control, .LOGL_CHANGE = 0.0, .STRUCTURE_QUADRATIC = quad,
                       .ESTIMATED_COUNT = estimated, .PREVIOUS_GAMMAS = previous, .GAMMA_TYPES = types,
                       .CONSTRAINT_CODES = codes, .CONSTRAINT_LINKS = links, .CONSTRAINT_COEFFICIENTS = coef,
                       .LOWER_BOUNDS = lower, .RELAX_COUNT = 0, .STEP_FACTOR = step_factor, .KEEP_COPIES = 0,
                       .LARGEST_CHANGE = largest, .HELD_PARAMETER = 0, .RESTRAINED_COUNT = restrained,
                       .ITERATION = iteration, .DIAGONAL_MULTIPLIER = multiplier, .SAVED_STEP_FACTOR = saved,
                       .SINGULAR_COUNT = singular, .TERM_CODES = terms};
  }
  i8 position_step(i8 i) {
    W7KUPD_ARGS a = args();
    US_EM_FRAME f{.a = a, .n = npar, .V = V, .B = B, .E = E, .em_end = em_end};
    return US_EM_POSITION_STEP(eh, f, i);
  }
  i8 structure_step(i8 s) {
    W7KUPD_ARGS a = args();
    US_EM_FRAME f{.a = a, .n = npar, .V = V, .B = B, .E = E, .em_end = em_end};
    return US_EM_STRUCTURE_STEP(eh, f, s);
  }
  void score_step(i8 s) {
    W7KUPD_ARGS a = args();
    US_EM_FRAME f{.a = a, .n = npar, .V = V, .B = B, .E = E, .em_end = em_end};
    US_EM_SCORE_STEP(eh, f, s);
  }
  wp v(i8 i, i8 j) const {
    const i8 hi = std::max(i, j), lo = std::min(i, j);
    return V[static_cast<std::size_t>(hi * (hi - 1) / 2 + lo - 1)];
  }
  std::vector<wp> us() const { return std::vector<wp>(gammas.vec().begin(), gammas.vec().begin() + kUs); }
};

const std::vector<wp> kWell{2.0, 0.3, 1.0, 0.2, 0.1, 1.5};        // positive definite, well conditioned
const std::vector<wp> kIndefinite{1.0, 2.0, 1.0, 0.2, 0.1, 1.5};  // eigenvalues 3, -1, 1.5 (nearly)

// base + base F base / q with F the packed scores at `at` (diagonal doubled):
// the basic EM step, formed densely.
std::vector<wp> basic_em(const std::vector<wp>& base, const std::vector<wp>& scores, wp q) {
  Dense3 f = full(scores);
  for (int i = 0; i < 3; ++i) f[i][i] *= 2.0;
  const Dense3 b = full(base), p = mul(mul(b, f), b);
  std::vector<wp> out;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) out.push_back(base[static_cast<std::size_t>(i * (i + 1) / 2 + j)] + p[i][j] / q);
  return out;
}

TEST(UsEmPositionStep, CasesOfTheTable) {
  {  // a well-conditioned US(3): the step stands, nothing is touched
    EmCall c(kWell);
    c.em_control = 10;
    EXPECT_EQ(c.position_step(2), US_EM_STANDS);
    EXPECT_EQ(c.us(), kWell);
    EXPECT_EQ(c.em_count, 0);
    EXPECT_EQ(c.step_factor, 1.0);
    EXPECT_EQ(c.eh.n_messages, 0);
  }
  {  // EM_CONTROL 0 and a code below 51: goes on without a test
    EmCall c(kIndefinite);
    EXPECT_EQ(c.position_step(2), US_EM_GOES_ON);
    EXPECT_EQ(c.us(), kIndefinite);
    EXPECT_EQ(c.step_factor, 1.0);
  }
  {  // a fixed element: the notice, then the next structure holding the
     // parameter (a US(2) on parameters 4..6) is tested and halves the step
    EmCall c(kIndefinite);
    c.em_control = 10;
    c.codes(3) = CONSTRAINT_F;
    c.nstruc = 3;
    c.set_structure(3, 2, 3, KIND_US, 4);
    c.gammas(4) = 1.0, c.gammas(5) = 2.0, c.gammas(6) = 1.0;  // indefinite US(2)
    EXPECT_EQ(c.position_step(5), US_EM_END_PASS);
    EXPECT_TRUE(has_message(c.eh, "No EM update of constrained US structure"));
    EXPECT_FALSE(c.eh.terminate);
    EXPECT_EQ(c.step_factor, 0.5);
  }
}

// An indefinite matrix in iteration 3 with step factor 1: the factor is
// halved; called again (0.5) it is updated by the basic EM step from the
// entry values, marked (+60), counted, and the other parameters' scores are
// corrected through V.
TEST(UsEmPositionStep, HalvesThenUpdatesByEm) {
  EmCall c(kIndefinite);
  c.codes(3) = 51;  // restrained in this call: offered to the step
  const std::vector<wp> entry = {2.0, 0.3, 1.0, 0.2, 0.1, 1.5, 1.5};
  c.E = entry;
  c.B = entry;
  EXPECT_EQ(c.position_step(3), US_EM_END_PASS);
  EXPECT_EQ(c.step_factor, 0.5);
  EXPECT_EQ(c.em_count, 0);
  const std::vector<wp> scores0 = c.scores.vec();
  EXPECT_EQ(c.position_step(3), US_EM_STANDS);
  ASSERT_FALSE(c.eh.terminate) << EHT_LAST_MESSAGE_TEXT(c.eh);
  EXPECT_EQ(c.em_count, 1);
  EXPECT_EQ(c.em_end, 1);
  const std::vector<wp> want =
      basic_em(std::vector<wp>(entry.begin(), entry.begin() + kUs), scores0, 4.0);
  for (i8 j = 1; j <= kUs; ++j) {
    EXPECT_NEAR(c.gammas(j), want[static_cast<std::size_t>(j - 1)], 1e-14) << j;
    EXPECT_EQ(c.B[static_cast<std::size_t>(j - 1)], c.gammas(j)) << j;
    EXPECT_EQ(c.codes(j), j == 3 ? 111 : 61) << j;
  }
  EXPECT_TRUE(positive_definite(c.us(), 3));
  wp drop = 0.0;
  for (i8 j = 1; j <= kUs; ++j)
    drop += c.v(7, j) * (want[static_cast<std::size_t>(j - 1)] - entry[static_cast<std::size_t>(j - 1)]);
  EXPECT_NEAR(c.scores(7), scores0[6] - drop, 1e-15);
  for (i8 j = 1; j <= kUs; ++j) EXPECT_EQ(c.scores(j), scores0[static_cast<std::size_t>(j - 1)]) << j;
  EXPECT_EQ(c.gammas(7), 1.5);
}

// A code whose remainder mod 10 is 4 or more (a pinned variance, 77) in a
// late iteration: the values are pulled back to (2 previous + new) / 3 and
// the codes up to 9 gain 50.
TEST(UsEmPositionStep, PullsBackWithAHighCode) {
  EmCall c(kIndefinite);
  c.iteration = 12;
  c.em_control = 10;
  c.codes(6) = CONSTRAINT_PINNED;
  EXPECT_EQ(c.position_step(1), US_EM_GOES_ON);
  for (i8 j = 1; j <= kUs; ++j) {
    EXPECT_EQ(c.gammas(j), (2.0 * c.previous(j) + kIndefinite[static_cast<std::size_t>(j - 1)]) / 3.0) << j;
    EXPECT_EQ(c.codes(j), j == 6 ? CONSTRAINT_PINNED : 51) << j;
  }
  EXPECT_EQ(c.em_count, 0);
  EXPECT_EQ(c.step_factor, 1.0);
}

TEST(UsEmStructureStep, CasesOfTheTable) {
  {  // iteration up to EM_CONTROL div 10: EM without a test, even when
     // positive definite (mode 5, the basic step; EM_CONTROL >= 11 goes on)
    EmCall c(kWell);
    c.em_control = 35;
    const std::vector<wp> scores0 = c.scores.vec();
    EXPECT_EQ(c.structure_step(1), US_EM_GOES_ON);
    const std::vector<wp> want = basic_em(kWell, scores0, 4.0);
    for (i8 j = 1; j <= kUs; ++j) EXPECT_NEAR(c.gammas(j), want[static_cast<std::size_t>(j - 1)], 1e-14) << j;
    EXPECT_EQ(c.codes(1), 61);
    EXPECT_EQ(c.em_end, 1);
  }
  {  // later, an F or a C code: goes on, the matrix untouched
    for (const i8 code : {CONSTRAINT_F, CONSTRAINT_C}) {
      EmCall c(kIndefinite);
      c.codes(4) = code;
      EXPECT_EQ(c.structure_step(1), US_EM_GOES_ON);
      EXPECT_EQ(c.us(), kIndefinite);
      EXPECT_EQ(c.em_count, 0);
    }
  }
  {  // positive definite: goes on
    EmCall c(kWell);
    EXPECT_EQ(c.structure_step(1), US_EM_GOES_ON);
    EXPECT_EQ(c.us(), kWell);
  }
  {  // iteration 3 with step factor 1: halved, the pass ends
    EmCall c(kIndefinite);
    EXPECT_EQ(c.structure_step(1), US_EM_END_PASS);
    EXPECT_EQ(c.step_factor, 0.5);
    EXPECT_EQ(c.us(), kIndefinite);
  }
  {  // a singular-coded (S) element: counted, pulled back, the loop ends
    EmCall c(kIndefinite);
    c.step_factor = 0.5;
    c.codes(2) = CONSTRAINT_S;
    EXPECT_EQ(c.structure_step(1), US_EM_END_LOOP);
    EXPECT_EQ(c.em_count, 1);
    for (i8 j = 1; j <= kUs; ++j)
      EXPECT_EQ(c.gammas(j), (2.0 * c.previous(j) + kIndefinite[static_cast<std::size_t>(j - 1)]) / 3.0) << j;
  }
  {  // before a known-matrix partner EM_CONTROL becomes 5: the basic step,
     // codes 77 taken as 51 first, the pass ends
    EmCall c(kIndefinite);
    c.em_control = 1;
    c.step_factor = 0.5;
    c.struc(3, 2) = -3;
    c.codes(5) = CONSTRAINT_PINNED;
    const std::vector<wp> scores0 = c.scores.vec();
    EXPECT_EQ(c.structure_step(1), US_EM_END_PASS);
    ASSERT_FALSE(c.eh.terminate) << EHT_LAST_MESSAGE_TEXT(c.eh);
    EXPECT_EQ(c.em_control, 5);
    EXPECT_EQ(c.em_count, 1);
    const std::vector<wp> want = basic_em(c.E, scores0, 4.0);
    for (i8 j = 1; j <= kUs; ++j) EXPECT_NEAR(c.gammas(j), want[static_cast<std::size_t>(j - 1)], 1e-14) << j;
    EXPECT_EQ(c.codes(5), 111);
    EXPECT_EQ(c.codes(4), 61);
  }
  {  // an identity partner in mode 1 asks for the refined step, which
     // reads the inverse coefficient matrix: without it, a terminating error
    EmCall c(kIndefinite);
    c.em_control = 1;
    c.step_factor = 0.5;
    c.structure_step(1);
    EXPECT_TRUE(c.eh.terminate);
    EXPECT_NE(c.eh.message(c.eh.n_messages).message.find("needs the inverse coefficient matrix"), std::string::npos);
  }
}

// The score-based step: B + B F B / q with q the partner of the product
// term, codes + 50, the other scores corrected through V, B updated and the
// change counted.
TEST(UsEmScoreStep, EqualsTheDenseEmStepAndCorrectsTheOtherScores) {
  EmCall c(kIndefinite);
  const std::vector<wp> start = {2.0, 0.3, 1.0, 0.2, 0.1, 1.5, 1.5};
  c.B = start;
  c.E = start;
  const std::vector<wp> scores0 = c.scores.vec();
  c.score_step(1);
  ASSERT_FALSE(c.eh.terminate);
  const std::vector<wp> want = basic_em(std::vector<wp>(start.begin(), start.begin() + kUs), scores0, 4.0);
  ASSERT_TRUE(positive_definite(want, 3));
  wp drop = 0.0;
  for (i8 j = 1; j <= kUs; ++j) {
    EXPECT_NEAR(c.gammas(j), want[static_cast<std::size_t>(j - 1)], 1e-14) << j;
    EXPECT_EQ(c.B[static_cast<std::size_t>(j - 1)], c.gammas(j));
    EXPECT_EQ(c.codes(j), 51);
    drop += c.v(7, j) * (c.gammas(j) - start[static_cast<std::size_t>(j - 1)]);
  }
  EXPECT_NEAR(c.scores(7), scores0[6] - drop, 1e-15);
  EXPECT_EQ(c.largest, kUs);
}

// The replicates of the score-based step: the structure before s when no
// product term starts at s (order 5 here), 1 for the first structure.
TEST(UsEmScoreStep, ReplicatesFromThePreviousStructureOrOne) {
  for (const bool first : {false, true}) {
    EmCall c(kWell);
    c.terms = {};
    if (!first) {
      // structure 1 an identity of order 5, the US(3) second
      c.set_structure(1, 5, 0, KIND_ID, 0);
      c.set_structure(2, 3, kUs, KIND_US, 1);
    }
    const std::vector<wp> scores0 = c.scores.vec();
    c.score_step(first ? 1 : 2);
    const std::vector<wp> want = basic_em(kWell, scores0, first ? 1.0 : 5.0);
    for (i8 j = 1; j <= kUs; ++j) EXPECT_NEAR(c.gammas(j), want[static_cast<std::size_t>(j - 1)], 1e-14) << j;
  }
}

// An increment that leaves the cone is halved towards the entry values until
// the matrix is positive definite, at most four times (the fourth halving
// is not tested).
TEST(UsEmScoreStep, HalvesTowardsTheEntryValues) {
  struct Case {
    const char* what;
    std::vector<wp> entry;
    int halvings;  // expected
  };
  const std::vector<wp> large_negative = {-3.0, 0.0, -3.0, 0.0, 0.0, -3.0, 0.0};
  const std::vector<Case> cases = {
      {"reaches the cone", kWell, -1},
      {"entry values outside the cone", kIndefinite, 4},
  };
  for (const Case& k : cases) {
    EmCall c(k.entry);
    c.B = kWell;
    c.B.push_back(1.5);
    std::vector<wp> e = k.entry;
    e.push_back(1.5);
    c.E = e;
    for (i8 j = 1; j <= 7; ++j) c.scores(j) = large_negative[static_cast<std::size_t>(j - 1)];
    c.score_step(1);
    ASSERT_FALSE(c.eh.terminate);
    // Dense: the EM value, then halvings while not positive definite.
    std::vector<wp> g = basic_em(kWell, large_negative, 4.0);
    ASSERT_FALSE(positive_definite(g, 3)) << k.what;
    int done = 0;
    while (done < 4 && !positive_definite(g, 3)) {
      for (std::size_t j = 0; j < kUs; ++j) g[j] = (g[j] + k.entry[j]) / 2.0;
      ++done;
    }
    if (k.halvings >= 0) EXPECT_EQ(done, k.halvings) << k.what;
    EXPECT_GE(done, 1) << k.what;
    for (i8 j = 1; j <= kUs; ++j)
      EXPECT_NEAR(c.gammas(j), g[static_cast<std::size_t>(j - 1)], 1e-14) << k.what << j;
    if (k.halvings < 0) EXPECT_TRUE(positive_definite(c.us(), 3)) << k.what;
  }
}

// A whole update whose AI step would carry a US(3) out of the cone (a small
// AI matrix and scores that pull the covariances up): in iteration 1 the
// score-based step, in iteration 3 a halved step factor and then EM; both
// end positive definite.
TEST(UsEmSafeguards, UpdateEndsPositiveDefinite) {
  for (const i8 iteration : {1, 3}) {
    EmCall c(kWell);
    c.iteration = iteration;
    c.previous = fvector<wp>(std::vector<wp>{2.0, 0.3, 1.0, 0.2, 0.1, 1.5, 1.5});
    std::vector<wp> small;
    for (i8 i = 1; i <= 7; ++i)
      for (i8 j = 1; j <= i; ++j) small.push_back(i == j ? 0.05 : 0.0);
    c.ai = fvector<wp>(small);
    c.scores = fvector<wp>(std::vector<wp>{0.0, 0.2, 0.0, 0.0, 0.0, 0.0, 0.01});
    W7KUPD_ARGS a = c.args();
    // The AI step alone: parameter 2 goes from 0.3 to 4.3, past sqrt(2 x 1).
    W7KUPD(c.eh, a);
    ASSERT_FALSE(c.eh.terminate) << EHT_LAST_MESSAGE_TEXT(c.eh);
    EXPECT_TRUE(positive_definite(c.us(), 3)) << iteration;
    EXPECT_GE(c.em_count, 1) << iteration;
    EXPECT_NE(c.gammas(2), 0.3) << iteration;
  }
}

}  // namespace
}  // namespace miv
