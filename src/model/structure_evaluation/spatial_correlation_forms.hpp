// Correlation matrices of a spatial layout and their derivatives with
// respect to the form's parameters: the cut-off forms (spherical, circular,
// linear in the slope, linear in the range), the power forms (exponential,
// gaussian, euclidean) and the Matern form.
//
// Coordinates: n points of d values (d = 1 or 2), point after point.  Every
// matrix is packed symmetric of order n (row i holds (i, 1) ... (i, i)).
// Holds SPATIAL_CUTOFF_CORRELATION, POWEXP, W7KMAT.
#pragma once

#include <span>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Model codes of the spatial forms.
inline constexpr i8 SPATIAL_EXP = 1;
inline constexpr i8 SPATIAL_GAU = 2;
inline constexpr i8 SPATIAL_EUC = 3;
inline constexpr i8 SPATIAL_SPH = 4;
inline constexpr i8 SPATIAL_CIR = 5;
inline constexpr i8 SPATIAL_LIN = 6;
inline constexpr i8 SPATIAL_LVR = 7;
inline constexpr i8 SPATIAL_MAT = 9;

// The text of the non-terminating error recorded (once) for two points at
// one place.
inline constexpr const char* REPEATED_POINT_TEXT = "Repeated point in spatial layout";

// The three output matrices of a cut-off or power form; d2 is written only
// with two parameters.
struct SPATIAL_FORM_MATRICES {
  wp* r = nullptr;
  wp* d1 = nullptr;
  wp* d2 = nullptr;
};

// Cut-off forms 4 ... 7: 0 from the cut-off c on; otherwise theta2 * rho with
// t = distance / theta1.  smallest and largest (in/out) are lowered and
// raised by each pair's distance; the caller starts them at 1e10 and 0 and
// keeps them across the calls of one evaluation.  With np = 1 theta2 is 1.
void SPATIAL_CUTOFF_CORRELATION(std::span<const wp> coords, i8 d, i8 n, i8 code, i8 np, wp cutoff, wp& smallest,
                                wp& largest, wp theta1, wp theta2, const SPATIAL_FORM_MATRICES& out);

// Power forms 1 ... 3: R_ij = theta1^d1 theta2^d2 with the distance parts of
// the form, a_k = -ln theta_k given by the caller (a2 = theta2 = 0 with one
// parameter).  A repeated point records "Repeated point in spatial layout"
// (error, not terminating, once); in two dimensions the point is moved, in
// the caller's coordinates, by 0.01 (single precision) times the smallest
// distance met so far, and its pair is formed from the new place.
void POWEXP(ERROR_HANDLER& eh, std::span<wp> coords, i8 d, i8 n, i8 code, i8 np, wp a1, wp a2, wp theta1, wp theta2,
            const SPATIAL_FORM_MATRICES& out);

// The Matern parameters, defaults filled in by the caller: range phi,
// smoothness nu, anisotropy ratio delta and angle alpha (radians), power
// lambda of the distance metric (never differentiated).
struct MATERN_PARAMETERS {
  wp phi = 1.0;
  wp nu = 0.5;
  wp delta = 1.0;
  wp alpha = 0.0;
  wp lambda = 2.0;
};

// The Matern form: R from `matrices` on and the derivative with respect to
// parameter p (1 ... np, np <= 5) at matrices + p * stride.  A derivative is
// formed for p <= 4 whose constraint code is below 4 or equal to 5 (its first
// n(n+1)/2 values zeroed first); the others keep their values apart from the
// diagonal, which is set to 0 as in every derivative.  Points at one place
// (scaled distance <= 1e-12) correlate 1, with derivatives 0, and record
// "Repeated point in spatial layout" as the power forms do.  In one
// dimension the distance is |dx| and delta, alpha and lambda play no part.
// An allocation failure of the flag table is recorded (size np) and nothing
// is formed.
void W7KMAT(ERROR_HANDLER& eh, std::span<const wp> coords, i8 d, i8 n, wp* matrices, i8 stride, i8 np,
            std::span<const i8> codes, const MATERN_PARAMETERS& par, i8 scaling);

}  // namespace miv
