// Generalised inverse of a packed symmetric matrix, with the log-determinant
// and the counts of dropped and negative pivots of the part inverted.
// Holds W7KSMIGE.
#pragma once

#include <span>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// a (order n, packed: element (i, j), i <= j, at j(j-1)/2 + i counted from 1)
// is replaced by a generalised inverse.  Eliminating from the last index
// down, an index whose pivot is below tol(i) = max(1e-10 |a_ii on entry|,
// 1e-12) in magnitude is dropped (its row and column of the result are 0,
// counted in nzero); the other indices receive the inverse of the matrix
// restricted to them.  From index 10 up, 2x2 and 4x4 pivot blocks are taken
// when they pass their tests.  log_det = ln |det| of the kept submatrix.
// nneg counts the negative 1x1 pivots and the negative eigenvalues of the
// Schur block of each 4x4 pivot block (2x2 blocks taken are positive
// definite), so nneg = 0 with nzero = 0 means positive definite.
// codes, when given, is resized to n and receives the pivot codes: 1
// positive (also the upper index of a 2x2 block), -1 negative, 0 dropped,
// 2 lower index of a 2x2 block, 3 the three lower indices and 4 the upper
// index of a 4x4 block.  n < 1 returns at once with zero counts.  An
// allocation failure (ehc_alloc_fail, iv = n(n+1)/2) leaves a unchanged.
void W7KSMIGE(ERROR_HANDLER& eh, std::span<wp> a, wp& log_det, i8& nzero, i8 n, i8& nneg,
              std::vector<i8>* codes = nullptr);

}  // namespace miv
