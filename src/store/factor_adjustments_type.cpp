#include "store/factor_adjustments_type.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>

#include "core/base/alloc_point.hpp"

namespace miv {

void FAMT_INITIALISE(FACTOR_ADJUSTMENTS& fa, ERROR_HANDLER& eh, i8 n) {
  MIV_ROUTINE(eh, "FAMT_INITIALISE");
  std::vector<FACTOR_ADJUST>().swap(fa.entries);
  fa.is_set = false;
  const i8 count = std::max<i8>(n, 0);
  bool ok = static_cast<std::uint64_t>(count) <= std::numeric_limits<std::size_t>::max() / sizeof(FACTOR_ADJUST) &&
            allocation_permitted(static_cast<std::size_t>(count) * sizeof(FACTOR_ADJUST));
  if (ok) {
    try {
      fa.entries.resize(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  if (!ok) {
    std::vector<FACTOR_ADJUST>().swap(fa.entries);
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    return;
  }
  for (i8 i = 1; i <= count; ++i) fa.entries[static_cast<std::size_t>(i - 1)].variable_number = i;
  fa.is_set = true;
}

void FAMT_MOVE_FROM(FACTOR_ADJUSTMENTS& fa, FACTOR_ADJUSTMENTS& source) noexcept {
  if (&fa == &source) return;
  std::vector<FACTOR_ADJUST>().swap(fa.entries);
  fa.is_set = false;
  if (!source.is_set) return;
  fa.entries = std::move(source.entries);
  fa.is_set = true;
  std::vector<FACTOR_ADJUST>().swap(source.entries);
  source.is_set = false;
}

void FAMT_ADJUST_MOVE_FROM(FACTOR_ADJUST& entry, FACTOR_ADJUST& source) noexcept {
  if (&entry == &source) return;
  entry = FACTOR_ADJUST{};
  entry.index_shift = source.index_shift;
  entry.variable_number = source.variable_number;
  if (source.recode_map) {
    entry.recode_map = std::move(source.recode_map);
    source.recode_map.reset();
  }
}

}  // namespace miv
