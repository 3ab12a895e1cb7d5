// Boundary rules of the parameter step: PARAMETER_STEP_RULE

#include "engine/update/parameter_step_rules.hpp"

#include <algorithm>
#include <cmath>

#include "model/parameters/variance_structures.hpp"

namespace miv {

namespace {
// Single-precision constants widened exactly.
constexpr wp kUp = static_cast<wp>(0.2f);
constexpr wp kDown = static_cast<wp>(-0.12f);
constexpr wp kTenth = static_cast<wp>(0.1f);
constexpr wp kTiny = static_cast<wp>(1e-5f);
constexpr wp kSmall = static_cast<wp>(1e-4f);
constexpr wp kThreeTenths = static_cast<wp>(0.3f);
constexpr wp kSevenTenths = static_cast<wp>(0.7f);
constexpr wp kNearOne = static_cast<wp>(0.99f);
constexpr wp kFixLimit = static_cast<wp>(0.994f);
constexpr wp kEightTenths = static_cast<wp>(0.8f);
constexpr wp kGrowth = static_cast<wp>(15.811388f);  // K, sqrt(250)
constexpr wp kUnitTarget = 0.8999099761605263;       // 0.9 (single) x 0.9999

// Rule A: a correlation bounded by its link marker.
void bounded_correlation(PARAMETER_STEP& s) {
  const wp g = s.gamma;
  // The clamped step goes back to the caller through the reference, so the positions solved after
  // this one work with at most +0.2 or -0.12.
  s.delta = std::clamp(s.delta, kDown, kUp);
  const wp n = g + s.delta;
  s.gamma = n;
  if (g == 0.0) return;
  // A sign change larger than half of g is cut to the midpoint: g = 0.05 with a step of -0.12
  // gives n = -0.07, ratio -1.4, stored -0.01. Otherwise at most two thirds of the gap to 1 is
  // used up, so 0.9 can reach 0.9667.
  if (n / g < -0.5) {
    s.step_factor = s.saved_step_factor;
    s.gamma = (g + n) / 2;
  } else if (std::abs(n) > (std::abs(g) + 2) / 3) {
    s.gamma = n >= 0 ? (g + 2) / 3 : (g - 2) / 3;
  }
}

// Rule B: a correlation.
void correlation(PARAMETER_STEP& s) {
  const wp g = s.gamma;
  const wp u = s.link > 0 ? kEightTenths * g : s.previous;
  s.delta = std::clamp(s.delta, kDown, kUp);
  const wp a = s.start == 0.0 ? kTenth : s.start;
  wp n = g + s.delta;
  // A result within 1e-5 of zero is replaced by a tenth of the start, which keeps the sign of a
  // and avoids storing an exact zero.
  if (std::abs(n) < kTiny) n = kTenth * a;
  s.gamma = n;
  if (n / a < -0.5) {
    s.step_factor = s.saved_step_factor;
    s.gamma = -a;
  } else if (std::abs(n) > std::abs(a) && std::abs(u) <= std::abs(a) && std::abs(u) >= kFixLimit) {
    // The start stays and the parameter is fixed once u, no larger than the start, has already
    // reached 0.994 and the step still pushes outward.
    s.gamma = a;
    s.code = CONSTRAINT_B;
  } else if (std::abs(n) > (std::abs(a) + 2) / 3) {
    s.gamma = n >= 0 ? (a + 2) / 3 : (a - 2) / 3;
  }
  if (std::abs(s.gamma) >= std::abs(a) && std::abs(a) == 0.995) s.code = CONSTRAINT_B;
}

// Rule H, last part: a positive value whose proposal is zero or negative.
void positive_to_boundary(PARAMETER_STEP& s, wp g) {
  if (g > 0.1 * s.se || (g > kSmall && s.step_factor < kNearOne)) {
    // The value shrinks to about 0.095 of g instead of crossing zero: 1.0 becomes 0.0949.
    s.gamma = 1.5 * g / kGrowth;
  } else if (g < s.se && (s.kind == STEP_KIND_SIGN_FREE || s.code == CONSTRAINT_U)) {
    s.gamma = -s.step_factor * g;
  } else if (s.code <= CONSTRAINT_Z && s.kind < STEP_KIND_CORRELATION) {
    const wp b = s.start;
    wp v = g;
    if (b > 1e-9) {
      v = 1.5 * g / kGrowth;
      s.gamma = v;
    }
    const i8 k = static_cast<i8>(std::round(((s.previous / kGrowth - b) / s.se) * 10000.0));
    if ((k == 0 && b < kSmall * s.se) || b < 1e-6 || (s.code == CONSTRAINT_Z && b < kTiny)) {
      s.code = CONSTRAINT_B;
      // The start is overwritten too, because a repeated pass reloads the values from the starts
      // and would otherwise undo this one.
      s.start = v;
    } else {
      s.code = CONSTRAINT_PINNED;
    }
  } else {
    s.gamma = g + kUp * std::max(s.delta, -0.5);
  }
}
}  // namespace

void PARAMETER_STEP_RULE(PARAMETER_STEP& s) {
  const wp g = s.gamma, d = s.delta, g1 = g + d;
  // Negative links mark VCM members. They take the plain step here, since finish() restrains them
  // after mapping the group back.
  if (s.link < 0) {
    s.gamma = g1;
  } else if (s.link > STEP_LINK_BOUNDED_CORRELATION && s.kind == STEP_KIND_CORRELATION) {
    bounded_correlation(s);
  } else if (s.kind == STEP_KIND_CORRELATION) {
    correlation(s);
  } else if (s.kind == STEP_KIND_UNIT_INTERVAL) {
    s.gamma = g1;
    if (g1 > 0.999) {
      s.gamma = kTenth * s.start + kUnitTarget;
      if (s.start > 0.999) s.code = CONSTRAINT_B;
    } else if (g1 < 0) {
      s.gamma = kTenth * s.start;
      if (s.start < 2e-7) s.code = CONSTRAINT_B;
    }
  } else if (s.kind == STEP_KIND_DAMPED) {
    s.gamma = g1;
    s.largest_damped = std::max(s.largest_damped, std::abs(d) / std::max(kThreeTenths * s.se, std::abs(g)));
  } else if (s.kind == STEP_KIND_BOUNDED) {
    s.gamma = g1 < s.lower_bound ? (g + 2 * s.lower_bound) / 3 : g1;
  } else if (g < 0) {
    if (s.kind < 4) {
      if (g <= -0.99) {
        s.gamma = d < 0 ? std::max(g + kSevenTenths * d, 10 * g) : g1;
      } else if (d > g) {
        s.gamma = g1;
      } else {
        // A fall of at least the size of g is halved and floored: g = -0.2 with d = -1 gives -0.7,
        // while d = -2 would give -1.2 and stops at -0.99.
        s.gamma = std::max(g + 0.5 * d, g1 < -0.99 ? -0.99 : 10 * g);
      }
    } else {
      const wp limited = d >= 0 ? std::min(d, -100 * g) : std::max(d, 100 * g);
      s.gamma = g + limited;
    }
  } else if (g == 0) {
    s.gamma = d / 3;
  } else if (d > 0) {
    s.gamma = std::min(g1, kGrowth * g);
  } else if (g > -d) {
    // The proposal is still positive here, but one pass may not take the value below about 0.095
    // of g.
    s.gamma = std::max(g1, 1.5 * g / kGrowth);
  } else if (s.kind == 3 || s.kind == 4) {
    s.gamma = std::max(g1, -kThreeTenths * g);
  } else {
    positive_to_boundary(s, g);
  }
}

}  // namespace miv
