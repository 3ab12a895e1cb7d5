/*
 * Runs Clenshaw's recurrence down from coefficient n; the halved difference counts c(1) half, so n
 * = 1 gives c(1)/2.
 */
#include "numeric/chebyshev_series.hpp"

#include <limits>

namespace miv {

wp CHEBYSHEV_SERIES(wp x, std::span<const wp> c, i8 n) {
  if (n < 1) return std::numeric_limits<wp>::quiet_NaN();
  const wp t = 2.0 * x;
  wp b0 = 0.0, b1 = 0.0, b2 = 0.0;
  for (i8 k = n; k >= 1; --k) {
    b2 = b1;
    b1 = b0;
    b0 = t * b1 - b2 + c[static_cast<std::size_t>(k - 1)];
  }
  return (b0 - b2) / 2.0;
}

}  // namespace miv
