#include "numeric/chebyshev_series.hpp"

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

}  // namespace
}  // namespace miv
