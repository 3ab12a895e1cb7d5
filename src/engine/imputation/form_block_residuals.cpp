// Set-up of a pass on one block of equations: FORM_BLOCK_RESIDUALS

#include "engine/imputation/form_block_residuals.hpp"

#include <algorithm>

#include "engine/equations/sparse_row_product.hpp"

namespace miv {

// Takes the fit of the other blocks out of the responses, so that a pass solves block k against
// what they leave, and brings in that block's type codes; block 1 must come first at pass 1, since
// that call seeds every saved copy.
void FORM_BLOCK_RESIDUALS(i8 k, std::span<const i8> blocks, i8 neq, i8 nrecords, std::span<const wp> responses,
                          fvector<wp>& a, const fvector<i8>& ia, std::span<const i8> rhs_position,
                          fvector<wp>& solutions, i8 nblocks, std::span<i8> saved, std::span<i8> type_codes,
                          i8 pass, i8 n) {
  constexpr i8 BLOCK_ENTRIES = 4;
  // Each row has four entries: k = 3 starts at offset 8, so offsets 9 and 10 hold the bounds.
  const auto row = static_cast<std::size_t>((k - 1) * BLOCK_ENTRIES);
  const i8 before = blocks[row + 1];
  const i8 last = blocks[row + 2];
  // Zeroed before the products are formed, so that block k's own fit stays in the residuals.
  for (i8 e = before + 1; e <= last; ++e) solutions(e) = 0.0;
  for (i8 r = 1; r <= nrecords; ++r) {
    const auto at = static_cast<std::size_t>(r - 1);
    if (responses[at] == -1e-37) continue;
    const i8 pos = rhs_position[at];
    a(pos) = 0.0;
    a(pos) = responses[at] - SPARSE_ROW_PRODUCT(a, ia, solutions, neq, pos);
  }
  const auto width = static_cast<std::size_t>(n);
  if (k == 1 && pass == 1) {
    for (i8 b = 0; b < nblocks; ++b)
      std::copy_n(type_codes.begin(), width, saved.begin() + static_cast<std::ptrdiff_t>(b) * n);
  } else {
    std::copy_n(saved.begin() + static_cast<std::ptrdiff_t>(k - 1) * n, width, type_codes.begin());
  }
}

}  // namespace miv
