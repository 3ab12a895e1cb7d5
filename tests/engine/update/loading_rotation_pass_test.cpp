// Rotation of factor-analytic loadings: L L' is kept, the factors come out
// orthogonal with the eigenvalues of L'L as their squared norms, and the sign
// rules hold.
#include "numeric/packed/xfa_loading_rotation.hpp"

#include <gtest/gtest.h>
#include <lapack.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "engine/pass/pass_steps.hpp"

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

// Eigenvectors that cannot all be brought to a dominant diagonal: the first
// column's largest entry lies below the diagonal while the diagonal entry is
// the largest of its row.  The error is recorded without the terminate
// flag, the rotation completes and L L' is kept.  Injected allocation
// failures leave the loadings as they were.
TEST(W7KXXFAR, FailureToOrderAndAllocationFailures) {
  // Q orthogonal with columns q1 (dominant entry 0.8 in row 2, 0.58 in row
  // 1) and q2, q3 spanning the rest with first entries of equal size
  // (below 0.58).
  const wp q1[3] = {0.58 / std::sqrt(1.000116), 0.8 / std::sqrt(1.000116), 0.154 / std::sqrt(1.000116)};
  wp u[3] = {q1[1], -q1[0], 0.0};  // q1 x e3
  const wp un = std::sqrt(u[0] * u[0] + u[1] * u[1]);
  for (wp& x : u) x /= un;
  const wp v[3] = {q1[1] * u[2] - q1[2] * u[1], q1[2] * u[0] - q1[0] * u[2], q1[0] * u[1] - q1[1] * u[0]};
  const wp t = std::atan2(v[0] - u[0], u[0] + v[0]);
  wp Q[3][3];
  for (int r = 0; r < 3; ++r) {
    Q[r][0] = q1[r];
    Q[r][1] = std::cos(t) * u[r] + std::sin(t) * v[r];
    Q[r][2] = -std::sin(t) * u[r] + std::cos(t) * v[r];
  }
  ASSERT_NEAR(std::abs(Q[0][1]), std::abs(Q[0][2]), 1e-12);
  ASSERT_LT(std::abs(Q[0][1]), q1[0]);
  // L (4 x 3) = [diag(sqrt(lambda)) Q'; 0]: L'L = Q diag(9, 4, 1) Q'.
  const i8 p = 4, k = 3;
  const wp root[3] = {3.0, 2.0, 1.0};
  Cols l(12, 0.0);
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) l[static_cast<std::size_t>(c * p + r)] = root[r] * Q[c][r];
  const Cols before = outer(l, p, k);
  ERROR_HANDLER eh;
  Cols rotated = l;
  W7KXXFAR(eh, rotated, p, k);
  EXPECT_TRUE(has_message(eh, "Failed to rotate XFA loadings"));
  EXPECT_EQ(eh.message(1).etype, ETYPE_ERROR);
  EXPECT_FALSE(eh.terminate);
  const Cols after = outer(rotated, p, k);
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_NEAR(after[i], before[i], 1e-12) << i;

  // Every request of the call made to fail in turn (until one run makes
  // no more requests): each failure of the rotation's storage (v, A, W) or
  // of the eigen decomposition is recorded with the size k and leaves L.
  int failures = 0;
  for (i8 nth = 1; nth < 50; ++nth) {
    ERROR_HANDLER e2;
    Cols kept = l;
    inject_allocation_failure(nth);
    W7KXXFAR(e2, kept, p, k);
    const bool reached = allocation_failure_countdown() == 0;
    inject_allocation_failure(0);
    if (!reached) break;
    if (!e2.terminate) continue;  // a request of the handler's own records
    ++failures;
    EXPECT_EQ(e2.message(e2.n_messages).ecode, ehc_alloc_fail) << nth;
    EXPECT_EQ(e2.message(e2.n_messages).iv, k) << nth;
    EXPECT_EQ(kept, l) << nth;
  }
  EXPECT_GE(failures, 3);
}

}  // namespace
}  // namespace miv
