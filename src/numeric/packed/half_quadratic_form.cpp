// Holds HALF_QUADRATIC_FORM (declared in numeric/packed/half_quadratic_form.hpp).

#include "numeric/packed/half_quadratic_form.hpp"

namespace miv {

void HALF_QUADRATIC_FORM(wp& result, std::span<const wp> v, std::span<const wp> a, i8 k0, i8 k1) {
  result = 0.0;
  const auto at = [&](i8 r, i8 c) { return a[static_cast<std::size_t>(c * (c - 1) / 2 + r - 1)]; };
  const auto x = [&](i8 i) { return v[static_cast<std::size_t>(i - 1)]; };
  for (i8 c = k0; c <= k1; ++c) {
    wp t = 0.0;
    for (i8 r = k0; r < c; ++r) t += x(r) * at(r, c);
    // Each off-diagonal pair occurs twice in the full form, so halving leaves it once, in t; only
    // the diagonal keeps the 0.5. Range 1 ... 2 adds v(1) A(1, 2) v(2) whole.
    result += x(c) * (0.5 * x(c) * at(c, c) + t);
  }
}

}  // namespace miv
