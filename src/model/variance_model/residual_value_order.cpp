// Holds RESIDUAL_VALUE_ROWS, ORDER_BY_VALUE_ROWS.

#include "model/variance_model/residual_value_order.hpp"

#include <algorithm>
#include <vector>

#include "core/base/alloc_point.hpp"

namespace miv {

// Converts a zero-based cell index into a one-based list of rows and applies such a list to data
// vectors. RESIDUAL_VALUE_ROWS leaves the list unallocated when no reordering is needed, and both
// ORDER_BY_VALUE_ROWS overloads then return at once through order_by. An index of 2, 0, 1 gives
// rows 3, 1, 2, which turns the values 10, 20, 30 into 30, 10, 20.
void RESIDUAL_VALUE_ROWS(ERROR_HANDLER& eh, std::span<const i8> cell_index, i8 data_rows, fvector<i8>& rows) {
  MIV_ROUTINE(eh, "RESIDUAL_VALUE_ROWS");
  rows.release();
  const i8 n = static_cast<i8>(cell_index.size());
  if (n != data_rows || n < 2) return;
  bool in_order = true;
  for (i8 i = 0; i < n && in_order; ++i) in_order = cell_index[static_cast<std::size_t>(i)] == i;
  if (in_order) return;
  REALLOCATE_INTEGER_I8B_1D(eh, rows, {.new_size = n, .fill = 0});
  if (eh.terminate) return;
  // Every row once: the order must be a permutation of the cells.
  std::vector<char> seen;
  if (!try_allocate_elements(seen, n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    return;
  }
  for (i8 i = 1; i <= n; ++i) {
    const i8 r = cell_index[static_cast<std::size_t>(i - 1)] + 1;
    if (r < 1 || r > n || seen[static_cast<std::size_t>(r - 1)] != 0) {
      // Released so that no partly filled order reaches the callers of ORDER_BY_VALUE_ROWS.
      rows.release();
      EHT_ADD_MESSAGE(eh, {.message = "the residual order of the data values is not a permutation of the records",
                           .etype = ETYPE_INTERNAL});
      return;
    }
    seen[static_cast<std::size_t>(r - 1)] = 1;
    rows(i) = r;
  }
}

namespace {

template <class T>
void order_by(ERROR_HANDLER& eh, const fvector<i8>& rows, std::span<T> values) {
  if (!rows.allocated()) return;
  // The shorter of the two lengths bounds the work, so neither span is overrun.
  const i8 n = std::min<i8>(rows.size(), static_cast<i8>(values.size()));
  std::vector<T> old;
  if (!try_allocate_elements(old, n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    return;
  }
  // Reads come from a copy, because writing in place would overwrite values that later positions
  // still need.
  std::copy_n(values.begin(), n, old.begin());
  for (i8 i = 1; i <= n; ++i) {
    const i8 r = rows(i);
    // A row outside 1 to n leaves the value at position i unchanged.
    if (r >= 1 && r <= n) values[static_cast<std::size_t>(i - 1)] = old[static_cast<std::size_t>(r - 1)];
  }
}

}  // namespace

void ORDER_BY_VALUE_ROWS(ERROR_HANDLER& eh, const fvector<i8>& rows, std::span<wp> values) {
  order_by(eh, rows, values);
}

void ORDER_BY_VALUE_ROWS(ERROR_HANDLER& eh, const fvector<i8>& rows, std::span<i8> values) {
  order_by(eh, rows, values);
}

}  // namespace miv
