// Inverse rows of a genomic term for the PEV report: PEV_BLOCK_ROW, PACKED_SYM_ROW

#include "results/genomic/genomic_pev_rows.hpp"

#include <algorithm>

namespace miv {

void PEV_BLOCK_ROW(std::span<wp> out, i8 i, const STORED_INVERSE& inverse, i8 first, wp scale) {
  if (first < inverse.dense_count) {
    // Row first + i of the packed dense part, from column first + 1.
    const i8 r = first + i;
    const std::size_t start = static_cast<std::size_t>(r * (r - 1) / 2 + first);
    for (i8 k = 1; k <= i; ++k) out[static_cast<std::size_t>(k - 1)] = scale * inverse.dense[start + k - 1];
    return;
  }
  if (i < 1) return;
  std::fill(out.begin(), out.begin() + i, 0.0);
  const auto [low, high] = inverse.row_cells(first + i);
  for (i8 p = high; p >= low; --p) {
    // Columns up to first (the response column 1 among them) lie outside
    // the term's block and are passed over; the row's own bounds end the walk.
    const i8 c = inverse.column(p);
    if (c > first && c - first <= i) out[static_cast<std::size_t>(c - first - 1)] = scale * inverse.value(p);
  }
}

void PACKED_SYM_ROW(std::span<const wp> packed, std::span<wp> out, i8 i, i8 n) {
  const std::size_t row = static_cast<std::size_t>(i * (i - 1) / 2);
  for (i8 k = 1; k <= std::min(i, n); ++k) out[static_cast<std::size_t>(k - 1)] = packed[row + k - 1];
  for (i8 k = i + 1; k <= n; ++k) out[static_cast<std::size_t>(k - 1)] = packed[static_cast<std::size_t>(k * (k - 1) / 2 + i - 1)];
}

}  // namespace miv
