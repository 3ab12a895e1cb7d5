#include "numeric/special_functions/normal_tail_probability.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace miv {
namespace {

TEST(NormalTailProbability, AgreesWithTheComplementaryErrorFunction) {
  for (wp x = -9.0; x <= 9.0; x += 0.0625) {
    const wp lower = 0.5 * std::erfc(-x / std::sqrt(2.0));
    const wp upper = 0.5 * std::erfc(x / std::sqrt(2.0));
    // Single-precision coefficients: about seven figures, absolute near 0.5.
    EXPECT_NEAR(NORMAL_TAIL_PROBABILITY(x, false), lower, 1e-7 * std::max(lower, 1e-30) + 1e-9) << x;
    EXPECT_NEAR(NORMAL_TAIL_PROBABILITY(x, true), upper, 1e-7 * std::max(upper, 1e-30) + 1e-9) << x;
  }
  EXPECT_EQ(NORMAL_TAIL_PROBABILITY(0.0, false), 0.5);
  EXPECT_EQ(NORMAL_TAIL_PROBABILITY(0.0, true), 0.5);
  // Far tails: the upper tail at 10 is still formed, at 15 it is 0.
  EXPECT_GT(NORMAL_TAIL_PROBABILITY(10.0, true), 0.0);
  EXPECT_NEAR(NORMAL_TAIL_PROBABILITY(10.0, true) / (0.5 * std::erfc(10.0 / std::sqrt(2.0))), 1.0, 1e-6);
  EXPECT_EQ(NORMAL_TAIL_PROBABILITY(15.0, true), 0.0);
  EXPECT_EQ(NORMAL_TAIL_PROBABILITY(10.0, false), 1.0);
  EXPECT_EQ(NORMAL_TAIL_PROBABILITY(-15.0, false), 0.0);
}

}  // namespace
}  // namespace miv
