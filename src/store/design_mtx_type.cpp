#include "store/design_mtx_type.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

constexpr i8 kDefaultReserve = 100;
constexpr i8 kDefaultTrimSlack = 1000;

// A new vector of n elements (0) holding the first `keep` elements of old.
template <class T>
bool try_regrow(std::vector<T>& fresh, const std::vector<T>& old, i8 n, i8 keep) {
  if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<std::size_t>::max() / sizeof(T)) return false;
  if (!allocation_permitted(static_cast<std::size_t>(n) * sizeof(T))) return false;
  try {
    fresh.assign(static_cast<std::size_t>(n), T{});
  } catch (const std::bad_alloc&) {
    return false;
  }
  const i8 k = std::min({keep, n, static_cast<i8>(old.size())});
  if (k > 0) std::copy_n(old.begin(), k, fresh.begin());
  return true;
}

// Both entry arrays take exactly `len` positions, or neither changes.
bool reallocate_entries(DESIGN_MTX& dm, ERROR_HANDLER& eh, i8 len) {
  std::vector<wp> values;
  std::vector<i8> keys;
  if (!try_regrow(values, dm.LYXZ, len, dm.entry_count) || !try_regrow(keys, dm.KEYD, len, dm.entry_count)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = len});
    return false;
  }
  dm.LYXZ.swap(values);
  dm.KEYD.swap(keys);
  // A closed list stays closed when it is moved.
  if (dm.is_complete && dm.entry_count < len) dm.KEYD[static_cast<std::size_t>(dm.entry_count)] = 0;
  return true;
}

bool resize_to(DESIGN_MTX& dm, ERROR_HANDLER& eh, i8 n, bool exact) {
  // The entries stored are never cut off: the list keeps room for all of them
  // and for the closing key.
  const i8 want = std::max(n, dm.entry_count) + 1;
  const i8 len = dm.capacity();
  i8 new_len = want;
  if (len > 0 && !exact) {
    if (len >= want) return true;
    new_len = std::max(want, 2 * len);
  }
  if (new_len == len) return true;
  return reallocate_entries(dm, eh, new_len);
}

bool add_rows(DESIGN_MTX& dm, ERROR_HANDLER& eh, i8 n) {
  const i8 len = dm.number_of_rows();
  const i8 new_len = std::max<i8>(dm.is_setup ? len + n : n, 0);
  std::vector<i8> rows;
  if (!try_regrow(rows, dm.NROW, new_len, dm.is_setup ? len : 0)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = new_len});
    return false;
  }
  dm.NROW.swap(rows);
  return true;
}

}  // namespace

void DMT_RESIZE_TO(DESIGN_MTX& dm, ERROR_HANDLER& eh, i8 n, bool exact) {
  MIV_ROUTINE(eh, "DMT_RESIZE_TO");
  resize_to(dm, eh, n, exact);
}

void DMT_SETUP(DESIGN_MTX& dm, ERROR_HANDLER& eh, i8 rows, std::optional<i8> reserve, std::optional<bool> force) {
  MIV_ROUTINE(eh, "DMT_SETUP");
  if (dm.is_setup && !force.value_or(false)) return;
  dm.is_setup = false;
  dm.entry_count = 0;
  std::vector<wp>().swap(dm.LYXZ);
  std::vector<i8>().swap(dm.KEYD);
  std::vector<i8>().swap(dm.NROW);
  if (!add_rows(dm, eh, rows)) return;
  if (!resize_to(dm, eh, reserve.value_or(kDefaultReserve), true)) return;
  dm.is_setup = true;
}

void DMT_TRIM(DESIGN_MTX& dm, ERROR_HANDLER& eh, std::optional<i8> n) {
  MIV_ROUTINE(eh, "DMT_TRIM");
  if (dm.capacity() - dm.entry_count > n.value_or(kDefaultTrimSlack)) resize_to(dm, eh, dm.entry_count, true);
}

void DMT_RESERVE(DESIGN_MTX& dm, ERROR_HANDLER& eh, i8 n) {
  MIV_ROUTINE(eh, "DMT_RESERVE");
  resize_to(dm, eh, dm.entry_count + n, false);
}

void DMT_ADD_ROWS(DESIGN_MTX& dm, ERROR_HANDLER& eh, i8 n) {
  MIV_ROUTINE(eh, "DMT_ADD_ROWS");
  add_rows(dm, eh, n);
}

void DMT_FINISH(DESIGN_MTX& dm) {
  const auto k = static_cast<std::size_t>(dm.entry_count);
  if (dm.KEYD.size() <= k) {
    // Only an unallocated, empty list gets here: give it its one position.
    dm.LYXZ.resize(k + 1);
    dm.KEYD.resize(k + 1);
  }
  dm.KEYD[k] = 0;
  dm.is_complete = true;
}

namespace dmt_detail {
bool grow_for_value(DESIGN_MTX& dm, ERROR_HANDLER& eh) {
  MIV_ROUTINE(eh, "DMT_ADD_VALUE");
  resize_to(dm, eh, dm.entry_count + 1, false);
  return !eh.terminate;
}
}  // namespace dmt_detail

}  // namespace miv
