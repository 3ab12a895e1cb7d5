// The design points of a spline-type term (spl, fac, pol, leg) during the
// data summary: the covariate values of the records merged into points,
// prediction, grid and knot points added, each record's point recorded, and
// the term's basis array filled (the point coordinates, then the columns of
// the term at every point).
// Holds INDEX_SORT_REAL, INDEX_SORT_POINTS, SIZE_SPLINE_WORK_ARRAY, APPEND_PREDICTION_POINTS,
//   SPLINE.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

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

// Fills I(1 ... m) with 1 ... m ordered so that v(I(1)) <= v(I(2)) <= ...;
// INDEX_SORT_POINTS orders the pairs (x, y) by y, ties by x.  Equal keys keep
// no particular order; values that are not numbers come last; m < 1 does
// nothing.
void INDEX_SORT_REAL(i8 m, std::span<const wp> v, std::span<i8> I);
void INDEX_SORT_POINTS(i8 m, std::span<const wp> x, std::span<const wp> y, std::span<i8> I);

// Sizes B for a term of the kind (spl, fac, pol, leg) with d coordinates and
// INTER(4) = inter4 and sets it to zero; returns the size:
//   fac   n + c' + k + a + 2 (c' the points 1 ... -c given without records,
//         k the knot points); with d = 2, 2 (n + e) + 2, e the prediction
//         points that will be appended (pairs or every combination);
//   spl   (r + min(n, R3) + a + G - 2)(r - 1) + (r - 2)(3r + 14)/2, r the
//         knots asked for (3 or more), else K0 (3 or more), else
//         min(n, R3) + 2;
//   pol, leg  (|g| + min(n, R7) + a + G + 1)(|g| + 5), g the degree;
// a is the prediction-point count of the x factor.  An allocation failure is
// recorded with code -999 and the size.
i8 SIZE_SPLINE_WORK_ARRAY(ERROR_HANDLER& eh, const SPLINE_ARGS& a, i8 kind, i8 d, i8 inter4, i8 M,
                          fvector<wp>& B);

// Appends the prediction points of two coordinates to `points` as (x, y):
// the pairs (x_i, y_i) with M = 1, every combination (x_j, y_i), i outer,
// otherwise; M 0 becomes 1 for more than 30 points on both and 1 becomes 2
// for counts that differ.  The appended points are put in order of y, then x,
// within 1e-10.
void APPEND_PREDICTION_POINTS(std::span<const wp> x, std::span<const wp> y, i8& M,
                              std::vector<std::pair<wp, wp>>& points);

// Forms the design points of one term (kind inter[0]: -3 spl, -5 fac, -7 pol,
// -13 leg; inter[2] the column of x less 1; inter[3] the knots, degree or
// column of y, and np on return).  d is the coordinate count (2 for a fac
// term on two columns).  `point_index` receives, for visit i (record n + 1 - i),
// the number of the record's point, 0 when the record has no usable value.
// B is sized and filled; nc is the number of columns (spl, pol, leg), np the
// number of points; M may change.
//
// One coordinate: the present values in increasing order are merged into
// groups that reach 1.95 t above their first value (t = min(range / 2 Rk,
// 0.5)), each group a point at its mean; prediction points of the x factor
// (INTER(1) = 1), knot points (known matrix inter[1], inter[3] of them) and,
// with a grid count G of 2 or more, grid points range / (G - 1) apart join
// them where the data leave room; the points left over follow the data.  B
// holds the points, then the term's columns.  Two coordinates (fac): the
// points in order of y, then x; equal y and x within the merge width form
// one point; prediction points are placed before the group they precede (M
// 0 or above; with M = -1 a notice on the main listing says they are
// ignored).  B holds x and y of every point.
//
// Errors (terminating): "unable to form the spline for <name>" without a
// present value; "Failed to identify data points for <name>" when a record's
// point does not match its value; the internal "invalid P_SLINE, ..." and
// "invalid P_PVAL, ..." for knot and prediction-point ids beyond the store;
// the internal "memory overflow calculating design matrix for spline" for a
// basis that does not fit B (nothing is written past its end).
void SPLINE(ERROR_HANDLER& eh, const SPLINE_ARGS& a, i8 d, std::span<i8> point_index, fvector<wp>& B, i8& nc,
            i8& np, std::span<i8> inter, i8& M);

}  // namespace miv
