// Small utilities on real vectors and packed symmetric matrices.
//
// Packed symmetric storage: the lower triangle row by row, element (r, c),
// c <= r, at position r(r-1)/2 + c counted from 1 (index r(r-1)/2 + c - 1 of
// the array).
// Holds ZERO_REAL_VECTOR, SWAP_PACKED_SYM_ROWS.
#pragma once

#include "core/base/kinds.hpp"

namespace miv {

// x(1 .. n) := 0; nothing for n < 1.
void ZERO_REAL_VECTOR(wp* x, i8 n);

// Exchanges rows i and j, and columns i and j, of the packed symmetric matrix
// p of order n, in place: the symmetric permutation that swaps the two
// indices.  Element (max(i,j), min(i,j)) never moves.  Nothing for i = j or
// n < 1.  Both indices must lie in 1 .. n.
void SWAP_PACKED_SYM_ROWS(wp* p, i8 i, i8 j, i8 n);

// Position (from 1) of element (r, c) of a packed symmetric matrix, either
// order of the indices.
inline constexpr i8 packed_position(i8 r, i8 c) {
  return r >= c ? r * (r - 1) / 2 + c : c * (c - 1) / 2 + r;
}

}  // namespace miv
