// A real vector listed as numbers or as a character plot of its curve: PRINT_VALUES_OR_CURVE

#include "results/solutions/value_listing.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/fileio/unit_formatted.hpp"

namespace miv {

namespace {

// The field of a listing whose largest magnitude is a.
const char* listing_field(wp a) {
  if (a > 99999.0) return "F10.0";
  if (a > 9999.0) return "F10.1";
  if (a > 999.0) return "F10.2";
  if (a > 99.0) return "F10.3";
  if (a >= 10.0) return "F10.4";
  if (a >= 1.0) return "F10.5";
  if (a >= 0.0001) return "F10.6";
  return "G10.2";
}

// The band half-width's floor: 0.001 as a single-precision constant.
constexpr wp CURVE_MIN_HALF_WIDTH = 0.0010000000474974513;

}  // namespace

void PRINT_VALUES_OR_CURVE(std::span<const wp> values, i8 n, i4 unit, i8 mode) {
  if (n < 1) return;
  const auto [lo, hi] = std::minmax_element(values.begin(), values.begin() + n);
  const wp vmin = *lo;
  const wp vmax = *hi;

  if (mode == 0) {
    const EDIT_FORMAT format("(8" + std::string(listing_field(std::max(std::abs(vmax), std::abs(vmin)))) + ")");
    const std::vector<FORMAT_VALUE> items(values.begin(), values.begin() + n);
    UNIT_WRITE_FORMATTED(unit, format, items);
    return;
  }

  const wp l = (vmax - vmin) / 15.0 + CURVE_MIN_HALF_WIDTH;
  const i8 h = n / 71;
  const i8 c = (n + 2 * h) / (h + 1);
  std::string line(static_cast<std::size_t>(c), ' ');  // kept from one line to the next
  static const EDIT_FORMAT line_format("(1X,A,F8.2)");
  for (i8 i = 1; i <= 8; ++i) {
    const wp e = vmax - l / 2.0 - 2.0 * l * static_cast<wp>(i - 1);
    for (i8 k = 1; k <= c; ++k) {
      const wp x = values[static_cast<std::size_t>(std::min(1 + (k - 1) * (h + 1), n) - 1)];
      char& mark = line[static_cast<std::size_t>(k - 1)];
      if (x > e + l) {
        mark = ' ';
      } else if (x > e) {
        mark = '\'';
      } else if (x > e - l) {
        mark = ',';
      }
    }
    UNIT_WRITE_FORMATTED(unit, line_format, {std::string_view(line), e});
  }
}

}  // namespace miv
