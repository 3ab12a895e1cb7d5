// Holds PRINT_HISTOGRAM (declared in job/vocabulary/print_histogram.hpp).

#include "job/vocabulary/print_histogram.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/unit_formatted.hpp"
#include "core/fileio/unit_free_format.hpp"
#include "core/fileio/units.hpp"

namespace miv {

// Prints the first n class counts as a chart scaled to the largest one, so equal counts may differ
// in length between calls. It writes nothing when there is no class or no positive count. n must
// not exceed counts.size(), as first() requires.
void PRINT_HISTOGRAM(std::string_view title, std::span<const i8> counts, i8 n, i4 unit, wp low, wp high) {
  if (n < 1) return;
  const std::span<const i8> c = counts.first(static_cast<std::size_t>(n));
  const i8 most = *std::max_element(c.begin(), c.end());
  if (most < 1) return;
  UNIT_WRITE_FORMATTED(unit, "(/,' Histogram of ',A,': MaxFreq ',I0,', Range ',2G12.5)",
                       {trim_view(title), most, low, high});

  if (n <= 10) {
    // Rounding up caps a bar at 70 stars: most 141 gives 3 per star and half 1, so a count of 5
    // prints (5 + 1) / 3 = 2.
    const i8 per_star = (most + 69) / 70;
    const i8 half = (most + 69) / 140;
    static const EDIT_FORMAT bar("(I3,I6,1X,'|',A)");
    for (i8 k = n; k >= 1; --k) {
      const i8 count = c[static_cast<std::size_t>(k - 1)];
      const std::string stars(static_cast<std::size_t>(std::max<i8>(0, (count + half) / per_star)), '*');
      UNIT_WRITE_FORMATTED(unit, bar, {k, count, std::string_view(stars)});
    }
  } else {
    // With n 250, three classes share a column, the tallest showing, and class 250 lands at index
    // 83 of width 84.
    const i8 per_column = n / 100 + 1;
    const auto width = static_cast<std::size_t>(n / per_column + 1);
    std::string row(101, ' ');  // kept from one row to the next: bars are solid
    // Rounding up keeps r within 16; the row for r 0 marks every positive count.
    const i8 step = (most + 15) / 16;
    for (i8 r = most / step; r >= 0; --r) {
      for (i8 j = 1; j <= n; ++j)
        if (c[static_cast<std::size_t>(j - 1)] > r * step) row[static_cast<std::size_t>(j / per_column)] = '*';
      UNIT_WRITE(unit, std::string_view(row).substr(0, width));
    }
  }
  UNIT_WRITE_FREE(unit, {std::string_view("  ")});

  if (most > 1000) {
    std::vector<FORMAT_VALUE> values(c.begin(), c.end());
    UNIT_WRITE_FORMATTED(unit, EDIT_FORMAT("(' Counts: ',10I7)"), values);
  }
}

}  // namespace miv
