#include "store/ragged_column_type.hpp"

#include <algorithm>
#include <string>

namespace miv {
namespace {

constexpr i8 kMinimumReach = 10;

void set_value(RAGGED_COLUMN& col, ERROR_HANDLER& eh, i8 value, i8 position) {
  RCT_RESERVE(col, eh, position, false, true);
  if (eh.terminate) return;
  if (position < col.values.lbound() || position > col.values.ubound()) {
    EHT_ADD_MESSAGE(eh, {.message = "position " + std::to_string(position) + " lies before the first position " +
                                    std::to_string(col.values.lbound()) + " of the column",
                         .etype = ETYPE_INTERNAL});
    return;
  }
  col.values(position) = value;
}

}  // namespace

void RCT_RESERVE(RAGGED_COLUMN& col, ERROR_HANDLER& eh, i8 n, std::optional<bool> relative, std::optional<bool> keep,
                 std::optional<i8> position, std::optional<i8> lower_bound) {
  MIV_ROUTINE(eh, "RCT_RESERVE");
  i8 want = std::max(n, kMinimumReach);
  fvector<i8>& v = col.values;
  if (!v.allocated()) {
    REALLOCATE_INTEGER_I8B_1D(eh, v, {.new_size = want, .lower_bound = lower_bound.value_or(1)});
    return;
  }
  if (relative.value_or(true)) want += position ? *position : v.size();
  // The size the growth rule compares is the column's last position.
  const i8 last = v.size() > 0 ? v.ubound() : 0;
  if (last < want) {
    REALLOCATE_INTEGER_I8B_1D(eh, v,
                              {.new_size = want,
                               .keep = keep.value_or(true),
                               .exact = false,
                               .keep_up_to = position,
                               .lower_bound = lower_bound.value_or(v.lbound())});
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
