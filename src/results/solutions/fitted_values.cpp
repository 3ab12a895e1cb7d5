// Fitted values, residuals and hat values of the records as TABLE_YHT: AIDRST

#include "results/solutions/fitted_values.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/text/value_to_text.hpp"
#include "numeric/special_functions/normal_tail_probability.hpp"
#include "output/tables/output_scalar_type.hpp"
#include "output/tables/output_table_fill.hpp"

namespace miv {

namespace {

// mu and dmu/deta of the inverse link at eta (eta clamped in place for links 4 and 5).
void inverse_link(i8 link, wp& eta, wp& mu, wp& dmu) {
  switch (link) {
    case LINK_LOGIT:
      // Beyond 15 either way mu is held just inside 0 and 1, so the slope and the variance built
      // from it do not vanish.
      mu = eta < -15.0 ? 3e-07 : eta > 15.0 ? 0.9999997 : 1.0 / (1.0 + std::exp(-eta));
      dmu = (1.0 - mu) * mu;
      break;
    case LINK_PROBIT:
      mu = NORMAL_TAIL_PROBABILITY(eta, false);
      dmu = 0.3989422917366028 * std::exp(-0.5 * eta * eta);
      break;
    case LINK_CLOGLOG: {
      // Because eta is a reference, the clamped value also goes back to the caller, where it is
      // the reported fit when scale_switch is 4.
      eta = std::clamp(eta, -11.0, 2.5);
      const wp m = std::exp(eta);
      mu = 1.0 - std::exp(-m);
      dmu = (1.0 - mu) * m;
      break;
    }
    case LINK_LOG:
      eta = std::clamp(eta, -15.0, 15.0);
      mu = std::exp(eta);
      dmu = mu;
      break;
    case LINK_SQRT:
      mu = eta * eta;
      dmu = 2.0 * eta;
      break;
    case LINK_INVERSE:
      mu = 1.0 / eta;
      // The derivative of 1 / eta is -1 / eta squared, which is -mu squared: eta = 2 gives mu =
      // 0.5 and -0.25.
      dmu = -mu * mu;
      break;
    case LINK_CENSORED:
      mu = NORMAL_TAIL_PROBABILITY(eta, false);
      // A slope of 1 leaves the residual on its own scale although mu is transformed.
      dmu = 1.0;
      break;
    default:
      mu = eta;
      dmu = 1.0;
      break;
  }
}

// The deviance of one record with transformed response ys and fitted mu (mu_plus the floored fit).
wp deviance(i8 distribution, wp ys, wp mu_plus, wp phi) {
  const wp t = ys / mu_plus;
  switch (distribution) {
    case GLM_BINOMIAL: {
      // The product ys log(t) tends to 0 with ys, so it is dropped near 0 where the logarithm
      // would fail; the other term is dropped likewise near 1.
      wp d = ys > 1e-7 ? ys * std::log(t) : 0.0;
      if (ys < 0.9999999) d += (1.0 - ys) * std::log((1.0 - ys) / (1.0 - mu_plus));
      return d;
    }
    case GLM_POISSON:
      // Half the usual deviance, which the caller doubles: ys = 2 and mu = 1 give 1 - 2 + 2 log 2
      // = 0.386.
      return mu_plus - ys + (ys > 1e-8 ? ys * std::log(t) : 0.0);
    case GLM_GAMMA:
      return phi * (t - 1.0) - (ys > 1e-8 ? phi * std::log(t) : 0.0);
    default:
      // Negative binomial, in the form that vanishes at a perfect fit.
      return (ys + phi) * std::log((mu_plus + phi) / (ys + phi)) + (ys > 1e-8 ? ys * std::log(t) : 0.0);
  }
}

}  // namespace

// Changes its input: the first column of RESID receives the reported residual and X the reported
// fit in place of the response, so a second call on the same arrays would not start from the
// responses.
void AIDRST(ERROR_HANDLER& eh, const AIDRST_ARGS& a, OUTPUT_TABLE& table) {
  MIV_ROUTINE(eh, "AIDRST");
  const i8 n = std::max<i8>(a.n, 0);
  // The rows of the table: the record of each (0 for an analysis record
  // that formed none), by analysis record when they are known, else in
  // the order of the records' start positions.
  const bool by_record = a.records > 0 && static_cast<i8>(a.row_records.size()) == n;
  const i8 count = by_record ? a.records : n;
  std::vector<i8> order;
  if (!try_allocate_elements(order, count)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = count});
    return;
  }
  auto start = [&](i8 i) { return a.starts[static_cast<std::size_t>(i - 1)]; };
  if (by_record) {
    for (i8 i = 1; i <= n; ++i) {
      const i8 j = a.row_records[static_cast<std::size_t>(i - 1)];
      // Turns the list round: record 2 with analysis record 5 sets order[4] = 2. Entries not set
      // here must be 0, as the row loop takes 0 for no record.
      if (j >= 1 && j <= count) order[static_cast<std::size_t>(j - 1)] = i;
    }
  } else {
    for (i8 i = 1; i <= n; ++i) order[static_cast<std::size_t>(i - 1)] = i;
    // The stable sort keeps records with equal start positions in their own order.
    std::stable_sort(order.begin(), order.end(), [&](i8 u, i8 v) { return start(u) < start(v); });
  }
  wp hat_sum = 0.0;
  // Cleared before the checks so that an early return leaves 0 rather than an old sum.
  if (a.hat_sum != nullptr) *a.hat_sum = 0.0;

  fmatrix<wp>& R = *a.resid;
  if (a.c > 2 && R.columns() < a.c) {
    EHT_ADD_MESSAGE(eh, {.message = "expected the second dimension of RESID array to be at least " +
                                    INTEGER_I8B_TO_STRING(a.c) + ", size = " + INTEGER_I8B_TO_STRING(R.columns()),
                         .etype = ETYPE_INTERNAL});
    return;
  }
  OTT_INITIALISE(table, eh, "TABLE_YHT", {.nrows = count});
  OTT_ADD_COLUMN(table, eh, ot_col_type_integer, "ID", {.name = "Record"});
  OTT_ADD_COLUMN(table, eh, ot_col_type_real, "YHAT", {.name = "Yhat", .fmt = "G12.5"});
  OTT_ADD_COLUMN(table, eh, ot_col_type_real, "RESID", {.name = "Residual", .fmt = "G11.4"});
  OTT_ADD_COLUMN(table, eh, ot_col_type_real, "HAT", {.name = "Hat", .fmt = "G11.4"});
  if (a.c > 2) {
    // Each row written below must supply values for these two columns under the same condition, or
    // rows and columns would not match.
    OTT_ADD_COLUMN(table, eh, ot_col_type_real, "RINV", {.name = "RinvRes", .fmt = "G11.4"});
    OTT_ADD_COLUMN(table, eh, ot_col_type_real, "AOM", {.name = "AOMstat", .fmt = "G11.4"});
  }
  if (eh.terminate) return;

  for (i8 j = 1; j <= count; ++j) {
    const i8 i = order[static_cast<std::size_t>(j - 1)];
    if (i == 0) {
      // An analysis record without a record of its own here.
      OTT_NEXT_ROW(table, eh);
      OTT_SET_INTEGER_VALUES(table, eh, j);
      OTT_SET_REAL_VALUES(table, eh, MISSING_VALUE, MISSING_VALUE, MISSING_VALUE);
      if (a.c > 2) OTT_SET_REAL_VALUES(table, eh, MISSING_VALUE, MISSING_VALUE);
      if (eh.terminate) break;
      continue;
    }
    // A reference into X, because the fit is written back through it at the end of the pass.
    wp& y = a.X[static_cast<std::size_t>(start(i) - 1)];
    const wp r = R(i, 1);
    wp yhat = MISSING_VALUE, residual = MISSING_VALUE, hat = MISSING_VALUE;
    // Only a missing response marks a record missing: a response of 0 fitted
    // exactly is a record like any other.
    if (y != MISSING_VALUE) {
      residual = r;
      hat = a.h[static_cast<std::size_t>(i - 1)];
      hat_sum += hat;
      // The response minus its residual is the linear predictor: y = 2.5 and r = 0.5 give 2.0. The
      // offset is added before the inverse link is applied.
      wp eta = y - r;
      if (a.offset_count > 0) eta += a.offsets[static_cast<std::size_t>(i - 1)];
      // With K = 3 records 1, 4, 7 go through the link and those between keep the linear
      // predictor.
      const bool skipped = a.K > 1 && i % a.K != 1;
      wp mu = eta, dmu = 1.0;
      if (a.link != LINK_IDENTITY && !skipped) inverse_link(a.link, eta, mu, dmu);
      // Multiplying by the slope carries the residual from the scale of the linear predictor to
      // that of the response.
      const wp b = dmu * r;
      // The floor keeps the divisors and logarithms below away from zero.
      const wp mu_plus = std::max(mu, 1e-5);
      wp fitted = mu;
      switch (a.residual_kind) {
        case 1:
          // Leaving here keeps the raw residual r and the unfloored mu.
          if (a.distribution == GLM_NORMAL || a.distribution == GLM_MULTINOMIAL || skipped) break;
          {
            // The sum mu + b rebuilds the response on its natural scale.
            const wp D = deviance(a.distribution, mu + b, mu_plus, a.phi);
            // The deviance has no sign, so it is taken from r; when D is not positive the residual
            // remains r.
            if (D > 0.0) residual = std::copysign(std::sqrt(2.0 * D), r) / a.d0;
            fitted = mu_plus;
          }
          break;
        case 2:
          if (a.distribution == GLM_BINOMIAL) {
            // The residual over the root of the variance function: mu = 0.8 and b = 0.2 give 0.2 /
            // sqrt(0.16) = 0.5.
            residual = b / std::sqrt((1.0 - mu_plus) * mu_plus);
            fitted = mu_plus;
          } else if (a.distribution == GLM_POISSON) {
            residual = b / std::sqrt(mu_plus);
            fitted = mu_plus;
          } else if (a.distribution == GLM_NEGATIVE_BINOMIAL) {
            residual = b / std::sqrt((mu_plus / a.phi + 1.0) * mu_plus);
            fitted = mu_plus;
          } else if (a.distribution == GLM_GAMMA) {
            // The variance is mu squared over phi, so its root divides as mu / sqrt(phi) and the
            // fit stays unfloored.
            residual = b * std::sqrt(a.phi) / mu;
          } else {
            residual = b;
          }
          break;
        case 3:
          residual = b;
          break;
        default:
          break;
      }
      // On this switch the fit is the linear predictor with its offset, after any clamping by the
      // link.
      yhat = a.scale_switch == 4 ? eta : fitted;
    }
    OTT_NEXT_ROW(table, eh);
    OTT_SET_INTEGER_VALUES(table, eh, j);
    OTT_SET_REAL_VALUES(table, eh, yhat, residual, hat);
    // Column 3 is under a square root and a division, so a value that is not positive gives the
    // statistic 0.
    if (a.c > 2) OTT_SET_REAL_VALUES(table, eh, R(i, 2), R(i, 3) > 0.0 ? R(i, 2) / std::sqrt(R(i, 3)) : 0.0);
    if (eh.terminate) break;
    // Written only once the row is in the table; a record with a missing response stores the
    // missing value in both places.
    R(i, 1) = residual;
    y = yhat;
  }
  // Also reached when the loop stops on an error, with the sum over the records handled until
  // then.
  if (a.hat_sum != nullptr) *a.hat_sum = hat_sum;
}

}  // namespace miv
