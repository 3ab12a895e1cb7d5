// Holds STARTE (declared in model/variance_model/multivariate_start_values.hpp).

#include "model/variance_model/multivariate_start_values.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "model/parameters/variance_structures.hpp"

namespace miv {

namespace {
constexpr wp kSmallVariance = 1e-5;
constexpr i8 kFamilyMultinomial = 9;

// Requires t <= h, both from 1; the result is 0-based, so h = 3, t = 2 gives 3 + 2 - 1 = 4.
inline std::size_t pk(i8 h, i8 t) { return static_cast<std::size_t>(h * (h - 1) / 2 + t - 1); }
}  // namespace

void STARTE(ERROR_HANDLER& eh, const COMMUNICATION& comm, const RESPONSE_TABLE& response, std::span<wp> start,
            i8 ntrait, i8 nrecord, wp k, wp l, i8 family) {
  MIV_ROUTINE(eh, "STARTE");
  const i8 t_count = ntrait;
  const i8 npacked = t_count * (t_count + 1) / 2;

  const wp o = (k < 0.5 || k > 1.0) ? SP_0_9 : k;
  // An l above o or below the lower bound is replaced by a fraction of o, so covariances are not
  // scaled up more than variances.
  const wp p = (o < l || l < SP_0_1) ? SP_0_9 * o : l;
  // One per cent of the records, formed in single precision.
  const wp q = static_cast<wp>(static_cast<sp>(nrecord) * 0.01f);

  // Keeps the unscaled covariances, since the elimination at the end needs them while start holds
  // the scaled ones.
  std::vector<wp> c;
  if (!try_allocate_elements(c, npacked + 1)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = npacked + 1});
    return;
  }
  // The zeros matter: the loop below sums products straight into start, and a pair of traits with
  // no common record keeps its 0.
  for (i8 e = 0; e <= npacked; ++e) start[static_cast<std::size_t>(e)] = 0.0;

  const std::string trait = trim(comm.VARIABLE_NAME_TRAIT);
  auto cell = [&](i8 r, i8 t) {
    const i8 pos = response.index[static_cast<std::size_t>((r - 1) * t_count + t - 1)];
    return response.values[static_cast<std::size_t>(pos)];
  };

  for (i8 h = 1; h <= t_count; ++h) {
    i8 n_h = 0;
    for (i8 t = 1; t <= h; ++t) {
      i8 n = 0;
      wp sx = 0.0, sy = 0.0;
      wp& sxy = start[pk(h, t)];
      for (i8 r = 1; r <= nrecord; ++r) {
        const wp x = cell(r, h);
        const wp y = cell(r, t);
        if (x == MISSING_VALUE || y == MISSING_VALUE) continue;
        ++n;
        sx += x;
        sy += y;
        sxy += x * y;
      }
      if (n > 0) {
        const wp rn = 1.0 / static_cast<wp>(n);
        // For a trait with values 1 and 3, sxy = 10 and sx = sy = 4, giving (10 - 16 / 2) / 2 = 1.
        const wp cov = (sxy - sx * sy * rn) * rn;
        c[pk(h, t)] = cov;
        sxy = cov * p;
        // Swaps the factor p for o on the diagonal, leaving cov * o.
        if (t == h) sxy = sxy * o / p;
      } else {
        c[pk(h, t)] = 0.0;
      }
      // The diagonal pair pairs the trait with itself, so its n counts the records where trait h
      // is present.
      if (t == h) n_h = n;
    }
    const wp var = c[pk(h, h)];
    // Tests the unscaled variance. A trait without data has 0 here, so it gets this warning as
    // well as the error below.
    if (var <= kSmallVariance) {
      EHT_ADD_MESSAGE(eh, {.message = "variance of " + trait + " " + INTEGER_I8B_TO_STRING(h) + " is " +
                                      REAL_WP_TO_STRING(var, "g15.6") + ", the analysis is likely to fail",
                           .etype = ETYPE_WARNING});
      start[pk(h, h)] = kSmallVariance;
    }
    if (n_h == 0) {
      EHT_ADD_MESSAGE(eh, {.message = "all data is missing for trait " + INTEGER_I8B_TO_STRING(h), .etype = ETYPE_ERROR});
    } else if (static_cast<wp>(n_h) < q) {
      EHT_ADD_MESSAGE(eh, {.message = "for trait " + INTEGER_I8B_TO_STRING(h) + " only " +
                                      INTEGER_I4B_TO_STRING(static_cast<i4>(std::lround(static_cast<wp>(n_h)))) +
                                      " records have data",
                           .etype = ETYPE_WARNING});
    }
  }

  // Variances adjusted for the later traits, eliminated from T down to 1.
  std::vector<wp> row(static_cast<std::size_t>(std::max<i8>(t_count, 1)));
  // Going downwards, c[pk(m, m)] has already lost what traits m + 1 to T explain. With variances 4
  // and 1 and covariance 2, trait 1 is left with 4 - 2 * 2 / 1 = 0 and is warned about.
  for (i8 m = t_count; m >= 1; --m) {
    const wp pv = c[pk(m, m)];
    if (pv <= kSmallVariance && family != kFamilyMultinomial) {
      EHT_ADD_MESSAGE(eh, {.message = "variance of " + trait + " " + INTEGER_I8B_TO_STRING(m) +
                                      " adjusted for other traits is " + REAL_WP_TO_STRING(pv, "g15.6") +
                                      ", standard multivariate analysis may fail",
                           .etype = ETYPE_WARNING});
      continue;
    }
    // Keeps a zero or negative pivot, which family 9 lets through, out of the division; such a
    // trait is not swept from the others.
    if (!(pv > 0.0)) continue;
    for (i8 j = 1; j < m; ++j) {
      // Row m is only read, because j < m, so the pivot row stays intact during its sweep.
      for (i8 kk = 1; kk <= j; ++kk) row[static_cast<std::size_t>(kk - 1)] = c[pk(j, kk)] - (c[pk(m, kk)] * c[pk(m, j)]) / pv;
      for (i8 kk = 1; kk <= j; ++kk) c[pk(j, kk)] = row[static_cast<std::size_t>(kk - 1)];
    }
  }
  start[static_cast<std::size_t>(npacked)] = STARTE_END_MARKER;
}

}  // namespace miv
