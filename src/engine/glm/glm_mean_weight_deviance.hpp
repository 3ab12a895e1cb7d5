// The mean, its derivative, the iterative weight and the half-deviance share
// of one response column of one record of a generalised linear model.
// Mean, weight and deviance of one GLM record: AIGLMS
#pragma once

#include <span>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// The weight block of one record: `ld` values per response column, column r
// (1-based) from data[(r - 1) * ld].  Row 1 holds the iterative weight of
// each column; a cumulative multinomial needs ld >= 2 and uses row 2.
struct GLM_WEIGHT_BLOCK {
  wp* data = nullptr;
  i8 ld = 1;
  wp& operator()(i8 row, i8 column) const { return data[(column - 1) * ld + (row - 1)]; }
};

// Hits of the bounds of the links in one pass: counts, and the sums of the
// linear predictor (before bounding) at the hits.
struct GLM_BOUND_HITS {
  i8 upper = 0;
  i8 lower = 0;
  wp upper_sum = 0.0;
  wp lower_sum = 0.0;
};

// One record and response column r: from eta (written back where a link
// bounds it) sets mu and dmu (dmu/deta), writes the iterative weight into
// W(1, r) and adds the column's half-deviance share to `deviance` (none for
// a missing y).  `overdispersion` divides the weights; `phi` is the standard
// deviation of the censored normal, the shape of the gamma and theta of the
// negative binomial; `u` the censoring indicator; `scale` the column scales
// (scale[r - 1] multiplies the normal weights); `n` the prior weight or
// binomial total; `poisson_floor` the lower bound L of the Poisson mean;
// `threshold` the memory of a cumulative multinomial's thresholds, s the
// column that closes its categories.  The probit bounds of the binomial
// write y (never over a missing one); the cumulative multinomial writes y
// as the cumulative proportion.  An unknown distribution or link records an
// internal message (terminating) and leaves mu = eta, dmu = 1 and no weight.
// Allocates nothing; texts are built only on failure.
void AIGLMS(ERROR_HANDLER& eh, i8 distribution, i8 link, wp& eta, GLM_WEIGHT_BLOCK W, i8 r, i8 s,
            wp overdispersion, wp& deviance, wp phi, wp u, std::span<const wp> scale, wp& dmu, wp& mu, wp n,
            wp poisson_floor, GLM_BOUND_HITS& hits, wp& threshold, wp& y);

}  // namespace miv
