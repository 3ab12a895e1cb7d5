// Two-dimensional sample variogram of grid values: S2DSVG, VARIOGRAM_LAG_CLASSES, PRINT_GRID_PROFILE

#include "results/diagnostics/sample_variogram.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/alloc/reallocate.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/unit_formatted.hpp"
#include "core/fileio/units.hpp"

namespace miv {

namespace {

// Shows how grid values differ with their separation in rows and columns, and draws grids as
// character profiles. S2DSVG gathers squared differences into cells of row class by column class,
// using the widening classes of VARIOGRAM_LAG_CLASSES, scales them to semivariances, and prints a
// map of marks and then a table. PRINT_GRID_PROFILE stands apart and shares no state with it. The
// two read their grids differently: S2DSVG row by row, PRINT_GRID_PROFILE column by column.
constexpr i8 LAG_CLASS_BEYOND = 21;
// Class 21 starts at lag 164, so longer column lags would only reach a class that is not shown.
constexpr i8 MAX_COLUMN_LAG = 164;
// A cell with this many pairs or fewer prints as '*' and does not affect the range.
constexpr i8 FEW_PAIRS = 5;
constexpr std::string_view VARIOGRAM_SCALE = "<LOo-.+xXH>";
// 10.99 as a single-precision constant.
constexpr wp VARIOGRAM_STEPS = 10.989999771118164;

// The number of shown classes for a dimension whose largest class is g.
i8 shown_classes(i8 g) {
  // The largest class present is left out, but at least one class is shown: g = 7 gives 6, g = 2
  // gives 1.
  if (g == LAG_CLASS_BEYOND) return 20;
  if (g < 3) return 1;
  return g - 1;
}

}  // namespace

std::vector<i8> VARIOGRAM_LAG_CLASSES(i8 dmax) {
  std::vector<i8> cls(static_cast<std::size_t>(std::max<i8>(dmax, 0)));
  for (i8 d = 1; d <= dmax; ++d) {
    if (d <= 9) {
      cls[static_cast<std::size_t>(d - 1)] = d;
    } else {
      const i8 g = cls[static_cast<std::size_t>(d - 2)];
      // d is the lag plus 1. Class g ends at d = g + (g - 8)^2, so class 9 holds d = 9 and 10,
      // class 10 holds 11 to 14 and class 11 holds 15 to 20.
      cls[static_cast<std::size_t>(d - 1)] = g + (g - 8) * (g - 8) < d ? std::min(g + 1, LAG_CLASS_BEYOND) : g;
    }
  }
  return cls;
}

void S2DSVG(ERROR_HANDLER& eh, std::string_view name, std::span<const wp> grid, i8 u, i8 t, wp s, i4 unit,
            bool print, bool signed_lags, wp skip) {
  MIV_ROUTINE(eh, "S2DSVG");
  if (!print) return;
  const i8 width = 2 * t + 1;  // column positions -t .. t
  std::vector<i8> cls;
  std::vector<wp> sums;
  std::vector<i8> pairs;
  if (!try_allocate_elements(cls, std::max(u, t)) || !try_allocate_elements(sums, u * width) ||
      !try_allocate_elements(pairs, u * width)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = u * t});
    return;
  }
  cls = VARIOGRAM_LAG_CLASSES(std::max(u, t));
  auto cls_of = [&](i8 d) { return cls[static_cast<std::size_t>(d - 1)]; };
  // A class never exceeds its d, so row classes stay within u and columns within -t .. t, which
  // adding t shifts to 0 .. 2t.
  auto cell = [&](i8 row_class, i8 column) { return static_cast<std::size_t>((row_class - 1) * width + column + t); };
  auto at = [&](i8 i, i8 j) { return grid[static_cast<std::size_t>((i - 1) * t + (j - 1))]; };

  for (i8 i = 1; i <= u; ++i) {
    for (i8 j = 1; j <= t; ++j) {
      const wp x = at(i, j);
      if (x == skip) continue;
      // Looking only at this row and earlier ones meets a pair from different rows once. A pair
      // within a row is met from both ends, which doubles sum and count alike or, with signed
      // lags, fills both sides.
      for (i8 i2 = 1; i2 <= i; ++i2) {
        const i8 row_class = cls_of(i - i2 + 1);
        if (row_class >= LAG_CLASS_BEYOND) continue;
        for (i8 j2 = std::max<i8>(1, j - MAX_COLUMN_LAG); j2 <= std::min(t, j + MAX_COLUMN_LAG); ++j2) {
          const wp y = at(i2, j2);
          if (y == skip) continue;
          const i8 lag_class = cls_of(std::abs(j - j2) + 1);
          // With signed lags, j = 5 and j2 = 2 have lag 3, class 4 and column 3; swapped, they
          // give column -3.
          const i8 column = signed_lags ? (j > j2 ? lag_class - 1 : -(lag_class - 1)) : lag_class;
          sums[cell(row_class, column)] += (x - y) * (x - y);
          ++pairs[cell(row_class, column)];
        }
      }
    }
  }

  i8 rows = shown_classes(cls_of(u));
  const i8 d = shown_classes(cls_of(t));
  const i8 first_column = signed_lags ? -(d - 1) : 1;
  const i8 last_column = signed_lags ? d - 1 : d;
  // This cell holds only values paired with themselves; left in, its 0 would become the low end of
  // the range.
  pairs[cell(1, signed_lags ? 0 : 1)] = 0;

  std::vector<wp> values(static_cast<std::size_t>(u * width), 0.0);
  bool any = false;
  wp lo = 0.0, hi = 0.0;
  for (i8 k = 1; k <= rows; ++k) {
    for (i8 c = first_column; c <= last_column; ++c) {
      const std::size_t p = cell(k, c);
      // Values are relative to s squared, which the title multiplies back. Unless s is positive
      // they stay 0, and the test after the loop ends the output.
      if (pairs[p] > 0 && s > 0.0) values[p] = sums[p] / (2.0 * s * s * static_cast<wp>(pairs[p]));
      if (pairs[p] > FEW_PAIRS) {
        lo = any ? std::min(lo, values[p]) : values[p];
        hi = any ? std::max(hi, values[p]) : values[p];
        any = true;
      }
    }
  }
  if (!any || lo >= hi) return;
  // For a spread of at most 1e-8 the scale is stretched to 1, so the cells that set the range are
  // marked '<'.
  const wp top = hi <= lo + 1e-8 ? 1.0 + lo : hi;

  const std::string trimmed(trim_view(name));
  const std::size_t dot = trimmed.find('.');
  if (dot != std::string::npos) {
    UNIT_WRITE_FORMATTED(unit,
                         "(' Abbreviated Variogram of ',A,'; rows relate to ',A,/,' range',F12.3,"
                         "' <LOo-.+xXH>',F12.3,' as Percent of max')",
                         {std::string_view(trimmed), std::string_view(trimmed).substr(0, dot + 1), lo * s * s,
                          hi * s * s});
  } else {
    UNIT_WRITE_FORMATTED(unit,
                         "(' Abbreviated Variogram of ',A,';',/,' range',F12.3,' <LOo-.+xXH>',F12.3,"
                         "' as Percent of max')",
                         {std::string_view(trimmed), lo * s * s, hi * s * s});
  }

  // The largest row lag of each class.
  auto largest_lag = [&](i8 k) {
    // The last match wins: class 10 covers d = 11 to 14 and reports lag 13.
    i8 lag = 0;
    for (i8 dd = 1; dd <= static_cast<i8>(cls.size()); ++dd)
      if (cls_of(dd) == k) lag = dd - 1;
    return lag;
  };

  static const EDIT_FORMAT map_format("(' Lag',I3,' ',A,1X,25I4)");
  for (i8 k = 1; k <= rows; ++k) {
    std::string marks;
    std::vector<FORMAT_VALUE> items;
    bool row_has_cell = false;
    std::vector<i8> percent;
    for (i8 c = first_column; c <= last_column; ++c) {
      const std::size_t p = cell(k, c);
      if (pairs[p] <= FEW_PAIRS) {
        marks += '*';
      } else {
        row_has_cell = true;
        // The position runs from 1 at lo to 11.99 at top and is cut to one of eleven marks.
        // Halfway gives 6.495, so the sixth mark, '.'.
        marks += VARIOGRAM_SCALE[static_cast<std::size_t>((values[p] - lo) * VARIOGRAM_STEPS / (top - lo) + 1) - 1];
      }
      percent.push_back(static_cast<i8>(std::llround(100.0 * values[p] / top)));
    }
    if (!row_has_cell) {
      // The shortened count also limits the table of values below.
      rows = k - 1;
      break;
    }
    items.emplace_back(largest_lag(k));
    items.emplace_back(std::string_view(marks));
    for (i8 v : percent) items.emplace_back(v);
    UNIT_WRITE_FORMATTED(unit, map_format, items);
  }

  UNIT_WRITE_FORMATTED(unit,
                       "(' Legend: The characters <, L, O, o, -, ., +, x, X, H and > each represent',/,24X,"
                       "'9% of the range; * represents NA.')",
                       {});
  // Otherwise the factor brings the mean of lo and top to 1: 10 and 30 give 0.05, so values from
  // 0.5 to 1.5.
  const wp m = top > 1.0 && top < 10.0 ? 1.0 : 2.0 / (lo + top);
  UNIT_WRITE_FORMATTED(unit, "(' Variogram values (times ',G11.4,')')", {m});
  static const EDIT_FORMAT table_format("(' Lag',I3,41F5.2)");
  for (i8 k = 1; k <= rows; ++k) {
    std::vector<FORMAT_VALUE> items;
    items.emplace_back(largest_lag(k));
    for (i8 c = first_column; c <= last_column; ++c) items.emplace_back(values[cell(k, c)] * m);
    UNIT_WRITE_FORMATTED(unit, table_format, items);
  }
}

void PRINT_GRID_PROFILE(std::span<const wp> grid, i8 r, i8 c, i4 unit) {
  wp d = 0.0;
  for (i8 i = 0; i < r * c; ++i) d = std::max(d, std::abs(grid[static_cast<std::size_t>(i)]));
  const bool by_rows = r <= c;
  const i8 n = by_rows ? c : r;  // strip length
  const i8 q = by_rows ? r : c;  // strips
  auto value = [&](i8 strip, i8 i) {
    return by_rows ? grid[static_cast<std::size_t>((i - 1) * r + strip - 1)]
                   : grid[static_cast<std::size_t>((strip - 1) * r + i - 1)];
  };
  // The number of strips per block; each needs n positions and a bar. n = 25 gives 3 at first, but
  // 26 * 3 = 78 exceeds 76, so 2. n must not be 0.
  i8 f = 76 / n;
  if (f < 2) {
    f = 1;
  } else if ((n + 1) * f > 76) {
    --f;
  }

  constexpr std::size_t LINE = 77;
  std::vector<std::string> lines(8);  // lines[1] bottom .. lines[7] top
  std::size_t at = 0;                 // the next position, 1-based
  static const EDIT_FORMAT line_format("(1X,A)");
  auto write_lines = [&]() {
    UNIT_WRITE_FORMATTED(unit, line_format, {std::string_view(" ")});
    for (int l = 7; l >= 1; --l) UNIT_WRITE_FORMATTED(unit, line_format, {std::string_view(lines[l])});
  };
  auto advance = [&]() {
    // A strip too long for the line continues in a new group of lines from position 1.
    if (at == LINE) {
      write_lines();
      for (int l = 1; l <= 7; ++l) lines[l].assign(LINE, ' ');
      at = 1;
    } else {
      ++at;
    }
  };

  for (i8 first = 1; first <= q; first += f) {
    for (int l = 1; l <= 7; ++l) lines[l] = "|" + std::string(LINE - 1, ' ');
    at = 2;
    for (i8 strip = first; strip <= std::min(q, first + f - 1); ++strip) {
      for (i8 i = 1; i <= n; ++i) {
        const wp x = value(strip, i);
        const std::size_t p = at - 1;
        // Written first so that a mark on the middle line replaces it; a missing value that passes
        // the k < 4 test keeps just the dash.
        lines[4][p] = '-';
        // A grid of zeros has no scale: every value plots as a zero does.
        const i8 k = d > 0.0 ? static_cast<i8>(8.0 * x / d + 10.5) : 10;
        if (k < 4) {
          lines[1][p] = '*';
        } else if (x == MISSING_VALUE) {
        } else if (k > 17) {
          lines[7][p] = '*';
        } else {
          lines[static_cast<std::size_t>(k / 2 - 1)][p] = k % 2 == 1 ? '\'' : ',';
        }
        advance();
      }
      for (int l = 1; l <= 7; ++l) lines[l][at - 1] = '|';
      ++at;  // the strips of a block fit the line: no flush after the bar
    }
    write_lines();
  }
}

}  // namespace miv
