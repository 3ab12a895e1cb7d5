// Array routines of the working-variable drivers.  All work in place on
// caller arrays held first index fastest, allocate nothing and report
// nothing.  A trait is selected by a selection value that is exactly zero
// (0.0 or -0.0; never NaN).
// In-place array routines of the working-variable drivers: ACCUMULATE_WEIGHTED_BLOCKS, COPY_ROWS_WHERE_ZERO
#pragma once

#include <span>

#include "core/base/kinds.hpp"

namespace miv {

// P(a(a-1)/2 + b) = sum over k = 1 ... m of A(a, k) B(b, k) for
// 2 <= b <= a <= n; A and B are n x m.  Row and column 1 are not touched.
void PACKED_CROSS_PRODUCTS(std::span<wp> P, std::span<const wp> A, std::span<const wp> B, i8 n, i8 m);

// Y(1..n, r, j) = X(1..n, r, j) for every r <= R with t(r) == 0.0 and
// j = 1 ... M; Y and X are n x L x M.
void COPY_ROWS_WHERE_ZERO(std::span<wp> Y, std::span<const wp> X, i8 n, i8 L, i8 M, std::span<const wp> t, i8 R);

// For every trait r with w(r, 0) == 0.0 (w is R x (N + 1): specific
// variances, then the loadings of factors 1 ... N) the trait's part of D
// becomes sum over j of w(r, j) times the part of factor j.  Layout 1: D is
// m x (R + N), parts are columns (trait r column r, factor j column R + j);
// layout 2: D is m x E (m >= R + N), parts are rows.  Other layouts change
// nothing.
void ACCUMULATE_WEIGHTED_BLOCKS(std::span<const wp> w, std::span<wp> D, i8 layout, i8 N, i8 E, i8 m, i8 R);

// Sets the last t blocks D(1..n, b-t+1 .. b, g) to zero for g = 1 ... G; D is
// n x b x G.
void ZERO_TRAILING_BLOCKS(std::span<wp> D, i8 n, i8 b, i8 G, i8 t);

}  // namespace miv
