// Bisquare basis functions of a bis term: compactly supported functions
// (1 - D/R^2)^2 centred on the points of a regular grid over two coordinates,
// at three resolutions (radii 1.5, 4.5 and 13.5 grid spacings).  BISQUARE lays
// the grid over the range of the data during the data summary; BISQUBASISFUN
// gives the values of all the functions at a point, for each data record of
// the design matrix and for each prediction point.
#pragma once

#include <string_view>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// The grid of one bis term.  Grid point (i, j) lies at (x0 + i w, y0 + j w),
// i = 1 ... nx, j = 1 ... ny.  Level 2 uses the points with i + ax and j + ay
// divisible by 3, level 3 those with both divisible by 9.
struct BISQUARE_GRID {
  wp R1sq = 0.0;  // (1.5 w)^2
  wp R2sq = 0.0;  // (4.5 w)^2
  wp R3sq = 0.0;  // (13.5 w)^2
  wp w = 0.0;     // grid spacing
  wp x0 = 0.0, y0 = 0.0;
  i8 c1 = 0;  // level-1 functions: nx ny
  i8 c2 = 0;  // c1 + ceiling(nx/3) ceiling(ny/3)
  i8 c3 = 0;  // c2 + ceiling(nx/9) ceiling(ny/9): every function
  i8 nx = 0, ny = 0;
  i8 ax = 0, ay = 0;
};

// Sets up the grid of the bis term described by column k of INTER (row 2 the
// grid count u, row 3 the data column of x less 1, row 4 the data column of
// y, below 1 when none was given), from the summaries of the data columns:
// column c of `summaries` holds the minimum, mean and maximum (rows 1 to 3)
// of data column c.  `total` becomes c3.  With `print`, the grid is described
// on unit 11.  Errors: "Need X and Y coords for BISQUARE function" without a
// y column, and "X and Y coords of BISQUARE function do not vary" when both
// coordinates take one value only (the grid would have no spacing).
void BISQUARE(ERROR_HANDLER& eh, bool print, std::string_view term_name, i8& total, const fmatrix<i8>& INTER,
              i8 k, const fmatrix<wp>& summaries, BISQUARE_GRID& grid);

// The value array of BISQUBASISFUN, kept by the caller from one point to the
// next: `values` holds the c3 function values (values(p) of function p);
// `written` the positions the last call set, which the next call clears.
struct BISQUARE_VALUES {
  fvector<wp> values;
  std::vector<i8> written;
};

// The values of all c3 basis functions of the grid at (x, y) in out.values:
// (1 - D/R^2)^2 for the functions within their radius of the point (D the
// squared distance to the function's grid point), 0 for all others.  Only
// the grid points within each level's radius are visited.  An allocation
// failure is recorded with code -999 and the size c3.
void BISQUBASISFUN(ERROR_HANDLER& eh, wp x, wp y, BISQUARE_VALUES& out, const BISQUARE_GRID& grid);

}  // namespace miv
