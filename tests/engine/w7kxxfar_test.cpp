// Rotation of factor-analytic loadings: L L' is kept, the factors come out
// orthogonal with the eigenvalues of L'L as their squared norms, and the sign
// rules hold.
#include "numeric/w7kxxfar.hpp"

#include <gtest/gtest.h>
#include <lapack.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/w7kitr.hpp"
#include "engine/w7kitr_steps.hpp"

namespace miv {
namespace {

using Cols = std::vector<wp>;  // p x k, column by column

Cols outer(const Cols& l, i8 p, i8 k) {
  Cols o(static_cast<std::size_t>(p * p), 0.0);
  for (i8 i = 0; i < p; ++i)
    for (i8 j = 0; j < p; ++j)
      for (i8 c = 0; c < k; ++c) o[i * p + j] += l[c * p + i] * l[c * p + j];
  return o;
}

bool has_message(const ERROR_HANDLER& eh, const std::string& text) {
  for (i8 n = 1; n <= eh.n_messages; ++n)
    if (eh.message(n).message == text) return true;
  return false;
}

TEST(W7KXXFAR, KeepsTheProductAndMakesTheFactorsOrthogonal) {
  const i8 p = 6, k = 3;
  Cols l = {0.9, 0.7, -0.2, 0.4, 0.8, 0.3,   // factor 1
            0.5, -0.6, 0.9, 0.1, -0.3, 0.7,  // factor 2
            -0.4, 0.2, 0.3, 0.8, 0.5, -0.1};  // factor 3
  const Cols before = outer(l, p, k);
  // Eigenvalues of L'L, largest first, from LAPACK.
  Cols ltl(9, 0.0);
  for (i8 i = 0; i < k; ++i)
    for (i8 j = 0; j < k; ++j)
      for (i8 r = 0; r < p; ++r) ltl[i * k + j] += l[i * p + r] * l[j * p + r];
  Cols w(3), work(30);
  lapack_int n3 = 3, lw = 30, info = 0;
  LAPACK_dsyev("N", "L", &n3, ltl.data(), &n3, w.data(), work.data(), &lw, &info);
  ASSERT_EQ(info, 0);
  std::sort(w.begin(), w.end(), std::greater<>());

  ERROR_HANDLER eh;
  W7KXXFAR(eh, l, p, k);
  ASSERT_FALSE(eh.terminate);
  const Cols after = outer(l, p, k);
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_NEAR(after[i], before[i], 1e-12) << i;
  for (i8 i = 0; i < k; ++i)
    for (i8 j = 0; j < k; ++j) {
      wp s = 0.0;
      for (i8 r = 0; r < p; ++r) s += l[i * p + r] * l[j * p + r];
      if (i == j) {
        EXPECT_NEAR(s, w[static_cast<std::size_t>(i)], 1e-12) << i;
      } else {
        EXPECT_NEAR(s, 0.0, 1e-12) << i << "," << j;
      }
    }
  for (i8 c = 0; c < k; ++c)
    EXPECT_GE(std::count_if(l.begin() + c * p, l.begin() + (c + 1) * p, [](wp x) { return x > 0.0; }), p / 2) << c;
}

// Loadings already in canonical form come back as they are, whichever factor
// is the larger; a column with exactly p div 2 positive loadings keeps its
// sign, one with fewer is negated (also for a single factor, where only the
// sign rules act).
TEST(W7KXXFAR, CanonicalLoadingsStayAndTheSignRulesHold) {
  struct Case {
    const char* name;
    i8 p, k;
    Cols in, out;
  };
  const Case cases[] = {
      {"orthogonal, larger first", 4, 2, {2, 2, 1, 1, 1, -1, 1, -1}, {2, 2, 1, 1, 1, -1, 1, -1}},
      {"orthogonal, smaller first", 4, 2, {1, -1, 1, -1, 2, 2, 1, 1}, {1, -1, 1, -1, 2, 2, 1, 1}},
      {"one factor, p div 2 positive", 5, 1, {1, 2, -3, -4, -5}, {1, 2, -3, -4, -5}},
      {"one factor, fewer positive", 5, 1, {1, -2, -3, -4, -5}, {-1, 2, 3, 4, 5}},
      {"second factor mostly negative", 4, 2, {2, 2, 1, 1, -1, 0, 3, -1}, {2, 2, 1, 1, 1, 0, -3, 1}},
  };
  for (const Case& c : cases) {
    ERROR_HANDLER eh;
    Cols l = c.in;
    W7KXXFAR(eh, l, c.p, c.k);
    EXPECT_FALSE(eh.terminate) << c.name;
    EXPECT_FALSE(has_message(eh, "Failed to rotate XFA loadings")) << c.name;
    for (std::size_t i = 0; i < l.size(); ++i) EXPECT_NEAR(l[i], c.out[i], 1e-12) << c.name << " " << i;
  }
}

// The pass rotates the loadings of its structure inside GAMMAS: a structure
// of order 5 with 2 factors has 3 variates, its loadings the 6 parameters
// after its 3 specific variances.
TEST(W7KXXFAR, PassStepRotatesTheLoadingsOfItsStructure) {
  W7KITR_ARGS a{};
  a.NSTRUC = 1;
  a.STRUC = fmatrix<i8>(std::vector<i8>(6, 0), 6, 1);
  a.STRUC(1, 1) = 5;
  a.STRUC(3, 1) = 15;
  a.STRUC(4, 1) = 2;  // the structure's first parameter
  a.STRUC(6, 1) = 2;
  a.NGAMMA = 10;
  // parameter 1 belongs to another structure; 2-4 specific variances;
  // 5-10 the loadings (factor 1 mostly negative, factor 2 orthogonal to it).
  a.GAMMAS = fvector<wp>(std::vector<wp>{7, 0.5, 0.6, 0.7, -2, -1, -1, 1, -1, -1}, 1);
  ERROR_HANDLER eh;
  W7KITR_PASS p{.a = a, .opt = W7KITR_AIOPT(), .NOPT = 80};
  p.structure = 1;
  W7KXXFAR(eh, p);
  ASSERT_FALSE(eh.terminate);
  // L'L = diag(6, 3): the columns stay in order; factor 1 has no positive
  // loading and is negated, factor 2 has 1 = 3 div 2 and keeps its sign.
  const std::vector<wp> expected = {7, 0.5, 0.6, 0.7, 2, 1, 1, 1, -1, -1};
  for (i8 i = 1; i <= 10; ++i) EXPECT_NEAR(a.GAMMAS(i), expected[static_cast<std::size_t>(i - 1)], 1e-12) << i;
}

}  // namespace
}  // namespace miv
