// The update of a VCM group of parameters: the step is taken in the VCM
// parameters sigma_n of sigma_m = M sigma_n and mapped back, against a dense
// solve of the same system written here; the transformation on its own;
// the restraints of the members to their parameter spaces; allocation
// failures of its steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <lapack.h>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"
#include "engine/update/parameter_update.hpp"
#include "engine/update/parameter_update_vcm.hpp"
#include "model/parameters/variance_structures.hpp"

namespace miv {
namespace {

using Dense = std::vector<std::vector<wp>>;

std::size_t pk(i8 i, i8 j) {
  const i8 hi = std::max(i, j), lo = std::min(i, j);
  return static_cast<std::size_t>(hi * (hi - 1) / 2 + lo - 1);
}

Dense unpack(const std::vector<wp>& p, i8 n) {
  Dense a(static_cast<std::size_t>(n), std::vector<wp>(static_cast<std::size_t>(n)));
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= n; ++j) a[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)] = p[pk(i, j)];
  return a;
}

// A' B C for dense A (r x p), B (r x r), C (r x q).
Dense atbc(const Dense& a, const Dense& b, const Dense& c) {
  const std::size_t r = a.size(), p = a[0].size(), q = c[0].size();
  Dense out(p, std::vector<wp>(q, 0.0));
  for (std::size_t i = 0; i < p; ++i)
    for (std::size_t j = 0; j < q; ++j)
      for (std::size_t k = 0; k < r; ++k)
        for (std::size_t l = 0; l < r; ++l) out[i][j] += a[k][i] * b[k][l] * c[l][j];
  return out;
}

Dense inverse(Dense a) {
  const lapack_int n = static_cast<lapack_int>(a.size());
  std::vector<wp> f(a.size() * a.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < a.size(); ++j) f[j * a.size() + i] = a[i][j];
  lapack_int info = 0;
  LAPACK_dpotrf("L", &n, f.data(), &n, &info);
  EXPECT_EQ(info, 0);
  LAPACK_dpotri("L", &n, f.data(), &n, &info);
  EXPECT_EQ(info, 0);
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j <= i; ++j) a[i][j] = a[j][i] = f[j * a.size() + i];
  return a;
}

void expect_rel(wp got, wp want, wp tol, const std::string& what) {
  EXPECT_NEAR(got, want, tol * std::max(std::abs(want), 1e-300)) << what;
}

// One call of the update with a VCM group: parameters at the positions of
// their order, the coefficient vector holding the parameters' coefficients,
// then the cell NV 1000 + NL and the blocks B1, B2 (NV values per modelled
// parameter), every entry `stride` elements apart.
struct VcmCall {
  ERROR_HANDLER eh;
  i8 ngamma, npar;
  fvector<wp> gammas, ai, kept_ai, scores, quad, previous, coef, lower;
  fmatrix<i8> map, struc;
  fmatrix<wp> kept_step;
  fvector<i8> types, codes, links;
  i8 em_count = 0, em_control = 0, largest = 0, restrained = 0, singular = 0;
  std::array<i8, 4> control{0, 0, 0, 0};
  wp estimated = 0, step_factor = 1.0, multiplier = 1.0, saved = 1.0;
  i8 iteration = 1, R = 0, C = 0, stride = 1;

  VcmCall(std::vector<wp> g, std::vector<wp> ai_packed, std::vector<wp> u, std::vector<i8> link,
          std::vector<i8> kind, i8 nv, const std::vector<wp>& b1, const std::vector<wp>& b2, i8 r = 0, i8 c = 1,
          i8 step = 1)
      : ngamma(static_cast<i8>(g.size())), npar(static_cast<i8>(u.size())), R(r == 0 ? ngamma : r), C(c),
        stride(step) {
    gammas = fvector<wp>(g);
    previous = fvector<wp>(g);
    ai = fvector<wp>(ai_packed);
    scores = fvector<wp>(u);
    std::vector<wp> entries(static_cast<std::size_t>(R * C), 1.0);
    const i8 nl = static_cast<i8>(b1.size()) / nv;
    entries.push_back(static_cast<wp>(1000 * nv + nl));
    entries.insert(entries.end(), b1.begin(), b1.end());
    entries.insert(entries.end(), b2.begin(), b2.end());
    std::vector<wp> strided(entries.size() * static_cast<std::size_t>(stride), -99.0);
    for (std::size_t e = 0; e < entries.size(); ++e) strided[e * static_cast<std::size_t>(stride)] = entries[e];
    coef = fvector<wp>(strided);
    lower = fvector<wp>(std::vector<wp>(g.size(), 0.0));
    std::vector<i8> m;
    for (i8 k = 1; k <= ngamma; ++k) m.push_back(k), m.push_back(k);
    map = fmatrix<i8>(m, 2, ngamma);
    struc = fmatrix<i8>(std::vector<i8>(16, 0), 16, 1);
    types = fvector<i8>(kind);
    codes = fvector<i8>(std::vector<i8>(g.size(), CONSTRAINT_P));
    links = fvector<i8>(link);
  }
  W7KUPD_ARGS args() {
    return W7KUPD_ARGS{.GAMMAS = gammas, .NGAMMA = ngamma, .PARAMETER_MAP = map, .NPAR = npar, .AI_MATRIX = ai,
                       .KEPT_AI = kept_ai, .SCORES = scores, .KEPT_STEP = kept_step, .NSTRUC = 0, .STRUC = struc,
                       .EM_UPDATE_COUNT = em_count, .EM_CONTROL = em_control, .STEP_CONTROL = control, .LOGL_CHANGE = 0.0,
                       .STRUCTURE_QUADRATIC = quad, .ESTIMATED_COUNT = estimated, .PREVIOUS_GAMMAS = previous,
                       .GAMMA_TYPES = types, .CONSTRAINT_CODES = codes, .CONSTRAINT_LINKS = links,
                       .CONSTRAINT_COEFFICIENTS = coef, .R = R, .C = C, .LOWER_BOUNDS = lower, .RELAX_COUNT = 0,
                       .STEP_FACTOR = step_factor, .KEEP_COPIES = 0, .LARGEST_CHANGE = largest, .HELD_PARAMETER = 0,
                       .RESTRAINED_COUNT = restrained, .ITERATION = iteration, .DIAGONAL_MULTIPLIER = multiplier,
                       .SAVED_STEP_FACTOR = saved, .SINGULAR_COUNT = singular, .coefficient_stride = stride};
  }
  void run() {
    W7KUPD_ARGS a = args();
    W7KUPD(eh, a);
  }
  i8 count(const std::string& text) const {
    i8 k = 0;
    for (i8 i = 1; i <= eh.n_messages; ++i) k += text_eq(eh.message(i).message, text) ? 1 : 0;
    return k;
  }
};

std::vector<wp> spd_packed(i8 n) {
  std::vector<wp> ai;
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= i; ++j)
      ai.push_back(i == j ? 10.0 + static_cast<wp>(i) : 0.9 * std::sin(static_cast<wp>(3 * i + j)));
  return ai;
}

// A free parameter at position 1, then NL modelled parameters; T embeds M:
// T(1, 1) = 1 and T(1 + m, 1 + k) = M(m, k) = B1(k, m).  The update must end
// at the step of T' AI T Delta = T' U, with the inverse T (T' AI T)^-1 T'.
void expect_dense_step(i8 nv, const std::vector<wp>& b1, const std::vector<wp>& b2, const std::vector<wp>& theta,
                       i8 r = 0, i8 c = 1, i8 stride = 1) {
  const i8 nl = static_cast<i8>(b1.size()) / nv, n = 1 + nl;
  Dense T(static_cast<std::size_t>(n), std::vector<wp>(static_cast<std::size_t>(1 + nv), 0.0));
  T[0][0] = 1.0;
  for (i8 m = 1; m <= nl; ++m)
    for (i8 k = 1; k <= nv; ++k)
      T[static_cast<std::size_t>(m)][static_cast<std::size_t>(k)] = b1[static_cast<std::size_t>((m - 1) * nv + k - 1)];
  std::vector<wp> g{2.0};
  for (i8 m = 1; m <= nl; ++m) {
    wp s = 0.0;
    for (i8 k = 1; k <= nv; ++k) s += T[static_cast<std::size_t>(m)][static_cast<std::size_t>(k)] * theta[static_cast<std::size_t>(k - 1)];
    g.push_back(s);
  }
  std::vector<wp> u;
  for (i8 i = 1; i <= n; ++i) u.push_back(0.05 * std::cos(static_cast<wp>(2 * i)) * g[static_cast<std::size_t>(i - 1)]);
  std::vector<i8> link(static_cast<std::size_t>(n), -2), kind(static_cast<std::size_t>(n), 1);
  link[0] = 0;
  const std::vector<wp> ai = spd_packed(n);
  VcmCall call(g, ai, u, link, kind, nv, b1, b2, r, c, stride);
  call.run();
  ASSERT_FALSE(call.eh.terminate) << EHT_LAST_MESSAGE_TEXT(call.eh);

  const Dense A = atbc(T, unpack(ai, n), Dense(T)), Ainv = inverse(A);
  // T' U.
  std::vector<wp> tu(static_cast<std::size_t>(1 + nv), 0.0);
  for (std::size_t j = 0; j < tu.size(); ++j)
    for (i8 i = 0; i < n; ++i) tu[j] += T[static_cast<std::size_t>(i)][j] * u[static_cast<std::size_t>(i)];
  std::vector<wp> delta(tu.size(), 0.0);
  for (std::size_t i = 0; i < tu.size(); ++i)
    for (std::size_t j = 0; j < tu.size(); ++j) delta[i] += Ainv[i][j] * tu[j];
  expect_rel(call.gammas(1), g[0] + delta[0], 1e-12, "free parameter");
  for (i8 m = 1; m <= nl; ++m) {
    wp want = 0.0;
    for (i8 k = 1; k <= nv; ++k)
      want += T[static_cast<std::size_t>(m)][static_cast<std::size_t>(k)] *
              (theta[static_cast<std::size_t>(k - 1)] + delta[static_cast<std::size_t>(k)]);
    expect_rel(call.gammas(1 + m), want, 1e-12, "modelled parameter " + std::to_string(m));
  }
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= i; ++j) {
      wp want = 0.0;
      for (std::size_t k = 0; k < tu.size(); ++k)
        for (std::size_t l = 0; l < tu.size(); ++l)
          want += T[static_cast<std::size_t>(i - 1)][k] * Ainv[k][l] * T[static_cast<std::size_t>(j - 1)][l];
      EXPECT_NEAR(call.ai(static_cast<i8>(pk(i, j)) + 1), want, 1e-12 * std::abs(Ainv[0][0]))
          << "inverse (" << i << ", " << j << ")";
    }
  for (i8 i = 1; i <= n; ++i) {
    EXPECT_EQ(call.types(i), 1) << i;
    EXPECT_EQ(call.previous(i), g[static_cast<std::size_t>(i - 1)]) << i;
    // Only the slots beyond NV are coded C.
    EXPECT_EQ(call.codes(i), i > 1 + nv ? CONSTRAINT_C : CONSTRAINT_P) << i;
  }
}

TEST(W7KUPDVcm, IdentityGroupGivesTheNewtonStep) {
  expect_dense_step(2, {1, 0, 0, 1}, {1, 0, 0, 1}, {1.0, 0.5});
}

// sigma_m = M sigma_n with M = [1 0; 1 1; 0 1], B1 = M', B2 = (M'M)^-1 M'.
const std::vector<wp> kB1{1, 0, 1, 1, 0, 1};
const std::vector<wp> kB2{2.0 / 3, -1.0 / 3, 1.0 / 3, 1.0 / 3, -1.0 / 3, 2.0 / 3};

TEST(W7KUPDVcm, ThreeModelledFromTwoAgainstTheDenseSystem) {
  expect_dense_step(2, kB1, kB2, {1.0, 0.5});
  // The cell after R C = 2 x 2 entries of a vector of stride 2.
  expect_dense_step(2, kB1, kB2, {1.0, 0.5}, 2, 2, 2);
}

// The transformation alone: free parameters at positions 1 and 5 around the
// group; M = [1 0; 1 0; 0 1] with kinds 1, 3, 6.
// The update's frame for the VCM steps alone, started from the call's AI
// matrix, scores and values, with the group read from its coefficients.
struct Steps {
  W7KUPD_ARGS a;
  VCM_GROUP group;
  std::vector<wp> W, V, S, B;
  VCM_FRAME frame{.a = a, .W = W, .V = V, .S = S, .B = B};
  bool read;
  explicit Steps(VcmCall& c)
      : a(c.args()), W(c.ai.data(), c.ai.data() + c.ai.size()), V(W), S(c.scores.data(), c.scores.data() + c.npar),
        B(c.gammas.data(), c.gammas.data() + c.ngamma), read(VCM_READ_GROUP(c.eh, a, group)) {}
};

TEST(W7KUPDVcm, TransformationOfValuesScoresAndMatrix) {
  const std::vector<wp> b1{1, 0, 1, 0, 0, 1}, b2{0.5, 0, 0.5, 0, 0, 1};
  const std::vector<wp> g{2.0, 0.4, 0.6, 0.3, 1.5}, u{0.1, 0.2, -0.3, 0.4, 0.5};
  const std::vector<wp> ai = spd_packed(5);
  for (const i8 iteration : {1, 2}) {
    VcmCall call(g, ai, u, {0, -2, -2, -2, 0}, {1, 1, 3, 6, 1}, 2, b1, b2);
    call.iteration = iteration;
    call.previous = fvector<wp>(std::vector<wp>{1.0, 0.2, 0.4, 0.1, 1.0});
    Steps st(call);
    ASSERT_TRUE(st.read);
    const std::vector<wp>&W = st.W, &V = st.V, &S = st.S, &B = st.B;
    VCM_TRANSFORM(call.eh, st.frame, st.group);
    ASSERT_FALSE(call.eh.terminate);
    EXPECT_EQ(call.count("VCM constraints link parameters of different types!"), iteration == 1 ? 1 : 0);
    // Slot 2 takes the kind of modelled parameter 3 (its first).
    EXPECT_EQ(call.types(3), 6);
    EXPECT_EQ(call.types(2), 1);
    // Values through B2, the emptied slot coded C; B copied.
    EXPECT_EQ(call.gammas(2), 0.5);
    EXPECT_EQ(call.gammas(3), 0.3);
    EXPECT_EQ(call.gammas(4), 0.0);
    EXPECT_EQ(call.codes(4), CONSTRAINT_C);
    EXPECT_EQ(call.codes(2), CONSTRAINT_P);
    EXPECT_EQ(B[1], 0.5);
    EXPECT_EQ(B[3], 0.0);
    EXPECT_NEAR(call.previous(2), 0.3, 1e-16);
    EXPECT_EQ(call.previous(3), 0.1);
    EXPECT_EQ(call.previous(4), 0.0);
    // Scores through B1.
    EXPECT_NEAR(S[1], -0.1, 1e-16);
    EXPECT_EQ(S[2], 0.4);
    EXPECT_EQ(S[3], 0.0);
    for (i8 i = 1; i <= 5; ++i) EXPECT_EQ(call.scores(i), S[static_cast<std::size_t>(i - 1)]);
    // W and V: T' AI T with T mapping (free, theta1, theta2, emptied, free).
    Dense T(5, std::vector<wp>(5, 0.0));
    T[0][0] = T[4][4] = 1.0;
    T[1][1] = T[2][1] = T[3][2] = 1.0;
    const Dense want = atbc(T, unpack(ai, 5), T);
    for (i8 i = 1; i <= 5; ++i)
      for (i8 j = 1; j <= i; ++j) {
        EXPECT_NEAR(W[pk(i, j)], want[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)], 1e-13)
            << i << ", " << j;
        EXPECT_EQ(V[pk(i, j)], W[pk(i, j)]);
      }
    EXPECT_EQ(W[pk(1, 1)], ai[0]);  // the row before the group
    // A second call in the same update leaves the types alone.
    VCM_TRANSFORM(call.eh, st.frame, st.group);
    EXPECT_EQ(call.types(3), 6);
    // The back-mapping restores them.
    VCM_BACK_MAP(call.eh, st.frame, st.group);
    ASSERT_FALSE(call.eh.terminate);
    EXPECT_EQ(call.types(2), 1);
    EXPECT_EQ(call.types(3), 3);
    EXPECT_EQ(call.types(4), 6);
  }
  // NV = NL changes no code.
  VcmCall same(g, ai, u, {0, -2, -2, -2, 0}, {1, 1, 1, 1, 1}, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1},
               {1, 0, 0, 0, 1, 0, 0, 0, 1});
  Steps st(same);
  ASSERT_TRUE(st.read);
  VCM_TRANSFORM(same.eh, st.frame, st.group);
  for (i8 i = 1; i <= 5; ++i) EXPECT_EQ(same.codes(i), CONSTRAINT_P);
  EXPECT_EQ(st.W, std::vector<wp>(ai.begin(), ai.end()));
}

TEST(W7KUPDVcm, RestraintRules) {
  struct Case {
    wp u, n;
    i8 kind;
    wp want;
  };
  for (const Case& c : {Case{0.6, 0.95, 3, 0.85}, Case{0.3, -0.2, 3, -0.15}, Case{2, -1, 1, 1}, Case{1, 8, 1, 5},
                        Case{1, -8, 6, -5}, Case{0.5, 0.7, 3, 0.7}, Case{1, 4, 1, 4}, Case{0.995, 1.005, 3, 2.995 / 3}}) {
    wp n = c.n;
    EXPECT_EQ(VCM_RESTRAIN(n, c.u, c.kind), c.n != c.want) << c.u << " -> " << c.n;
    EXPECT_NEAR(n, c.want, 1e-15) << c.u << " -> " << c.n;
  }
}

// One VCM parameter for two modelled ones, sigma = (theta, b theta), and a
// step of the given size in theta.
VcmCall one_for_two(wp theta, wp b, wp step, i8 kind) {
  VcmCall call({theta, b * theta}, {1.0, 0.0, 0.0}, {step, 0.0}, {-1, -1}, {kind, kind}, 1, {1.0, b},
               {1.0 / (1 + b * b), b / (1 + b * b)});
  call.control[STEP_DAMPING_PERCENT] = 0;
  return call;
}

TEST(W7KUPDVcm, RestraintsInTheUpdate) {
  {  // 1 -> 8 is capped at 5 for both members, one warning each.
    VcmCall call = one_for_two(1.0, 1.0, 7.0, 1);
    call.run();
    ASSERT_FALSE(call.eh.terminate) << EHT_LAST_MESSAGE_TEXT(call.eh);
    EXPECT_EQ(call.gammas(1), 5.0);
    EXPECT_EQ(call.gammas(2), 5.0);
    EXPECT_EQ(call.count("Some VCM constrained parameters restrained to parameter space"), 2);
    EXPECT_EQ(call.restrained, 2);
    EXPECT_EQ(call.codes(1), CONSTRAINT_P);
  }
  {  // Elevenfold growth: every member moves halfway back, with no warning.
    VcmCall call = one_for_two(0.01, 2.0, 0.1, 3);
    call.run();
    ASSERT_FALSE(call.eh.terminate) << EHT_LAST_MESSAGE_TEXT(call.eh);
    EXPECT_NEAR(call.gammas(1), 0.06, 1e-15);
    EXPECT_NEAR(call.gammas(2), 0.12, 1e-15);
    EXPECT_EQ(call.count("Some VCM constrained parameters restrained to parameter space"), 0);
    EXPECT_EQ(call.restrained, 0);
  }
  {  // A correlation pressed against its limit: the group is fixed.
    VcmCall call({0.995}, {100.0}, {1.0}, {-1}, {3}, 1, {1.0}, {1.0});
    call.control[STEP_DAMPING_PERCENT] = 0;
    call.run();
    ASSERT_FALSE(call.eh.terminate) << EHT_LAST_MESSAGE_TEXT(call.eh);
    EXPECT_NEAR(call.gammas(1), 2.995 / 3, 1e-15);
    EXPECT_EQ(call.codes(1), CONSTRAINT_B);
    EXPECT_EQ(call.restrained, 1);
    const std::vector<std::string> lines{
        "Modelled parameters, sigma_m, derived from the VCM parameters",
        "using sigma_m = M sigma_n, are restrained to their parameter space",
        "and the VCM parameters, sigma_n, are therefore now fixed;",
        "but they and related parameters are probably not at optimum values.",
        "The VCM model should be reparametrized using the restrained",
        "parameters and fixing these.",
        "Please ask Orvik for further details on how to overcome this challenge."};
    i8 at = 0;
    for (i8 i = 1; i <= call.eh.n_messages; ++i)
      if (text_eq(call.eh.message(i).message, lines[0])) at = i;
    ASSERT_GT(at, 0);
    EXPECT_EQ(call.count(lines[0]), 1);
    EXPECT_EQ(call.eh.message(at).etype, ETYPE_WARNING);
    for (std::size_t k = 1; k < lines.size(); ++k) {
      ASSERT_LE(at + static_cast<i8>(k), call.eh.n_messages);
      EXPECT_TRUE(text_eq(call.eh.message(at + static_cast<i8>(k)).message, lines[k])) << k;
      EXPECT_EQ(call.eh.message(at + static_cast<i8>(k)).etype, ETYPE_CONTINUATION) << k;
    }
  }
}

// The restrained pair of the first case projected: sigma = (5, 5) lies on
// sigma = (1, 1) theta already; with b = 3 the projection moves it.
TEST(W7KUPDVcm, ProjectionOntoTheModel) {
  VcmCall call = one_for_two(1.0, 3.0, 0.0, 1);
  Steps st(call);
  ASSERT_TRUE(st.read);
  st.group.L = {1, 2};
  call.gammas(1) = 5.0;
  call.gammas(2) = 5.0;
  VCM_PROJECT(call.eh, st.group, call.gammas);
  const wp theta = (5.0 + 3.0 * 5.0) / 10.0;
  EXPECT_NEAR(call.gammas(1), theta, 1e-15);
  EXPECT_NEAR(call.gammas(2), 3.0 * theta, 1e-15);
}

// An allocation failure in each VCM step records its size and terminates.
TEST(W7KUPDVcm, AllocationFailuresOfTheSteps) {
  // NV = 1, NL = 2, NPAR = 2: the group's lists and blocks 2 + 2 + 1 + 4,
  // the transformation max(3, 2), the back-mapping 2 x 2, the projection 2.
  std::vector<i8> sizes;
  for (std::int64_t nth = 1; nth <= 200; ++nth) {
    VcmCall call = one_for_two(1.0, 1.0, 7.0, 1);
    inject_allocation_failure(nth);
    call.run();
    const bool failed = allocation_failure_countdown() == 0;
    inject_allocation_failure(0);
    if (!failed) break;
    // Requests of the message store (for the warnings) fail without a
    // terminating message of their own; the steps' requests terminate.
    if (!call.eh.terminate) continue;
    const ERROR_MESSAGE& m = call.eh.message(call.eh.n_messages);
    EXPECT_EQ(m.ecode, ehc_alloc_fail) << nth;
    sizes.push_back(m.iv);
  }
  ASSERT_GE(sizes.size(), 10u);
  const std::vector<i8> tail(sizes.end() - 10, sizes.end());
  EXPECT_EQ(tail, (std::vector<i8>{9, 9, 9, 9, 3, 3, 4, 4, 2, 2}));
}

TEST(W7KUPDVcm, ACellThatDoesNotFitTerminates) {
  VcmCall call = one_for_two(1.0, 1.0, 0.5, 1);
  call.R = 5;  // the cell beyond the vector
  call.run();
  EXPECT_TRUE(call.eh.terminate);
  EXPECT_EQ(call.gammas(1), 1.0);
}

}  // namespace
}  // namespace miv
