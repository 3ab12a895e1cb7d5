// Histograms of the columns of residual-type values: PRINT_COLUMN_HISTOGRAMS

#include "results/diagnostics/column_histograms.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/unit_formatted.hpp"
#include "core/fileio/units.hpp"
#include "job/vocabulary/print_histogram.hpp"

namespace miv {

// Takes the columns one by one in two passes: the first finds the range and the sum of the values
// present, the second sorts the values into classes spread over that range. The counts go to the
// given printer, or to PRINT_HISTOGRAM when it is empty, and the optional summary line follows.
// One buffer of counts serves the columns in turn.
void PRINT_COLUMN_HISTOGRAMS(std::span<const wp> matrix, i8 n, i8 k, i4 unit, bool summary, std::string_view name,
                             const HISTOGRAM_PRINTER& printer) {
  if (n <= 9 || unit < 6) return;
  const i8 b = (n < 100 ? n / 2 : 50) + 5;
  const std::string stem(trim_view(name.substr(0, std::min<std::size_t>(name.size(), 8))));
  std::vector<i8> counts(static_cast<std::size_t>(b));
  auto value = [&](i8 r, i8 c) { return matrix[static_cast<std::size_t>((r - 1) * k + (c - 1))]; };

  for (i8 c = 1; c <= k; ++c) {
    i8 m = 0;
    wp lo = 0.0, hi = 0.0, sum = 0.0;
    for (i8 r = 1; r <= n; ++r) {
      const wp x = value(r, c);
      if (x == MISSING_VALUE) continue;
      lo = m == 0 ? x : std::min(lo, x);
      hi = m == 0 ? x : std::max(hi, x);
      sum += x;
      ++m;
    }
    if (m < 10) return;
    std::fill(counts.begin(), counts.end(), 0);
    if (hi == lo) return;

    i8 zeros = 0;
    for (i8 r = 1; r <= n; ++r) {
      const wp x = value(r, c);
      if (std::abs(x) < 1e-9) {
        ++zeros;
      } else {
        // Adding 1.5 rounds to the nearest of the classes 1 to b. For n = 40, b is 25; with lo =
        // -2 and hi = 2, x = 0.5 gives 16.5, so class 16.
        ++counts[static_cast<std::size_t>(static_cast<i8>((x - lo) * static_cast<wp>(b - 1) / (hi - lo) + 1.5) - 1)];
      }
    }
    const std::string title = stem + "_" + static_cast<char>('A' + c - 1) + "  ";
    if (printer) {
      printer(title, counts, b, unit, lo, hi);
    } else {
      PRINT_HISTOGRAM(title, counts, b, unit, lo, hi);
    }

    // A column can vary and still hold nothing but values under 1e-9; n - zeros is then 0.
    wp mean = zeros == n ? 0.0 : sum / static_cast<wp>(n - zeros);
    if (std::abs(mean) < 1e-7 * (hi - lo)) mean = 0.0;
    if (summary) {
      UNIT_WRITE_FORMATTED(unit, "(' Min Mean Max ',3G12.5,' omitting',I6,' zeros',/)", {lo, mean, hi, zeros});
    }
  }
}

}  // namespace miv
