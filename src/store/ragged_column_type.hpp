// A growable column of 8-byte integers that grows as values are set at
// increasing positions.  Once sized it reaches at least position 10, and it at
// least doubles when a position beyond its end is set.
#pragma once

#include <optional>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

struct RAGGED_COLUMN {
  // values(lbound) .. values(ubound); positions from 1 unless another lower
  // bound is given when the column is first sized.  Unallocated until then.
  fvector<i8> values;
};

// Makes room in the column, so that it reaches position w.  w is max(n, 10);
// on an allocated column and with relative (default true) it grows by the
// position when one is given, else by the current length.  A column that ends
// before w grows to the larger of w and twice its last position, keeping its
// contents unless keep is given false (at most up to `position` when one is
// given).  An unallocated column is made exactly up to w, from `lower_bound`
// (default 1); an allocated one keeps its lower bound unless another is given.
void RCT_RESERVE(RAGGED_COLUMN& col, ERROR_HANDLER& eh, i8 n, std::optional<bool> relative = std::nullopt,
                 std::optional<bool> keep = std::nullopt, std::optional<i8> position = std::nullopt,
                 std::optional<i8> lower_bound = std::nullopt);

// Stores the value at the position, growing the column; with advance the
// position is first moved on by one (and the caller's variable with it).
void RCT_SET_VALUE(RAGGED_COLUMN& col, ERROR_HANDLER& eh, i8 value, i8& position,
                   std::optional<bool> advance = std::nullopt);
void RCT_SET_VALUE_I4B(RAGGED_COLUMN& col, ERROR_HANDLER& eh, i8 value, i4& position,
                       std::optional<bool> advance = std::nullopt);

// Allocated length of the column, 0 when unallocated.
inline i8 RCT_CAPACITY(const RAGGED_COLUMN& col) noexcept { return col.values.allocated() ? col.values.size() : 0; }

}  // namespace miv
