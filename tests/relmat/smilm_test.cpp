/*
 * Runs SMILM over a table of packed symmetric matrices and checks inverse, log-determinant and
 * info against hand-worked values, both when inverting and when just the determinant is wanted.
 */
#include "relmat/smilm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace miv {
namespace {

TEST(Smilm, InverseLogDeterminantAndFailedMinor) {
  struct Case {
    std::vector<wp> a;
    i8 n;
    bool only;
    std::vector<wp> result;
    wp log_det;
    i8 info;
  };
  // {4, 2, 3} packs [[4,2],[2,3]] with determinant 8; {1, 2, 1} fails at its second minor, 1 - 4 =
  // -3, and comes back unchanged.
  const std::vector<Case> cases{
      {{}, 0, false, {}, 0.0, 0},
      {{4}, 1, false, {0.25}, std::log(4.0), 0},
      {{4, 2, 3}, 2, false, {0.375, -0.25, 0.5}, std::log(8.0), 0},
      {{4, 2, 3}, 2, true, {4, 2, 3}, std::log(8.0), 0},
      {{1, 2, 1}, 2, false, {1, 2, 1}, 0.0, 2},
  };
  for (const auto& c : cases) {
    ERROR_HANDLER eh;
    std::vector<wp> a = c.a;
    wp ld = -1.0;
    i8 info = -7;
    SMILM(eh, a, c.n, ld, c.only, info);
    EXPECT_EQ(eh.n_messages, 0);
    EXPECT_EQ(info, c.info);
    EXPECT_NEAR(ld, c.log_det, 1e-14);
    ASSERT_EQ(a.size(), c.result.size());
    for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], c.result[k], 1e-14);
  }
}

}  // namespace
}  // namespace miv
