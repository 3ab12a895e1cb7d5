#include "numeric/special_functions/bessel_functions.hpp"

#include <gtest/gtest.h>

#include <array>
#include <boost/math/special_functions/bessel.hpp>
#include <boost/math/special_functions/digamma.hpp>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "numeric/special_functions/bessel_sequences.hpp"

namespace miv {
namespace {

constexpr wp kNaN = std::numeric_limits<wp>::quiet_NaN();

// Boost.Math as the independent reference, returning infinities and zeros
// instead of throwing where the values leave the double range.
using Quiet = boost::math::policies::policy<boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
                                            boost::math::policies::underflow_error<boost::math::policies::ignore_error>>;
wp ref_k(wp v, wp x) { return boost::math::cyl_bessel_k(v, x, Quiet()); }
wp ref_i(wp v, wp x) { return boost::math::cyl_bessel_i(v, x, Quiet()); }

bool normal(wp v) { return std::isnormal(v); }

// Relative closeness, with a trace of where it failed.
::testing::AssertionResult close(wp got, wp want, wp rel) {
  if (std::abs(got - want) <= rel * std::abs(want)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got << " want " << want << " rel "
                                       << std::abs(got - want) / std::abs(want);
}

std::vector<wp> k_sequence(wp x, wp alpha, i8 nb, i8 ize, i8& ncalc) {
  std::vector<wp> out(static_cast<std::size_t>(std::max<i8>(nb, 1)), kNaN);
  BESSEL_K_SEQUENCE(x, alpha, nb, ize, out, ncalc);
  return out;
}

std::vector<wp> i_sequence(wp x, wp alpha, i8 nb, i8 ize, i8& ncalc) {
  std::vector<wp> out(static_cast<std::size_t>(std::max<i8>(nb, 1)), kNaN);
  BESSEL_I_SEQUENCE(x, alpha, nb, ize, out, ncalc);
  return out;
}

TEST(BesselSequences, PublishedValues) {
  i8 ncalc = 0;
  auto k = k_sequence(1.0, 0.0, 2, 1, ncalc);
  EXPECT_EQ(ncalc, 2);
  EXPECT_TRUE(close(k[0], 0.42102443824070834, 1e-14));
  EXPECT_TRUE(close(k[1], 0.6019072301972346, 1e-14));
  auto b = i_sequence(1.0, 0.0, 2, 1, ncalc);
  EXPECT_EQ(ncalc, 2);
  EXPECT_TRUE(close(b[0], 1.2660658777520082, 1e-14));
  EXPECT_TRUE(close(b[1], 0.565159103992485, 1e-14));
  // Scaled I at 100: sqrt(1/(2 pi 100)) (1 - e^-200).
  b = i_sequence(100.0, 0.5, 1, 2, ncalc);
  EXPECT_EQ(ncalc, 1);
  EXPECT_TRUE(close(b[0], 0.039894228040143254, 1e-14));
}

TEST(BesselSequences, ResultCodesOutOfRangeLeaveTheArray) {
  struct Case {
    wp x, alpha;
    i8 nb, ize, k_code, i_code;
  };
  // NB = 0 gives min(0, 0) - 2 (K) and - 1 (I); otherwise -2 and -1.
  for (const Case& c : {Case{1.0, 0.0, 0, 1, -2, -1}, Case{1.0, 1.0, 3, 1, -2, -1}, Case{1.0, -0.1, 3, 1, -2, -1},
                        Case{1.0, 0.2, 3, 3, -2, -1}, Case{1.0, 0.2, -4, 1, -6, -5}, Case{-1.0, 0.2, 2, 1, -2, -1}}) {
    SCOPED_TRACE(std::to_string(c.alpha) + " nb " + std::to_string(c.nb) + " ize " + std::to_string(c.ize));
    i8 ncalc = 99;
    auto k = k_sequence(c.x, c.alpha, c.nb, c.ize, ncalc);
    EXPECT_EQ(ncalc, c.k_code);
    for (wp v : k) EXPECT_TRUE(std::isnan(v));
    ncalc = 99;
    auto b = i_sequence(c.x, c.alpha, c.nb, c.ize, ncalc);
    EXPECT_EQ(ncalc, c.i_code);
    for (wp v : b) EXPECT_TRUE(std::isnan(v));
  }
  // K at 0 is refused, I at 0 is not.
  i8 ncalc = 0;
  auto k = k_sequence(0.0, 0.3, 2, 1, ncalc);
  EXPECT_EQ(ncalc, -2);
  EXPECT_TRUE(std::isnan(k[0]));
  auto b = i_sequence(0.0, 0.0, 3, 1, ncalc);
  EXPECT_EQ(ncalc, 3);
  EXPECT_EQ(b[0], 1.0);
  EXPECT_EQ(b[1], 0.0);
  EXPECT_EQ(b[2], 0.0);
  // Unscaled K beyond 705.342 is refused, scaled it is computed.
  k = k_sequence(706.0, 0.5, 2, 1, ncalc);
  EXPECT_EQ(ncalc, -2);
  EXPECT_TRUE(std::isnan(k[0]));
  k = k_sequence(706.0, 0.5, 2, 2, ncalc);
  EXPECT_EQ(ncalc, 2);
  const wp half = std::sqrt(std::numbers::pi / (2 * 706.0));
  EXPECT_TRUE(close(k[0], half, 1e-14));
  EXPECT_TRUE(close(k[1], half * (1 + 1 / 706.0), 1e-14));
  // Unscaled I beyond 88 is refused, scaled up to 1e4.
  b = i_sequence(100.0, 0.5, 2, 1, ncalc);
  EXPECT_EQ(ncalc, -1);
  EXPECT_TRUE(std::isnan(b[0]));
  b = i_sequence(1e4 + 1, 0.5, 1, 2, ncalc);
  EXPECT_EQ(ncalc, -1);
}

TEST(BesselSequences, LimitBranches) {
  i8 ncalc = 0;
  // Beyond 1/EPS every order receives 1/(D sqrt x).
  auto k = k_sequence(1e16, 0.3, 4, 2, ncalc);
  EXPECT_EQ(ncalc, 4);
  for (wp v : k) EXPECT_EQ(v, 1.0 / (0.7978845608028654 * 1e8));
  // The tiny-argument branch: K_0.4(x) ~ Gamma(0.4)/2 (2/x)^0.4.
  k = k_sequence(1e-11, 0.4, 1, 1, ncalc);
  EXPECT_EQ(ncalc, 1);
  EXPECT_TRUE(close(k[0], ref_k(0.4, 1e-11), 1e-12));
  k = k_sequence(1e-11, 0.7, 3, 2, ncalc);
  EXPECT_EQ(ncalc, 3);
  for (int q = 0; q < 3; ++q)
    EXPECT_TRUE(close(k[static_cast<std::size_t>(q)], ref_k(0.7 + q, 1e-11), 1e-9)) << q;
  // Overflowing high orders: the good count, then ratios of successive orders.
  k = k_sequence(0.01, 0.25, 200, 1, ncalc);
  ASSERT_GT(ncalc, 1);
  ASSERT_LT(ncalc, 200);
  const auto nc = static_cast<std::size_t>(ncalc);
  EXPECT_TRUE(close(k[nc - 1], ref_k(0.25 + static_cast<wp>(nc - 1), 0.01), 1e-12));
  EXPECT_TRUE(close(k[nc], ref_k(0.25 + static_cast<wp>(nc), 0.01) /
                               ref_k(0.25 + static_cast<wp>(nc - 1), 0.01),
                    1e-12));
  // I of order 40 at 3 underflows below 1.2e-37: zeros and a short count.
  auto b = i_sequence(3.0, 0.0, 41, 1, ncalc);
  EXPECT_LT(ncalc, 41);
  EXPECT_EQ(b[40], 0.0);
  for (i8 q = 0; q < ncalc; ++q)
    EXPECT_TRUE(close(b[static_cast<std::size_t>(q)], ref_i(static_cast<wp>(q), 3.0), 1e-13)) << q;
  // The two-term series below 1e-4.
  b = i_sequence(5e-5, 0.3, 3, 1, ncalc);
  EXPECT_EQ(ncalc, 3);
  for (int q = 0; q < 3; ++q)
    EXPECT_TRUE(close(b[static_cast<std::size_t>(q)], ref_i(0.3 + q, 5e-5), 1e-13)) << q;
}

// Orders a + q, q = 0 ... 60, over arguments from 1e-8 to 700: the values
// against Boost.Math, the Wronskian and the recurrence of K.
TEST(BesselSequences, GridAgainstIndependentValuesAndIdentities) {
  const std::vector<wp> xs = {1e-8, 1e-5, 2e-4, 0.01, 0.3, 0.999, 1.0, 1.7, 3.3, 4.0, 4.2, 9.5, 30.0, 87.9, 150.0, 700.0};
  constexpr i8 nb = 61;
  std::array<int, 4> checked{};  // K, I, recurrence and Wronskian comparisons made
  for (wp alpha : {0.0, 0.25, 0.5, 0.63, 0.999})
    for (wp x : xs) {
      SCOPED_TRACE("alpha " + std::to_string(alpha) + " x " + std::to_string(x));
      i8 kc = 0, ic = 0, ks = 0;
      const auto k = k_sequence(x, alpha, nb, 1, kc);
      const auto kscaled = k_sequence(x, alpha, nb, 2, ks);
      const bool have_i = x <= 88.0;
      const auto b = have_i ? i_sequence(x, alpha, nb, 1, ic) : std::vector<wp>();
      const auto bs = i_sequence(x, alpha, nb, 2, ic);
      for (i8 q = 0; q < nb; ++q) {
        const auto at = static_cast<std::size_t>(q);
        const wp v = alpha + static_cast<wp>(q);
        const wp kw = ref_k(v, x);
        if (q < kc && normal(kw)) {
          EXPECT_TRUE(close(k[at], kw, 1e-12)) << "K order " << v;
          ++checked[0];
        }
        if (q < ks && x > 1.0 && normal(kw)) { EXPECT_TRUE(close(kscaled[at], kw * std::exp(x), 1e-12)) << "scaled K order " << v; }
        if (have_i) {
          const wp iw = ref_i(v, x);
          if (q < ic && normal(iw) && iw > 1e-300) {
            EXPECT_TRUE(close(b[at], iw, 1e-12)) << "I order " << v;
            ++checked[1];
          }
        }
        if (x > 100.0 && q < 3) {
          // Scaled I from the asymptotic series with its first terms.
          const wp mu = 4 * v * v;
          const wp want = (1 - (mu - 1) / (8 * x) + (mu - 1) * (mu - 9) / (2 * std::pow(8 * x, 2)) -
                           (mu - 1) * (mu - 9) * (mu - 25) / (6 * std::pow(8 * x, 3))) /
                          std::sqrt(2 * std::numbers::pi * x);
          EXPECT_TRUE(close(bs[at], want, 1e-8)) << "scaled I order " << v;
        }
      }
      // The recurrence K(v+1) = K(v-1) + (2v/x) K(v) and the Wronskian.
      for (i8 q = 1; q + 1 < kc; ++q) {
        const auto at = static_cast<std::size_t>(q);
        const wp v = alpha + static_cast<wp>(q);
        if (normal(k[at - 1]) && normal(k[at + 1]) && k[at + 1] < 1e300) {
          EXPECT_TRUE(close(k[at + 1], k[at - 1] + (2 * v / x) * k[at], 1e-13)) << "recurrence at " << v;
          ++checked[2];
        }
      }
      if (have_i)
        for (i8 q = 0; q + 1 < std::min(kc, ic); ++q) {
          const auto at = static_cast<std::size_t>(q);
          const wp w = b[at] * k[at + 1] + b[at + 1] * k[at];
          if (normal(b[at]) && normal(b[at + 1]) && normal(k[at + 1]) && std::isfinite(w) && b[at] * k[at + 1] > 0) {
            EXPECT_TRUE(close(w, 1 / x, 1e-13)) << "Wronskian at " << alpha + static_cast<wp>(q);
            ++checked[3];
          }
        }
    }
  // Most of the grid lies in range: the checks above ran on it.
  for (int c : checked) EXPECT_GT(c, 1500) << "K, I, recurrence, Wronskian";
}

TEST(BesselFunctions, PublishedValuesAndClosedForms) {
  std::array<wp, BESSEL_WORK_SIZE> work{};
  wp km1 = 0.0;
  EXPECT_TRUE(close(BESSEL_K_ANY_ORDER(1.0, 0.0, km1, work, 1), 0.42102443824070834, 1e-14));
  EXPECT_TRUE(close(km1, 0.6019072301972346, 1e-14));
  EXPECT_TRUE(close(BESSEL_K_ANY_ORDER(1.0, 1.0, km1, work, 1), 0.6019072301972346, 1e-14));
  EXPECT_TRUE(close(km1, 0.42102443824070834, 1e-14));
  EXPECT_TRUE(close(BESSEL_K_ANY_ORDER(2.5, 1.7, km1, work, 1), 0.10126955361653737, 1e-14));
  EXPECT_TRUE(close(km1, 0.06777798985757465, 1e-14));
  EXPECT_TRUE(close(BESSEL_I_SIGNED_ORDER(1.0, 0.0, 1), 1.2660658777520082, 1e-14));
  EXPECT_TRUE(close(BESSEL_I_SIGNED_ORDER(1.0, 1.0, 1), 0.565159103992485, 1e-14));
  EXPECT_TRUE(close(BESSEL_I_SIGNED_ORDER(1.7, 0.63, 1), 1.517474780494493, 1e-14));
  EXPECT_TRUE(close(BESSEL_I_SIGNED_ORDER(1.7, -0.63, 1), 1.623693444677846, 1e-14));
  EXPECT_TRUE(close(BESSEL_I_SIGNED_ORDER(100.0, 0.5, 2), 0.039894228040143254, 1e-14));
  // Half orders in closed form, negative arguments and orders by magnitude.
  for (wp x : {1e-6, 0.02, 0.9, 1.3, 3.9, 7.0, 55.0, 300.0}) {
    SCOPED_TRACE(x);
    const wp root = std::sqrt(std::numbers::pi / (2 * x));
    EXPECT_TRUE(close(BESSEL_K_ANY_ORDER(-x, 0.5, km1, work, 1), root * std::exp(-x), 1e-14));
    EXPECT_TRUE(close(BESSEL_K_ANY_ORDER(x, -1.5, km1, work, 1), root * std::exp(-x) * (1 + 1 / x), 1e-14));
    EXPECT_TRUE(close(km1, root * std::exp(-x), 1e-14));
    if (x <= 88) { EXPECT_TRUE(close(BESSEL_I_SIGNED_ORDER(-x, 0.5, 1), std::sqrt(2 / (std::numbers::pi * x)) * std::sinh(x), 1e-14)); }
  }
}

TEST(BesselFunctions, EntryPointsAgainstBoost) {
  std::array<wp, BESSEL_WORK_SIZE> work{};
  for (wp nu : {0.0, 0.3, 0.5, 1.0, 1.5, 2.7, 3.7, 12.25, 40.63})
    for (wp x : {1e-7, 0.05, 0.8, 3.0, 40.0, 120.0, 690.0}) {
      SCOPED_TRACE(std::to_string(nu) + " at " + std::to_string(x));
      wp km1 = 0.0;
      const wp k = BESSEL_K_ANY_ORDER(x, nu, km1, work, 1);
      const wp kw = ref_k(nu, x);
      if (normal(kw)) { EXPECT_TRUE(close(k, kw, 1e-12)); }
      const wp lower = ref_k(std::abs(nu - 1.0), x);
      if (normal(lower)) { EXPECT_TRUE(close(km1, lower, 1e-12)); }
      // The work array holds the orders below.
      const wp alpha = nu - std::floor(nu);
      for (int q = 0; nu >= 1.0 && q <= static_cast<int>(nu); ++q) {
        const wp w = ref_k(alpha + q, x);
        if (normal(w)) { EXPECT_TRUE(close(work[static_cast<std::size_t>(q)], w, 1e-12)) << q; }
      }
      wp ks = 0.0;
      if (normal(kw) && x > 1e-6) { EXPECT_TRUE(close(BESSEL_K_ANY_ORDER(x, nu, ks, work, 2), kw * std::exp(x), 1e-12)); }
      const wp iw = ref_i(nu, x);
      // The I sequence flushes values far below its 1e38-range floor to 0.
      if (normal(iw) && iw > 1e-20) {
        EXPECT_TRUE(close(BESSEL_I_SIGNED_ORDER(x, nu, 1), iw, 1e-12));
        EXPECT_TRUE(close(BESSEL_I_SIGNED_ORDER(x, nu, 2), iw * std::exp(-x), 1e-12));
      }
      // I of negative order by the reflection with the full pi; the sine's
      // 10-digit pi moves it by a few parts in 1e10 at most.
      const wp im = ref_i(-nu, x);
      if (nu != std::floor(nu) && normal(im) && normal(iw) && x < 88 && x > 1e-6) {
        EXPECT_TRUE(close(BESSEL_I_SIGNED_ORDER(x, -nu, 1), im, 1e-8 * std::max(1.0, std::abs(kw / im))));
      }
    }
}

TEST(BesselFunctions, EntryPointLimits) {
  std::array<wp, BESSEL_WORK_SIZE> work{};
  wp km1 = 5.0;
  // Unscaled, the cut-off beyond 700; scaled the value, about sqrt(pi/2x).
  EXPECT_EQ(BESSEL_K_ANY_ORDER(701.0, 1.5, km1, work, 1), 0.0);
  EXPECT_EQ(km1, 0.0);
  const wp root = std::sqrt(std::numbers::pi / (2 * 701.0));
  EXPECT_TRUE(close(BESSEL_K_ANY_ORDER(701.0, 1.5, km1, work, 2), root * (1 + 1 / 701.0), 1e-14));
  EXPECT_TRUE(close(km1, root, 1e-14));
  EXPECT_TRUE(close(BESSEL_K_ANY_ORDER(5e4, 0.5, km1, work, 2), std::sqrt(std::numbers::pi / 1e5), 1e-14));
  km1 = 5.0;
  EXPECT_EQ(BESSEL_K_ANY_ORDER(1e-13, 1.5, km1, work, 1), 1e300);
  EXPECT_EQ(km1, 0.0);
  // Orders of 1001 and above are outside the range.
  EXPECT_TRUE(std::isnan(BESSEL_K_ANY_ORDER(2.0, 1001.0, km1, work, 1)));
  EXPECT_TRUE(std::isnan(km1));
  EXPECT_TRUE(std::isnan(BESSEL_I_SIGNED_ORDER(2.0, 1001.5, 1)));
  EXPECT_TRUE(std::isnan(BESSEL_I_SIGNED_ORDER(2.0, -1200.0, 1)));
  // Overflowing K is +Inf, never a ratio of the sequence.
  EXPECT_EQ(BESSEL_K_ANY_ORDER(1e-6, 80.0, km1, work, 1), std::numeric_limits<wp>::infinity());
  EXPECT_TRUE(close(BESSEL_K_ANY_ORDER(1e-6, 30.0, km1, work, 1), ref_k(30.0, 1e-6), 1e-12));
  // I: the small-argument values, negative whole orders, unscaled beyond 88.
  EXPECT_EQ(BESSEL_I_SIGNED_ORDER(1e-13, 0.0, 1), 1.0);
  EXPECT_EQ(BESSEL_I_SIGNED_ORDER(1e-13, 0.5, 1), 0.0);
  for (wp x : {0.4, 2.0, 9.0}) EXPECT_EQ(BESSEL_I_SIGNED_ORDER(x, -2.0, 1), BESSEL_I_SIGNED_ORDER(x, 2.0, 1));
  EXPECT_TRUE(close(BESSEL_I_SIGNED_ORDER(100.0, 0.5, 1), 0.039894228040143254 * std::exp(100.0), 1e-14));
  EXPECT_TRUE(close(BESSEL_I_SIGNED_ORDER(-500.0, 2.25, 1), ref_i(2.25, 500.0), 1e-12));
  EXPECT_EQ(BESSEL_I_SIGNED_ORDER(800.0, 0.5, 1), std::numeric_limits<wp>::infinity());
  EXPECT_TRUE(std::isnan(BESSEL_I_SIGNED_ORDER(2e4, 0.5, 2)));
}

TEST(BesselFunctions, ScaledNegativeOrderKeepsOneScaling) {
  // I_-v e^-x = (I_v + (2/pi) sin(v pi) K_v) e^-x: the K term carries the
  // same factor as the I term.
  for (wp x : {0.5, 3.0, 20.0}) {
    const wp s = 0.6366197722844561 * std::sin(1.3 * 3.141592654);
    const wp want = (ref_i(1.3, x) + s * ref_k(1.3, x)) * std::exp(-x);
    EXPECT_TRUE(close(BESSEL_I_SIGNED_ORDER(x, -1.3, 2), want, 1e-12)) << x;
  }
}

TEST(Digamma, ValuesAndIdentities) {
  const wp gamma = 0.5772156649015329;
  struct Case {
    wp x, psi;
  };
  for (const Case& c : {Case{1.0, -0.5772156649015328}, Case{2.0, 0.422784335098467}, Case{0.5, -1.9635100260214235},
                        Case{-0.5, 0.03648997397857645}, Case{10.0, 2.2517525890667214}, Case{100.0, 4.600161852738087},
                        Case{1e6, 13.815510057964274}, Case{-2.5, 1.1031566406452432}})
    EXPECT_TRUE(close(DIGAMMA(c.x), c.psi, 1e-14)) << c.x;
  EXPECT_TRUE(close(DIGAMMA(0.5), -gamma - 2 * std::numbers::ln2, 1e-14));
  wp harmonic = 0.0;
  for (int n = 1; n <= 60; ++n) {
    harmonic += 1.0 / n;
    EXPECT_TRUE(close(DIGAMMA(n + 1.0), -gamma + harmonic, 1e-14)) << n;
  }
  for (wp x : {0.013, 0.27, 0.8, 1.46, 1.99, 2.5, 3.7, 17.2, 250.0, -0.3, -1.75, -3.4}) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(DIGAMMA(x + 1), DIGAMMA(x) + 1 / x, 1e-14 * std::max({1.0, std::abs(DIGAMMA(x)), std::abs(1 / x)}));
    if (x < 1) {
      EXPECT_NEAR(DIGAMMA(1 - x) - DIGAMMA(x), std::numbers::pi / std::tan(std::numbers::pi * x),
                  1e-14 * std::max(1.0, std::abs(DIGAMMA(x))));
    }
    EXPECT_TRUE(close(DIGAMMA(x), boost::math::digamma(x), 1e-13));
  }
}

TEST(Digamma, SameOnEveryThread) {
  std::vector<wp> got(8);
#pragma omp parallel for schedule(static) num_threads(4)
  for (int i = 0; i < 8; ++i) got[static_cast<std::size_t>(i)] = DIGAMMA(0.3 + i) + BESSEL_I_SIGNED_ORDER(1.0 + i, -0.4, 1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], DIGAMMA(0.3 + i) + BESSEL_I_SIGNED_ORDER(1.0 + i, -0.4, 1));
}

TEST(BesselFunctions, OrderDerivativeSeries) {
  EXPECT_TRUE(close(BESSEL_ORDER_DERIVATIVE_SERIES(0.0, 1.0), -0.5772156649015328, 1e-14));
  EXPECT_NEAR(BESSEL_ORDER_DERIVATIVE_SERIES(0.25, 1.5), 0.1841015764003964, 1e-10);
  EXPECT_NEAR(BESSEL_ORDER_DERIVATIVE_SERIES(1.0, -2.0), -1.574438082553708, 1e-10);
  EXPECT_EQ(BESSEL_ORDER_DERIVATIVE_SERIES(-11.0, 1.0), 0.0);
  // (x/2)^v S((x/2)^2, 1 + v) = I_v(x) ln(x/2) - dI_v/dv, the derivative by
  // central differences of Boost's I.
  for (wp v : {0.25, 0.63, 1.4})
    for (wp x : {0.2, 1.0, 2.5, 5.0}) {
      const wp h = 1e-5, half = x / 2;
      const wp didv = (ref_i(v + h, x) - ref_i(v - h, x)) / (2 * h);
      const wp want = ref_i(v, x) * std::log(half) - didv;
      EXPECT_NEAR(std::pow(half, v) * BESSEL_ORDER_DERIVATIVE_SERIES(half * half, 1 + v), want,
                  1e-7 * std::max(1.0, std::abs(want)))
          << v << " at " << x;
    }
}

}  // namespace
}  // namespace miv
