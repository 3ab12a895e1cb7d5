// Holds CHEBYSHEV_SERIES, DIGAMMA_NEAR_ROOT (declared in numeric/special_functions/chebyshev_series.hpp).

#include "numeric/special_functions/chebyshev_series.hpp"

#include <array>
#include <limits>

namespace miv {

wp CHEBYSHEV_SERIES(wp x, std::span<const wp> c, i8 n) {
  if (n < 1) return std::numeric_limits<wp>::quiet_NaN();
  const wp t = 2.0 * x;
  wp b0 = 0.0, b1 = 0.0, b2 = 0.0;
  for (i8 k = n; k >= 1; --k) {
    // Shift the older values first; b0 is then rebuilt from both.
    b2 = b1;
    b1 = b0;
    b0 = t * b1 - b2 + c[static_cast<std::size_t>(k - 1)];
  }
  // Halves c(1) as well: c = (4, 3) at x = 0.5 gives b0 = 7, b2 = 0 and 3.5 = 4/2 + 3 * 0.5.
  return (b0 - b2) / 2.0;
}

wp DIGAMMA_NEAR_ROOT(wp x) {
  // psi^(k)(x0)/k!, k = 1 ... 20.
  static constexpr std::array<wp, 20> c = {
      0.9676722454476212,     -0.4427631689835921,    0.258499760955651,     -0.16394270544240652,
      0.10782405069126237,    -0.07219956125645471,   0.04880428816414311,   -0.03316112647484736,
      0.022597648232218104,   -0.01542476590494896,   0.010538791616612175,  -0.007204534386356869,
      0.004926781395729853,   -0.003369801655439328,  0.002305126326734928,  -0.0015769367714301972,
      0.0010788252019162967,  -0.0007380709389960052, 0.000504953265834602,  -0.0003454680251063077};
  // The largest part goes first; added together beforehand, the small parts would be rounded away.
  wp z = x - 1.461632144957548;
  z -= 1.0814333893452229e-11;
  z -= 1.6587028681465423e-22;
  z -= 2.89392992820415e-33;
  wp p = c[19];
  for (int k = 18; k >= 0; --k) p = p * z + c[static_cast<std::size_t>(k)];
  // psi has no constant term about its root, so the factor z gives the result its sign and makes
  // it 0 at z = 0.
  return z * p;
}

}  // namespace miv
