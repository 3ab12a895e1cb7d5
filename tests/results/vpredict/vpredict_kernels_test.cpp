#include "results/vpredict/vpredict_kernels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

using Dense = std::vector<std::vector<wp>>;

// A state of n entries: values x and the dense variance matrix S; the kernels
// see them as fvectors, S packed by rows.
struct State {
  std::vector<wp> x;
  Dense S;
  fvector<wp> values;
  fvector<wp> varmat;
  i8 n = 0;

  State(std::vector<wp> x_, Dense S_) : x(std::move(x_)), S(std::move(S_)) {
    n = static_cast<i8>(x.size());
    values = fvector<wp>(x);
    std::vector<wp> packed;
    for (i8 i = 0; i < n; ++i)
      for (i8 j = 0; j <= i; ++j) packed.push_back(S[i][j]);
    varmat = fvector<wp>(packed);
  }
  // Element (i, j) of the stored packed matrix, 1-based, i >= j.
  wp stored(i8 i, i8 j) const { return varmat(i * (i - 1) / 2 + j); }
};

// S = A A' + I with A random normal, and random values, some of each sign
// when `positive` is false.
State random_state(std::mt19937_64& gen, i8 n, bool positive) {
  std::normal_distribution<wp> normal;
  std::uniform_real_distribution<wp> uni(0.5, 4.0);
  Dense A(n, std::vector<wp>(n)), S(n, std::vector<wp>(n, 0.0));
  for (auto& row : A)
    for (wp& a : row) a = normal(gen);
  for (i8 i = 0; i < n; ++i)
    for (i8 j = 0; j < n; ++j) {
      S[i][j] = i == j ? 1.0 : 0.0;
      for (i8 l = 0; l < n; ++l) S[i][j] += A[i][l] * A[j][l];
    }
  std::vector<wp> x(n);
  for (wp& v : x) v = positive ? uni(gen) : (normal(gen) < 0 ? -1.0 : 1.0) * uni(gen);
  return State(x, S);
}

// The gradient of f at x by central differences, steps scaled to |x_i|.
std::vector<wp> gradient(const std::function<wp(const std::vector<wp>&)>& f, const std::vector<wp>& x) {
  std::vector<wp> g(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const wp h = 1e-5 * std::max(std::abs(x[i]), 1.0);
    std::vector<wp> up = x, down = x;
    up[i] += h;
    down[i] -= h;
    g[i] = (f(up) - f(down)) / (2.0 * h);
  }
  return g;
}

// S g and g' S g.
std::vector<wp> s_times(const Dense& S, const std::vector<wp>& g) {
  std::vector<wp> r(g.size(), 0.0);
  for (std::size_t i = 0; i < g.size(); ++i)
    for (std::size_t j = 0; j < g.size(); ++j) r[i] += S[i][j] * g[j];
  return r;
}
wp quad(const Dense& S, const std::vector<wp>& g) {
  const std::vector<wp> sg = s_times(S, g);
  wp q = 0.0;
  for (std::size_t i = 0; i < g.size(); ++i) q += g[i] * sg[i];
  return q;
}

void expect_close(wp actual, wp expected, wp scale = 1.0) {
  EXPECT_NEAR(actual, expected, 1e-7 * std::max(std::abs(expected), scale));
}

// The appended entry n + 1 against f(x), S g and g'S g, and the first n
// entries and n(n+1)/2 positions left as they were.
void expect_appended(const State& before, const State& after,
                     const std::function<wp(const std::vector<wp>&)>& f) {
  const i8 n = before.n;
  ASSERT_EQ(after.n, n + 1);
  const std::vector<wp> g = gradient(f, before.x);
  const std::vector<wp> sg = s_times(before.S, g);
  const wp var = quad(before.S, g);
  expect_close(after.values(n + 1), f(before.x));
  for (i8 c = 1; c <= n; ++c) expect_close(after.stored(n + 1, c), sg[c - 1], std::sqrt(std::abs(var)));
  expect_close(after.stored(n + 1, n + 1), var);
  for (i8 i = 1; i <= n; ++i) EXPECT_EQ(after.values(i), before.x[i - 1]);
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= i; ++j) EXPECT_EQ(after.stored(i, j), before.S[i - 1][j - 1]);
}

TEST(VpredictKernels, AppendedEntriesFollowTheDeltaMethodOnRandomStates) {
  std::mt19937_64 gen(2231);
  std::normal_distribution<wp> normal;
  for (i8 n = 1; n <= 12; ++n) {
    SCOPED_TRACE("n = " + std::to_string(n));
    std::uniform_int_distribution<i8> pick(1, n);

    // Linear combination with a constant.
    {
      State s = random_state(gen, n, false);
      const State before = s;
      std::vector<wp> k(n + 1);
      for (wp& c : k) c = normal(gen);
      ERROR_HANDLER eh;
      i8 offset = -1;
      VCCALC1(eh, s.values, s.varmat, k, s.n, offset);
      ASSERT_FALSE(eh.terminate);
      EXPECT_EQ(offset, n * (n + 1) / 2);
      expect_appended(before, s, [&](const std::vector<wp>& x) {
        wp v = k[n];
        for (i8 i = 0; i < n; ++i) v += k[i] * x[i];
        return v;
      });
    }
    // Products, a square included.
    for (const bool square : {false, true}) {
      State s = random_state(gen, n, false);
      const State before = s;
      const i8 d = pick(gen), e = square ? d : pick(gen);
      ERROR_HANDLER eh;
      wp se = 0.0;
      VCCALC4(eh, se, s.values, s.varmat, s.n, d, e);
      ASSERT_FALSE(eh.terminate);
      expect_appended(before, s, [&](const std::vector<wp>& x) { return x[d - 1] * x[e - 1]; });
      expect_close(se, std::sqrt(s.stored(n + 1, n + 1)));
    }
    // A copy appended.
    {
      State s = random_state(gen, n, false);
      const State before = s;
      const i8 e = pick(gen);
      ERROR_HANDLER eh;
      VCCALC5(eh, s.values, s.varmat, s.n, n + 1, e);
      ASSERT_FALSE(eh.terminate);
      expect_appended(before, s, [&](const std::vector<wp>& x) { return x[e - 1]; });
    }
    // Ratio and correlation of positive entries.
    {
      const State s = random_state(gen, n, true);
      const i8 a = pick(gen), b = pick(gen), c = pick(gen);
      wp r = 0.0, se = 0.0;
      VCCALC_RATIO(r, se, s.values, s.varmat, s.n, a, b);
      const auto ratio = [&](const std::vector<wp>& x) { return x[a - 1] / x[b - 1]; };
      expect_close(r, ratio(s.x));
      expect_close(se * se, quad(s.S, gradient(ratio, s.x)));
      VCCALC_CORRELATION(r, se, s.values, s.varmat, s.n, a, b, c);
      const auto corr = [&](const std::vector<wp>& x) { return x[b - 1] / std::sqrt(x[a - 1] * x[c - 1]); };
      expect_close(r, corr(s.x));
      const wp var = quad(s.S, gradient(corr, s.x));
      expect_close(var > 0.0 ? se * se : se, var);
    }
  }
}

TEST(VpredictKernels, LinearCombinationSpecialCases) {
  const Dense S = {{2.0, 0.3, -0.1}, {0.3, 1.5, 0.2}, {-0.1, 0.2, 3.0}};
  {  // only the constant: value 5, variance and covariances 0
    State s({1.0, 2.0, 3.0}, S);
    ERROR_HANDLER eh;
    i8 offset = 0;
    const std::vector<wp> k = {0.0, 0.0, 0.0, 5.0};
    VCCALC1(eh, s.values, s.varmat, k, s.n, offset);
    EXPECT_EQ(s.values(4), 5.0);
    for (i8 c = 1; c <= 4; ++c) EXPECT_EQ(s.stored(4, c), 0.0);
  }
  {  // a unit coefficient at entry 2 duplicates it
    State s({1.0, 2.0, 3.0}, S);
    ERROR_HANDLER eh;
    i8 offset = 0;
    const std::vector<wp> k = {0.0, 1.0, 0.0, 0.0};
    VCCALC1(eh, s.values, s.varmat, k, s.n, offset);
    EXPECT_EQ(s.values(4), 2.0);
    for (i8 c = 1; c <= 3; ++c) EXPECT_EQ(s.stored(4, c), S[1][c - 1]);
    EXPECT_EQ(s.stored(4, 4), S[1][1]);
  }
  {  // no entries yet: the constant with variance 0
    State s({}, {});
    ERROR_HANDLER eh;
    i8 offset = -1;
    const std::vector<wp> k = {7.5};
    VCCALC1(eh, s.values, s.varmat, k, s.n, offset);
    ASSERT_EQ(s.n, 1);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(s.values(1), 7.5);
    EXPECT_EQ(s.stored(1, 1), 0.0);
  }
  {  // a failed growth changes nothing but the sizes
    State s({1.0, 2.0, 3.0}, S);
    ERROR_HANDLER eh;
    i8 offset = 0;
    const std::vector<wp> k = {1.0, 1.0, 1.0, 0.0};
    EHT_INITIALISE(eh, 4);  // room for the message before memory runs short
    limit_allocation_size(1);
    VCCALC1(eh, s.values, s.varmat, k, s.n, offset);
    limit_allocation_size(0);
    EXPECT_TRUE(eh.terminate);
    EXPECT_EQ(s.n, 3);
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  }
}

TEST(VpredictKernels, ProductOfAVarianceAndItsSign) {
  {  // v = 2, S = 0.5: 4 with variance 8
    State s({2.0}, {{0.5}});
    ERROR_HANDLER eh;
    wp se = 0.0;
    VCCALC4(eh, se, s.values, s.varmat, s.n, 1, 1);
    EXPECT_EQ(s.n, 2);
    EXPECT_DOUBLE_EQ(s.values(2), 4.0);
    EXPECT_DOUBLE_EQ(s.stored(2, 1), 2.0);  // 2 v S
    EXPECT_DOUBLE_EQ(s.stored(2, 2), 8.0);
    EXPECT_DOUBLE_EQ(se, std::sqrt(8.0));
  }
  {  // an indefinite S gives the variance 1 - 4 + 1 = -2: the signed root
    State s({1.0, 1.0}, {{1.0, -2.0}, {-2.0, 1.0}});
    ERROR_HANDLER eh;
    wp se = 0.0;
    VCCALC4(eh, se, s.values, s.varmat, s.n, 1, 2);
    EXPECT_DOUBLE_EQ(s.stored(3, 3), -2.0);
    EXPECT_DOUBLE_EQ(se, -std::sqrt(2.0));
  }
}

TEST(VpredictKernels, CopiesIntoExistingAndRefusedSlots) {
  const Dense S = {{2.0, 0.3, -0.1}, {0.3, 1.5, 0.2}, {-0.1, 0.2, 3.0}};
  struct Case {
    i8 d, e;
    const char* message;  // nullptr: accepted
  };
  for (const Case& c : {Case{5, 1, "Cannot copy parameter 1 to parameter 5: Now have 3"},
                        Case{4, 4, "Cannot copy parameter 4 to parameter 4: Now have 3"},
                        Case{2, 2, nullptr}}) {
    SCOPED_TRACE(c.d);
    State s({1.0, 2.0, 3.0}, S);
    const State before = s;
    ERROR_HANDLER eh;
    VCCALC5(eh, s.values, s.varmat, s.n, c.d, c.e);
    if (c.message) {
      ASSERT_EQ(eh.n_messages, 1);
      EXPECT_EQ(eh.message(1).message, c.message);
      EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
      EXPECT_TRUE(eh.terminate);
    } else {
      EXPECT_EQ(eh.n_messages, 0);
    }
    EXPECT_EQ(s.n, 3);
    EXPECT_EQ(s.values.span().size(), before.values.span().size());
    for (i8 i = 1; i <= 3; ++i) EXPECT_EQ(s.values(i), before.x[i - 1]);
    for (i8 i = 1; i <= 6; ++i) EXPECT_EQ(s.varmat(i), before.varmat(i));
  }
  {  // entry 3 over entry 1: row and column 1 become those of 3, S(1,3) = S(3,3)
    State s({1.0, 2.0, 3.0}, S);
    ERROR_HANDLER eh;
    VCCALC5(eh, s.values, s.varmat, s.n, 1, 3);
    EXPECT_EQ(s.n, 3);
    EXPECT_EQ(s.values(1), 3.0);
    EXPECT_EQ(s.stored(1, 1), 3.0);
    EXPECT_EQ(s.stored(2, 1), 0.2);
    EXPECT_EQ(s.stored(3, 1), 3.0);
    EXPECT_EQ(s.stored(2, 2), 1.5);
    EXPECT_EQ(s.stored(3, 3), 3.0);
  }
}

TEST(VpredictKernels, RatioAndCorrelationCases) {
  const Dense S = {{1.0, 0.0, 0.0}, {0.0, 4.0, 0.0}, {0.0, 0.0, 2.0}};
  wp r = -1.0, se = -1.0;
  {
    const State s({3.0, 6.0, 1.0}, S);
    VCCALC_RATIO(r, se, s.values, s.varmat, s.n, 1, 2);
    EXPECT_DOUBLE_EQ(r, 0.5);
    EXPECT_DOUBLE_EQ(se, 0.5 * std::sqrt(2.0 / 9.0));
    VCCALC_RATIO(r, se, s.values, s.varmat, s.n, 1, 4);  // index beyond n
    EXPECT_EQ(r, 0.0);
    EXPECT_EQ(se, 0.0);
  }
  for (const std::vector<wp>& x : {std::vector<wp>{3.0, 0.0, 1.0}, std::vector<wp>{3.0, -6.0, 1.0},
                                   std::vector<wp>{0.0, 6.0, 1.0}, std::vector<wp>{3.0, NAN, 1.0}}) {
    const State s(x, S);
    r = se = -1.0;
    VCCALC_RATIO(r, se, s.values, s.varmat, s.n, 1, 2);
    EXPECT_EQ(r, 0.0);
    EXPECT_EQ(se, 0.0);
  }
  {  // v(a) = 4, v(b) = 0, v(c) = 9: correlation 0, standard error sqrt(S_bb)/6
    const State s({4.0, 0.0, 9.0}, S);
    VCCALC_CORRELATION(r, se, s.values, s.varmat, s.n, 1, 2, 3);
    EXPECT_EQ(r, 0.0);
    EXPECT_DOUBLE_EQ(se, 2.0 / 6.0);
  }
  {  // a negative variance entry: 0 and 0
    const State s({-4.0, 1.0, 9.0}, S);
    r = se = -1.0;
    VCCALC_CORRELATION(r, se, s.values, s.varmat, s.n, 1, 2, 3);
    EXPECT_EQ(r, 0.0);
    EXPECT_EQ(se, 0.0);
  }
  {  // r = 0.5, g_a = g_c = -0.25, S_bb = 0: the variance is 0.125 + 0.125 S_ac,
     // 0.75 with S_ac = 5 and -0.5 with S_ac = -5, which comes back as itself
    const Dense T = {{1.0, 0.0, 5.0}, {0.0, 0.0, 0.0}, {5.0, 0.0, 1.0}};
    const State s({1.0, 0.5, 1.0}, T);
    VCCALC_CORRELATION(r, se, s.values, s.varmat, s.n, 1, 2, 3);
    EXPECT_DOUBLE_EQ(r, 0.5);
    EXPECT_NEAR(se * se, 0.75, 1e-14);
    const Dense U = {{1.0, 0.0, -5.0}, {0.0, 0.0, 0.0}, {-5.0, 0.0, 1.0}};
    const State t({1.0, 0.5, 1.0}, U);
    VCCALC_CORRELATION(r, se, t.values, t.varmat, t.n, 1, 2, 3);
    EXPECT_DOUBLE_EQ(se, 0.0625 + 0.0625 - 2.0 * 0.0625 * 5.0);
  }
}

TEST(VpredictKernels, PackedElementInEitherOrder) {
  const State s({1.0, 2.0, 3.0}, {{1.0, 2.0, 4.0}, {2.0, 3.0, 5.0}, {4.0, 5.0, 6.0}});
  EXPECT_EQ(PACKED_ELEMENT(3, 2, s.varmat), 5.0);
  EXPECT_EQ(PACKED_ELEMENT(2, 3, s.varmat), 5.0);
  EXPECT_EQ(PACKED_ELEMENT(1, 3, s.varmat), 4.0);
}

}  // namespace
}  // namespace miv
