// The adjustments that a job asks for the factor codes of its data variables:
// one entry per variable, with the shift of labels indexed from another base
// and the recoding of labels against the levels of a supplied matrix.
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

struct FACTOR_ADJUST {
  // 1 - b for a factor whose labels are indexed from b.
  wp index_shift = 0.0;
  // recode_map(j): the code found for the j-th given label among the levels
  // of a supplied matrix; unallocated for other factors.
  fvector<wp> recode_map;
  // The entry's position when the list is made, the user's column number
  // after the variables are reordered.
  i8 variable_number = 0;
};

struct FACTOR_ADJUSTMENTS {
  bool is_set = false;            // the list has been made or taken over
  fvector<FACTOR_ADJUST> entries;  // entries(i): the adjustments of variable i
};

// Makes a list of max(n, 0) default entries, entry i with variable_number i.
void FAMT_INITIALISE(FACTOR_ADJUSTMENTS& fa, ERROR_HANDLER& eh, i8 n);

// Takes over the source's entries without copying them; the source is left
// empty and unset.  A source that is not set leaves this list empty and unset.
void FAMT_MOVE_FROM(FACTOR_ADJUSTMENTS& fa, FACTOR_ADJUSTMENTS& source) noexcept;

// Takes over the source entry's contents; its recode map is handed over.
void FAMT_ADJUST_MOVE_FROM(FACTOR_ADJUST& entry, FACTOR_ADJUST& source) noexcept;

}  // namespace miv
