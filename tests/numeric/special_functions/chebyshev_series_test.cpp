#include "numeric/special_functions/chebyshev_series.hpp"
#include "numeric/special_functions/bessel_functions.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace miv {
namespace {

TEST(ChebyshevSeries, SumsTheSeriesWithHalfTheFirstCoefficient) {
  const std::array<wp, 3> c = {2.0, 0.0, 1.0};
  EXPECT_DOUBLE_EQ(CHEBYSHEV_SERIES(0.5, c, 3), 0.5);  // 1 + T2(0.5)
  for (wp x : {-3.0, 0.0, 0.7}) EXPECT_EQ(CHEBYSHEV_SERIES(x, c, 1), 1.0);
  EXPECT_TRUE(std::isnan(CHEBYSHEV_SERIES(0.5, c, 0)));
  EXPECT_TRUE(std::isnan(CHEBYSHEV_SERIES(0.5, c, -2)));
  // Against T_j(x) = cos(j acos x) for a longer series; only the first n
  // coefficients count.
  const std::array<wp, 6> d = {0.3, -1.2, 0.45, 2.0, -0.7, 99.0};
  for (wp x : {-0.9, -0.2, 0.35, 1.0}) {
    wp want = d[0] / 2;
    for (int j = 1; j < 5; ++j) want += d[static_cast<std::size_t>(j)] * std::cos(j * std::acos(x));
    EXPECT_NEAR(CHEBYSHEV_SERIES(x, d, 5), want, 1e-14) << x;
  }
}

TEST(DigammaNearRoot, VanishesAtTheRootAndMatchesClosedForms) {
  EXPECT_LT(std::fabs(DIGAMMA_NEAR_ROOT(1.4616321449683623)), 1e-16);
  // psi(3/2) = 2 - gamma - 2 ln 2 (the closed form loses a few bits to cancellation).
  const wp euler_gamma = 0.57721566490153286061;
  EXPECT_NEAR(DIGAMMA_NEAR_ROOT(1.5), 2.0 - euler_gamma - 2.0 * std::log(2.0), 1e-15);
  EXPECT_NEAR(DIGAMMA_NEAR_ROOT(1.5), 0.03648997397857652, 1e-16);
  // Same function as the engine's digamma across the window it serves.
  for (wp x = 1.4416; x <= 1.4816; x += 0.004) EXPECT_NEAR(DIGAMMA_NEAR_ROOT(x), DIGAMMA(x), 1e-15) << x;
}

}  // namespace
}  // namespace miv
