// Holds F_PROBABILITY (declared in numeric/special_functions/f_probability.hpp).

#include "numeric/special_functions/f_probability.hpp"

#include <boost/math/special_functions/beta.hpp>
#include <boost/math/special_functions/gamma.hpp>

#include <algorithm>
#include <cmath>

namespace miv {

namespace {

namespace bmp = boost::math::policies;
// No exceptions and no errno: every failure gives the best value.
using quiet_policy = bmp::policy<bmp::domain_error<bmp::ignore_error>, bmp::pole_error<bmp::ignore_error>,
                                 bmp::overflow_error<bmp::ignore_error>, bmp::underflow_error<bmp::ignore_error>,
                                 bmp::denorm_error<bmp::ignore_error>, bmp::evaluation_error<bmp::ignore_error>,
                                 bmp::rounding_error<bmp::ignore_error>,
                                 bmp::indeterminate_result_error<bmp::ignore_error>>;

// Beyond this denominator the F and chi-squared probabilities agree to
// about 1e-12.
constexpr wp kChiSquaredLimit = 1e12;

}  // namespace

wp F_PROBABILITY(wp F, wp DF1, wp DF2) {
  if (std::isnan(F) || std::isnan(DF1) || std::isnan(DF2) || DF1 <= 0.0 || DF2 <= 0.0) return 1.0;
  if (F <= 0.0) return 0.0;
  const wp a = 0.5 * DF1;
  // For an infinite (or practically infinite) denominator the F statistic
  // times DF1 is chi-squared on DF1 degrees of freedom; the beta form would
  // lose itself in b = DF2 / 2 there.
  if (DF2 >= kChiSquaredLimit) {
    const wp p = boost::math::gamma_p(a, 0.5 * DF1 * F, quiet_policy());
    return std::isnan(p) ? 1.0 : std::clamp(p, 0.0, 1.0);
  }
  const wp b = 0.5 * DF2;
  const wp nf = DF1 * F;
  // y = 1 - x formed directly, so that neither tail loses digits to 1 - x.
  const wp y = DF2 / (DF2 + nf);
  wp p;
  if (y >= 0.5) {
    p = boost::math::ibeta(a, b, nf / (DF2 + nf), quiet_policy());
  } else {
    p = boost::math::ibetac(b, a, y, quiet_policy());
  }
  if (std::isnan(p)) return y >= 0.5 ? 0.0 : 1.0;
  return std::clamp(p, 0.0, 1.0);
}

}  // namespace miv
