// Holds COPY_LINKED_ROW, W7KAIP (declared in relmat/ainverse/ainverse_storage.hpp).

#include "relmat/ainverse/ainverse_storage.hpp"

#include "core/text/value_to_text.hpp"

namespace miv {

// Follows one row's chain from its head cell, appending values and columns at offset `copied`, and
// returns where the next row begins; W7KAIP passes that offset from row to row to pack the linked
// lists contiguously.
i8 COPY_LINKED_ROW(const SPARSE_MTX_LLIST& m, i8 row, std::span<wp> values, std::span<i8> columns, i8 copied) {
  const i8 room = static_cast<i8>(std::min(values.size(), columns.size()));
  for (i8 k = row; k > 0 && k <= m.LX; k = m.IX(2, k)) {
    // Returning room + 1 tells overflow from an exact fit: with room 5, a sixth cell gives 6.
    if (copied >= room) return room + 1;
    values[static_cast<std::size_t>(copied)] = m.X(k);
    columns[static_cast<std::size_t>(copied)] = m.IX(1, k);
    ++copied;
  }
  return copied;
}

void W7KAIP(ERROR_HANDLER& eh, AINV_MTX& entry, const SPARSE_MTX_LLIST& ainv, i8 n, const std::vector<wp>& FINB,
            std::span<wp> inbreeding) {
  entry = AINV_MTX{};
  MIV_ROUTINE(eh, "W7KAIP");
  for (i8 k = 1; k <= n && static_cast<std::size_t>(k) <= inbreeding.size(); ++k) {
    const wp f = static_cast<std::size_t>(k) < FINB.size() ? FINB[static_cast<std::size_t>(k)] : 0.0;
    // Negative values and rounding residue below 1e-9 become exact zeros.
    inbreeding[static_cast<std::size_t>(k - 1)] = f < 1e-9 ? 0.0 : f;
  }
  const i8 count = ainv.LX;
  entry.nrow = n;
  AMTX_DEFINE(entry, eh, {.storage = storage_sparse, .nnz = count, .exact = true, .keep = false});
  if (eh.terminate) return;
  // LAINV: n row starts, then the column of every value.
  std::span<i8> index = entry.LAINV.span();
  std::span<wp> values = entry.AINV.span();
  std::span<i8> columns = index.subspan(static_cast<std::size_t>(n));
  i8 copied = 0;
  for (i8 i = 1; i <= n; ++i) {
    // Starts are zero-based: rows of 1, 1 and 3 cells give 0, 1, 2, and the last row ends at
    // count, 5.
    index[static_cast<std::size_t>(i - 1)] = copied;
    copied = COPY_LINKED_ROW(ainv, i, values, columns, copied);
    if (copied > count) break;
  }
  // A shortfall is reported too, as when cells up to LX hang on no row's chain.
  if (copied != count)
    EHT_ADD_MESSAGE(eh, {.message = "unexpected value for NNZ: observed = " + INTEGER_I8B_TO_STRING(copied) +
                                    ", expected = " + INTEGER_I8B_TO_STRING(count),
                         .etype = ETYPE_INTERNAL});
}

}  // namespace miv
