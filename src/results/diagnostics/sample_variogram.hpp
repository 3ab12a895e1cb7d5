// Spatial structure of values on a grid of rows and columns (field plots):
// the two-dimensional sample variogram classed by row and column lag with a
// character map, and a seven-line character profile of each row or column.
// Two-dimensional sample variogram of grid values: S2DSVG, VARIOGRAM_LAG_CLASSES, PRINT_GRID_PROFILE
#pragma once

#include <span>
#include <vector>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// The sample variogram of the u x t grid (row i, column j at entry
// (i-1) t + j): half the mean squared difference of the pairs of cells in
// each class of row lag and column lag, over scale s squared, skipping cells
// equal to `skip`.  With `print` set it writes to the unit the abbreviated
// map ('*' for a cell of 5 pairs or fewer, else one of "<LOo-.+xXH>" and the
// percentage of the largest value), the legend and the table of values;
// nothing more once no cell has more than 5 pairs or all are equal.
// `signed_lags` keeps the sign of the column lag.  An allocation failure
// records code -999 with u t.
void S2DSVG(ERROR_HANDLER& eh, std::string_view name, std::span<const wp> grid, i8 u, i8 t, wp s, i4 unit,
            bool print, bool signed_lags, wp skip);

// The class of distance index d = lag + 1 for d = 1 .. dmax (lags 0-7 alone,
// then 8-9, 10-13, 14-19, ... 140-163; 21 beyond): entry d - 1.
std::vector<i8> VARIOGRAM_LAG_CLASSES(i8 dmax);

// Each row (or column, when the grid has more rows than columns) of the
// r x c grid (stored column by column) as a strip of a seven-line chart
// scaled by the largest absolute value; strips are put side by side, '|'
// after each, 77 characters a line.  Missing values mark only '-'.
void PRINT_GRID_PROFILE(std::span<const wp> grid, i8 r, i8 c, i4 unit);

}  // namespace miv
