// A growable column of 8-byte integers that grows as values are set at
// increasing positions.  Once sized it holds at least 10 positions, and it at
// least doubles when a position beyond its end is set.
#pragma once

#include <optional>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

struct RAGGED_COLUMN {
  // values(lbound) .. values(lbound + size - 1); unallocated until first sized.
  std::vector<i8> values;
  i8 lbound = 1;
  bool allocated = false;

  // Value at a position (unchecked).
  i8 at(i8 position) const noexcept { return values[static_cast<std::size_t>(position - lbound)]; }
  i8& at(i8 position) noexcept { return values[static_cast<std::size_t>(position - lbound)]; }
};

// Makes room in the column.  The wanted length is max(n, 10); on an allocated
// column and with relative (default true) it grows by the position when one is
// given, else by the current length.  A shorter column grows to the larger of
// the wanted length and twice its length, keeping its contents unless keep is
// given false, at most `position` of them when a position is given.  An
// unallocated column is made exactly the wanted length, starting at
// `lower_bound` (default 1); an allocated one keeps its lower bound unless
// another is given.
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
inline i8 RCT_CAPACITY(const RAGGED_COLUMN& col) noexcept {
  return col.allocated ? static_cast<i8>(col.values.size()) : 0;
}

}  // namespace miv
