// Selection indexes of the levels of a term: SELIND, INDEX_PREDICTION_VARIANCE

#include "results/selection/selection_index.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/fileio/unit_formatted.hpp"

namespace miv {

void INDEX_PREDICTION_VARIANCE(std::span<const wp> w, wp& v, i8 n, i8 level, i8 stride,
                               const STORED_INVERSE& inverse, i8 first, wp scale) {
  // With n = 3, level 2 starts at first + 3 when traits are inner and at first + 1 when they are
  // outer. A single level with traits outer also has stride 1, but both formulas then give first.
  const i8 e1 = stride == 1 ? first + n * (level - 1) : first + level - 1;
  wp sum = 0.0;
  for (i8 i = 1; i <= n; ++i) {
    const wp wi = w[static_cast<std::size_t>(i - 1)];
    if (wi == 0.0) continue;
    const i8 ei = e1 + (i - 1) * stride;
    const auto [low, high] = inverse.row_cells(ei);
    for (i8 p = high; p >= low; --p) {
      const i8 h = inverse.column(p);
      if (h == ei) {
        // For weights (1, 2) and C = (4 1; 1 3), the halves 2 and 6 plus the cross term 2 make 10,
        // doubled below to 20.
        sum += wi * wi * inverse.value(p) / 2.0;
      } else if (h >= e1 && h < ei && (ei - h) % stride == 0) {
        // A distance that is a whole number of strides stays within the level: i = 3, stride 5 and
        // distance 10 give trait 1.
        const i8 t = i - (ei - h) / stride;
        sum += wi * w[static_cast<std::size_t>(t - 1)] * inverse.value(p);
      }
    }
  }
  v = 2.0 * sum * scale;
}

void SELIND(ERROR_HANDLER& eh, const SELIND_ARGS& a) {
  MIV_ROUTINE(eh, "SELIND");
  const i8 n = a.R, K = a.NI;
  std::vector<wp> pairs;
  if (!try_allocate_elements(pairs, 2 * K)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = 2 * K});
    return;
  }
  // Both pointers are dereferenced from here on, so this test must come before the layout is
  // worked out.
  if (a.inverse == nullptr || a.tables == nullptr) {
    EHT_ADD_MESSAGE(eh, {.message = "selection indexes need the stored inverse of the coefficient matrix and the "
                                    "level labels, which this fit did not keep",
                         .ecode = ehc_not_implemented,
                         .terminate = true});
    return;
  }
  // If both sizes equal n, the traits are taken as inner.
  const bool inner = a.inner == n;
  const i8 levels = inner ? a.outer : a.inner;
  const i8 stride = inner ? 1 : a.inner;
  const i8 factor = a.tables->inter(inner ? 1 : 2, a.term);
  // Equations outside the solutions held count as 0.
  auto solution = [&](i8 e) {
    const i8 k = e - a.first;
    return k >= 0 && k < static_cast<i8>(a.solutions.size()) ? a.solutions[static_cast<std::size_t>(k)] : 0.0;
  };
  for (i8 l = 1; l <= levels; ++l) {
    const std::string label = FACTOR_LEVEL_TEXT(factor, l, *a.tables, 32);
    const i8 e1 = inner ? a.first + n * (l - 1) : a.first + l - 1;
    std::vector<FORMAT_VALUE> line{std::string_view(label)};
    for (i8 k = 1; k <= K; ++k) {
      // The weights must hold n times K values, as subspan does not check its range.
      const std::span<const wp> w = a.weights.subspan(static_cast<std::size_t>((k - 1) * n), static_cast<std::size_t>(n));
      wp value = 0.0;
      for (i8 j = 1; j <= n; ++j) value += w[static_cast<std::size_t>(j - 1)] * solution(e1 + (j - 1) * stride);
      wp variance = 0.0;
      INDEX_PREDICTION_VARIANCE(w, variance, n, l, stride, *a.inverse, a.first, a.sigma2);
      // Value and error alternate, so index 2 fills elements 2 and 3; each level overwrites the
      // whole vector.
      pairs[static_cast<std::size_t>(2 * (k - 1))] = value;
      pairs[static_cast<std::size_t>(2 * k - 1)] = std::sqrt(variance);
    }
    for (const wp x : pairs) line.emplace_back(x);
    UNIT_WRITE_FORMATTED(a.unit, EDIT_FORMAT("(A32,40F10.4)"), line);
  }
}

}  // namespace miv
