// A text histogram of class counts in a listing: horizontal bars for up to
// ten classes, a vertical chart of '*' columns for more.
// Holds PRINT_HISTOGRAM.
#pragma once

#include <span>
#include <string_view>

#include "core/base/kinds.hpp"

namespace miv {

// Writes, unless every count is below 1, the heading
//   (/,' Histogram of ',A,': MaxFreq ',I0,', Range ',2G12.5)
// with the trimmed title, the largest count M and the range; the chart; a
// list-directed line of two blanks; and, when M exceeds 1000, the counts in
// (' Counts: ',10I7).  Records nothing.
void PRINT_HISTOGRAM(std::string_view title, std::span<const i8> counts, i8 n, i4 unit, wp low, wp high);

}  // namespace miv
