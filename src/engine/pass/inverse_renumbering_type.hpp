// What the renumbering of the sparse inverse into equation order keeps from
// one pass to the next: INVERSE_RENUMBERING
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/kinds.hpp"

namespace miv {

// The renumbering of the absorbed equations (their inverse at the factor's
// pattern, in elimination order) into equation order depends only on that
// pattern, the output number of each equation and which equations are
// marked to be zeroed; in a REML fit these stay the same from pass to pass,
// while the values change.  The first renumbering records, for every cell of
// the renumbered storage, its column and the cells of the factor it sums (in
// the order the full renumbering sums them); a later pass with the same
// input checks that input against what is kept here (the sizes, output
// numbers and marks themselves, the factor's rows by a 64-bit digest) and
// gathers its values by the record, without counting, sorting or merging
// again.
//
// `sources` holds, slot after slot in the order the renumbered storage is
// filled (last equation first, each row from its smallest column to its
// diagonal), the factor positions summed into each slot: an off-diagonal
// slot's first position with the high bit clear and the rest of its
// positions with it set, then the row's diagonal_cells positions of its
// diagonal (summed from 0).  Positions count from colend(len), where the
// factor's columns may start at another place from pass to pass; position 0
// stands for a value zeroed by its equation's mark.
struct INVERSE_RENUMBERING {
  // The input the record was made for.
  i8 len = 0, N = 0;
  std::vector<i8> colend;             // colend(len) ... colend(N), less colend(len)
  std::uint64_t rows_digest = 0;      // of the factor's rows at colend(len) + 1 ... colend(N)
  std::vector<std::int32_t> link;     // link(1) ... link(N)
  std::vector<char> marked;           // mark(1) ... mark(N) negative
  // The record.
  std::vector<i8> count;              // cells of output row k, k = len + 1 ... N
  std::vector<std::int32_t> diagonal_cells;  // factor cells summed into row k's diagonal
  std::vector<std::int32_t> column;   // the column of each slot, or, when every equation
  std::vector<std::uint16_t> narrow_column;  // number fits 16 bits, here (column then empty)
  std::vector<std::uint32_t> sources;
  bool valid = false;
  i8 made = 0;                        // records made (a fit's passes share one while the input stays)

  // The storage given back, as large as the factor's cells: the work after
  // a fit's last pass never inverts the equations, and a later inversion
  // makes the record afresh.  The count of records made stays.
  void release() {
    const i8 records = made;
    *this = INVERSE_RENUMBERING{};
    made = records;
  }
};

}  // namespace miv
