// Rows for the prediction-error report of a genomic term: rows of the term's
// scaled block of the inverse coefficient matrix, from the dense or the
// sparse part of the inverse, and full rows of a packed symmetric matrix.
// Inverse rows of a genomic term for the PEV report: PEV_BLOCK_ROW, PACKED_SYM_ROW
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "results/solutions/stored_inverse.hpp"

namespace miv {

// Row i, columns 1 .. i, of the term's block times scale into out(1 .. i):
// the term's rows are first + 1 ... of the inverse (response row first).
//  * first < dense count: out(k) = scale * D(first + i, first + k); i < 1
//    writes nothing.
//  * otherwise out(1 .. i) = 0, then every stored entry of row first + i
//    (its cells in use, the diagonal among them) with column c > first goes to out(c - first) times
//    scale; the other columns are passed over.
void PEV_BLOCK_ROW(std::span<wp> out, i8 i, const STORED_INVERSE& inverse, i8 first, wp scale);

// Row i of the symmetric matrix of order n held as its packed lower
// triangle: out(k) = element (i, k), k = 1 ... n.
void PACKED_SYM_ROW(std::span<const wp> packed, std::span<wp> out, i8 i, i8 n);

}  // namespace miv
