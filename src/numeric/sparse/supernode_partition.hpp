// The supernodes of an absorbed pattern, kept from pass to pass while the
// pattern stays.
//
// Columns are counted in elimination order, 1 ... ns (the sparse ones), and
// the rows of a column are the later columns it is coupled to and, after
// them, rows ns + 1 ... n that stand for equations outside the sparse part.
// Supernode s holds the consecutive columns first[s] ... first[s + 1] - 1
// and, as one dense column-major block of rows[s + 1] - rows[s] rows, their
// values at the rows row_index[rows[s]] ... (ascending): its own columns
// first, then the rows below them that any of its columns has.  Rows a
// column lacks are held as zeros.  Indices count from 0 except the row and
// column numbers, which count from 1.
//
// The supernodes form a tree: the parent of s is the supernode of its first
// row below its own columns (none, -1, when that row is outside the sparse
// part or s has none).  Supernode t receives the updates of the supernodes
// listed in sources[source_start[t]] ... (ascending), each from its row
// source_at[...] on; all of them lie in t's subtree.  work[s] estimates the
// multiply-adds of eliminating s (its updates received and its block
// factorised).  The schedule of the subtrees on threads is made for
// schedule_threads threads and kept with the partition (0: none made yet).
#pragma once

#include <vector>

#include "core/base/kinds.hpp"

namespace miv {

struct SUPERNODE_PARTITION {
  // What the partition was made for; valid false until it is made.
  bool valid = false;
  i8 n = 0, d = 0, cells = 0, stamp = 0;
  i8 ns = 0;                  // sparse columns
  std::vector<i8> first;      // nsuper + 1: first column of each supernode (1-based columns)
  std::vector<i8> rows;       // nsuper + 1: offsets into row_index
  std::vector<i8> values;     // nsuper + 1: offsets of each block's values
  std::vector<i4> row_index;  // the rows of each supernode, ascending (a pattern of cells' size: 4 bytes each)
  std::vector<i8> owner;      // ns: the supernode of each column (0-based)
  i8 widest = 0, tallest = 0;  // largest width and row count of a supernode
  std::vector<i8> parent;        // nsuper: the supernode's parent, -1 for a root
  std::vector<i8> source_start;  // nsuper + 1: offsets into sources
  std::vector<i4> sources;       // the supernodes updating each supernode, ascending
  std::vector<i4> source_at;     // the row (0-based, in the source's rows) its update starts at
  std::vector<i8> work;          // nsuper: multiply-adds of each supernode's elimination
  // The schedule: strands (1: all on the calling thread) run the supernodes
  // of strand_order[strand_start[k]] ... (children before parents), then
  // the calling thread the rest (top, ascending).
  i8 schedule_threads = 0, strands = 1;
  std::vector<i8> strand_start, strand_order, top;
  i8 supernodes() const { return static_cast<i8>(first.size()) - 1; }
};

}  // namespace miv
