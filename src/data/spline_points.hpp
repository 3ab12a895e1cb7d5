// The design points of a spline-type term (spl, fac, pol, leg) during the
// data summary: the covariate values of the records merged into points,
// prediction, grid and knot points added, each record's point recorded, and
// the term's basis array filled (the point coordinates, then the columns of
// the term at every point).
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ainv_mtxs_type.hpp"
#include "store/data_store_type.hpp"

namespace miv {

// The options of the point formation that the job decides.
struct SPLINE_OPTIONS {
  // Resolution table: element 3 for spl, 5 for fac, 7 for pol and leg; the
  // merging tolerance is half the range over the element.
  std::array<wp, 7> R{1000.0, 1000.0, 1000.0, 1000.0, 1000.0, 1000.0, 1000.0};
  i8 K0 = 0;                // default number of spline knots (0: one per data point)
  i8 G = 0;                 // grid count (below 2: no grid points)
  wp s0 = 0.0;              // scale; 0 or less: chosen from the data
  bool rescale_off = false;  // user knots that do not overlay the data leave it unscaled
  i8 M = -1;                // prediction-point mode: -1 ignored, 0 automatic, 1 pairs, 2 grid
};

// What SPLINE reads.
struct SPLINE_ARGS {
  bool print = false;       // listing lines on units 7 and 11
  i8 c = 0;                 // covariate column; 0 or less: the points are 1 ... -c and no record is read
  i8 n = 0;                 // records
  i8 record_length = 0;     // values per record
  DATA_STORE* store = nullptr;
  std::array<i8, 4> x_inter{};  // INTER column of the x factor (prediction points: INTER(2) id, INTER(4) count)
  std::array<i8, 4> y_inter{};  // INTER column of the y factor
  SPLINE_OPTIONS options{};
  const AINV_MTXS* known = nullptr;
  std::string_view name;    // the term name
};

// Forms the design points of one term (kind inter[0]: -3 spl, -5 fac, -7 pol,
// -13 leg; inter[2] the column of x less 1; inter[3] the knots, degree or
// column of y, and np on return).  d is the coordinate count (2 for a fac
// term on two columns).  `point_index` receives, for visit i (record n + 1 - i),
// the number of the record's point, 0 when the record has no usable value.
// B is sized and filled; nc is the number of columns (spl, pol, leg), np the
// number of points; M may change.  Not built yet: the terminating error
// "SPLINE is not available in this build".
void SPLINE(ERROR_HANDLER& eh, const SPLINE_ARGS& a, i8 d, std::span<i8> point_index, fvector<wp>& B, i8& nc,
            i8& np, std::span<i8> inter, i8& M);

}  // namespace miv
