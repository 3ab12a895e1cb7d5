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
  i8 supernodes() const { return static_cast<i8>(first.size()) - 1; }
};

}  // namespace miv
