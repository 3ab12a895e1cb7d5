// The cubic smoothing spline basis of an `spl` term at the design points of
// its covariate.
//
// With r knots t_1 < ... < t_r and spacings h_i = t_{i+1} - t_i the term has
// nc = r - 2 columns.  Q (r x nc) holds 1/h_i, -(1/h_i + 1/h_{i+1}) and
// 1/h_{i+1} in rows i, i+1, i+2 of column i; R (nc x nc) is tridiagonal with
// R_ii = (h_i + h_{i+1})/3 and R_{i,i+1} = h_{i+1}/6, and L its lower
// bidiagonal Cholesky factor.  The basis values at the knots are
// Z = Q (Q'Q)^-1 L (so Q'Z = L), their second derivatives Gamma (zero in rows
// 1 and r, (L')^-1 in rows 2 ... r-1, so R Gamma = L there), and the value at
// any point is the natural cubic spline through the knots' values, linear
// below the first knot and above the last.
//
// The basis array B of the term (1-based positions): B(1 ... np) the design
// points in increasing order; the row of design point j in
// B(np + (j-1) nc + 1 ... np + j nc); Z row by row from B(W + 1) with
// W = np (r - 1), or W = np when the knots are the np design points
// themselves (the rows then take Z's place); then Q'Q in packed form and the
// diagonals of Q and L.
//
// SPL_BASIS_COLUMNS is a step of the spline set-up of a term and records its
// messages under that routine's name.
#pragma once

#include <span>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

// The label in F10.2 and up to seven of the `count` values of `row` in F10.4
// on one line of `unit`, the remaining values seven to a line.
void WRITE_BASIS_ROW(i4 unit, wp label, std::span<const wp> row, i8 count);

// Z and Gamma (r x nc each, row by row) from the r - 1 spacings h, all
// positive.  `work` receives Q'Q in packed form (lower triangle by rows),
// inverted in place, followed by the three diagonals of Q and the diagonal d
// and sub-diagonal e of L: at least nc (nc + 1) / 2 + 5 (r - 1) values.  A
// Q'Q that cannot be inverted fully is the internal error "W7KSMICSZ"; an
// allocation failure is recorded with number 3.  Both terminate.
void SPLINE_KNOT_BASIS(ERROR_HANDLER& eh, std::span<const wp> h, std::span<wp> Z, std::span<wp> work,
                       std::span<wp> Gamma);

// The basis row (nc values) at x on the knot scale, from the knots t, the
// spacings h, and Z and Gamma as SPLINE_KNOT_BASIS gives them.  `interval`
// (1 ... r - 1, start at 1) is the knot interval of the last call and only
// moves forward, so points are to be taken in increasing order.
void SPLINE_BASIS_ROW(wp x, std::span<const wp> t, std::span<const wp> h, std::span<const wp> Z,
                      std::span<const wp> Gamma, i8 nc, i8& interval, std::span<wp> row);

// What SPL_BASIS_COLUMNS reads besides the basis array and the term's INTER
// column.
struct SPL_BASIS_ARGS {
  bool print = false;                // listing lines on units 7 and 11
  std::string_view name;             // the term name
  i8 np = 0;                         // design points B(1 ... np)
  std::span<const i8> data_points;   // D: positions in B of the design points that hold data, increasing
  wp scale = 0.0;                    // s: s0 when positive, else 9 over the range of the data
  wp s0 = 0.0;                       // the scale asked for; <= 0 lets the knot choice scale
  i8 K0 = 0;                         // the default number of knots
  bool rescale_off = false;          // user knots that do not overlay the data leave the data unscaled
  const AINV_MTXS* known = nullptr;  // the store that holds the user knot points
};

// The spline columns of a term into its basis array B.  `inter` is the term's
// INTER column (4 entries): INTER(2) the identifier of the known matrix of user
// knot points (0: none; set to 0 when they are invalid), INTER(4) the number
// of knots asked for (below 1: not given; set to np at the end).
//
// Knots, the first choice that applies:
//   user knots      INTER(2) >= 1 and INTER(4) >= 1, scale e = s0, or 9 over
//                   their range; knots not increasing are the Warning
//                   "ignoring invalid user knot points:" (the values follow, five
//                   to a line) and the next choice; knots that do not
//                   overlay the data give a Warning and, unless rescaling is
//                   off, map the data range onto the knots;
//   equal spaced    INTER(4) >= 1, or fewer knots than data points but more
//                   than a fifth of them: 1, 2, ... r by default, the first
//                   on the smallest data point;
//   equal ranked    fewer knots than data points: the data points of ranks
//                   1 and nint((i - 1) nd / (r - 1)), scaled by s;
//   data points     every data point a knot, scaled by s.
// Every choice is made from the data points alone: prediction points among
// the design points are evaluated on the basis the data set.
// Returns nc = r - 2 (0 when r <= 2, and then nothing is done).  A basis array
// too small for the layout is the internal error "memory overflow calculating
// design matrix for spline" (terminating).
i8 SPL_BASIS_COLUMNS(ERROR_HANDLER& eh, const SPL_BASIS_ARGS& a, std::span<wp> B, std::span<i8> inter);

}  // namespace miv
