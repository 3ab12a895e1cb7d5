// BLUP covariance report of a matrix term: AIDUUS

#include "results/solutions/blup_covariance.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/fileio/unit_formatted.hpp"
#include "numeric/packed/packed_utilities.hpp"
#include "results/diagnostics/sample_variogram.hpp"

namespace miv {

namespace {

// Replaces variances of zero, and BLUP variances below zero, so that the square roots dividing the
// correlations stay above zero.
constexpr wp VARIANCE_FLOOR = 1e-12;
// A BLUP variance at or below this gets no rescaled row, since it would be the divisor of the
// scale factor.
constexpr wp RESCALE_FLOOR = 1e-6;

std::string padded48(std::string_view name) {
  std::string s(name.substr(0, std::min<std::size_t>(name.size(), 48)));
  s.resize(48, ' ');
  return s;
}

}  // namespace

// Works in three steps on one work vector: a scale per trait chosen from the structure row, the
// packed cross-products of the effects, then the rescaled matrix, which overwrites the scales as
// it goes.
void AIDUUS(ERROR_HANDLER& eh, const AIDUUS_ARGS& a) {
  MIV_ROUTINE(eh, "AIDUUS");
  const i8 t = a.t;
  const i8 L = a.L;
  if (t <= 1 || a.e <= 1) return;
  // For example e = 20007 gives mode 2 and structure row 7.
  const i8 mode = a.e / 10000;
  const i8 r = a.e % 10000;
  // Past the early return the structure table must be present, because it is dereferenced here for
  // each mode.
  const fmatrix<i8>& st = *a.structures;
  auto entry = [&](i8 row, i8 column) -> i8 {
    // Reading 0 outside the table lets row r + 1 be tested below even when r is the last row.
    if (row < st.rlbound() || row > st.rubound() || column < st.clbound() || column > st.cubound()) return 0;
    return st(row, column);
  };
  // Parameter p (1-based); positions outside the vector read as 0.
  auto parameter = [&](i8 p) -> wp {
    return p >= 1 && p <= static_cast<i8>(a.parameters.size()) ? a.parameters[static_cast<std::size_t>(p - 1)] : 0.0;
  };

  if (mode == 1) {
    std::vector<FORMAT_VALUE> items;
    for (i8 c = 1; c <= 6; ++c) items.emplace_back(entry(r, c));
    UNIT_WRITE_FORMATTED(a.unit, EDIT_FORMAT("('KRIGE',6(1X,I6))"), items);
  } else if (mode == 2) {
    auto spatial = [&](i8 row) { return entry(row, 3) >= 1 && entry(row, 3) <= 3; };
    if ((spatial(r) || spatial(r + 1)) && a.variogram) {
      if (t * L <= 10000)
        S2DSVG(eh, a.name, a.effects, entry(r, 1), entry(r + 1, 1), 1.0, a.unit, a.print, a.signed_lags, 0.0);
      // Leaves even when t L is above 10000, so a spatial term with the variogram allowed never
      // gets the covariance report.
      return;
    }
  }
  // A kriging term has written its KRIGE line by now, whatever its number of levels.
  if (L <= t + 10) return;

  // The scales, then the packed BLUP covariance matrix.
  std::vector<wp> work;
  // Scales and packed triangle share the allocation: t = 3 takes 3 + 6 = 9 values.
  if (!try_allocate_elements(work, t + t * (t + 1) / 2)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = t + t * (t + 1) / 2});
    return;
  }
  ZERO_REAL_VECTOR(work.data(), static_cast<i8>(work.size()));
  wp* s = work.data();
  wp* C = work.data() + t;
  // Lower triangle row by row from 0, so (3, 2) is at 3 + 2 - 1 = 4; a caller wanting an element
  // above the diagonal must swap the indices.
  auto packed = [](i8 i, i8 j) { return static_cast<std::size_t>(i * (i - 1) / 2 + j - 1); };  // j <= i
  auto x = [&](i8 level, i8 trait) { return a.effects[static_cast<std::size_t>((trait - 1) * L + level - 1)]; };

  const std::string name48 = padded48(a.name);
  static const EDIT_FORMAT row_format("(8(1X,G10.3))");
  const i8 kind = entry(r, 3);
  const i8 first = entry(r, 4);
  if (a.e < 10000) {
    // Below 10000 the code e is itself the number of the one parameter shared by all traits.
    std::fill(s, s + t, parameter(a.e));
  } else if (a.e <= 20000) {
    std::fill(s, s + t, 1.0);
  } else if (kind == 8) {
    for (i8 k = 1; k <= t; ++k) s[k - 1] = parameter(first + k - 1);
  } else if (kind == 9) {
    UNIT_WRITE_FORMATTED(a.unit, "(/,' Covariance \\\\ Variance \\\\ Correlation matrix from ',A)",
                         {std::string_view(name48 + "[FITTED]")});
    // The fitted matrix is packed like C: with first = 5, element (2, 1) is parameter 6.
    auto fitted = [&](i8 i, i8 j) { return parameter(first + static_cast<i8>(packed(i, j))); };
    for (i8 k = 1; k <= t; ++k) {
      s[k - 1] = fitted(k, k);
      // The test is on the size, so a clearly negative variance keeps its sign; hence the absolute
      // value under the root below.
      if (std::abs(s[k - 1]) <= VARIANCE_FLOOR) s[k - 1] = VARIANCE_FLOOR;
    }
    for (i8 i = 1; i <= t; ++i) {
      std::vector<FORMAT_VALUE> items;
      for (i8 j = 1; j <= i; ++j) items.emplace_back(fitted(i, j));
      for (i8 j = i + 1; j <= t; ++j) items.emplace_back(fitted(j, i) / std::sqrt(std::abs(s[i - 1] * s[j - 1])));
      UNIT_WRITE_FORMATTED(a.unit, row_format, items);
    }
  } else if (entry(r, 5) < entry(r, 2)) {
    // The variances follow entry(r, 5) other parameters: first = 4 with 2 of them puts trait 1 at
    // parameter 6.
    for (i8 k = 1; k <= t; ++k) s[k - 1] = parameter(first + entry(r, 5) + k - 1);
  } else {
    std::fill(s, s + t, 1.0);
  }

  // Uncentred cross-products of the levels.
  for (i8 i = 1; i <= t; ++i)
    for (i8 j = 1; j <= i; ++j) {
      wp sum = 0.0;
      for (i8 l = 1; l <= L; ++l) sum += x(l, i) * x(l, j);
      // L is above t + 10 here, so the divisor cannot be zero.
      C[packed(i, j)] = sum / static_cast<wp>(L - 1);
    }

  UNIT_WRITE_FORMATTED(a.unit, "(/,' Covariance \\\\ Variance \\\\ Correlation matrix from ',A)",
                       {std::string_view(name48 + "[BLUPS]")});
  for (i8 k = 1; k <= t; ++k)
    if (C[packed(k, k)] <= 0.0) C[packed(k, k)] = VARIANCE_FLOOR;
  for (i8 i = 1; i <= t; ++i) {
    std::vector<FORMAT_VALUE> items;
    for (i8 j = 1; j <= i; ++j) items.emplace_back(C[packed(i, j)]);
    for (i8 j = i + 1; j <= t; ++j)
      items.emplace_back(C[packed(j, i)] / std::sqrt(C[packed(i, i)] * C[packed(j, j)]));
    UNIT_WRITE_FORMATTED(a.unit, row_format, items);
  }

  UNIT_WRITE_FORMATTED(a.unit, "(/,' Rescaled Covariance \\\\ Variance matrix from ',A)", {std::string_view(name48)});
  static const EDIT_FORMAT rescaled_format("(6(1X,G13.5))");
  static const EDIT_FORMAT negative_format("(' NEGATIVE ON DIAGONAL ',I3,' [',G14.6,'] IGNORED')");
  // Ascending order matters: row k multiplies by s of traits 1 to k, whose variances were turned
  // into factors in earlier passes.
  for (i8 k = 1; k <= t; ++k) {
    if (s[k - 1] < RESCALE_FLOOR) UNIT_WRITE_FORMATTED(a.unit, negative_format, {k, s[k - 1]});
    const wp ckk = C[packed(k, k)];
    if (ckk <= RESCALE_FLOOR) continue;
    // A scale of 4 over a BLUP variance of 1 gives the factor 2, and the diagonal becomes 1 * 2 *
    // 2 = 4, the scale again.
    s[k - 1] = std::sqrt(std::abs(s[k - 1]) / ckk);
    std::vector<FORMAT_VALUE> items;
    for (i8 j = 1; j <= k; ++j) items.emplace_back(C[packed(k, j)] * s[k - 1] * s[j - 1]);
    UNIT_WRITE_FORMATTED(a.unit, rescaled_format, items);
  }
}

}  // namespace miv
