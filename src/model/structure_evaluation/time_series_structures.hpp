// What the time-series structures (AR1-3, SAR1-2, MA1-2, ARMA) share: the
// matrix layouts and their form codes, the description rows, the numerical
// route through a Cholesky inverse, and the rewrites that send a structure
// back to the driver as a simpler one.
//
// Layouts (form codes of the description tables):
//   2  Toeplitz generator: R(1,1), R(2,1), ..., R(n,1)
//   3  band with one sub-diagonal: the n diagonal values, then the n-1 of the
//      first sub-diagonal (2n-1 values)
//   4  band with two sub-diagonals (3n-3 values)
//   5  band with three sub-diagonals (4n-6 values)
//   9  packed symmetric, lower triangle by rows
// Inside band storage the value of diagonal d at row r (r = d+1 ... n) is at
// position d n - d(d-1)/2 + (r - d).
// Holds W7KVDE, W7KVTS, W7KVBD, TIME_SERIES_NUMERICAL_ROUTE, TIME_SERIES_DESCRIBE,
//   TIME_SERIES_START, TIME_SERIES_REWRITE_AS_AR1, AR2_FORMS, AR2_REGION, AR3_GENERATORS,
//   AR1_CORRELATION_BOUND.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "model/structure_evaluation/structure_driver.hpp"

namespace miv {

inline constexpr i8 FORM_SCALED_KNOWN = 0;
inline constexpr i8 FORM_TOEPLITZ = 2;
inline constexpr i8 FORM_BAND1 = 3;
inline constexpr i8 FORM_BAND2 = 4;
inline constexpr i8 FORM_BAND3 = 5;
inline constexpr i8 FORM_DIAGONAL = 8;
inline constexpr i8 FORM_PACKED = 9;

// Position (from 1) of diagonal d, row r in band storage of order n.
constexpr i8 band_position(i8 d, i8 r, i8 n) noexcept { return d * n - d * (d - 1) / 2 + (r - d); }

// Rows 1 ... 6 of the derivative-description column of parameter p.
void W7KVDE(STRUCTURE_CONTEXT& ctx, i8 p, i8 c1, i8 c2, i8 c3, i8 c4, i8 c5, i8 c6);

// t := trace(T Q) (off-diagonal elements twice) and w := Q T Q (packed), T the
// symmetric Toeplitz matrix of generator g, Q packed symmetric, order n.
// Work arrays are released before return; an allocation failure is reported
// with n*n.
void W7KVTS(ERROR_HANDLER& eh, std::span<const wp> g, std::span<const wp> q, wp& t, std::span<wp> w, i8 n);

// The diagonal and first three sub-diagonals of the packed symmetric p of
// order n >= 4 into band storage b (4n - 6 values).
void W7KVBD(std::span<const wp> p, std::span<wp> b, i8 n);

// The numerical route: R, the Toeplitz matrix of generator r, is inverted by
// Cholesky (SMILM), its log-determinant written into the structure's element;
// then for each derivative generator dr[k] the log-determinant derivative
// dlogdet[k] := trace(R^-1 dR_k) and dri[k] := R^-1 dR_k R^-1.  The inverse
// and the dri are stored in ri and dri as four bands (four_bands) or whole
// (packed).  A factorisation failing at leading minor k is the terminating
// error "failed to invert the <label> structure (leading minor order=k)".
// False when the handler is terminated.
bool TIME_SERIES_NUMERICAL_ROUTE(STRUCTURE_CONTEXT& ctx, std::span<const wp> r,
                                 std::span<const std::span<const wp>> dr, std::string_view label, bool four_bands,
                                 std::span<wp> ri, std::span<const std::span<wp>> dri, std::span<wp> dlogdet);

// The description rows of a time-series structure: (2, S, r, inverse_form,
// S', ri) for the matrix and, for parameter first + k, the same with the
// pair derivatives[k] (derivative generator, inverse derivative).
void TIME_SERIES_DESCRIBE(STRUCTURE_CONTEXT& ctx, i8 inverse_form, i8 r, i8 ri,
                          std::span<const std::array<i8, 2>> derivatives);

// The start of every time-series structure: one that cannot be evaluated at
// its dimension or order (`rewrite`) goes back to the driver as AR1 (false);
// otherwise its first `correlations` parameters are typed as correlations
// and the status is evaluated (true).
bool TIME_SERIES_START(STRUCTURE_CONTEXT& ctx, i8& status, bool rewrite, i8 correlations);

// Status-100 rewrite of a structure that cannot be evaluated at its
// dimension or order: kind := 1 (AR) with one parameter.
void TIME_SERIES_REWRITE_AS_AR1(STRUCTURE_CONTEXT& ctx, i8& status);

// The closed form of an AR2 process (coefficients phi1, phi2) of order n >= 3
// in the correlation or covariance form, with every quantity's partial
// derivatives in phi1 and phi2: the generators of R, the two-sub-diagonal
// band values of R^-1 (3n - 3, scale included) and the log-determinant.
// SAR1 chains the partials into its own parameter.
struct AR2_CLOSED_FORM {
  std::vector<wp> r, dr1, dr2;       // generators, n values each
  std::vector<wp> band, dband1, dband2;  // R^-1 and its partials (not negated)
  wp logdet = 0.0, dlogdet1 = 0.0, dlogdet2 = 0.0;
};
AR2_CLOSED_FORM AR2_FORMS(wp phi1, wp phi2, i8 n, bool correlation);

// The admissible region of AR2 and MA2: the pair is shrunk towards zero,
// first when |a + b| > 0.99, then when |b - a| > 0.99, each time by
// 1/(|.| + 0.01) (single-precision constants widened).
void AR2_REGION(wp& a, wp& b) noexcept;

// The autocorrelations of an AR3 process (coefficients phi, order n >= 4)
// and their partial derivatives in phi1, phi2, phi3 (Yule-Walker), into the
// four generators of n values each.
void AR3_GENERATORS(const std::array<wp, 3>& phi, std::span<wp> r, std::span<wp> d1, std::span<wp> d2,
                    std::span<wp> d3, i8 n);

// The correlation bound of AR1: the setting, or 0.98 (single precision
// widened) when it is not in (0, 0.98].
inline constexpr wp AR1_DEFAULT_BOUND = static_cast<wp>(0.98f);  // 0.9800000190734863
wp AR1_CORRELATION_BOUND(wp setting) noexcept;

}  // namespace miv
