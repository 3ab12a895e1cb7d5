/*
 * Checks that GAMMAS_TO_COMPONENTS turns variance parameters into components and updates their
 * packed variance matrix in place to J V J'. The first test recomputes that product from a dense
 * copy of V; the second forces an allocation to fail and looks at the reported error.
 */
#include "results/variance_components.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

TEST(GammasToComponents, ComponentsAndTheVarianceMatrixAsJVJt) {
  const i8 m = 5;
  // A random positive definite V, dense and packed.
  std::mt19937_64 gen(3);
  std::normal_distribution<wp> normal;
  std::vector<wp> b(static_cast<std::size_t>(m * m));
  for (wp& x : b) x = normal(gen);
  std::vector<std::vector<wp>> V(m, std::vector<wp>(m, 0.0));
  for (i8 i = 0; i < m; ++i)
    for (i8 j = 0; j < m; ++j) {
      // Identity plus a cross-product of b, which is symmetric and positive definite for whatever
      // values are drawn.
      V[i][j] = i == j ? 1.0 : 0.0;
      for (i8 l = 0; l < m; ++l) V[i][j] += b[l * m + i] * b[l * m + j];
    }
  std::vector<wp> packed;
  for (i8 i = 0; i < m; ++i)
    for (i8 j = 0; j <= i; ++j) packed.push_back(V[i][j]);

  // Six parameters: AI positions 1, 2, none, 3, 4 and the residual at 5.
  const std::vector<wp> gammas = {0.5, 2.0, 0.7, 4.0, 0.0, 1.0};
  const std::vector<i8> kinds = {1, 6, 1, 3, 2, 1};
  const std::vector<i8> ai = {1, 2, 0, 3, 4, 5};
  const fmatrix<i8> nrsect(std::vector<i8>{0, 6, 0}, 3, 1);
  const wp scale = 2.25, sigma = 1.5;
  ERROR_HANDLER eh;
  std::vector<wp> components;
  GAMMAS_TO_COMPONENTS(eh, {.ngamma = 6, .m = m, .gammas = gammas, .V = packed, .sigma2 = scale, .sqrt_scale = sigma,
                            .scale = scale, .nsect = 1, .nrsect = &nrsect, .kinds = kinds, .ntrt = 1,
                            .ai_positions = ai},
                       components);
  ASSERT_EQ(eh.n_messages, 0);
  // Results are placed by AI position, not by parameter number: 0.7 has position 0 and is left
  // out, so 4.0 lands third. Kind 1 is multiplied by the scale (0.5 * 2.25), kind 6 by its square
  // root (2.0 * 1.5), and kind 3 stays as it is.
  EXPECT_EQ(components, (std::vector<wp>{0.5 * scale, 2.0 * sigma, 4.0, 0.0, 0.0, 0.0}));

  // J: identity but for rows 1 (kind 1) and 2 (kind 6), each tied to the residual row 5.
  std::vector<std::vector<wp>> J(m, std::vector<wp>(m, 0.0));
  for (i8 i = 0; i < m; ++i) J[i][i] = 1.0;
  // Rows of J are derivatives of the component. For gamma * scale they are scale and gamma; for
  // gamma * sqrt(scale) they are sigma and gamma * 0.5 / sigma, here 2.0 * 0.5 / 1.5.
  J[0][0] = scale;
  J[0][4] = 0.5;
  J[1][1] = sigma;
  J[1][4] = 2.0 * 0.5 / sigma;
  std::size_t p = 0;
  for (i8 i = 0; i < m; ++i)
    for (i8 j = 0; j <= i; ++j) {
      wp expected = 0.0;
      for (i8 a = 0; a < m; ++a)
        for (i8 c = 0; c < m; ++c) expected += J[i][a] * V[a][c] * J[j][c];
      EXPECT_NEAR(packed[p++], expected, 1e-12) << i + 1 << "," << j + 1;
    }
}

TEST(GammasToComponents, ComponentVectorThatCannotBeAllocated) {
  const std::vector<wp> gammas = {1.0};
  const std::vector<i8> kinds = {1}, ai = {1};
  std::vector<wp> V = {1.0};
  const fmatrix<i8> nrsect(std::vector<i8>{0, 1, 0}, 3, 1);
  ERROR_HANDLER eh;
  { MIV_ROUTINE(eh, "TEST"); }
  std::vector<wp> components;
  inject_allocation_failure(1);
  GAMMAS_TO_COMPONENTS(eh, {.ngamma = 1, .m = 1, .gammas = gammas, .V = V, .nrsect = &nrsect, .kinds = kinds,
                            .ai_positions = ai},
                       components);
  // Switched off before the assertions, because a failing ASSERT leaves the test at once and would
  // keep the injection active.
  inject_allocation_failure(0);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  EXPECT_EQ(eh.message(1).iv, 1);
}

}  // namespace
}  // namespace miv
