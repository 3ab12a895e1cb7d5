/*
 * Finds the label table of a data field and appends newly met labels to it. An append reads the
 * table's offset and count from FLLKEY, takes the slot after its last label in the shared array
 * FCTRLL, and makes room there if the slot is beyond the end or taken. Moving slots also moves the
 * offsets of later tables, so offsets read before an append may be out of date after it.
 */
#include "data/factor_labels.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/base/ftext.hpp"

namespace miv {

i2 FACTOR_LABEL_TABLE_INDEX(const fvector<i2>& FLLCODE, i8 i) {
  if (!FLLCODE.allocated() || i < FLLCODE.lbound() || i > FLLCODE.ubound()) return 0;
  return static_cast<i2>(std::abs(static_cast<int>(FLLCODE(i))) % 1000);
}

namespace {

// Grows FCTRLL, keeping its labels, to at least `slots` slots; new slots are free.
bool grow_labels(ERROR_HANDLER& eh, variable_text_vector& FCTRLL, i8 slots) {
  if (FCTRLL.allocated() && FCTRLL.size() >= slots) return true;
  const i8 length = FCTRLL.length() > 0 ? FCTRLL.length() : REALLOCATE_DEFAULT_ELEMENT_LENGTH;
  REALLOCATE_CHARACTER_1D(eh, FCTRLL,
                          {.new_size = std::max(slots, 2 * FCTRLL.size()),
                           .keep = true,
                           .fill = FCTRLL_FREE_SLOT,
                           .element_length = length});
  return !eh.terminate;
}

}  // namespace

void NEWALPHA(ERROR_HANDLER& eh, std::string_view label, fmatrix<i8>& FLLKEY, i8 field, variable_text_vector& FCTRLL,
              i8& NFCTRLL, const fvector<i2>& FLLCODE) {
  MIV_ROUTINE(eh, "NEWALPHA");
  const i8 t = FACTOR_LABEL_TABLE_INDEX(FLLCODE, field);
  const i8 f = FLLKEY(1, t);
  const i8 n = ++FLLKEY(2, t);
  const i8 l = f + n;
  if (l > NFCTRLL || l > FCTRLL.size()) {
    NFCTRLL = std::max(l, NFCTRLL);
    if (!grow_labels(eh, FCTRLL, NFCTRLL)) return;
  } else if (!(text_eq(FCTRLL(l), FCTRLL_FREE_SLOT) || (text_eq(FCTRLL(l), FCTRLL_END_MARK) && n == 1))) {
    // The slot belongs to a later table: move the later tables up.
    const i8 g = n / 2 + 10;
    if (!grow_labels(eh, FCTRLL, NFCTRLL + g)) return;
    // Runs from the top down because source and target overlap; going upwards would overwrite
    // slots not yet moved.
    for (i8 k = NFCTRLL; k >= l; --k) FCTRLL(k + g) = FCTRLL(k);
    // Slot l is left out, as the new label is written there below.
    for (i8 k = l + 1; k <= l + g - 1; ++k) FCTRLL(k) = fixed_length(FCTRLL_FREE_SLOT, static_cast<std::size_t>(FCTRLL.length()));
    NFCTRLL += g;
    for (i8 k = t + 1; k <= FLLKEY.cubound() && FLLKEY(5, k) != 0; ++k) {
      if (FLLKEY(5, k) == 1 && FLLKEY(1, k) > f) FLLKEY(1, k) += g;
    }
  }
  std::string_view text = trim_view(label);
  const std::size_t m = text.size();
  if (m >= 3 && text[0] == text[m - 1] && (text[0] == '"' || text[0] == '\'')) text = text.substr(1, m - 2);
  FCTRLL(l) = fixed_length(text, static_cast<std::size_t>(FCTRLL.length()));
}

}  // namespace miv
