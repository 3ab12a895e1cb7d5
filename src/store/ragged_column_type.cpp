#include "store/ragged_column_type.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <string>

#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

constexpr i8 kMinimumLength = 10;

// Replaces the column by one of `len` positions from `lb`, carrying over the
// values at the positions both share, up to position `keep_up_to`.
bool reallocate(RAGGED_COLUMN& col, ERROR_HANDLER& eh, i8 len, i8 lb, bool keep, std::optional<i8> keep_up_to) {
  std::vector<i8> fresh;
  bool ok = len >= 0 && static_cast<std::uint64_t>(len) <= std::numeric_limits<std::size_t>::max() / sizeof(i8) &&
            allocation_permitted(static_cast<std::size_t>(len) * sizeof(i8));
  if (ok) {
    try {
      fresh.assign(static_cast<std::size_t>(len), 0);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  if (!ok) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = len});
    return false;
  }
  if (keep && col.allocated) {
    const i8 old_last = col.lbound + static_cast<i8>(col.values.size()) - 1;
    i8 last = std::min(old_last, lb + len - 1);
    if (keep_up_to) last = std::min(last, *keep_up_to);
    for (i8 p = std::max(col.lbound, lb); p <= last; ++p) {
      fresh[static_cast<std::size_t>(p - lb)] = col.values[static_cast<std::size_t>(p - col.lbound)];
    }
  }
  col.values.swap(fresh);
  col.lbound = lb;
  col.allocated = true;
  return true;
}

bool set_value(RAGGED_COLUMN& col, ERROR_HANDLER& eh, i8 value, i8 position) {
  // The length that reaches the position from the column's first position.
  const i8 first = col.allocated ? col.lbound : 1;
  RCT_RESERVE(col, eh, position - first + 1, false, true);
  if (eh.terminate) return false;
  if (position < col.lbound) {
    EHT_ADD_MESSAGE(eh, {.message = "position " + std::to_string(position) + " lies before the first position " +
                                    std::to_string(col.lbound) + " of the column",
                         .etype = ETYPE_INTERNAL});
    return false;
  }
  col.at(position) = value;
  return true;
}

}  // namespace

void RCT_RESERVE(RAGGED_COLUMN& col, ERROR_HANDLER& eh, i8 n, std::optional<bool> relative, std::optional<bool> keep,
                 std::optional<i8> position, std::optional<i8> lower_bound) {
  MIV_ROUTINE(eh, "RCT_RESERVE");
  i8 want = std::max(n, kMinimumLength);
  if (!col.allocated) {
    reallocate(col, eh, want, lower_bound.value_or(1), false, std::nullopt);
    return;
  }
  const i8 len = static_cast<i8>(col.values.size());
  if (relative.value_or(true)) want += position ? *position : len;
  if (len < want) {
    reallocate(col, eh, std::max(want, 2 * len), lower_bound.value_or(col.lbound), keep.value_or(true), position);
  }
}

void RCT_SET_VALUE(RAGGED_COLUMN& col, ERROR_HANDLER& eh, i8 value, i8& position, std::optional<bool> advance) {
  MIV_ROUTINE(eh, "RCT_SET_VALUE");
  if (advance.value_or(false)) position += 1;
  set_value(col, eh, value, position);
}

void RCT_SET_VALUE_I4B(RAGGED_COLUMN& col, ERROR_HANDLER& eh, i8 value, i4& position, std::optional<bool> advance) {
  MIV_ROUTINE(eh, "RCT_SET_VALUE_I4B");
  if (advance.value_or(false)) position += 1;
  set_value(col, eh, value, position);
}

}  // namespace miv
