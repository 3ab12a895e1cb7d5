// Supernodal absorption of a dense symmetric matrix and the matching back
// pass to its inverse, for the dense part of the mixed-model equations and
// the dense inversion of relationship matrices.
//
// The matrix is a packed lower triangle stored by rows: element (i, j),
// j <= i, at i(i-1)/2 + j (1-based).  Absorption runs from the last equation
// to the first: absorbing k takes its pivot d_k, keeps row k (as updated by
// the equations absorbed before it) and subtracts row_k' row_k / d_k from
// the leading block 1 ... k-1.  PIVOTS(k) holds the tolerance of equation k
// until it is absorbed and 1/d_k afterwards.
// Holds COPY_ARRAY_DESCRIPTOR, DSMINODEABS, DSNODEBACKPASS.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// The shape of an array without its contents: what a thread needs to make a
// private copy of a shared work array.
struct ARRAY_DESCRIPTOR {
  i8 element_size = 0;             // bytes per element
  i8 rank = 0;
  std::array<i8, 2> extents{};     // per dimension
  std::array<i8, 2> lower_bounds{};
  std::array<i8, 2> strides{};     // in elements, contiguous
};

// Gives `copy` the element size, rank, extents and lower bounds of `shared`
// with contiguous strides and returns the bytes to allocate for it; -1 (and
// an empty copy) when `shared` is not allocated.
template <class T>
i8 COPY_ARRAY_DESCRIPTOR(ARRAY_DESCRIPTOR& copy, const fmatrix<T>& shared) {
  copy = ARRAY_DESCRIPTOR{};
  if (!shared.allocated()) return -1;
  copy.element_size = static_cast<i8>(sizeof(T));
  copy.rank = 2;
  copy.extents = {shared.rows(), shared.columns()};
  copy.lower_bounds = {shared.rlbound(), shared.clbound()};
  copy.strides = {1, shared.rows()};
  return copy.element_size * shared.rows() * shared.columns();
}

template <class T>
i8 COPY_ARRAY_DESCRIPTOR(ARRAY_DESCRIPTOR& copy, const fvector<T>& shared) {
  copy = ARRAY_DESCRIPTOR{};
  if (!shared.allocated()) return -1;
  copy.element_size = static_cast<i8>(sizeof(T));
  copy.rank = 1;
  copy.extents = {shared.size(), 0};
  copy.lower_bounds = {shared.lbound(), 0};
  copy.strides = {1, 0};
  return copy.element_size * shared.size();
}

// Absorbs the node of equation k0 (already pivoted by the caller, 1/d_k0
// given) and the up to 79 equations below it, left-looking within the node,
// then applies the node to rows 1 ... kstop at once (row pairs in an OpenMP
// static loop, then blocks of b rows through DGEMM, b = 10, 20 or 80 by the
// order).  A: the packed matrix, row k0 at A[s] ... A[s + k0 - 1] (0-based;
// s is the offset of row k0).  An equation ends the node when |d| <
// PIVOTS(k) without a status array, or when status(1, k) < 0 or d <
// PIVOTS(k) with one; kstop is that equation, else k0 - 80.  Each absorbed
// equation gets A(k, k) = d, PIVOTS(k) = 1/d, log|d| added to logdet and,
// for d < 0, 1 added to negative.  block_width replaces b (a test seam).
// Requires k0 > 80.
void DSMINODEABS(ERROR_HANDLER& eh, i8 k0, i8& kstop, std::span<wp> A, fvector<wp>& PIVOTS, i8 s, i8& negative,
                 wp pivot_inverse_k0, wp& logdet, const fmatrix<i8>* status = nullptr,
                 std::optional<i8> block_width = std::nullopt);

// Back pass of a node: with rows lo ... k-1 of A holding the inverse and rows
// k ... n the absorbed rows (D = PIVOTS: the inverse diagonal below k, the
// reciprocal pivots from k on, 0 for a singular equation), borders equations
// k ... kend onto the inverse in place; kend = min(k + 39, n), lowered to the
// equation before the first singular one among k + 1 ... kend.  D(k ... kend)
// and the diagonal receive the inverse diagonal.  Columns left of lo are
// neither read nor written (lo = 2 leaves the response out).
void DSNODEBACKPASS(ERROR_HANDLER& eh, i8 lo, i8 k, i8& kend, i8 n, std::span<wp> A, std::span<wp> D);

}  // namespace miv
