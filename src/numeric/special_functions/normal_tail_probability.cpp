// Holds NORMAL_TAIL_PROBABILITY (declared in numeric/special_functions/normal_tail_probability.hpp).

#include "numeric/special_functions/normal_tail_probability.hpp"

#include <cmath>

namespace miv {

wp NORMAL_TAIL_PROBABILITY(wp x, bool upper) {
  // The published coefficients, as single-precision values.
  constexpr wp P = 0.3989422917366028, Q = 0.39990344643592834, R = 0.3989422917366028;
  constexpr wp A1 = 5.758854866027832, A2 = 2.62433123588562, A3 = 5.928857326507568;
  constexpr wp B1 = -29.82135581970215, B2 = 48.69599151611328;
  constexpr wp C1 = -3.805200066153702e-08, C2 = 0.00039806478889659047, C3 = -0.1516791135072708,
               C4 = 4.8385910987854, C5 = 0.7423809170722961, C6 = 3.990194082260132;
  constexpr wp D1 = 1.0000061988830566, D2 = 1.9861538410186768, D3 = 5.2933030128479,
               D4 = -15.150897026062012, D5 = 30.789932250976562;
  const wp z = std::abs(x);
  // The tail of z looked for: the upper one of |x|, or the lower one.
  const bool up = upper == (x >= 0.0);
  wp p = 0.0;
  if (!(z > 7.0 && (!up || z > 14.66))) {
    const wp y = 0.5 * z * z;
    if (z <= 1.28) {
      p = 0.5 - z * (P - Q * y / (y + A1 + B1 / (y + A2 + B2 / (y + A3))));
    } else {
      p = R * std::exp(-y) /
          (z + C1 + D1 / (z + C2 + D2 / (z + C3 + D3 / (z + C4 + D4 / (z + C5 + D5 / (z + C6))))));
    }
    if (p < 0.0) p = 0.0;
  }
  return up ? p : 1.0 - p;
}

}  // namespace miv
