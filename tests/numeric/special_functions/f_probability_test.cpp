#include "numeric/special_functions/f_probability.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace miv {
namespace {

const std::vector<wp> kF{1e-6, 1e-3, 0.05, 0.5, 1.0, 2.0, 4.5, 10.0, 100.0, 1e4};

void expect_relative(wp got, wp want, wp rel) {
  EXPECT_LE(std::abs(got - want), rel * std::abs(want)) << "got " << got << " want " << want;
}

TEST(FProbability, ClosedForms) {
  for (wp F : kF) {
    SCOPED_TRACE("F = " + std::to_string(F));
    for (wp nu : {0.5, 1.0, 2.7, 5.0, 30.0, 200.0}) {
      // F(2, nu) = 1 - (nu / (nu + 2F))^(nu/2)
      expect_relative(F_PROBABILITY(F, 2.0, nu), -std::expm1(-0.5 * nu * std::log1p(2.0 * F / nu)), 1e-13);
      // F(d, 2) = (dF / (2 + dF))^(d/2)
      expect_relative(F_PROBABILITY(F, nu, 2.0), std::exp(-0.5 * nu * std::log1p(2.0 / (nu * F))), 1e-13);
    }
    expect_relative(F_PROBABILITY(F, 1.0, 1.0), 2.0 / M_PI * std::atan(std::sqrt(F)), 1e-13);
    // F(1, nu) = P(|T| <= sqrt(F)) for Student's t with whole nu, by its
    // finite series in theta = atan(t / sqrt(nu)).
    for (int nu = 2; nu <= 9; ++nu) {
      const wp th = std::atan(std::sqrt(F) / std::sqrt(static_cast<wp>(nu)));
      const wp c2 = std::cos(th) * std::cos(th);
      wp p;
      if (nu % 2 == 0) {
        wp term = 1.0, sum = 1.0;
        for (int k = 2; k <= nu - 2; k += 2) {
          term *= c2 * (k - 1) / k;
          sum += term;
        }
        p = std::sin(th) * sum;
      } else {
        wp term = 1.0, sum = nu >= 3 ? 1.0 : 0.0;
        for (int k = 3; k <= nu - 2; k += 2) {
          term *= c2 * (k - 1) / k;
          sum += term;
        }
        p = 2.0 / M_PI * (th + std::sin(th) * std::cos(th) * sum);
      }
      expect_relative(F_PROBABILITY(F, 1.0, nu), p, 1e-13);
    }
  }
}

// I_x(a, b) with y = 1 - x given apart, by the continued fraction (modified
// Lentz) in long double.
long double beta_cf(long double a, long double b, long double x) {
  const long double tiny = 1e-4000L;
  long double c = 1.0L, d = 1.0L - (a + b) * x / (a + 1.0L);
  if (std::fabs(d) < tiny) d = tiny;
  d = 1.0L / d;
  long double h = d;
  for (int m = 1; m <= 100000; ++m) {
    const long double m2 = 2.0L * m;
    long double aa = m * (b - m) * x / ((a + m2 - 1.0L) * (a + m2));
    d = 1.0L + aa * d;
    if (std::fabs(d) < tiny) d = tiny;
    c = 1.0L + aa / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1.0L / d;
    h *= d * c;
    aa = -(a + m) * (a + b + m) * x / ((a + m2) * (a + m2 + 1.0L));
    d = 1.0L + aa * d;
    if (std::fabs(d) < tiny) d = tiny;
    c = 1.0L + aa / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1.0L / d;
    const long double del = d * c;
    h *= del;
    if (std::fabs(del - 1.0L) < 1e-19L) break;
  }
  return h;
}

long double incomplete_beta(long double a, long double b, long double x, long double y) {
  const long double lfront =
      std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log(y);
  if (x < (a + 1.0L) / (a + b + 2.0L)) return std::exp(lfront) * beta_cf(a, b, x) / a;
  return 1.0L - std::exp(lfront) * beta_cf(b, a, y) / b;
}

TEST(FProbability, MatchesIndependentIncompleteBeta) {
  int compared = 0;
  for (wp d1 : {1.0, 2.0, 3.5, 10.0, 40.0}) {
    for (wp d2 : {0.5, 1.0, 5.9267980053, 11.2122637865, 30.0, 1000.0}) {
      for (int e = -16; e <= 12; ++e) {
        const wp F = std::pow(10.0, 0.5 * e);
        const long double nf = static_cast<long double>(d1) * F;
        const long double x = nf / (d2 + nf), y = d2 / (d2 + nf);
        const long double want = incomplete_beta(0.5L * d1, 0.5L * d2, x, y);
        if (want <= 1e-300L) continue;
        ++compared;
        EXPECT_LE(std::abs(F_PROBABILITY(F, d1, d2) - static_cast<wp>(want)), 1e-12 * static_cast<wp>(want))
            << "F = " << F << ", df = " << d1 << ", " << d2;
      }
    }
  }
  EXPECT_GT(compared, 800);  // of 870: only the far lower tails drop out
}

TEST(FProbability, TableValues) {
  struct Case {
    wp F, d1, d2, p, tol;
  };
  const Case cases[] = {
      {4.964603, 1, 10, 0.950000005, 1e-9},  // t(10) at 0.975 is 2.228139
      {3.862539, 3, 9, 0.9499997, 1e-7},
      {4.0, 1, 10, 0.9266119652292596, 1e-15},
      {2.5, 2, 7.3, 0.8510725399546694, 1e-15},
      {1.0, 3, 3, 0.5, 1e-15},
      {1e-8, 4, 20, 2.1999999648e-16, 1e-25},
  };
  for (const auto& c : cases) EXPECT_NEAR(F_PROBABILITY(c.F, c.d1, c.d2), c.p, c.tol) << c.F;
}

TEST(FProbability, EdgesAndMonotonicity) {
  const wp nan = std::numeric_limits<wp>::quiet_NaN(), inf = std::numeric_limits<wp>::infinity();
  EXPECT_EQ(F_PROBABILITY(1e6, 2, 30), 1.0);
  EXPECT_EQ(F_PROBABILITY(inf, 3, 7), 1.0);
  // No statistic (F <= 0) is the lower tail 0, so the table shows P = 1.
  for (wp F : {0.0, -0.0, -2.0, -inf}) EXPECT_EQ(F_PROBABILITY(F, 3, 12.5), 0.0) << F;
  struct Bad {
    wp F, d1, d2;
  };
  for (const Bad& b : {Bad{nan, 1, 1}, Bad{1, nan, 1}, Bad{1, 1, nan}, Bad{0, 1, nan}, Bad{2, 0, 5}, Bad{2, -1, 5},
                       Bad{2, 5, 0}, Bad{2, 5, -3}, Bad{0, 5, 0}, Bad{-1, 0, 5}})
    EXPECT_EQ(F_PROBABILITY(b.F, b.d1, b.d2), 1.0) << b.F << " " << b.d1 << " " << b.d2;
  for (auto [d1, d2] : {std::pair{1.0, 10.0}, std::pair{4.0, 2.3}, std::pair{40.0, 1000.0}}) {
    wp prev = 0.0;
    for (int k = 1; k <= 20000; ++k) {
      const wp p = F_PROBABILITY(k * 0.001, d1, d2);
      ASSERT_GE(p, prev) << k;
      ASSERT_LE(p, 1.0);
      prev = p;
    }
  }
}


// An infinite or huge denominator is the chi-squared limit: DF1 F is
// chi-squared on DF1, so with DF1 = 2 the probability is 1 - exp(-F); with
// DF1 = 1 it is erf(sqrt(F / 2)).  No value of the denominator throws.
TEST(FProbability, InfiniteDenominatorIsTheChiSquaredLimit) {
  const wp inf = std::numeric_limits<wp>::infinity();
  for (wp d2 : {inf, 1e300, 1e15, 1e12}) {
    for (wp F : {0.05, 1.0, 2.5, 9.0}) {
      EXPECT_NEAR(F_PROBABILITY(F, 2, d2), -std::expm1(-F), 1e-11) << F << " " << d2;
      EXPECT_NEAR(F_PROBABILITY(F, 1, d2), std::erf(std::sqrt(F / 2)), 1e-11) << F << " " << d2;
    }
  }
  // Just below the switch the beta form agrees with the limit.
  EXPECT_NEAR(F_PROBABILITY(2.5, 2, 1e11), -std::expm1(-2.5), 1e-9);
}

}  // namespace
}  // namespace miv
