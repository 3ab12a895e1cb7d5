// Rows for the prediction-error report of a genomic term: rows of the term's
// scaled block of the inverse coefficient matrix, from the dense or the
// sparse part of the inverse, and full rows of a packed symmetric matrix.
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"

namespace miv {

// The inverse coefficient matrix as the fit leaves it.
struct STORED_INVERSE {
  std::span<const wp> dense;          // packed lower triangle by rows, the response row first
  i8 dense_count = 0;                 // rows of the dense part
  const SPARSE_MTX_LLIST* sparse = nullptr;  // compressed-reverse rows of the absorbed equations
  const fvector<i8>* row_ends = nullptr;     // by row, from 0: the position of the row's last entry
};

// Row i, columns 1 .. i, of the term's block times scale into out(1 .. i):
// the term's rows are first + 1 ... of the inverse (response row first).
//  * first < dense count: out(k) = scale * D(first + i, first + k); i < 1
//    writes nothing.
//  * otherwise out(1 .. i) = 0, then every stored entry of row first + i
//    (positions row_ends(r - 1) + 1 ... row_ends(r) that are in use, the
//    diagonal among them) with column c > first goes to out(c - first) times
//    scale; the other columns are passed over.
void PEV_BLOCK_ROW(std::span<wp> out, i8 i, const STORED_INVERSE& inverse, i8 first, wp scale);

// Row i of the symmetric matrix of order n held as its packed lower
// triangle: out(k) = element (i, k), k = 1 ... n.
void PACKED_SYM_ROW(std::span<const wp> packed, std::span<wp> out, i8 i, i8 n);

}  // namespace miv
