// Working values multiplied by a known matrix K of which only the inverse S
// is stored (a pedigree or user-supplied inverse): the selected blocks B of
// an array are replaced by Z, the solution of S Z = B.
// Values times a matrix known by its stored inverse: W7KWVQ
#pragma once

#include <span>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

// The arrays and the matrix of one call.  Block r (r = 1 ... R) of X holds n
// rows and m columns: element (i, j) at X(i, j, r) of an L1 x L2 x R array
// (layout 1, i fastest) or at X(r, j, i) of an L1 x L2 x n array (layout 2,
// r fastest).  Y has the same shape.
struct W7KWVQ_ARGS {
  std::span<wp> Y;               // written for the selected blocks only
  std::span<const wp> X;
  i8 layout = 1;
  i8 n = 0;                      // rows per block: the order of the known matrix
  i8 m = 0;                      // columns per block
  i8 L1 = 0, L2 = 0;
  i8 id = 0;                     // negative: entry -id of the store holds S
  const AINV_MTXS* known = nullptr;
  std::span<const wp> t;         // selection: block r when t(r) is exactly 0 (-0 too, NaN never)
  i8 R = 0;
};

// For the blocks with t(r) = 0 (in increasing r), gathered into one work
// array, Y := S^-1 X by the storage kind of S (a kind above 10 reads its
// values after a leading block of n values):
//   8 diagonal: each row divided by its diagonal value;
//   7 sparse: elimination on linked rows from the last position, in natural
//     order up to n = 110 and with the levels of fewest neighbours first from
//     111; a pivot below 1e-10 records " CANNOT handle Lagrange equations in
//     sparse Ainverse" (an error that terminates) and leaves that row
//     uneliminated, the rest and Y still being done;
//   9 dense (packed): elimination from the last row with a partner row
//     interchanged for a null pivot, undone at the end;
//   other kinds: the blocks are copied unchanged.
// Nothing happens without a selected block or with a non-negative id.  An
// allocation failure is recorded with its size (the work blocks n m s, the
// cells 4n, the dense copy n(n+1)/2, a growth of the cells twice those in
// use) and leaves Y untouched.
void W7KWVQ(ERROR_HANDLER& eh, const W7KWVQ_ARGS& a);

}  // namespace miv
