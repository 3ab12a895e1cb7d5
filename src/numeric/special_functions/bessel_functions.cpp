// Holds BESSEL_K_ANY_ORDER, BESSEL_I_SIGNED_ORDER, BESSEL_ORDER_DERIVATIVE_SERIES, DIGAMMA.

#include "numeric/special_functions/bessel_functions.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "numeric/special_functions/bessel_sequences.hpp"
#include "numeric/special_functions/chebyshev_series.hpp"

namespace miv {

namespace {

constexpr wp kPi10 = 3.141592654;                 // pi as the correlation forms take it
constexpr wp kTwoOverPi = 0.6366197722844561;
constexpr i8 kMaxWhole = 1000;
constexpr wp kNaN = std::numeric_limits<wp>::quiet_NaN();
constexpr wp kInf = std::numeric_limits<wp>::infinity();

// psi(1 + y), 0 <= y < 1, in the variable 2y - 1.
constexpr std::array<wp, 23> kPsiCs = {
    -0.03805708083521792, 0.49141539302938714, -0.05681574782124473, 0.008357821225914313, -0.001333232857994342,
    0.000220313287069308, -3.7040238178456e-5, 6.283793654854e-6,    -1.071263908506e-6,  1.83128394654e-7,
    -3.1353509361e-8,     5.372808776e-9,      -9.21168141e-10,      1.57981265e-10,      -2.7098646e-11,
    4.648722e-12,         -7.97527e-13,        1.36827e-13,          -2.3475e-14,         4.027e-15,
    -6.91e-16,            1.18e-16,            -2e-17};
// psi(y) - ln y + 1/(2y), y >= 2, in the variable 8/y^2 - 1.
constexpr std::array<wp, 16> kAPsiCs = {-0.0204749044678185, -0.0101801271534859, 5.59718725387e-5, -1.291717657e-6,
                                        5.72858606e-8,       -3.8213539e-9,       3.397434e-10,     -3.74838e-11,
                                        4.899e-12,           -7.344e-13,          1.233e-13,        -2.28e-14,
                                        4.5e-15,             -9e-16,              2e-16,            -0.0};

// Terms of a table that matter at the relative spacing eps: the index at
// which the sum of magnitudes from the end first exceeds a tenth of it.
template <std::size_t N>
i8 needed_terms(const std::array<wp, N>& c) {
  constexpr wp eps = 1.1102230246251565e-16;
  wp sum = 0.0;
  for (std::size_t i = N; i-- > 0;) {
    sum += std::abs(c[i]);
    if (sum > 0.1 * eps) return static_cast<i8>(i + 1);
  }
  return N == 0 ? 0 : 1;
}

// Whole part of n >= 0, capped at 1000 (NaN counts as beyond the cap).
i8 whole_part_capped(wp n) { return n < static_cast<wp>(kMaxWhole) ? static_cast<i8>(n) : kMaxWhole; }

struct DigammaState {
  i8 ntpsi, ntapsi;
  wp xbig;
};

// Work array of BESSEL_I_SIGNED_ORDER, one per thread so that pairs of
// points may be evaluated on several threads.
thread_local std::array<wp, BESSEL_WORK_SIZE> i_work{};

}  // namespace

wp BESSEL_K_ANY_ORDER(wp x, wp nu, wp& km1, std::span<wp> work, i8 scaling) {
  const wp a = std::abs(x), n = std::abs(nu);
  const i8 m = whole_part_capped(n);
  // Unscaled K is below the smallest normal number beyond 700; the scaled
  // function is not small there and comes from the sequence.
  if (a > 700.0 && scaling != 2) {
    km1 = 0.0;
    return 0.0;
  }
  if (a <= 1e-12) {
    km1 = 0.0;
    return 1e300;
  }
  i8 ncalc = 0;
  const wp lower = 1.0 - n;  // for m = 0, K of order 1 - n equals K of order n - 1
  if (m == 0 && !(lower < 1.0)) {
    // Orders 0 and 1 in one call: K of order 1 at a stands for order -n.
    std::array<wp, 2> k01{};
    BESSEL_K_SEQUENCE(a, n, 2, scaling, k01, ncalc);
    if (ncalc < -1) {
      km1 = kNaN;
      return kNaN;
    }
    work[0] = k01[1];
    km1 = k01[1];
    return k01[0];
  }
  BESSEL_K_SEQUENCE(a, n - static_cast<wp>(m), m + 1, scaling, work, ncalc);
  if (ncalc < -1) {  // order beyond the range (1001 and above), or a bad scaling
    km1 = kNaN;
    return kNaN;
  }
  // Positions past the count of good values hold ratios: the values there
  // overflowed.
  const i8 good = std::max<i8>(ncalc, 1);
  const auto value_at = [&](i8 pos) { return pos <= good ? work[static_cast<std::size_t>(pos - 1)] : kInf; };
  const wp result = value_at(m + 1);
  if (m >= 1) {
    km1 = value_at(m);
  } else if (lower == n) {
    km1 = result;  // order 1/2: the second call would repeat the first
  } else {
    BESSEL_K_SEQUENCE(a, lower, 1, scaling, work, ncalc);
    km1 = work[0];
  }
  return result;
}

wp BESSEL_I_SIGNED_ORDER(wp x, wp nu, i8 scaling) {
  const wp a = std::abs(x), n = std::abs(nu);
  if (a <= 1e-12) return n < 1e-10 ? 1.0 : 0.0;
  const i8 m = whole_part_capped(n);
  const wp alpha = n - static_cast<wp>(m);
  if (alpha >= 1.0 || (scaling != 1 && scaling != 2)) return kNaN;
  i8 ncalc = 0;
  wp v = 0.0;
  if (scaling == 1 && a > 88.0) {
    // The unscaled sequence stops at 88: the scaled one times e^a, which
    // overflows to +Inf past the double range.
    if (a > 1e4) {
      v = kInf;
    } else {
      BESSEL_I_SEQUENCE(a, alpha, m + 1, 2, i_work, ncalc);
      v = i_work[static_cast<std::size_t>(m)] * std::exp(a);
    }
  } else {
    BESSEL_I_SEQUENCE(a, alpha, m + 1, scaling, i_work, ncalc);
    if (ncalc < 0) return kNaN;  // scaled beyond 1e4
    v = i_work[static_cast<std::size_t>(m)];
  }
  if (nu < 0.0 && std::abs(n - std::round(n)) > 1e-10) {
    // I_-n = I_n + (2/pi) sin(n pi) K_n.  Scaled, both sides carry e^-a: K is
    // taken unscaled and given the same factor.
    wp scratch = 0.0;
    wp k = BESSEL_K_ANY_ORDER(a, n, scratch, i_work, 1);
    if (scaling == 2) k *= std::exp(-a);
    v += kTwoOverPi * std::sin(n * kPi10) * k;
  }
  return v;
}

wp BESSEL_ORDER_DERIVATIVE_SERIES(wp z, wp q) {
  const wp r = std::round(2.0 * z + 20.0);
  if (r < 0.0) return 0.0;
  const i8 terms = std::min<i8>(static_cast<i8>(std::min(r, 100.0)), 100) + 1;
  const auto ratio = [](wp c) { return DIGAMMA(c) / std::tgamma(c); };
  wp h = 1.0, sum = 0.0;
  for (i8 k = 0; k < terms; ++k) {
    const wp c = q + static_cast<wp>(k);
    const bool pole = c <= 0.0 && std::abs(c - std::round(c)) <= 1e-8;
    const wp term = pole ? 0.5 * (ratio(c - 1e-5) + ratio(c + 1e-5)) : ratio(c);
    sum += term * h;
    h = h * z / static_cast<wp>(k + 1);
  }
  return sum;
}

wp DIGAMMA(wp x) {
  // Term counts and the large-argument limit, once per process.
  static const DigammaState st = {needed_terms(kPsiCs), needed_terms(kAPsiCs),
                                  1.0 / std::sqrt(1.1102230246251565e-16)};
  const wp y = std::abs(x);
  if (y < 2.0) {
    i8 n = static_cast<i8>(x);
    if (x < 0.0) --n;
    wp psi = CHEBYSHEV_SERIES(2.0 * (x - static_cast<wp>(n)) - 1.0, kPsiCs, st.ntpsi);
    if (n > 0) return psi;
    for (i8 i = 0; i <= -n; ++i) psi -= 1.0 / (x + static_cast<wp>(i));
    return psi;
  }
  const wp aux = y < st.xbig ? CHEBYSHEV_SERIES(8.0 / (y * y) - 1.0, kAPsiCs, st.ntapsi) : 0.0;
  if (x > 0.0) return std::log(x) - 0.5 / x + aux;
  const wp pi = std::numbers::pi;
  return std::log(y) - 0.5 / x + aux - pi * std::cos(pi * x) / std::sin(pi * x);
}

}  // namespace miv
