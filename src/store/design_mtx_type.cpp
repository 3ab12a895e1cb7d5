#include "store/design_mtx_type.hpp"

#include <algorithm>

namespace miv {
namespace {

constexpr i8 kDefaultReserve = 100;
constexpr i8 kDefaultTrimSlack = 1000;

void resize_to(DESIGN_MTX& dm, ERROR_HANDLER& eh, i8 n, bool exact) {
  // The entries stored are never cut off: the list keeps room for all of them
  // and for the closing key.
  const i8 want = std::max(n, dm.entry_count) + 1;
  if (dm.LYXZ.allocated() && dm.KEYD.allocated() && dm.LYXZ.size() == want && dm.KEYD.size() == want) return;
  const REALLOCATE_1D_ARGS<wp> values{.new_size = want, .keep = true, .exact = exact, .keep_up_to = dm.entry_count};
  REALLOCATE_REAL_WP_1D(eh, dm.LYXZ, values);
  if (eh.terminate) return;
  const REALLOCATE_1D_ARGS<i8> keys{.new_size = want, .keep = true, .exact = exact, .keep_up_to = dm.entry_count};
  REALLOCATE_INTEGER_I8B_1D(eh, dm.KEYD, keys);
  if (eh.terminate) return;
  // A closed list stays closed when it moves.
  if (dm.is_complete && dm.entry_count < dm.capacity()) dm.KEYD(dm.entry_count + 1) = 0;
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
  dm.LYXZ.release();
  dm.KEYD.release();
  dm.NROW.release();
  DMT_ADD_ROWS(dm, eh, rows);
  if (!dm.NROW.allocated()) return;
  resize_to(dm, eh, reserve.value_or(kDefaultReserve), true);
  if (dm.capacity() < 1) return;
  dm.is_setup = true;
}

void DMT_TRIM(DESIGN_MTX& dm, ERROR_HANDLER& eh, std::optional<i8> n) {
  MIV_ROUTINE(eh, "DMT_TRIM");
  if (dm.LYXZ.size() - dm.entry_count > n.value_or(kDefaultTrimSlack)) resize_to(dm, eh, dm.entry_count, true);
}

void DMT_RESERVE(DESIGN_MTX& dm, ERROR_HANDLER& eh, i8 n) {
  MIV_ROUTINE(eh, "DMT_RESERVE");
  resize_to(dm, eh, dm.entry_count + n, false);
}

void DMT_ADD_ROWS(DESIGN_MTX& dm, ERROR_HANDLER& eh, i8 n) {
  MIV_ROUTINE(eh, "DMT_ADD_ROWS");
  if (dm.is_setup) {
    REALLOCATE_INTEGER_I8B_1D(eh, dm.NROW, {.new_size = std::max<i8>(dm.NROW.size() + n, 0), .keep = true});
  } else {
    REALLOCATE_INTEGER_I8B_1D(eh, dm.NROW, {.new_size = std::max<i8>(n, 0)});
  }
}

void DMT_FINISH(DESIGN_MTX& dm) {
  if (dm.capacity() <= dm.entry_count) {
    // Appends always leave room for the closing key, so only an unallocated,
    // empty list gets here: give it its one position.
    if (dm.entry_count > 0) return;
    dm.LYXZ = fvector<wp>(std::vector<wp>(static_cast<std::size_t>(dm.entry_count + 1)));
    dm.KEYD = fvector<i8>(std::vector<i8>(static_cast<std::size_t>(dm.entry_count + 1)));
  }
  dm.KEYD(dm.entry_count + 1) = 0;
  dm.is_complete = true;
}

namespace dmt_detail {
bool grow_for_value(DESIGN_MTX& dm, ERROR_HANDLER& eh) {
  MIV_ROUTINE(eh, "DMT_ADD_VALUE");
  resize_to(dm, eh, dm.entry_count + 1, false);
  return !eh.terminate && dm.capacity() >= dm.entry_count + 2;
}
}  // namespace dmt_detail

}  // namespace miv
