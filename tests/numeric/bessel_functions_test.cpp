/*
 * Compares the Bessel K and I, digamma and order-derivative routines with the standard library's
 * functions, known constants and directly summed series. Most tolerances scale with the expected
 * value, since the results span many orders of magnitude. The exact comparisons cover the
 * cut-offs, where a fixed value such as 0 or 1e300 comes back.
 */
#include "numeric/bessel_functions.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

namespace miv {
namespace {

TEST(BesselFunctions, KSequenceAndLimits) {
  std::array<wp, BESSEL_WORK_SIZE> work{};
  for (wp nu : {0.0, 0.3, 1.0, 2.7, 12.25})
    for (wp x : {0.05, 0.8, 3.0, 40.0}) {
      SCOPED_TRACE(std::to_string(nu) + " at " + std::to_string(x));
      wp km1 = 0.0;
      // The argument is passed negated while the references use x, so the result must depend on
      // |x| alone.
      const wp k = BESSEL_K_ANY_ORDER(-x, nu, km1, work, 1);
      EXPECT_NEAR(k, std::cyl_bessel_k(nu, x), 1e-12 * k);
      // K is even in its order, so for nu = 0.3 the order -0.7 is checked as 0.7; the library
      // function takes no negative order.
      const wp lower = std::cyl_bessel_k(std::abs(nu - 1.0), x);
      EXPECT_NEAR(km1, lower, 1e-12 * lower);
      const wp alpha = nu - std::floor(nu);
      // work[q] holds K of order alpha + q: nu = 2.7 gives orders 0.7, 1.7 and 2.7.
      for (int q = 0; nu >= 1.0 && q <= static_cast<int>(nu); ++q)
        EXPECT_NEAR(work[static_cast<std::size_t>(q)], std::cyl_bessel_k(alpha + q, x), 1e-12 * work[static_cast<std::size_t>(q)]);
      wp ks = 0.0;
      EXPECT_NEAR(BESSEL_K_ANY_ORDER(x, nu, ks, work, 2), k * std::exp(x), 1e-12 * k * std::exp(x));
    }
  // Starting from 5.0 shows that the cut-off paths really store 0.
  wp km1 = 5.0;
  EXPECT_EQ(BESSEL_K_ANY_ORDER(701.0, 1.5, km1, work, 1), 0.0);
  EXPECT_EQ(km1, 0.0);
  km1 = 5.0;
  EXPECT_EQ(BESSEL_K_ANY_ORDER(1e-13, 1.5, km1, work, 1), 1e300);
  EXPECT_EQ(km1, 0.0);
}

TEST(BesselFunctions, ISignedOrder) {
  for (wp x : {0.4, 2.0, 9.0}) {
    EXPECT_NEAR(BESSEL_I_SIGNED_ORDER(x, 1.3, 1), std::cyl_bessel_i(1.3, x), 1e-13 * std::cyl_bessel_i(1.3, x));
    // I_-v = I_v + (2/pi) sin(v pi) K_v.
    const wp want = std::cyl_bessel_i(1.3, x) + 2 / std::numbers::pi * std::sin(1.3 * std::numbers::pi) * std::cyl_bessel_k(1.3, x);
    EXPECT_NEAR(BESSEL_I_SIGNED_ORDER(x, -1.3, 1), want, 1e-8 * std::abs(want));
    // At whole orders the sine term vanishes, so I_-2 equals I_2.
    EXPECT_NEAR(BESSEL_I_SIGNED_ORDER(x, -2.0, 1), std::cyl_bessel_i(2.0, x), 1e-13 * std::cyl_bessel_i(2.0, x));
  }
  EXPECT_EQ(BESSEL_I_SIGNED_ORDER(1e-13, 0.0, 1), 1.0);
  EXPECT_EQ(BESSEL_I_SIGNED_ORDER(1e-13, 0.5, 1), 0.0);
}

TEST(BesselFunctions, Digamma) {
  const wp gamma = 0.5772156649015329;
  struct Case {
    wp x, psi;
  };
  for (const Case& c : {Case{1.0, -gamma}, Case{0.5, -gamma - 2 * std::numbers::ln2}, Case{2.0, 1 - gamma},
                        Case{10.0, 2.251752589066721}, Case{-0.5, 0.03648997397857652}, Case{1e6, 13.815510057964274},
                        Case{-2.5, 1.1031566406452432}})
    EXPECT_NEAR(DIGAMMA(c.x), c.psi, 1e-13 * std::max(1.0, std::abs(c.psi))) << c.x;
}

TEST(BesselFunctions, OrderDerivativeSeries) {
  // Direct sum of psi/Gamma z^k/k! over the same 21 + 2z terms.
  for (wp q : {0.3, 1.7, -0.4}) {
    const wp z = 0.36;
    wp want = 0.0, h = 1.0;
    for (int k = 0; k <= 21; ++k) {
      // h is z^k/k!, built up as 1, z, z^2/2.
      want += DIGAMMA(q + k) / std::tgamma(q + k) * h;
      h *= z / (k + 1);
    }
    EXPECT_NEAR(BESSEL_ORDER_DERIVATIVE_SERIES(z, q), want, 1e-13 * std::max(1.0, std::abs(want))) << q;
  }
  // At a pole of psi and Gamma the ratio's limit (-1)^(n+1) n! at -n.
  const wp at_pole = BESSEL_ORDER_DERIVATIVE_SERIES(0.0, -2.0);
  // With z = 0 only the k = 0 term remains, and n = 2 gives (-1)^3 2! = -2.
  EXPECT_NEAR(at_pole, -2.0, 1e-6);
  EXPECT_EQ(BESSEL_ORDER_DERIVATIVE_SERIES(-11.0, 1.0), 0.0);
}

}  // namespace
}  // namespace miv
