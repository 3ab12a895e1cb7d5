// Histograms of the columns of a matrix of residual-type values, each with a
// line of its minimum, mean and maximum (the residual checks' .res output).
// Histograms of the columns of residual-type values: PRINT_COLUMN_HISTOGRAMS
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "core/base/kinds.hpp"

namespace miv {

// The histogram printer: title, counts, number of classes, unit, low, high.
using HISTOGRAM_PRINTER =
    std::function<void(std::string_view, std::span<const i8>, i8, i4, wp, wp)>;

// For the n x k matrix (row by row): per column c the values other than the
// missing value give lo, hi and the sum; (n div 2 below 100 rows, else 50)
// + 5 classes count the values that are not zero (|x| < 1e-9, the missing
// value included), titled name_<letter c> through `printer`; with `summary`
// the line (' Min Mean Max ',3G12.5,' omitting',I6,' zeros') and an empty
// line follow.  Nothing for n <= 9 or a unit below 6; the output ends at a
// column with fewer than 10 values or a constant one.  `name`: its first 8
// characters are used.
void PRINT_COLUMN_HISTOGRAMS(std::span<const wp> matrix, i8 n, i8 k, i4 unit, bool summary, std::string_view name,
                             const HISTOGRAM_PRINTER& printer = {});

}  // namespace miv
