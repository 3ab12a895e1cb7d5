// Holds SPATIAL_CUTOFF_CORRELATION, POWEXP, W7KMAT.

#include "model/structure_evaluation/spatial_correlation_forms.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "numeric/special_functions/bessel_functions.hpp"

namespace miv {

namespace {

// Fills packed correlation matrices for pairs of points, together with their derivatives with
// respect to the form's parameters. The three public routines share one walk: row by row, with k
// stepping over each pair and then over the diagonal, so R and its derivatives stay aligned
// element by element. POWEXP reduces each pair to two distance parts before taking the
// exponential, while W7KMAT reduces it to one scaled distance and derives everything from Bessel
// functions of it. POWEXP may change the coordinates it is given; the other two only read them.
constexpr wp kPi = 3.141592654;
constexpr wp kTwoOverPi = 0.6366197722844561;
// This and the next constant are single-precision literals widened to double, so they differ
// slightly from 0.01 and 1e-5. Writing them as double literals would shift the moved points and
// the differenced derivatives.
constexpr wp kMoveFraction = static_cast<wp>(0.01f);  // 0.009999999776482582
constexpr wp kNuStep = static_cast<wp>(1e-5f);        // 9.999999747378752e-06
// POWEXP compares this with the sum of its distance parts and W7KMAT with the distance divided by
// phi. For the gaussian form the parts are squares, so 1e-12 there means points about 1e-6 apart.
constexpr wp kRepeated = 1e-12;

inline std::size_t at(i8 k) { return static_cast<std::size_t>(k); }

void repeated_point(ERROR_HANDLER& eh) {
  EHT_ADD_MESSAGE(eh, {.message = REPEATED_POINT_TEXT, .etype = ETYPE_ERROR, .terminate = false, .unique = true});
}

// The two distance parts of a power form for the coordinate differences.
void distance_parts(i8 code, i8 d, i8 np, wp dx, wp dy, wp& d1, wp& d2) {
  // For dx = 3 and dy = 4 the euclidean form gives d1 = 5. With one parameter the exponential form
  // gives 7 and the gaussian 25; with two they give 3 and 4, and 9 and 16. A part that is not used
  // stays 0 and so drops out of the exponent.
  d2 = 0.0;
  if (d == 1 && np == 1 && code != SPATIAL_GAU) {
    d1 = std::abs(dx);
  } else if (code == SPATIAL_EUC) {
    d1 = std::sqrt(dx * dx + dy * dy);
  } else if (code == SPATIAL_EXP && np == 1) {
    d1 = std::abs(dx) + std::abs(dy);
  } else if (code == SPATIAL_EXP) {
    d1 = std::abs(dx);
    d2 = std::abs(dy);
  } else if (d == 1 && np == 1) {
    d1 = dx * dx;
  } else if (np == 1) {
    d1 = dx * dx + dy * dy;
  } else {
    d1 = dx * dx;
    d2 = dy * dy;
  }
}

}  // namespace

void SPATIAL_CUTOFF_CORRELATION(std::span<const wp> coords, i8 d, i8 n, i8 code, i8 np, wp cutoff, wp& smallest,
                                wp& largest, wp theta1, wp theta2, const SPATIAL_FORM_MATRICES& out) {
  i8 k = 0;
  for (i8 i = 1; i <= n; ++i) {
    const wp* pi = coords.data() + (i - 1) * d;
    for (i8 j = 1; j < i; ++j, ++k) {
      const wp* pj = coords.data() + (j - 1) * d;
      const wp dx = pi[0] - pj[0];
      const wp delta = d == 1 ? std::abs(dx) : std::sqrt(dx * dx + (pi[1] - pj[1]) * (pi[1] - pj[1]));
      // The extremes take in pairs beyond the cut-off too, because the caller compares the
      // smallest distance with the cut-off afterwards.
      smallest = std::min(smallest, delta);
      largest = std::max(largest, delta);
      wp rho = 0.0, drho = 0.0;
      if (delta < cutoff) {
        const wp t = delta / theta1;
        switch (code) {
          case SPATIAL_SPH:
            // With t = 0.5 this gives 1 - 0.25 * 2.75 = 0.3125. It reaches 0 at t = 1, as does its
            // derivative, so both join the zero beyond the range without a jump.
            rho = 1.0 - 0.5 * t * (3.0 - t * t);
            drho = 1.5 * delta * (1.0 - t * t) / (theta1 * theta1);
            break;
          case SPATIAL_CIR: {
            // The two limits keep rounding near t = 1 from handing a negative value to the root or
            // a value above 1 to the arcsine.
            const wp s = std::sqrt(std::max(0.0, 1.0 - t * t));
            rho = 1.0 - kTwoOverPi * (t * s + std::asin(std::min(t, 1.0)));
            drho = 2.0 * kTwoOverPi * t * s / theta1;
            break;
          }
          case SPATIAL_LIN:
            // Here theta1 is a slope, so the correlation reaches 0 at distance 1 / theta1, and t
            // is not used.
            rho = 1.0 - theta1 * delta;
            drho = -delta;
            break;
          default:  // SPATIAL_LVR
            rho = 1.0 - delta / theta1;
            drho = delta / (theta1 * theta1);
            break;
        }
      }
      // theta2 scales the off-diagonal elements only. The diagonal stays 1, which is why the
      // derivative for theta2 is rho off the diagonal and 0 on it.
      out.r[at(k)] = theta2 * rho;
      out.d1[at(k)] = theta2 * drho;
      if (np >= 2) out.d2[at(k)] = rho;
    }
    // The inner loop leaves k on the diagonal: row 3 uses positions 3 and 4 for its pairs and 5
    // here.
    out.r[at(k)] = 1.0;
    out.d1[at(k)] = 0.0;
    if (np >= 2) out.d2[at(k)] = 0.0;
    ++k;
  }
}

void POWEXP(ERROR_HANDLER& eh, std::span<wp> coords, i8 d, i8 n, i8 code, i8 np, wp a1, wp a2, wp theta1, wp theta2,
            const SPATIAL_FORM_MATRICES& out) {
  MIV_ROUTINE(eh, "POWEXP");
  if (n < 1) return;
  wp q = 1e10;
  bool q_met = false;  // q holds a distance of this call
  const auto diff = [&](i8 i, i8 j, wp& dx, wp& dy) {
    dx = coords[at((i - 1) * d)] - coords[at((j - 1) * d)];
    dy = d == 2 ? coords[at((i - 1) * d + 1)] - coords[at((j - 1) * d + 1)] : 0.0;
  };
  // The smallest positive distance of the call, for a repeat met before any
  // positive distance; 1 when there is none.
  const auto smallest_positive = [&] {
    wp s = 1e10;
    bool found = false;
    for (i8 i = 2; i <= n; ++i)
      for (i8 j = 1; j < i; ++j) {
        wp dx = 0.0, dy = 0.0, d1 = 0.0, d2 = 0.0;
        diff(i, j, dx, dy);
        distance_parts(code, d, np, dx, dy, d1, d2);
        if (d1 + d2 > kRepeated) {
          s = std::min(s, d1 + d2);
          found = true;
        }
      }
    return found ? s : 1.0;
  };
  i8 k = 0;
  for (i8 i = 1; i <= n; ++i) {
    for (i8 j = 1; j < i; ++j, ++k) {
      wp dx = 0.0, dy = 0.0, d1 = 0.0, d2 = 0.0;
      diff(i, j, dx, dy);
      distance_parts(code, d, np, dx, dy, d1, d2);
      // In one dimension the pair is reported but not moved, so its correlation comes out as 1, or
      // within rounding of it.
      if (d1 + d2 <= kRepeated) {
        repeated_point(eh);
        if (d == 2) {
          if (!q_met) {
            // The starting value 1e10 is no real distance; using it would move the point by about
            // 1e8. The scan over all pairs gives a usable scale instead: a smallest distance of 2
            // moves each coordinate by about 0.02.
            q = smallest_positive();
            q_met = true;
          }
          // The point moves for good; the pair is formed from its new place.
          coords[at((i - 1) * d)] += kMoveFraction * q;
          coords[at((i - 1) * d + 1)] += kMoveFraction * q;
          diff(i, j, dx, dy);
          distance_parts(code, d, np, dx, dy, d1, d2);
        }
      }
      if (d1 + d2 < q) {
        q = d1 + d2;
      }
      if (d1 + d2 > kRepeated) q_met = true;
      const wp r = std::exp(-a1 * d1 - a2 * d2);
      out.r[at(k)] = r;
      // This is the derivative of theta1^d1, that is d1 * theta1^(d1 - 1). With theta1 = 0.5 and
      // d1 = 2, r is 0.25 and the derivative 2 * 0.25 / 0.5 = 1.
      out.d1[at(k)] = d1 * r / theta1;
      if (np >= 2) out.d2[at(k)] = d2 * r / theta2;
    }
    out.r[at(k)] = 1.0;
    out.d1[at(k)] = 0.0;
    if (np >= 2) out.d2[at(k)] = 0.0;
    ++k;
  }
}

void W7KMAT(ERROR_HANDLER& eh, std::span<const wp> coords, i8 d, i8 n, wp* matrices, i8 stride, i8 np,
            std::span<const i8> codes, const MATERN_PARAMETERS& par, i8 scaling) {
  MIV_ROUTINE(eh, "W7KMAT");
  std::vector<char> flags;
  if (!try_allocate_elements(flags, std::max<i8>(5, np))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = np});
    return;
  }
  std::fill(flags.begin(), flags.end(), 0);
  const wp phi = par.phi, nu = par.nu, delta = par.delta, lambda = par.lambda;
  // The factor makes c * t^nu * K_nu(t) tend to 1 as t goes to 0, which matches the 1 stored for
  // repeated points and on the diagonal.
  const auto c_of = [](wp v) { return 1.0 / (std::tgamma(v) * std::exp2(v - 1.0)); };
  const wp c = c_of(nu), c_up = c_of(nu + kNuStep);
  const wp ca = std::cos(par.alpha), sa = std::sin(par.alpha);
  const wp inv_lambda = 1.0 / lambda;
  const wp whole = std::round(nu);
  const i8 n0 = static_cast<i8>(whole);
  const wp sin_nu = std::sin(nu * kPi), sin_nu_pi = sin_nu / kPi, cos_nu = std::cos(nu * kPi);
  const wp b_two = delta - 1.0 / delta;
  const wp lambda_less2 = lambda - 2.0;
  const wp psi = DIGAMMA(nu);
  const bool integer_order = std::abs(nu - whole) <= 1e-6;

  const i8 packed = n * (n + 1) / 2;
  const i8 formed = std::min<i8>(np, 4);
  for (i8 p = 1; p <= np; ++p) {
    const i8 code = codes[at(p - 1)];
    // Slot 5 keeps its flag at 0 whatever its code, so the power lambda gets no derivative.
    if (p <= 4) flags[at(p - 1)] = (code < 4 || code == 5) ? 1 : 0;
    if (flags[at(p - 1)] != 0) std::fill(matrices + p * stride, matrices + p * stride + packed, 0.0);
  }
  const auto dm = [&](i8 p, i8 k) -> wp& { return matrices[at(p * stride + k)]; };

  std::array<wp, BESSEL_WORK_SIZE> work{};
  std::array<wp, BESSEL_WORK_SIZE> integer_orders{};
  i8 k = 0;
  for (i8 i = 1; i <= n; ++i) {
    const wp* pi = coords.data() + (i - 1) * d;
    for (i8 j = 1; j < i; ++j, ++k) {
      const wp* pj = coords.data() + (j - 1) * d;
      const wp dx = pi[0] - pj[0];
      wp u = 0.0, v = 0.0, dd = 0.0, h = 0.0;
      if (d == 1) {
        h = std::abs(dx);
      } else {
        const wp dy = pi[1] - pj[1];
        // The difference is turned by alpha, then the axes are stretched by delta and 1 / delta.
        // With alpha = 0, delta = 1 and lambda = 2 this is the plain distance: dx = 3, dy = 4
        // gives dd = 25 and h = 5.
        u = ca * dx + sa * dy;
        v = ca * dy - sa * dx;
        dd = delta * std::pow(std::abs(u), lambda) + std::pow(std::abs(v), lambda) / delta;
        h = std::pow(dd, inv_lambda);
      }
      const wp t = h / phi;
      if (t <= kRepeated) {
        // Two points at one place: the limit of the correlation.
        repeated_point(eh);
        matrices[at(k)] = 1.0;
        for (i8 p = 1; p <= formed; ++p)
          if (flags[at(p - 1)] != 0) dm(p, k) = 0.0;
        continue;
      }
      wp km1 = 0.0;
      const wp kv = BESSEL_K_ANY_ORDER(t, nu, km1, work, scaling);
      const wp tnu = std::pow(t, nu);
      const wp r = c * tnu * kv;
      // The derivative of t^nu * K_nu(t) is -t^nu * K_(nu-1)(t), so g equals -t * dR/dt. The
      // derivatives for phi, delta and alpha all reuse it, each multiplied by the relative change
      // of t.
      const wp g = c * tnu * t * km1;
      matrices[at(k)] = r;
      if (flags[0] != 0) dm(1, k) = g / phi;
      if (np >= 2 && flags[1] != 0) {
        wp dnu = 0.0;
        if (t < 1e-6) {
          dnu = 0.0;
        } else if (integer_order) {
          // K at the whole orders 0 ... n0 - 1.
          wp scratch = 0.0;
          // At a whole order the general formula below would divide by sin(nu * pi) = 0, so a
          // finite sum over lower orders takes its place. For nu = 1 it has one term, and f * s
          // becomes K_0(t) / t.
          BESSEL_K_ANY_ORDER(t, whole, scratch, integer_orders, scaling);
          const wp half = t / 2.0;
          wp s = integer_orders[0] / nu, power = 1.0, factorial = 1.0;
          for (i8 q = 1; q <= n0 - 1; ++q) {
            power *= half;
            factorial *= static_cast<wp>(q);
            s += integer_orders[at(q)] * power / (factorial * (nu - static_cast<wp>(q)));
          }
          const wp f = 0.5 * std::pow(half, -nu) * std::tgamma(whole + 1.0);
          dnu = c * tnu * (kv * (std::log(half) - psi) + f * s);
        } else if (std::abs(r) < 1e-4) {
          dnu = 0.0;
        } else if (tnu + 1.0 / tnu > 5.0) {
          // Taken when t^nu is below about 0.21 or above about 4.79: a forward difference in nu,
          // with c_up matching the raised order. For nu = 0.5, t = 0.01 comes here (0.1 + 10 > 5),
          // while t = 2 goes on to the series.
          wp scratch = 0.0;
          const wp kup = BESSEL_K_ANY_ORDER(t, nu + kNuStep, scratch, work, scaling);
          dnu = (c_up * std::pow(t, nu + kNuStep) * kup - r) / kNuStep;
        } else {
          const wp half = t / 2.0, z = t * t / 4.0;
          const wp iv = BESSEL_I_SIGNED_ORDER(t, nu, scaling);
          const wp bracket = iv * std::log(half) + kv * (psi * sin_nu_pi + cos_nu) -
                             0.5 * std::pow(half, -nu) * BESSEL_ORDER_DERIVATIVE_SERIES(z, 1.0 - nu) -
                             0.5 * std::pow(half, nu) * BESSEL_ORDER_DERIVATIVE_SERIES(z, 1.0 + nu);
          dnu = -(kPi * c * tnu / sin_nu) * bracket;
        }
        dm(2, k) = dnu;
      }
      if (d == 2 && np >= 3 && flags[2] != 0) {
        const wp au = std::pow(std::abs(u), lambda), av = std::pow(std::abs(v), lambda);
        dm(3, k) = -g * (delta * au - av / delta) / (dd * lambda * delta);
      }
      if (d == 2 && np >= 4 && flags[3] != 0) {
        const wp uv = u * v;
        // When u or v is almost 0 the derivative keeps the 0 it was filled with. This also avoids
        // raising 0 to a negative power when lambda is below 2.
        if (std::abs(uv) >= 1e-10) {
          const wp b = lambda_less2 == 0.0
                           ? b_two
                           : delta * std::pow(std::abs(u), lambda_less2) - std::pow(std::abs(v), lambda_less2) / delta;
          dm(4, k) = -g * uv * b / dd;
        }
      }
    }
    matrices[at(k)] = 1.0;
    // Runs over all np slots, so a derivative that was not formed also gets a zero diagonal.
    for (i8 p = 1; p <= np; ++p) dm(p, k) = 0.0;
    ++k;
  }
}

}  // namespace miv
