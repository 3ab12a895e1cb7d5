#include "numeric/bessel_functions.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace miv {

namespace {

constexpr wp kPi10 = 3.141592654;                 // pi as the correlation forms take it
constexpr wp kTwoOverPi = 0.6366197722844561;
constexpr i8 kMaxWhole = 1000;

// K of order v at a > 0, the scaling applied.
wp k_at(wp v, wp a, i8 scaling) {
  const wp k = std::cyl_bessel_k(v, a);
  return scaling == 2 ? k * std::exp(a) : k;
}

// Chebyshev series of the first `terms` coefficients at t (Clenshaw).
template <std::size_t N>
wp chebyshev(const std::array<wp, N>& c, std::size_t terms, wp t) {
  wp b0 = 0.0, b1 = 0.0, b2 = 0.0;
  for (std::size_t i = terms; i-- > 0;) {
    b2 = b1;
    b1 = b0;
    b0 = 2.0 * t * b1 - b2 + c[i];
  }
  return (b0 - b2) / 2.0;
}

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

// Terms of a table that matter at the relative spacing: the index at which
// the sum of magnitudes from the end first exceeds a tenth of it.
template <std::size_t N>
std::size_t needed_terms(const std::array<wp, N>& c) {
  constexpr wp eps = 1.1102230246251565e-16;
  wp sum = 0.0;
  for (std::size_t i = N; i-- > 0;) {
    sum += std::abs(c[i]);
    // The last entry of kPsiCs, 2e-17, already passes 1.11e-17, so all 23 terms stay; kAPsiCs ends
    // in a zero and keeps 15 of 16.
    if (sum > 0.1 * eps) return i + 1;
  }
  return 1;
}

}  // namespace

wp BESSEL_K_ANY_ORDER(wp x, wp nu, wp& km1, std::span<wp> work, i8 scaling) {
  const wp a = std::abs(x), n = std::abs(nu);
  const i8 m = std::min<i8>(static_cast<i8>(n), kMaxWhole);
  if (a > 700.0) {
    km1 = 0.0;
    return 0.0;
  }
  if (a <= 1e-12) {
    km1 = 0.0;
    return 1e300;
  }
  const wp alpha = n - static_cast<wp>(m);
  // Upward recurrence K(v + 1) = K(v - 1) + (2v / a) K(v), stable for K.
  work[0] = k_at(alpha, a, scaling);
  if (m >= 1) work[1] = k_at(alpha + 1.0, a, scaling);
  // For nu = 2.5, m = 2 and alpha = 0.5, so work[2] = K(0.5) + (3 / a) K(1.5). The caller's work
  // must hold m + 1 values.
  for (i8 k = 2; k <= m; ++k) {
    const wp v = alpha + static_cast<wp>(k - 1);
    work[static_cast<std::size_t>(k)] = work[static_cast<std::size_t>(k - 2)] + (2.0 * v / a) * work[static_cast<std::size_t>(k - 1)];
  }
  const wp result = work[static_cast<std::size_t>(m)];
  if (m >= 1) {
    km1 = work[static_cast<std::size_t>(m - 1)];
  } else {
    // K is even in its order, so the negative order n - 1 is evaluated as 1 - n.
    const wp lower = 1.0 - n;
    work[0] = k_at(lower < 1.0 ? lower : 1.0, a, scaling);
    km1 = work[0];
  }
  return result;
}

wp BESSEL_I_SIGNED_ORDER(wp x, wp nu, i8 scaling) {
  const wp a = std::abs(x), n = std::abs(nu);
  if (a <= 1e-12) return n < 1e-10 ? 1.0 : 0.0;
  wp v = std::cyl_bessel_i(n, a);
  if (scaling == 2) v *= std::exp(-a);
  // I(-n) = I(n) + (2/pi) sin(n pi) K(n). Whole orders skip the term: the rounded kPi10 would
  // leave a sine near 4e-10 times a possibly huge K.
  if (nu < 0.0 && std::abs(n - std::round(n)) > 1e-10) {
    std::array<wp, BESSEL_WORK_SIZE> work{};
    wp scratch = 0.0;
    v += kTwoOverPi * std::sin(n * kPi10) * BESSEL_K_ANY_ORDER(a, n, scratch, work, scaling);
  }
  return v;
}

wp BESSEL_ORDER_DERIVATIVE_SERIES(wp z, wp q) {
  const wp r = std::round(2.0 * z + 20.0);
  if (r < 0.0) return 0.0;
  // z = 3 gives r = 26, hence 27 terms, k = 0 ... 26; the sum stops at 101 terms at most.
  const i8 terms = std::min<i8>(static_cast<i8>(r), 100) + 1;
  const auto ratio = [](wp c) { return DIGAMMA(c) / std::tgamma(c); };
  wp h = 1.0, sum = 0.0;
  for (i8 k = 0; k < terms; ++k) {
    const wp c = q + static_cast<wp>(k);
    // At 0, -1, -2, ... digamma and gamma both have poles but their ratio has a finite limit,
    // approximated by the mean of the values 1e-5 to either side.
    const bool pole = c <= 0.0 && std::abs(c - std::round(c)) <= 1e-8;
    const wp term = pole ? 0.5 * (ratio(c - 1e-5) + ratio(c + 1e-5)) : ratio(c);
    sum += term * h;
    h = h * z / static_cast<wp>(k + 1);
  }
  return sum;
}

wp DIGAMMA(wp x) {
  static const std::size_t ntpsi = needed_terms(kPsiCs);
  static const std::size_t ntapsi = needed_terms(kAPsiCs);
  static const wp xbig = 1.0 / std::sqrt(1.1102230246251565e-16);
  const wp y = std::abs(x);
  if (y < 2.0) {
    // Truncation plus the decrement gives the floor for fractional x. For x = -0.5, n = -1: the
    // table yields psi(1.5), then the loop subtracts 1/(-0.5) and 1/0.5.
    i8 n = static_cast<i8>(x);
    if (x < 0.0) --n;
    const wp t = static_cast<wp>(n);
    wp psi = chebyshev(kPsiCs, ntpsi, 2.0 * (x - t) - 1.0);
    if (n > 0) return psi;
    for (i8 i = 0; i <= -n; ++i) psi -= 1.0 / (x + static_cast<wp>(i));
    return psi;
  }
  const wp aux = y < xbig ? chebyshev(kAPsiCs, ntapsi, 8.0 / (y * y) - 1.0) : 0.0;
  if (x > 0.0) return std::log(x) - 0.5 / x + aux;
  const wp pi = std::numbers::pi;
  // Reflection: psi(x) = psi(1 - x) - pi cot(pi x), where psi(1 - x) = psi(y) + 1/y turns -1/(2y)
  // into +1/(2y), written -0.5/x.
  return std::log(y) - 0.5 / x + aux - pi * std::cos(pi * x) / std::sin(pi * x);
}

}  // namespace miv
