// The inverse coefficient matrix as the fit leaves it for the reports: the
// dense block, packed by rows with the response row first, and the sparse
// rows of the absorbed equations, row e at cells ends(e - 1) + 1 ... ends(e),
// its diagonal first and then falling columns.
// The inverse coefficient matrix as the fit leaves it for the reports: STORED_INVERSE, STORED_INVERSE_OF
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"

namespace miv {

struct STORED_INVERSE {
  std::span<const wp> dense;          // packed lower triangle by rows
  i8 dense_count = 0;                 // rows of the dense block
  // Cell p (from 1): column columns[(p - 1) * column_stride], value values[p - 1].
  std::span<const i8> columns;
  i8 column_stride = 1;
  std::span<const wp> values;
  i8 first_cell = 1;                  // cells before it are not in use
  const fvector<i8>* row_ends = nullptr;  // by equation: the cell of its row's last entry

  i8 cells() const noexcept { return static_cast<i8>(values.size()); }
  i8 column(i8 p) const { return columns[static_cast<std::size_t>((p - 1) * column_stride)]; }
  wp value(i8 p) const { return values[static_cast<std::size_t>(p - 1)]; }
  // The cells of row e that are in use, as [low, high]; low > high when none.
  std::pair<i8, i8> row_cells(i8 e) const {
    if (row_ends == nullptr || e < row_ends->lbound() || e > row_ends->ubound()) return {1, 0};
    const i8 start = e - 1 >= row_ends->lbound() ? (*row_ends)(e - 1) + 1 : first_cell;
    return {std::max(start, first_cell), std::min((*row_ends)(e), cells())};
  }
};

// The view of a matrix in compressed-reverse storage with its row ends.
inline STORED_INVERSE STORED_INVERSE_OF(const SPARSE_MTX_LLIST& S, const fvector<i8>& row_ends,
                                        std::span<const wp> dense = {}, i8 dense_count = 0) {
  STORED_INVERSE v{.dense = dense, .dense_count = dense_count, .row_ends = &row_ends};
  if (S.IX.allocated() && S.X.allocated() && S.SIZE > 0) {
    v.columns = std::span<const i8>(S.IX.data(), static_cast<std::size_t>(2 * S.SIZE));
    v.column_stride = 2;
    v.values = std::span<const wp>(S.X.data(), static_cast<std::size_t>(S.SIZE));
    v.first_cell = S.SIZE - S.LX + 1;
  }
  return v;
}

}  // namespace miv
