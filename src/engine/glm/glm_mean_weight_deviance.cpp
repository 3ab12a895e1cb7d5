// Mean, weight and deviance of one GLM record: AIGLMS

#include "engine/glm/glm_mean_weight_deviance.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/text/value_to_text.hpp"
#include "engine/glm/glm_response_setup.hpp"
#include "numeric/special_functions/normal_tail_probability.hpp"

namespace miv {

namespace {

// Turns the linear predictor of one response column into its mean, derivative and weight, and adds
// its deviance share to the caller's sum. The distribution picks the outer case and the link the
// inner one; the weight and deviance then follow from mu and dmu. The cumulative multinomial
// differs: its columns 1 to s must be passed in order for one record, because the threshold and
// the weight block carry values from one call to the next. Bound hits also add up across calls, in
// the caller's record.
constexpr wp NORMAL_DENSITY = 0.3989422917366028;  // 1/sqrt(2 pi) at single precision

[[gnu::cold]] void unexpected_link(ERROR_HANDLER& eh, const char* family, i8 link, i4 id) {
  EHT_ADD_MESSAGE(eh, {.message = std::string("unexpected link for ") + family + " distribution, link = " +
                                  INTEGER_I8B_TO_STRING(link),
                       .etype = ETYPE_INTERNAL,
                       .routine = "AIGLMS",
                       .id = id});
}

void lower_hit(GLM_BOUND_HITS& h, wp eta) {
  ++h.lower;
  h.lower_sum += eta;
}

void upper_hit(GLM_BOUND_HITS& h, wp eta) {
  ++h.upper;
  h.upper_sum += eta;
}

// eta limited to [-b, b], sign kept.
wp symmetric_bound(wp eta, wp b) { return std::abs(eta) > b ? std::copysign(b, eta) : eta; }

}  // namespace

void AIGLMS(ERROR_HANDLER& eh, i8 distribution, i8 link, wp& eta, GLM_WEIGHT_BLOCK W, i8 r, i8 s,
            wp overdispersion, wp& deviance, wp phi, wp u, std::span<const wp> scale, wp& dmu, wp& mu, wp n,
            wp poisson_floor, GLM_BOUND_HITS& hits, wp& threshold, wp& y) {
  const bool observed = y != MISSING_VALUE;
  const wp L = poisson_floor;
  // These are the identity link's values, so the identity branches below only break out of the
  // switch.
  mu = eta;
  dmu = 1.0;
  switch (distribution) {
    case FAMILY_GAUSSIAN: {
      if (link == LINK_CENSORED) {
        if (u == 0.0) {
          W(1, r) = 1.0;
        } else if (phi == 1.0) {
          W(1, r) = 0.5;
        } else {
          const wp z = symmetric_bound((y - eta) / phi, 5.0);
          const wp a = z * u;
          // v is the normal density over the upper tail area at a. For large a both shrink towards
          // zero, so the form a + 1/a replaces the ratio (u / z equals 1/a when u is 1 or -1).
          // With z = 0 and u = 1, v = 0.3989 / 0.5 = 0.798 and the weight is 0.637.
          const wp v = a > 12.0 ? u / z + a
                                : NORMAL_DENSITY * std::exp(-z * z / 2.0) / NORMAL_TAIL_PROBABILITY(-a, false);
          W(1, r) = (v - a) * v;
          mu = y + phi * (z - u * v);
        }
      } else {
        if (link == LINK_LOG) {
          mu = dmu = std::exp(eta);
        } else if (link == LINK_INVERSE) {
          // Zero and negative predictors are raised too, which avoids a division by zero and holds
          // mu at 10000 or less. This bound isn't counted in hits.
          eta = std::max(eta, 1e-4);
          mu = 1.0 / eta;
          dmu = -mu * mu;
        } else if (link != LINK_IDENTITY) {
          unexpected_link(eh, "normal", link, 5);
          return;
        }
        W(1, r) = n / overdispersion * dmu * dmu * scale[static_cast<std::size_t>(r - 1)];
      }
      if (observed) deviance += 0.5 * n * (y - mu) * (y - mu);
      return;
    }
    case FAMILY_BINOMIAL: {
      switch (link) {
        case LINK_IDENTITY: break;
        case LINK_LOGIT:
          eta = symmetric_bound(eta, 10.0);
          // At eta = -10 the logistic value is 4.54e-5 and the clamp lifts it to 5e-5. Since dmu
          // comes from the clamped mu, the weight reduces to n * mu * (1 - mu) / overdispersion
          // and can't vanish through mu.
          mu = std::clamp(1.0 / (1.0 + std::exp(-eta)), 5e-5, 0.99995);
          dmu = mu * (1.0 - mu);
          break;
        case LINK_PROBIT:
          if (eta < -5.0) {
            // The hit is recorded before eta is overwritten, so the sum receives the unbounded
            // value: eta = -7 adds -7 and goes back as -5. Setting an observed y equal to mu makes
            // both deviance terms below zero.
            lower_hit(hits, eta);
            eta = -5.0;
            mu = 1e-4;
            if (observed) y = 1e-4;
          } else if (eta > 5.0) {
            upper_hit(hits, eta);
            eta = 5.0;
            mu = 0.9999;
            if (observed) y = 0.9999;
          } else {
            mu = std::clamp(NORMAL_TAIL_PROBABILITY(eta, false), 1e-4, 0.9999);
          }
          dmu = NORMAL_DENSITY * std::exp(-eta * eta / 2.0);
          break;
        case LINK_CLOGLOG:
          // The upper limit is tighter because this link closes in on 1 much faster: at 2.3, 1 -
          // mu is already about 4.7e-5, close to the value of mu at -10.
          eta = std::clamp(eta, -10.0, 2.3);
          mu = 1.0 - std::exp(-std::exp(eta));
          dmu = (1.0 - mu) * std::exp(eta);
          break;
        default: unexpected_link(eh, "binomial", link, 1); return;
      }
      if (observed) {
        // The guards drop the terms whose limit is zero and so avoid log(0). With y = 0, n = 10
        // and mu = 0.2 only the second line adds, 10 * log(1.25) = 2.23.
        if (y > 0.0) deviance += n * y * std::log(y / mu);
        if (y < 1.0) deviance += n * (1.0 - y) * std::log((1.0 - y) / (1.0 - mu));
      }
      W(1, r) = n * dmu * dmu / (mu * (1.0 - mu)) / overdispersion;
      return;
    }
    case FAMILY_POISSON: {
      switch (link) {
        case LINK_IDENTITY:
          if (L > eta) {
            lower_hit(hits, eta);
            mu = L;
          }
          break;
        case LINK_LOG:
          // Only mu and dmu are bounded here; eta goes back to the caller unchanged, unlike in the
          // probit branch.
          if (eta < -15.0) {
            lower_hit(hits, eta);
            mu = dmu = L;
          } else if (eta > 15.0) {
            upper_hit(hits, eta);
            mu = dmu = std::exp(15.0);
          } else {
            mu = dmu = std::exp(eta);
          }
          break;
        case LINK_SQRT:
          // The floor is tested on the eta scale, so a negative eta is caught before squaring
          // would hide its sign. On both sides dmu * dmu / mu is 4, which makes the weight 4 * n /
          // overdispersion whatever the mean.
          if (std::sqrt(L) > eta) {
            lower_hit(hits, eta);
            mu = L;
            dmu = 2.0 * std::sqrt(L);
          } else {
            mu = eta * eta;
            dmu = 2.0 * eta;
          }
          break;
        default: unexpected_link(eh, "poisson", link, 3); return;
      }
      if (observed) {
        deviance += mu - y;
        if (y > 0.0) deviance += y * std::log(y / mu);
      }
      W(1, r) = n * dmu * dmu / mu / overdispersion;
      return;
    }
    case FAMILY_GAMMA: {
      switch (link) {
        case LINK_IDENTITY: break;
        case LINK_LOG: mu = dmu = std::exp(eta); break;
        case LINK_INVERSE:
          if (eta < 1e-4) {
            lower_hit(hits, eta);
            mu = 10000.0;
          } else {
            mu = 1.0 / eta;
          }
          dmu = -mu * mu;
          break;
        default: unexpected_link(eh, "gamma", link, 3); return;
      }
      // With the log link dmu equals mu, so the weight below becomes n * phi / overdispersion and
      // doesn't depend on the mean.
      const wp v = mu * mu / phi;
      if (observed && mu > 0.0) {
        deviance += n * phi * (y - mu) / mu;
        if (y > 0.0) deviance -= n * phi * std::log(y / mu);
      }
      W(1, r) = n * dmu * dmu / v / overdispersion;
      return;
    }
    case FAMILY_NEGATIVE_BINOMIAL: {
      const wp theta = phi;
      switch (link) {
        case LINK_IDENTITY: break;
        case LINK_LOG: mu = dmu = std::exp(eta); break;
        case LINK_INVERSE:
          eta = std::max(eta, 1e-4);
          mu = 1.0 / eta;
          dmu = -mu * mu;
          break;
        case LINK_LNR: {
          // This link needs eta below 0, where e is less than 1. For e = 0.5 the mean is 1 and its
          // derivative 2.
          const wp e = std::exp(eta);
          mu = e / (1.0 - e);
          dmu = mu / (1.0 - e);
          break;
        }
        case LINK_INR:
          // The mean is positive only for eta between 0 and 1: 0.25 gives mu = 3 and dmu = -16.
          mu = 1.0 / eta - 1.0;
          dmu = -1.0 / (eta * eta);
          break;
        default: unexpected_link(eh, "negative_binomial", link, 4); return;
      }
      const wp v = mu * (mu + theta) / theta;
      if (observed) {
        if (y > 0.0) deviance += y * std::log(y / mu);
        deviance += (theta + y) * std::log((mu + theta) / (theta + y));
      }
      W(1, r) = n * dmu * dmu / v / overdispersion;
      return;
    }
    case FAMILY_ORDINAL: {
      // The thresholds rise by at least 0.01 from one category to the next.
      if (r > 1 && threshold > eta) eta = threshold;
      // Column 1 ignores the stored threshold, so each record starts afresh. If column 1 has eta =
      // 0.5, it stores 0.51, and a column 2 with 0.3 is raised to 0.51.
      threshold = eta + 0.01;
      if (link == LINK_LOGIT) {
        // The limit widens with the column, 9.25 for r = 1 and 9.5 for r = 2, so neighbouring
        // columns that both reach the upper end still get different means.
        eta = symmetric_bound(eta, static_cast<wp>(r + 36) * 0.25);
        mu = 1.0 / (1.0 + std::exp(-eta));
        dmu = mu * (1.0 - mu);
      } else if (link == LINK_PROBIT) {
        eta = symmetric_bound(eta, static_cast<wp>(r + 45) * 0.1);
        mu = NORMAL_TAIL_PROBABILITY(eta, false);
        dmu = NORMAL_DENSITY * std::exp(-eta * eta / 2.0);
      } else if (link != LINK_IDENTITY) {
        // The identity link keeps mu = eta, as its description says.
        eta = symmetric_bound(eta, 10.0);
        mu = 1.0 - std::exp(-std::exp(eta));
        dmu = (1.0 - mu) * std::exp(eta);
      }
      if (r == 1) W(2, s) = 1.0;  // the mass not yet observed
      if (y > 0.0) {
        W(2, s) -= y;
        // This needs the previous column's mu still in row 1, which is why the weights are formed
        // only at the closing column.
        const wp pi = r == 1 ? mu : mu - W(1, r - 1);
        deviance += n * y * std::log(y / pi);
      }
      // The remaining mass must be read before dmu is stored, since at r = s both use W(2, s).
      // With s = 2 and proportions 0.2 and 0.5, P is 0.8 and then 0.3; y becomes 0.2 and then 0.7,
      // and the last 0.3 belongs to the category after column s.
      const wp P = W(2, s);
      if (r == s && P > 0.0) deviance += n * P * std::log(P / (1.0 - mu));
      y = 1.0 - P;
      W(1, r) = mu;
      W(2, r) = dmu;
      if (r == s) {
        const wp g = overdispersion;
        wp before = 0.0;  // mu of the category before k
        for (i8 k = 1; k < s; ++k) {
          // Row 1 becomes the diagonal weight and row 2 the coupling to the next column. Each pass
          // overwrites column k, so its mean is kept in `before` for the next one. With means 0.2
          // and 0.6 and n, g and the derivatives all 1, column 1 gets 0.6 / 0.08 = 7.5 and -1 /
          // 0.4 = -2.5.
          const wp mu_k = W(1, k), d_k = W(2, k);
          const wp mu_next = W(1, k + 1), d_next = W(2, k + 1);
          const wp pi_k = mu_k - before, pi_next = mu_next - mu_k;
          W(1, k) = (pi_k + pi_next) * n * d_k * d_k / (pi_k * pi_next * g);
          W(2, k) = -n * d_k * d_next / (pi_next * g);
          before = mu_k;
        }
        const wp mu_s = W(1, s), d_s = W(2, s);
        const wp pi_s = mu_s - before;
        // The category after the last threshold has probability 1 - mu_s; for the means 0.2 and
        // 0.6 this gives 0.8 / 0.16 = 5. No column follows, so the coupling is zero.
        W(1, s) = (pi_s + 1.0 - mu_s) * n * d_s * d_s / (pi_s * (1.0 - mu_s) * g);
        W(2, s) = 0.0;
      }
      return;
    }
    default:
      EHT_ADD_MESSAGE(eh, {.message = "unexpected distribution, distbn = " + INTEGER_I8B_TO_STRING(distribution),
                           .etype = ETYPE_INTERNAL,
                           .routine = "AIGLMS"});
      return;
  }
}

}  // namespace miv
