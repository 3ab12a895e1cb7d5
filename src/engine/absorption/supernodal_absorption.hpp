// The sparse part of the absorption by supernodes, on the work matrix of the
// row-by-row elimination (see absorption_setup.hpp and absorption_fill.hpp):
// position i > d is column n + 1 - i of the elimination, its row's cells
// (head, ascending columns, diagonal last) the column's rows from the last
// up; position c <= d stands for row n + 1 - c, outside the sparse part.
//
// The pass eliminates the same positions in the same order with the same
// pivot decisions as the row-by-row walk, but by dense blocks: each
// supernode's values are gathered into one column-major block, receive the
// updates of the supernodes below them as matrix products (left-looking),
// and its diagonal block is factorised a column at a time with the walk's
// pivot test (an equation that fails it, or was found singular in an
// earlier pass, is not eliminated: its multipliers are 0).  The rows are
// then written as the factor rows, and the walk does its bookkeeping
// without eliminating or copying anything again.
#pragma once

#include <utility>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "numeric/sparse/supernode_partition.hpp"

namespace miv {

// Rows of the tiles in which a supernode receives its updates (a wide one
// with many sources its larger ones, by blocks of its columns) and its
// panels' products (and in which a team of threads shares them): the same
// at every thread count, so that no element depends on it.
inline constexpr i8 SUPERNODAL_ROW_TILE = 256;
// A run of small updates into a supernode wider than this many columns is
// applied to its columns in blocks of this many, so that a tile's part of a
// block stays in cache while the run's sources scatter into it.
inline constexpr i8 SUPERNODAL_COLUMN_BLOCK = 64;

// True when every sparse row (positions d + 1 ... n) of WORK is one the
// supernodal pass takes: an ordinary head (marker 1), its diagonal last and
// at least one cell besides.  Rows that are dropped, empty or marked
// otherwise are left to the row-by-row walk, which knows what to do with
// them.
bool SUPERNODAL_ROWS_REGULAR(const SPARSE_MTX_LLIST& WORK, const fvector<i8>& ROW_START, i8 d, i8 n);

// Makes the partition of WORK's pattern (its second index row, the pattern
// the refill keeps): chains of consecutive columns, each the elimination
// parent of the one before, amalgamated while the zeros they add stay
// within bounds.  False (P.valid false) when a column has a row outside its
// supernode's rows, which a pattern closed under the elimination never has,
// or when its storage is refused (the walk, which needs none, then runs;
// nothing is recorded).
bool MAKE_SUPERNODE_PARTITION(const SPARSE_MTX_LLIST& WORK, const fvector<i8>& ROW_START, i8 d, i8 n,
                              SUPERNODE_PARTITION& P);

// The numeric pass.  tolerance(i): the sparse tolerance of position i (the
// refill's); t: the global tolerance; skipped[i - d - 1] non-zero for a
// position not to be eliminated.  A column is eliminated when |d| > t and
// |d| > tolerance(i).  On return each sparse position i's row, as it stood
// when it was pivoted, stands as its factor row in WORK where the walk's
// copy into the same pool puts it: its cells' count ending at cell
// top - (ROW_START(n + 1) - ROW_START(i + 1)), top the free cell the copy
// starts from (ROW_START(n + 1) on a refilled pattern, one less on one just
// made), its diagonal first and its head (column 1) last; the pattern in
// the second index row is kept.  XSMD has lost the contributions of every
// eliminated sparse position, and reciprocal[e - 1] is 1/d of column e (0
// when it was not eliminated).
//
// partner_test (a first pass): the walk of a first pass looks for a partner
// of a pivot below t in a row of three cells or more; such a pivot ends the
// pass with false, nothing changed and nothing recorded, for the walk to
// make it.  False with nothing changed and nothing recorded when
// the storage of the blocks is refused; false with an internal error when
// an update finds no cell (a pattern not closed under the elimination).
//
// With threads > 1 the subtrees of the supernodes' tree run on up to that
// many threads (the schedule is kept in P for the thread count), and a
// supernode above them whose work is worth it is shared among a team of
// them by tiles of its rows (a wide one with many sources shares their
// updates by blocks of its columns).  Every supernode gathers the updates of its
// sources in one fixed order, each tile is computed by the same operations
// on any team, and the dense rows receive the supernodes in ascending order,
// so the results are the same bits whatever the thread count.
// Makes the schedule of P's subtrees for `threads` threads (at least 1) and
// keeps it in P; nothing is done when P already holds that schedule.  The
// numeric pass then reads P without writing it, so that passes on one
// thread each may share a partition whose schedule is made for one thread.
void SUPERNODAL_SCHEDULE(SUPERNODE_PARTITION& P, i8 threads);

// The run of blocks first ... last - 1 ({first, last}, empty when first ==
// last) of a supernode's `blocks` blocks of columns that thread `me` of a
// team of m takes for its sources' updates, from the blocks' weights
// (weight[0 ... blocks - 1], not negative): thread k takes the blocks whose
// middle weight falls in the k-th m-th of the whole, so that every block
// goes to one thread, in runs that ascend with the thread.  With no weight
// at all thread 0 takes every block.
std::pair<i8, i8> SUPERNODAL_BLOCKS_TAKEN(const i8* weight, i8 blocks, i8 me, i8 m);

bool SUPERNODAL_SPARSE_ABSORPTION(ERROR_HANDLER& eh, SUPERNODE_PARTITION& P, SPARSE_MTX_LLIST& WORK,
                                  const fvector<i8>& ROW_START, fvector<wp>& XSMD, const fvector<wp>& tolerance,
                                  wp t, const std::vector<char>& skipped, std::vector<wp>& reciprocal, i8 threads,
                                  bool partner_test, i8 top);

}  // namespace miv
