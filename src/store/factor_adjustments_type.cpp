#include "store/factor_adjustments_type.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace miv {

void FAMT_INITIALISE(FACTOR_ADJUSTMENTS& fa, ERROR_HANDLER& eh, i8 n) {
  MIV_ROUTINE(eh, "FAMT_INITIALISE");
  fa.entries.release();
  fa.is_set = false;
  std::vector<FACTOR_ADJUST> entries;
  if (!try_allocate_elements(entries, std::max<i8>(n, 0))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    return;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i].variable_number = static_cast<i8>(i) + 1;
  fa.entries.adopt(std::move(entries), 1);
  fa.is_set = true;
}

void FAMT_MOVE_FROM(FACTOR_ADJUSTMENTS& fa, FACTOR_ADJUSTMENTS& source) noexcept {
  if (&fa == &source) return;
  fa.entries.release();
  fa.is_set = false;
  if (!source.is_set) return;
  fa.entries = std::move(source.entries);
  fa.is_set = true;
  source.entries.release();
  source.is_set = false;
}

void FAMT_ADJUST_MOVE_FROM(FACTOR_ADJUST& entry, FACTOR_ADJUST& source) noexcept {
  if (&entry == &source) return;
  entry.index_shift = source.index_shift;
  entry.variable_number = source.variable_number;
  entry.recode_map.release();
  if (source.recode_map.allocated()) {
    entry.recode_map = std::move(source.recode_map);
    source.recode_map.release();
  }
}

}  // namespace miv
