// Absorption and back pass of a symmetric matrix held in a square
// column-major array instead of the packed triangle: row i of the lower
// triangle, A(i, 1 ... i), is column i of the upper triangle, U(1 ... i, i),
// at U + (i - 1) ld.  With a constant leading dimension every block of the
// matrix is a BLAS operand as it stands, so the updates run as matrix
// products on the matrix itself instead of on copies.  The strict lower
// triangle of the array is scratch: it may be written, its values are never
// used.
//
// The equations are those of the packed supernodal routines (supernodal.hpp):
// absorbing row k with pivot d_k keeps row k as it stands and subtracts
// row_k' row_k / d_k from the leading rows; the back pass borders each row k
// onto the inverse of the rows before it.  Both work in wide groups of rows
// whose updates of the other rows are made at once as matrix products shared
// among the threads in tiles, each tile's product on one thread: the results
// agree with one-row-at-a-time elimination and bordering to rounding, and
// the thread count changes them by the order of some additions only.
// Holds DSNODEBACKPASS_DENSE.
#pragma once

#include <omp.h>

#include <memory>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// For the life of a scope the calling thread's BLAS calls run on it alone:
// small products would cost more in waking other threads than they share.
class ONE_BLAS_THREAD {
 public:
  ONE_BLAS_THREAD() : saved_(omp_get_max_threads()) { omp_set_num_threads(1); }
  ~ONE_BLAS_THREAD() { omp_set_num_threads(saved_); }
  ONE_BLAS_THREAD(const ONE_BLAS_THREAD&) = delete;
  ONE_BLAS_THREAD& operator=(const ONE_BLAS_THREAD&) = delete;

 private:
  int saved_;
};

// Absorption of the rows of U from a row down, one decision at a time: the
// caller asks for the pivot of the next row, tests it and decides the row
// (absorbed or singular) before it asks for the row below.  The updates that
// the decided rows of a group make to the rows below the group are delayed
// and applied at once when the walk leaves the group (or on flush); inside
// the group each row takes the updates of the rows above it just before its
// pivot is given, so every pivot is the one that absorbing the rows one by
// one would give.
//
// pivots: one per row, from 1; the caller writes 1/d for an absorbed row and
// 0 for a singular one (whose column 1 ... k of U it has set to zero) before
// it calls decide.  Rows whose pivot is asked for must follow one another
// downwards; after flush the walk may go on from any row below.
class DENSE_GROUP_ABSORPTION {
 public:
  DENSE_GROUP_ABSORPTION(wp* U, i8 ld, wp* pivots) : U_(U), ld_(ld), piv_(pivots) {}

  // Row k's pivot after the absorption of every row decided so far; k is the
  // row below the lowest decided one, or any row after flush.  decide(k)
  // must follow.  The work storage is taken at the first call; when it is
  // refused (recorded in the handler, which is terminated) it returns 0.
  wp pivot(ERROR_HANDLER& eh, i8 k);

  // Row k, whose pivot was the last asked for, is decided (pivots[k - 1]
  // written, and for a singular row its column zeroed, by the caller).
  void decide(i8 k) { decided_ = k; }

  // The pivot row k - 1 would have if it came next, after the decision of
  // row k (0 for k = 1); when row k was the group's lowest, the group's
  // updates are applied first (as by flush).
  wp next_pivot(i8 k);

  // Applies the delayed updates: rows and columns 1 ... k - 1, k the lowest
  // decided row, then hold their values after the absorption of every
  // decided row.
  void flush();

 private:
  wp* col(i8 j) const { return U_ + (j - 1) * ld_; }
  bool take_storage(ERROR_HANDLER& eh, i8 k);
  void start_panel(i8 k);

  wp* U_;
  i8 ld_;
  wp* piv_;
  i8 top_ = 0;           // the group's first row; 0 when no group is open
  i8 bottom_ = 0;        // the group's lowest row
  i8 decided_ = 0;       // the group's lowest decided row (top_ + 1: none)
  i8 panel_top_ = 0;     // the panel of the group being decided
  i8 panel_bottom_ = 0;
  i8 panel_above_ = 0;   // decided rows of the group above the panel
  std::unique_ptr<wp[]> panel_scaled_;  // their multipliers of the panel's rows
  std::unique_ptr<wp[]> lower_;         // the group's unit lower triangle
  std::unique_ptr<wp[]> scaled_;        // the group's rows scaled by their pivots
};

// Work storage of the back blocks of one matrix, taken at the first block
// for all of them, with the inverse of each block's rows alone.
struct DENSE_BACK_WORK {
  i8 order = 0, tiles = 0;  // what it was taken for
  i8 first = 0, blocks = 0;  // the blocks of 256 rows from row first
  std::unique_ptr<wp[]> y, own, alone, shares, work;
};

// Back pass of a block: with columns 1 ... k-1 of U holding the upper
// triangle of the inverse and columns k ... n the absorbed rows (d: the
// inverse diagonal below k, the reciprocal pivots from k on, 0 for a singular
// row), borders rows k ... kend onto the inverse, kend = min(k + 255, n).
// Singular rows inside the block keep zero rows and columns.  d(k ... kend)
// receives the inverse diagonal.  storage: the same for every block of the
// matrix, the blocks following one another from the first.  A refused
// storage request is recorded in the handler (which is terminated) and
// nothing is changed.
void DSNODEBACKPASS_DENSE(ERROR_HANDLER& eh, i8 k, i8& kend, i8 n, wp* U, i8 ld, wp* d, DENSE_BACK_WORK& storage);

}  // namespace miv
