// The design-matrix store: the rows of a job's design matrix in row-wise sparse
// form.  Entries (value, column key) are kept in one list in the order added;
// row i starts after the first NROW[i-1] entries.  After DMT_FINISH the key
// after the last entry is 0, which ends the list for readers that walk keys.
//
// A fill:
//   DMT_SETUP(dm, eh, rows, std::nullopt, true);
//   for each row i: dm.NROW(i) = dm.entry_count; then DMT_ADD_VALUE,
//                   DMT_ADD_CONSTANT_RUN and DMT_ADD_ARRAY for its entries;
//   DMT_FINISH(dm); optionally DMT_TRIM(dm, eh);
//
// The appends run once per non-zero of the design matrix: they are inline and
// touch memory only when the list is full, when it at least doubles.
#pragma once

#include <algorithm>
#include <optional>
#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

struct DESIGN_MTX {
  bool is_setup = false;     // DMT_SETUP has completed
  bool is_complete = false;  // DMT_FINISH has closed the entry list
  i8 entry_count = 0;        // number of entries stored
  // Value and column key of entry k (1-based): LYXZ(k), KEYD(k).  Both have
  // the same length, always at least entry_count + 1, so that the closing zero
  // key has room.
  fvector<wp> LYXZ;
  fvector<i8> KEYD;
  // For each row i, NROW(i) is the number of entries stored before the row
  // starts; its length is the number of rows.
  fvector<i8> NROW;

  // Positions the entry list can hold.  The two arrays are sized together; if
  // a failed resize leaves them apart, only their common part is used.
  i8 capacity() const noexcept { return std::min(LYXZ.size(), KEYD.size()); }
  i8 number_of_rows() const noexcept { return NROW.size(); }
};

// Sizes LYXZ and KEYD for n entries (n + 1 positions), keeping the entries
// stored.  exact: exactly n + 1 positions (never fewer than the entries stored
// need); otherwise a shorter list grows to the larger of n + 1 and twice its
// length.
void DMT_RESIZE_TO(DESIGN_MTX& dm, ERROR_HANDLER& eh, i8 n, bool exact);

// Starts the store with the given number of rows and room for `reserve`
// entries (default 100), when it is not set up or when force is true.
void DMT_SETUP(DESIGN_MTX& dm, ERROR_HANDLER& eh, i8 rows, std::optional<i8> reserve = std::nullopt,
               std::optional<bool> force = std::nullopt);

// Shrinks the list to the entries stored when more than n positions
// (default 1000) are free.
void DMT_TRIM(DESIGN_MTX& dm, ERROR_HANDLER& eh, std::optional<i8> n = std::nullopt);

// Makes room for n more entries.
void DMT_RESERVE(DESIGN_MTX& dm, ERROR_HANDLER& eh, i8 n);

// Makes room for n more rows, keeping the row starts recorded.
void DMT_ADD_ROWS(DESIGN_MTX& dm, ERROR_HANDLER& eh, i8 n);

// Closes the entry list with a zero key and marks the store complete.
void DMT_FINISH(DESIGN_MTX& dm);

namespace dmt_detail {
// Grows the list for one more entry; false when the handler is terminated.
bool grow_for_value(DESIGN_MTX& dm, ERROR_HANDLER& eh);
}  // namespace dmt_detail

// Appends one entry with key position + offset.
inline void DMT_ADD_VALUE(DESIGN_MTX& dm, ERROR_HANDLER& eh, wp value, i8 position, i8 offset) {
  if (dm.capacity() < dm.entry_count + 2) [[unlikely]] {
    if (!dmt_detail::grow_for_value(dm, eh)) return;
  }
  dm.LYXZ.data()[dm.entry_count] = value;
  dm.KEYD.data()[dm.entry_count] = position + offset;
  dm.entry_count += 1;
}

// Appends the same value at keys first + offset to last + offset.
inline void DMT_ADD_CONSTANT_RUN(DESIGN_MTX& dm, ERROR_HANDLER& eh, wp value, i8 first, i8 last, i8 offset) {
  DMT_RESERVE(dm, eh, last - first + 1);
  if (eh.terminate || last < first) return;
  wp* v = dm.LYXZ.data() + dm.entry_count;
  i8* key = dm.KEYD.data() + dm.entry_count;
  for (i8 k = first; k <= last; ++k) {
    *v++ = value;
    *key++ = k + offset;
  }
  dm.entry_count += last - first + 1;
}

// Appends values 1 to n, every `stride`-th element from `first`, at keys
// offset + 1 to offset + n.
inline void DMT_ADD_ARRAY(DESIGN_MTX& dm, ERROR_HANDLER& eh, const wp* first, i8 n, i8 stride, i8 offset) {
  if (n < 0) n = 0;
  DMT_RESERVE(dm, eh, n);
  if (eh.terminate) return;
  wp* v = dm.LYXZ.data() + dm.entry_count;
  i8* key = dm.KEYD.data() + dm.entry_count;
  for (i8 i = 1; i <= n; ++i) {
    *v++ = first[(i - 1) * stride];
    *key++ = offset + i;
  }
  dm.entry_count += n;
}

// Appends the values of a contiguous array at keys offset + 1 to offset + n.
inline void DMT_ADD_ARRAY(DESIGN_MTX& dm, ERROR_HANDLER& eh, std::span<const wp> values, i8 offset) {
  DMT_ADD_ARRAY(dm, eh, values.data(), static_cast<i8>(values.size()), 1, offset);
}

}  // namespace miv
